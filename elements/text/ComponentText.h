#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// The text form of one streamed component, as scheme files and the clipboard
// carry it:
//
//   object Name: TClass
//     Left = 10
//     Caption = 'Text'#13#10'more'
//     Font.Style = [fsBold]
//     Items.Strings = (
//       'one'
//       'two')
//     Picture.Data = {0A0B}
//   end
//
// This header holds the value tree, its writer and its reader; nothing here
// knows about controls (see ComponentStream.h for that).
namespace elements {

struct TextProperty;

// One value of a property.
struct TextValue {
    enum class Kind {
        Integer,    // 12, -3
        Real,       // 1.500000000000000000
        Single,     // 1.5s
        Currency,   // 1.5c
        Date,       // 1.5d
        Ident,      // True, alNone, clRed
        String,     // 'abc'#13#10; characters above 127 written as they are
        WString,    // the same, but characters above 127 as #codes
        Set,        // [a, b]
        List,       // ( values )
        Binary,     // {0A0B}
        Collection, // < item ... end >
    };
    Kind kind = Kind::Integer;
    qint64 integer = 0;
    double real = 0;
    QString text;                          // Ident, String, WString
    QStringList members;                   // Set
    QList<TextValue> items;                // List
    QByteArray bytes;                      // Binary
    QList<QList<TextProperty>> collection; // Collection: the properties of each item

    static TextValue makeInteger(qint64 v);
    static TextValue makeReal(double v, Kind k = Kind::Real);
    static TextValue makeIdent(const QString& v);
    static TextValue makeString(const QString& v, Kind k = Kind::String);
    static TextValue makeSet(const QStringList& v);
    static TextValue makeList(const QList<TextValue>& v);
    static TextValue makeBinary(const QByteArray& v);

    bool isNumber() const { return kind == Kind::Integer || kind == Kind::Real || kind == Kind::Single
                                   || kind == Kind::Currency || kind == Kind::Date; }
    bool isString() const { return kind == Kind::String || kind == Kind::WString; }
    bool operator==(const TextValue& o) const;
};

struct TextProperty {
    QString path; // "Left", "Font.Name", "Items.Strings"
    TextValue value;
    bool operator==(const TextProperty& o) const { return path == o.path && value == o.value; }
};

// One object block: its name (may be empty), class, properties and the
// objects it writes as its children.
struct TextObject {
    QString name;
    QString className;
    QString keyword = QStringLiteral("object"); // "object", "inherited" or "inline"
    QList<TextProperty> properties;
    QList<TextObject> children;
    bool operator==(const TextObject& o) const = default;
    const TextProperty* find(const QString& path) const;
};

// The text of an object, one entry per line (no line ends).
QStringList formatObjectLines(const TextObject& object);
// The same joined with CR LF.
QString formatObject(const TextObject& object);

// Reads one object block; `text` may use CR LF or LF. False with a message
// naming the line when the text is malformed.
bool parseObject(const QString& text, TextObject& out, QString* error);
bool parseObjectLines(const QStringList& lines, TextObject& out, QString* error);

// Text of single values (the writer's forms).
QString formatReal(double v);          // fixed with 18 decimals where that is exact, else 1.5E-20
QString formatSingle(float v);         // the same for a 32-bit value
QString quoteString(const QString& s, bool wide); // 'abc'#13'x'; '' for empty

} // namespace elements
