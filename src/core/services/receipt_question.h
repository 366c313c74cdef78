#pragma once
// Raised by a terminal's close when the main till cannot tell whether its
// fiscal module registered the sale's receipt: nothing was sold, and the
// cashier is to answer the question (ReceiptAnswer). The close is then sent
// again with the same request id and the answer.

#include <QString>

#include <stdexcept>

// The cashier's answer to "the module may have registered this receipt":
// it did (the sale is booked with that receipt on record, confirmed by the
// cashier, and nothing is sent), it did not (a new receipt is sent), or not
// now (nothing is sold; the request stays listed).
enum class ReceiptAnswer { notNow, registered, sendNew };

class ReceiptQuestion : public std::runtime_error {
public:
    explicit ReceiptQuestion(QString question)
        : std::runtime_error(question.toStdString()), _question(std::move(question))
    {
    }

    // The question in the main till's words.
    const QString& question() const { return _question; }

private:
    QString _question;
};
