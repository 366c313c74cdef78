#pragma once
// The order collection `OrderIsar` and the embedded object types stored
// inside its objects. Fields are declared in the order of the stored form's
// design; properties are numbered by name (see the schema in order.cpp).

#include "core/model/nested.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

// The key that asks the database to assign a new one.
inline constexpr qint64 kIsarAutoIncrement = std::numeric_limits<qint64>::min();

// Element type of a product snapshot's `informations`; never filled.
struct ProductInfoIsar {
    QString name;
    QString data;
    QString id;
};

// A product category inside a product snapshot, with its child tree.
struct CategoryIsar {
    QString name;
    QString id;
    std::optional<QString> parentId;
    // JSON text of the printer-settings map; "{}" when the category has none.
    std::optional<QString> printerParams;
    std::optional<QList<CategoryIsar>> subcategories;
    std::optional<QString> icon;
    std::optional<qint64> index;
};

// A snapshot of a product, taken when its holder is written.
struct ProductIsar {
    QString name;
    std::optional<QString> barcode;
    std::optional<QString> package;
    std::optional<QString> mxik;
    std::optional<QString> tagnumber; // never written
    std::optional<QString> cratedDate;
    std::optional<QString> updatedDate;
    std::optional<QList<ProductInfoIsar>> informations; // never written
    std::optional<QString> description;
    std::optional<QStringList> images;
    std::optional<QString> measure;
    std::optional<QString> color;
    std::optional<QString> colorCode; // never written
    std::optional<QString> size;
    double price = 0;
    double amount = 0;
    double percent = 0;
    QString id;
    std::optional<QString> productId;
    std::optional<QList<ProductIsar>> variants; // never written
    std::optional<CategoryIsar> category;
    bool unlimited = false;
    bool requiresMarking = false;
    bool isDispenseSale = false;
};

// One payment line: the payment-type key and the sum paid with it.
struct PercentIsar {
    double amount = 0;
    QString name;
};

// A snapshot of an employee. Never holds the PIN: every conversion into it
// writes the empty text.
struct EmployeeIsar {
    QString id;
    QString fullname;
    QString createdDate;
    std::optional<QString> phone = QString();
    std::optional<QString> description = QString();
    QString roleId;
    QString roleName;
    QString pincode;
};

struct CustomerIsar {
    QString name;
    QString phone;
    QString id;
    std::optional<DateTime> created;
    std::optional<DateTime> updated;
    std::optional<QString> note;
    std::optional<QString> address;
};

// The place of an order, with its father and children nested. The two
// printer-settings maps are kept as JSON text.
struct PlaceIsar {
    QString name;
    QString id;
    std::optional<QString> image;
    std::optional<QList<PlaceIsar>> children;
    Nested<PlaceIsar> father;
    bool percentNull = false;
    std::optional<double> price;
    std::optional<double> percent;
    std::optional<QString> percentMxik;
    std::optional<QString> percentPackage;
    std::optional<QString> priceMxik;
    std::optional<QString> pricePackage;
    std::optional<QString> printerParams;
    std::optional<QString> closePrinterParams;
    std::optional<QString> freeColor;
};

// One order line.
struct OrderItemIsar {
    std::optional<ProductIsar> product;
    double amount = 0;
    QString placeId;
    std::optional<QString> markingCode;
    std::optional<QString> comment;
};

// The online-payment invoice of an order.
struct PaymentInvoiceIsar {
    QString id;
    QString branchId;
    QString orderId;
    QString invoiceUuid;
    QString invoiceId;
    qint64 amount = 0;
    QString status;
    std::optional<QString> cardPan;
    std::optional<QString> ps;
    std::optional<QString> receiptUrl;
    std::optional<QString> checkoutUrl;
    std::optional<QString> shortLink;
    std::optional<QString> ofdReceiptUrl;
    std::optional<DateTime> paymentTime;
    std::optional<DateTime> createdAt;
};

// One stored order: open (`closed` false) while it is served, then kept as
// history. Everything it needs is embedded, so it reads back as written.
struct OrderIsar {
    qint64 isarId = kIsarAutoIncrement;
    QString id;
    QString createdDate;
    std::optional<QString> updatedDate;
    std::optional<QString> status;
    bool closed = false;
    std::optional<QString> scheduledDate;
    std::optional<CustomerIsar> customer;
    EmployeeIsar employee;
    std::optional<double> realPrice;
    std::optional<double> feePercent;
    double price = 0;
    std::optional<QString> note;
    std::optional<double> discountValue;
    std::optional<QString> discountType;
    std::optional<double> discountAmount;
    PlaceIsar place;
    std::optional<PaymentInvoiceIsar> paymentInvoice;
    std::optional<QString> orderNumber;
    std::optional<QString> fiscalSign;
    std::optional<QString> fiscalQrUrl;
    std::optional<qint64> fiscalReceiptSeq;
    std::optional<QString> fiscalTerminalId;
    std::optional<QString> fiscalDateTime;
    std::optional<QString> fiscalAppletVersion;
    std::optional<QString> fiscalReceiptId;
    QList<OrderItemIsar> products;
    QList<PercentIsar> paymentTypes;
};
