#pragma once
// A typed value of a box: null, integer, double, bool, text, the typed lists,
// a list of values, a map (typed keys to typed values, in insertion order),
// and the rarer kinds a stored file may hold (date, big integer, object
// links). Integers and doubles stay apart: 3 is read back as 3, 3.0 as 3.0.

#include "core/database/box/box_key.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <variant>

class BoxValue {
public:
    enum class Kind {
        Null,
        Int,
        Double,
        Bool,
        String,
        ByteList,
        IntList,
        DoubleList,
        BoolList,
        StringList,
        List,
        Map,
        ObjectLinks, // read only: a stored list of links to keys of another box
        Date,
        BigInt,
    };
    using Pair = std::pair<BoxValue, BoxValue>;
    struct Links {
        QString boxName;
        QList<BoxKey> keys;
        bool operator==(const Links&) const = default;
    };

    BoxValue() = default;
    BoxValue(std::nullptr_t) {}
    BoxValue(int v) : _kind(Kind::Int), _data(qint64(v)) {}
    BoxValue(qint64 v) : _kind(Kind::Int), _data(v) {}
    BoxValue(double v) : _kind(Kind::Double), _data(v) {}
    BoxValue(bool v) : _kind(Kind::Bool), _data(v) {}
    BoxValue(const QString& v) : _kind(Kind::String), _data(v) {}
    BoxValue(const char* v) : BoxValue(QString::fromUtf8(v)) {}

    static BoxValue byteList(const QByteArray& bytes);
    static BoxValue intList(const QList<qint64>& values);
    static BoxValue doubleList(const QList<double>& values);
    static BoxValue boolList(const QList<bool>& values);
    static BoxValue stringList(const QStringList& values);
    static BoxValue list(const QList<BoxValue>& values);
    // Pairs in insertion order; a repeated key keeps its first place and
    // takes the later value.
    static BoxValue map(const QList<Pair>& pairs);
    static BoxValue links(const Links& links);
    static BoxValue date(const DateTime& value);
    // Decimal digits with an optional leading "-"; throws BoxError otherwise.
    static BoxValue bigInt(const QByteArray& digits);

    Kind kind() const { return _kind; }
    bool isNull() const { return _kind == Kind::Null; }
    bool isList() const;

    // Accessors of one kind; the wrong kind throws BoxError.
    qint64 toInt() const;
    double toDouble() const; // a double, or an integer widened
    bool toBool() const;
    QString toString() const;
    QByteArray toByteList() const;
    QList<qint64> toIntList() const;
    QList<double> toDoubleList() const;
    QList<bool> toBoolList() const;
    QStringList toStringList() const;
    // Every list kind as a list of values.
    QList<BoxValue> toList() const;
    const QList<Pair>& toMap() const;
    // The value under a key of a map, or null.
    BoxValue value(const BoxValue& key) const;
    const Links& toLinks() const;
    DateTime toDate() const;
    QByteArray bigIntDigits() const;

    bool operator==(const BoxValue& o) const { return _kind == o._kind && _data == o._data; }

    // JSON bridge. Objects become maps with text keys in their order; arrays
    // of texts become text lists, other arrays lists. Back to JSON, map keys
    // that are not texts are written as their JSON text.
    static BoxValue fromJson(const Json& j);
    Json toJson() const;

private:
    Kind _kind = Kind::Null;
    std::variant<std::monostate, qint64, double, bool, QString, QByteArray, QList<qint64>, QList<double>,
                 QList<bool>, QStringList, QList<BoxValue>, QList<Pair>, Links, DateTime>
        _data;
};
