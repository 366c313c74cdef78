#pragma once
// The order collection `OrderIsar` and the embedded object types stored
// inside its objects. Fields are declared in the order of the stored form's
// design; properties are numbered by name (see the schema in order.cpp).

#include "core/database/object_db/isar.h"
#include "core/database/object_db/late.h"
#include "core/model/nested.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Element type of a product snapshot's `informations`; never filled.
struct ProductInfoIsar {
    QString name;
    QString data;
    QString id;

    static const IsarSchema<ProductInfoIsar>& schema();
};

// A place's father: an optional embedded object kept on the heap.
template <IsarEmbeddedType E>
struct IsarField<Nested<E>> {
    using Value = Nested<E>;
    static constexpr IsarType type = IsarType::Object;
    static constexpr bool optional = true;
    static const IsarSchemaBase* target() { return isarSchemaOf<E>(); }
    static qint64 estimate(const Value& v, const IsarOffsetTable& t)
    {
        return v ? 3 + isarEstimateObject(*v, t) : 0;
    }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable& t)
    {
        w.writeObject(o, v ? &*v : static_cast<const E*>(nullptr), t);
    }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable& t)
    {
        std::optional<E> object = r.readObjectOrNull<E>(o, t);
        return object ? Value(std::move(*object)) : Value();
    }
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

    static const IsarSchema<CategoryIsar>& schema();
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

    static const IsarSchema<ProductIsar>& schema();
};

// One payment line: the payment-type key and the sum paid with it.
struct PercentIsar {
    double amount = 0;
    QString name;

    static const IsarSchema<PercentIsar>& schema();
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

    static const IsarSchema<EmployeeIsar>& schema();
};

struct CustomerIsar {
    QString name;
    QString phone;
    QString id;
    std::optional<DateTime> created;
    std::optional<DateTime> updated;
    std::optional<QString> note;
    std::optional<QString> address;

    static const IsarSchema<CustomerIsar>& schema();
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

    static const IsarSchema<PlaceIsar>& schema();
};

// One order line.
struct OrderItemIsar {
    std::optional<ProductIsar> product;
    double amount = 0;
    QString placeId;
    std::optional<QString> markingCode;
    std::optional<QString> comment;

    static const IsarSchema<OrderItemIsar>& schema();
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

    static const IsarSchema<PaymentInvoiceIsar>& schema();
};

// One stored order: open (`closed` false) while it is served, then kept as
// history. Everything it needs is embedded, so it reads back as written.
struct OrderIsar {
    qint64 isarId = isarAutoIncrement;
    // The five Late fields must be given before the object is written.
    Late<QString> id;
    Late<QString> createdDate;
    std::optional<QString> updatedDate;
    std::optional<QString> status;
    bool closed = false;
    std::optional<QString> scheduledDate;
    std::optional<CustomerIsar> customer;
    Late<EmployeeIsar> employee;
    std::optional<double> realPrice;
    std::optional<double> feePercent;
    Late<double> price;
    std::optional<QString> note;
    std::optional<double> discountValue;
    std::optional<QString> discountType;
    std::optional<double> discountAmount;
    Late<PlaceIsar> place;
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

    static const IsarSchema<OrderIsar>& schema();
};
