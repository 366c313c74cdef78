#pragma once
// The date picker and the time picker: centred dialogs of the window's route
// stack with "cancel" and "ok". Each completes with the picked value, or
// with none when it was cancelled, dismissed by a tap outside, or its window
// went away.
//
// Object names: "datePicker" (its calendar "datePickerCalendar"),
// "timePicker" (its field "timePickerEdit"), and the buttons
// "pickerCancelButton" and "pickerOkButton".

#include <QDate>
#include <QString>
#include <QTime>

#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

// Days from `first` to `last` can be picked; the calendar starts at
// `initial` (clamped into that span), or today when none is given.
QCoro::Task<std::optional<QDate>> showAppDatePicker(QWidget* context, QDate first, QDate last,
                                                    std::optional<QDate> initial = std::nullopt,
                                                    QString helpText = {});
QCoro::Task<std::optional<QTime>> showAppTimePicker(QWidget* context, QTime initial, QString helpText = {});
