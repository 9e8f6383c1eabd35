/*
 * Converts controls to and from a text property form through Qt's meta-object system. Writing
 * walks the streamed properties of an object and turns each into a TextValue by its PropKind. A
 * property is dropped when it matches the class's declared default, unless a reference object
 * holds a different value. Nested QObject properties become dotted paths, and collections become
 * lists of property lists. Reading splits each path, walks down to the owning object and converts
 * the TextValue back with type checks, recording refused or corrected values in a ReadReport.
 */
#include "ComponentStream.h"

#include <ElementRegistry.h>

#include <QMetaEnum>
#include <QMetaProperty>
#include <QStringList>
#include <climits>
#include <cstring>
#include <memory>

namespace elements {

namespace {

// One identifier and number pair; the tables below are searched linearly in both directions.
struct NamedValue {
    const char* name;
    qint32 value;
};

// Named colour constants; a colour with no entry here is written as a plain integer.
const NamedValue kColors[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000}, {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    {"clScrollBar", qint32(0xFF000000)}, {"clBackground", qint32(0xFF000001)},
    {"clActiveCaption", qint32(0xFF000002)}, {"clInactiveCaption", qint32(0xFF000003)},
    {"clMenu", qint32(0xFF000004)}, {"clWindow", qint32(0xFF000005)}, {"clWindowFrame", qint32(0xFF000006)},
    {"clMenuText", qint32(0xFF000007)}, {"clWindowText", qint32(0xFF000008)},
    {"clCaptionText", qint32(0xFF000009)}, {"clActiveBorder", qint32(0xFF00000A)},
    {"clInactiveBorder", qint32(0xFF00000B)}, {"clAppWorkSpace", qint32(0xFF00000C)},
    {"clHighlight", qint32(0xFF00000D)}, {"clHighlightText", qint32(0xFF00000E)},
    {"clBtnFace", qint32(0xFF00000F)}, {"clBtnShadow", qint32(0xFF000010)}, {"clGrayText", qint32(0xFF000011)},
    {"clBtnText", qint32(0xFF000012)}, {"clInactiveCaptionText", qint32(0xFF000013)},
    {"clBtnHighlight", qint32(0xFF000014)}, {"cl3DDkShadow", qint32(0xFF000015)},
    {"cl3DLight", qint32(0xFF000016)}, {"clInfoText", qint32(0xFF000017)}, {"clInfoBk", qint32(0xFF000018)},
    {"clNone", 0x1FFFFFFF}, {"clDefault", 0x20000000},
};

// Cursor identifiers; a cursor value with no entry is written as a number.
const NamedValue kCursors[] = {
    {"crDefault", 0}, {"crNone", -1}, {"crArrow", -2}, {"crCross", -3}, {"crIBeam", -4},
    {"crSizeNESW", -6}, {"crSizeNS", -7}, {"crSizeNWSE", -8}, {"crSizeWE", -9}, {"crUpArrow", -10},
    {"crHourGlass", -11}, {"crDrag", -12}, {"crNoDrop", -13}, {"crHSplit", -14}, {"crVSplit", -15},
    {"crMultiDrag", -16}, {"crSQLWait", -17}, {"crNo", -18}, {"crAppStart", -19}, {"crHelp", -20},
    {"crHandPoint", -21}, {"crSizeAll", -22},
};

// Character-set identifiers, used directly by valueOf and assignProperty through toIdent and
// fromIdent.
const NamedValue kCharsets[] = {
    {"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}, {"SYMBOL_CHARSET", 2}, {"MAC_CHARSET", 77},
    {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129}, {"JOHAB_CHARSET", 130}, {"GB2312_CHARSET", 134},
    {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161}, {"TURKISH_CHARSET", 162},
    {"VIETNAMESE_CHARSET", 163}, {"HEBREW_CHARSET", 177}, {"ARABIC_CHARSET", 178},
    {"BALTIC_CHARSET", 186}, {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222},
    {"EASTEUROPE_CHARSET", 238}, {"OEM_CHARSET", 255},
};

template <size_t N>
QString toIdent(const NamedValue (&table)[N], qint32 v)
{
    // The first match wins. An unknown value yields an empty string, which callers take as a cue
    // to write the number.
    for (const NamedValue& e : table)
        if (e.value == v)
            return QString::fromLatin1(e.name);
    return QString();
}

template <size_t N>
bool fromIdent(const NamedValue (&table)[N], const QString& ident, qint32& v)
{
    // Matching ignores case, so "CLRED" reads as clRed. v is left untouched when nothing matches.
    for (const NamedValue& e : table)
        if (ident.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) {
            v = e.value;
            return true;
        }
    return false;
}

} // namespace

QByteArray declaredKind(const QMetaProperty& p)
{
    const QMetaObject* mo = p.enclosingMetaObject();
    if (!mo)
        return QByteArray();
    // The kind comes from a class-info entry named "kind." plus the property name. It is empty
    // when there is no enclosing meta-object or no such entry.
    const QByteArray key = QByteArrayLiteral("kind.") + p.name();
    const int i = mo->indexOfClassInfo(key.constData());
    return i >= 0 ? QByteArray(mo->classInfo(i).value()) : QByteArray();
}

PropKind propertyKind(const QMetaProperty& p)
{
    // Flags are tested before Enum because a flag property also counts as an enum type.
    if (p.isFlagType())
        return PropKind::Flags;
    if (p.isEnumType())
        return PropKind::Enum;
    // The declared kind is checked before the metatype, so an int property declared as TColor is
    // treated as a colour and not as an integer.
    const QByteArray declared = declaredKind(p);
    const char* tn = declared.constData();
    if (tn && std::strcmp(tn, "TColor") == 0)
        return PropKind::Color;
    if (tn && std::strcmp(tn, "TCursor") == 0)
        return PropKind::Cursor;
    if (tn && std::strcmp(tn, "TFontCharset") == 0)
        return PropKind::Charset;
    if (tn && std::strcmp(tn, "TComponent") == 0)
        return PropKind::Reference;
    const QMetaType mt = p.metaType();
    switch (mt.id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::SChar: case QMetaType::UChar: case QMetaType::Char:
        return PropKind::Integer;
    case QMetaType::Bool: return PropKind::Bool;
    case QMetaType::Double: return PropKind::Real;
    case QMetaType::Float: return PropKind::Single;
    case QMetaType::QString: return PropKind::String;
    case QMetaType::QStringList: return PropKind::Strings;
    case QMetaType::QByteArray: return PropKind::Binary;
    default: break;
    }
    // Any other pointer to a QObject is an Object, which collect walks into. Everything else is
    // Unsupported and is neither written nor read.
    if (mt.flags() & QMetaType::PointerToQObject)
        return PropKind::Object;
    return PropKind::Unsupported;
}

namespace {

PropKind kindOf(const QMetaProperty& p) { return propertyKind(p); }

// The stream default of a property, as text; empty when it has none.
QString defaultText(const QMetaObject* mo, const char* name)
{
    // The lookup uses the object's class, so a default entry must be visible from the concrete
    // class being written.
    const QByteArray key = QByteArrayLiteral("default.") + name;
    const int i = mo->indexOfClassInfo(key.constData());
    return i >= 0 ? QString::fromUtf8(mo->classInfo(i).value()) : QString();
}

QString enumKey(const QMetaProperty& p, int v)
{
    // A value with no key gives an empty string, which valueOf then writes as a number.
    const char* k = p.enumerator().valueToKey(v);
    return k ? QString::fromLatin1(k) : QString();
}

QStringList flagMembers(const QMetaProperty& p, int v)
{
    QStringList out;
    const QMetaEnum e = p.enumerator();
    for (int i = 0; i < e.keyCount(); ++i) {
        const int kv = e.value(i);
        // Zero-valued keys are never listed, and a multi-bit key is listed only when all its bits
        // are set. With keys A=1, B=2 and AB=3, the value 3 lists A, B and AB.
        if (kv != 0 && (v & kv) == kv)
            out << QString::fromLatin1(e.key(i));
    }
    return out;
}

// Objects that don't implement IStreamed give null, and callers then apply only the plain rules.
IStreamed* streamed(QObject* o) { return dynamic_cast<IStreamed*>(o); }
const IStreamed* streamed(const QObject* o) { return dynamic_cast<const IStreamed*>(o); }

// The text value of one property and whether the plain rules would leave it out.
bool valueOf(const QObject* obj, const QMetaProperty& p, PropKind kind, TextValue& out, bool& omitted)
{
    // Returns false only for kinds it cannot write, and in that case omitted keeps whatever the
    // caller set.
    const QVariant v = p.read(obj);
    const QString def = defaultText(obj->metaObject(), p.name());
    switch (kind) {
    case PropKind::Integer: {
        const qint64 i = v.toLongLong();
        out = TextValue::makeInteger(i);
        // An integer is omitted only when a default is declared and equal. With a default of "0"
        // the value 0 is dropped; without a default the value is always written.
        omitted = !def.isEmpty() && def.toLongLong() == i;
        return true;
    }
    case PropKind::Color: {
        const qint32 c = v.toInt();
        const QString id = colorToIdent(c);
        out = id.isEmpty() ? TextValue::makeInteger(c) : TextValue::makeIdent(id);
        qint32 d = 0;
        // The default may be a colour name or a number. The comma expression parses it as a number
        // when it is no name, and always lets the comparison run.
        omitted = !def.isEmpty() && (identToColor(def, d) || (d = def.toInt(), true)) && d == c;
        return true;
    }
    case PropKind::Cursor:
    case PropKind::Charset: {
        const qint32 c = v.toInt();
        const bool cur = kind == PropKind::Cursor;
        const QString id = cur ? cursorToIdent(c) : toIdent(kCharsets, c);
        out = id.isEmpty() ? TextValue::makeInteger(c) : TextValue::makeIdent(id);
        qint32 d = 0;
        // Same two-step reading of the default as for colours, using the cursor or charset table
        // that matches the kind.
        omitted = !def.isEmpty() && ((cur ? identToCursor(def, d) : fromIdent(kCharsets, def, d)) || (d = def.toInt(), true))
                  && d == c;
        return true;
    }
    case PropKind::Bool: {
        const bool b = v.toBool();
        out = TextValue::makeIdent(b ? QStringLiteral("True") : QStringLiteral("False"));
        // Only "True", in any case, counts as a true default. A default such as "yes" therefore
        // matches False.
        omitted = !def.isEmpty() && (def.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) == b;
        return true;
    }
    case PropKind::Enum: {
        const int i = v.toInt();
        const QString key = enumKey(p, i);
        out = key.isEmpty() ? TextValue::makeInteger(i) : TextValue::makeIdent(key);
        // Compared as text with the key, so a value that has no key is never omitted.
        omitted = !def.isEmpty() && def == key;
        return true;
    }
    case PropKind::Flags: {
        const QStringList m = flagMembers(p, v.toInt());
        out = TextValue::makeSet(m);
        // The default must match the written set exactly. For example "[opName1, opName2]" must
        // use enumeration order and ", " between members.
        omitted = !def.isEmpty() && (QLatin1Char('[') + m.join(QStringLiteral(", ")) + QLatin1Char(']')) == def;
        return true;
    }
    case PropKind::Real:
        out = TextValue::makeReal(v.toDouble());
        // Reals and singles take no account of a declared default and are dropped only when zero.
        omitted = v.toDouble() == 0;
        return true;
    case PropKind::Single:
        out = TextValue::makeReal(v.toFloat(), TextValue::Kind::Single);
        omitted = v.toFloat() == 0;
        return true;
    case PropKind::String:
        out = TextValue::makeString(v.toString());
        // Empty strings and empty component names are dropped without looking at a default.
        omitted = out.text.isEmpty();
        return true;
    case PropKind::Reference:
        out = TextValue::makeIdent(v.toString());
        omitted = out.text.isEmpty();
        return true;
    case PropKind::Strings: {
        QList<TextValue> items;
        for (const QString& s : v.toStringList())
            items << TextValue::makeString(s);
        out = TextValue::makeList(items);
        // An empty list is dropped; the items of a non-empty list are each written as strings.
        omitted = items.isEmpty();
        return true;
    }
    case PropKind::Binary:
        out = TextValue::makeBinary(v.toByteArray());
        omitted = out.bytes.isEmpty();
        return true;
    default:
        return false;
    }
}

void collect(const QObject* obj, const QObject* ref, const QString& prefix, QList<TextProperty>& out);

TextValue collectionValue(const TCollection* c)
{
    // Each item is collected with no reference, so only declared defaults can drop its properties.
    // Every item gets an entry, even one whose property list comes out empty.
    TextValue v;
    v.kind = TextValue::Kind::Collection;
    for (int i = 0; i < c->count(); ++i) {
        QList<TextProperty> props;
        collect(c->itemAt(i), nullptr, QString(), props);
        v.collection << props;
    }
    return v;
}

void collect(const QObject* obj, const QObject* ref, const QString& prefix, QList<TextProperty>& out)
{
    if (!obj)
        return;
    // A reference of another class cannot be compared property by property, so it is dropped and
    // only declared defaults apply.
    if (ref && ref->metaObject() != obj->metaObject())
        ref = nullptr;
    const QMetaObject* mo = obj->metaObject();
    // Properties below the first marked class, such as QObject's objectName, are never written. A
    // class with no marker writes nothing.
    const int first = firstStreamedProperty(mo);
    if (first < 0)
        return;
    const IStreamed* st = streamed(obj);
    for (int i = first; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (!p.isStored() || !p.isReadable())
            continue;
        // An IStreamed object can withhold single properties by name.
        if (st && !st->isPropertyStored(p.name()))
            continue;
        const QString name = QString::fromLatin1(p.name());
        const PropKind kind = kindOf(p);
        // A collection becomes one entry. Any other sub-object is walked with a "Name." prefix, so
        // its properties come out as dotted paths such as "Font.Color".
        if (kind == PropKind::Object) {
            const QObject* sub = p.read(obj).value<QObject*>();
            const QObject* subRef = ref ? p.read(ref).value<QObject*>() : nullptr;
            if (!sub)
                continue;
            if (auto* coll = qobject_cast<const TCollection*>(sub)) {
                const TextValue v = collectionValue(coll);
                const auto* refColl = qobject_cast<const TCollection*>(subRef);
                // An empty collection is written only when the reference has items. Reading it
                // back then clears those items, since assignProperty empties the collection first.
                if (!v.collection.isEmpty() || (refColl && refColl->count() > 0))
                    out.append({prefix + name, v});
                continue;
            }
            collect(sub, subRef, prefix + name + QLatin1Char('.'), out);
            continue;
        }
        // Writability is checked only after the Object branch, so read-only sub-object properties
        // are still walked.
        if (!p.isWritable())
            continue;
        TextValue v;
        bool omitted = false;
        if (!valueOf(obj, p, kind, v, omitted))
            continue;
        // A value equal to the declared default is still written when the reference holds
        // something else. Leaving it out would let the reference's value come back on reading.
        if (omitted && ref) {
            TextValue rv;
            bool refOmitted = false;
            if (valueOf(ref, p, kind, rv, refOmitted) && !(rv == v))
                omitted = false;
        }
        if (omitted)
            continue;
        // String lists get a ".Strings" suffix, for example "Lines.Strings", which applyOne
        // recognises when reading.
        out.append({prefix + name + (kind == PropKind::Strings ? QStringLiteral(".Strings") : QString()), v});
    }
}

// ---- reading ---------------------------------------------------------------

bool toInteger(const TextValue& v, qint64& out)
{
    // Only integer values convert; a real such as 3.0 is refused rather than truncated.
    if (v.kind == TextValue::Kind::Integer) {
        out = v.integer;
        return true;
    }
    return false;
}

} // namespace

bool assignProperty(QObject* obj, const QMetaProperty& p, const TextValue& v, QString& why, QString* corrected)
{
    // Converts v by the property's kind and writes it. On refusal, why holds the reason. Apart
    // from collections, nothing is written before the checks pass.
    const PropKind kind = kindOf(p);
    QVariant value;
    switch (kind) {
    case PropKind::Integer: {
        qint64 i = 0;
        if (!toInteger(v, i)) {
            why = QStringLiteral("an integer expected");
            return false;
        }
        value = QVariant::fromValue(i);
        break;
    }
    case PropKind::Color:
    case PropKind::Cursor:
    case PropKind::Charset: {
        qint64 i = 0;
        qint32 c = 0;
        // Numbers pass straight through, cut to 32 bits. A name is looked up in the table that
        // matches the property's kind.
        if (toInteger(v, i))
            c = qint32(i);
        else if (!(v.kind == TextValue::Kind::Ident
                   && (kind == PropKind::Color    ? identToColor(v.text, c)
                       : kind == PropKind::Cursor ? identToCursor(v.text, c)
                                                  : fromIdent(kCharsets, v.text, c)))) {
            why = QStringLiteral("unknown value '%1'").arg(v.text);
            return false;
        }
        value = c;
        break;
    }
    case PropKind::Bool:
        if (v.kind != TextValue::Kind::Ident
            || (v.text.compare(QLatin1String("True"), Qt::CaseInsensitive) != 0
                && v.text.compare(QLatin1String("False"), Qt::CaseInsensitive) != 0)) {
            why = QStringLiteral("True or False expected");
            return false;
        }
        // The check above has already ensured the text is True or False in some case, so anything
        // but True here means false.
        value = v.text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
        break;
    case PropKind::Enum: {
        qint64 i = 0;
        if (toInteger(v, i)) {
            // An ordinal outside the enumeration never reaches the control.
            if (i < INT_MIN || i > INT_MAX || !p.enumerator().valueToKey(int(i))) {
                why = QStringLiteral("%1 is outside the enumeration").arg(i);
                return false;
            }
            value = int(i);
            break;
        }
        bool ok = false;
        // Names are resolved by the meta-enumeration, which is case-sensitive, unlike the colour,
        // cursor and charset tables.
        const int e = v.kind == TextValue::Kind::Ident ? p.enumerator().keyToValue(v.text.toLatin1().constData(), &ok) : 0;
        if (!ok) {
            why = QStringLiteral("unknown value '%1'").arg(v.text);
            return false;
        }
        value = e;
        break;
    }
    case PropKind::Flags: {
        if (v.kind != TextValue::Kind::Set) {
            why = QStringLiteral("a set expected");
            return false;
        }
        // Members are OR-ed together, so "[]" gives 0 and a repeated member changes nothing. One
        // unknown member refuses the whole set.
        int bits = 0;
        for (const QString& m : v.members) {
            bool ok = false;
            const int b = p.enumerator().keyToValue(m.toLatin1().constData(), &ok);
            if (!ok) {
                why = QStringLiteral("unknown member '%1'").arg(m);
                return false;
            }
            bits |= b;
        }
        value = bits;
        break;
    }
    case PropKind::Real:
    case PropKind::Single:
        // Integers are accepted for real properties. A single is narrowed from the double
        // afterwards.
        if (v.kind == TextValue::Kind::Integer)
            value = double(v.integer);
        else if (v.isNumber())
            value = v.real;
        else {
            why = QStringLiteral("a number expected");
            return false;
        }
        if (kind == PropKind::Single)
            value = float(value.toDouble());
        break;
    case PropKind::Reference:
        // A component name may be given either as a bare identifier or as a quoted string.
        if (v.kind != TextValue::Kind::Ident && !v.isString()) {
            why = QStringLiteral("a component name expected");
            return false;
        }
        value = v.text;
        break;
    case PropKind::String:
        if (!v.isString()) {
            why = QStringLiteral("a string expected");
            return false;
        }
        value = v.text;
        break;
    case PropKind::Strings: {
        if (v.kind != TextValue::Kind::List) {
            why = QStringLiteral("a list expected");
            return false;
        }
        QStringList l;
        // One item that is not a string refuses the whole list.
        for (const TextValue& item : v.items) {
            if (!item.isString()) {
                why = QStringLiteral("a list of strings expected");
                return false;
            }
            l << item.text;
        }
        value = l;
        break;
    }
    case PropKind::Binary:
        if (v.kind != TextValue::Kind::Binary) {
            why = QStringLiteral("binary data expected");
            return false;
        }
        value = v.bytes;
        break;
    case PropKind::Object: {
        auto* coll = qobject_cast<TCollection*>(p.read(obj).value<QObject*>());
        if (!coll || v.kind != TextValue::Kind::Collection) {
            why = QStringLiteral("not a collection");
            return false;
        }
        // The collection is emptied, and then each item is created and filled in turn. Problems
        // inside items go unreported, and the property counts as assigned.
        coll->clearItems();
        for (const QList<TextProperty>& item : v.collection)
            if (QObject* o = coll->addItem())
                applyProperties(o, item, nullptr);
        return true;
    }
    default:
        why = QStringLiteral("a property of a kind that is not streamed");
        return false;
    }
    // A setter that keeps its previous value refuses the one given.
    const QVariant before = p.read(obj);
    if (!p.write(obj, value)) {
        why = QStringLiteral("the value was refused");
        return false;
    }
    const QVariant after = p.read(obj);
    // given keeps the unconverted value for the message, since convert changes value in place.
    const QVariant given = value;
    // Refused only when the type converts and the value is unchanged yet differs from the one
    // given. Writing 5 to a setter that keeps 3 reads back 3 both times and is refused.
    if (after == before && before.isValid() && value.convert(before.metaType()) && !(after == value)) {
        why = QStringLiteral("the value was refused");
        return false;
    }
    // A setter that changed the value to something else is reported as corrected, not refused.
    // From 50, writing 150 and reading back 100 gives "150 corrected to 100".
    if (corrected && after.isValid() && value.convert(after.metaType()) && !(after == value))
        *corrected = QStringLiteral("%1 corrected to %2").arg(given.toString(), after.toString());
    return true;
}

namespace {

bool assign(QObject* obj, const QMetaProperty& p, const TextValue& v, QString& why) { return assignProperty(obj, p, v, why); }

void applyOne(QObject* obj, const TextProperty& prop, ReadReport* report)
{
    // Path parts are property names from the object downward. "Font.Color" walks into the Font
    // sub-object and assigns Color there.
    QStringList parts = prop.path.split(QLatin1Char('.'));
    QObject* target = obj;
    auto skip = [&](const QString& why) {
        if (report) {
            report->skipped << prop.path + QStringLiteral(": ") + why;
            report->skippedProperties << prop;
        }
    };
    while (parts.size() > 1) {
        const QMetaObject* mo = target->metaObject();
        const int first = firstStreamedProperty(mo);
        const int idx = mo->indexOfProperty(parts.first().toLatin1().constData());
        // Properties below the first streamed class cannot be reached by a path, matching what
        // collect writes.
        if (idx < 0 || idx < first) {
            skip(QStringLiteral("no such property"));
            return;
        }
        const QMetaProperty p = mo->property(idx);
        const PropKind k = kindOf(p);
        // "Lines.Strings" ends the walk here and assigns the list to Lines itself.
        if (k == PropKind::Strings && parts.size() == 2 && parts[1] == QLatin1String("Strings")) {
            QString why;
            if (!assign(target, p, prop.value, why))
                skip(why);
            return;
        }
        // Only an Object property holding an object can be walked into. A null sub-object or a
        // plain property in mid-path skips the entry.
        QObject* sub = k == PropKind::Object ? p.read(target).value<QObject*>() : nullptr;
        if (!sub) {
            skip(QStringLiteral("no such property"));
            return;
        }
        target = sub;
        parts.removeFirst();
    }
    const QMetaObject* mo = target->metaObject();
    const int first = firstStreamedProperty(mo);
    const int idx = mo->indexOfProperty(parts.first().toLatin1().constData());
    if (idx < 0 || idx < first) {
        skip(QStringLiteral("no such property"));
        return;
    }
    QString why, corrected;
    // Refusals go to the report as "path: reason"; clamped values go to corrected with the same
    // prefix.
    if (!assignProperty(target, mo->property(idx), prop.value, why, &corrected))
        skip(why);
    else if (!corrected.isEmpty() && report)
        report->corrected << prop.path + QStringLiteral(": ") + corrected;
}

} // namespace

QString colorToIdent(qint32 color) { return toIdent(kColors, color); }
bool identToColor(const QString& ident, qint32& color) { return fromIdent(kColors, ident, color); }
QString cursorToIdent(qint32 cursor) { return toIdent(kCursors, cursor); }
bool identToCursor(const QString& ident, qint32& cursor) { return fromIdent(kCursors, ident, cursor); }

int firstStreamedProperty(const QMetaObject* mo)
{
    // The topmost class of the chain that carries the marker itself.
    int first = -1;
    // Each class contributes only its own class-info entries, starting at classInfoOffset. The
    // result is -1 when no class in the chain carries the marker.
    for (const QMetaObject* m = mo; m; m = m->superClass()) {
        for (int i = m->classInfoOffset(); i < m->classInfoCount(); ++i)
            if (std::strcmp(m->classInfo(i).name(), "kvx.streamed") == 0)
                first = m->propertyOffset();
    }
    return first;
}

TextObject objectToText(const QObject* obj, const QObject* reference)
{
    TextObject t;
    t.name = obj->objectName();
    t.className = QString::fromLatin1(obj->metaObject()->className());
    // Without a reference, a control as its class constructor makes it.
    std::unique_ptr<QObject> own;
    if (!reference) {
        // The fresh control is owned here and deleted on return. If create gives null, collect
        // runs with no reference.
        own.reset(ElementRegistry::instance().create(t.className, nullptr));
        reference = own.get();
    }
    collect(obj, reference, QString(), t.properties);
    if (const auto* parent = dynamic_cast<const IStreamedChildren*>(obj)) {
        for (const QObject* child : parent->streamedChildren()) {
            // Each child is compared with a fresh object of its class made by the parent and
            // deleted after collection. Children are not searched for children of their own.
            std::unique_ptr<QObject> ref(parent->newChildReference(QString::fromLatin1(child->metaObject()->className())));
            TextObject c;
            c.name = child->objectName();
            c.className = QString::fromLatin1(child->metaObject()->className());
            collect(child, ref.get(), QString(), c.properties);
            t.children << c;
        }
    }
    return t;
}

QString componentText(const QObject* obj, const QObject* reference)
{
    // Formats the structure objectToText builds, with the same reference rules.
    return formatObject(objectToText(obj, reference));
}

void applyProperties(QObject* obj, const QList<TextProperty>& props, ReadReport* report)
{
    // Entries apply in order, so for a path given twice the last one wins.
    for (const TextProperty& p : props)
        applyOne(obj, p, report);
}

void applyText(QObject* obj, const TextObject& text, ReadReport* report, bool applyName)
{
    IStreamed* st = streamed(obj);
    // The loading flag is raised before any property is set, and finishLoading is the step that
    // lowers it.
    if (st)
        st->setLoading(true);
    if (applyName)
        obj->setObjectName(text.name);
    applyProperties(obj, text.properties, report);
    if (auto* parent = dynamic_cast<IStreamedChildren*>(obj)) {
        // Existing children are removed first, so the text replaces them instead of adding to
        // them.
        parent->clearStreamedChildren();
        for (const TextObject& c : text.children) {
            QObject* child = parent->createStreamedChild(c.className, c.name);
            if (child) {
                // What a child lacks is not kept apart: the child is written whole again.
                ReadReport own;
                applyProperties(child, c.properties, &own);
                if (report)
                    report->skipped << own.skipped;
            } else if (report) {
                report->skipped << QStringLiteral("object %1: %2 (not a part this control holds)").arg(c.name, c.className);
                report->skippedChildren << c;
            }
        }
    } else if (report) {
        // An object without child support skips every child, each listed in skipped and kept in
        // skippedChildren.
        for (const TextObject& c : text.children) {
            report->skipped << QStringLiteral("object %1: %2 (child objects are not read)").arg(c.name, c.className);
            report->skippedChildren << c;
        }
    }
    finishLoading(obj);
}

void finishLoading(QObject* obj)
{
    if (IStreamed* st = streamed(obj)) {
        // Setting the flag here too means Loaded always runs with it raised, even when
        // finishLoading is called without applyText.
        st->setLoading(true);
        st->Loaded();
        st->setLoading(false);
    }
}

} // namespace elements
