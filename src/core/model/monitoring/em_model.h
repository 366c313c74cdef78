#pragma once
// One row of the employee monitoring figures: an employee with the money
// total, order count and earnings of a period.

#include "core/model/employee_models/employee_model.h"

struct EM {
    Employee employee;
    double total = 0;
    qint64 ordersCount = 0;
    double earned = 0;
};
