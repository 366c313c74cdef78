#pragma once
// The summary block of the money ledger: total income, total expense (as a
// positive amount) and the net balance of the whole narrowed list, and its
// sums by category and by payment type. A breakdown leaves out sums of
// exactly 0 and lists the rest by absolute value, largest first.

#include "core/config/app_colors.h"
#include "core/database/transactions_database.h"
#include "core/model/transaction_model/transaction_model.h"

#include <QList>
#include <QPair>
#include <QWidget>

using TransactionSums = QList<QPair<QString, double>>; // in order of first appearance

struct TransactionFigures {
    double income = 0;
    double expense = 0; // never negative
    double net = 0;
    TransactionSums categories; // by category, "-" for none
    TransactionSums payments;   // by whole payment type, translated, first letter upper-cased

    static TransactionFigures of(const QList<Transaction>& transactions);
    // From the sums a ledger load made: the payment types translated here,
    // those that read alike summed into one line.
    static TransactionFigures of(const TransactionLedgerPage& ledger);
};

class TransactionsDashboard : public QWidget {
    Q_OBJECT
public:
    TransactionsDashboard(const TransactionFigures& figures, const AppColors& colors, QWidget* parent = nullptr);

    // The lines a breakdown shows.
    static TransactionSums shownLines(const TransactionSums& sums);

protected:
    // Narrow: the cards and the breakdowns one under the other.
    void resizeEvent(QResizeEvent* event) override;

private:
    class QBoxLayout* _cards = nullptr;
    class QBoxLayout* _sections = nullptr;
};
