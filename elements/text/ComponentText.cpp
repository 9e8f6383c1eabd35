/*
 * Writes and reads the component text: a tree of TextObject blocks ("object Name: Class ... end")
 * holding TextProperty paths with TextValue values. The writer (writeObject, writeProperties,
 * writeValue, writeString) builds a QStringList in which each value is appended to the current
 * last line and only long values open indented continuation lines. The reader is the
 * recursive-descent Parser, which moves one cursor over the whole text, keeps only the first error
 * with its position, and reports it as a line number. Reals are written with the shortest digits
 * that read back to the same value, so writing and then reading a tree keeps the numbers.
 */
#include "ComponentText.h"

#include <QLocale>
#include <charconv>
#include <cmath>

namespace elements {

namespace {

// A string of more than 64 code points is cut into chunks of this size, each on its own indented
// line and joined by " +".
constexpr int kStringChunk = 64;   // characters of a string per line
// Binary data of 32 bytes or more is written one 32-byte chunk (64 hex digits) per line; shorter
// data stays on the property's line.
constexpr int kBinaryLine = 32;    // bytes of binary data per line

QString indent(int level)
{
    // Two spaces per nesting level.
    return QString(level * 2, QLatin1Char(' '));
}

// Shortest digits that read back to `v`, and the decimal exponent of the
// first digit: v = 0.d1d2d3... * 10^(exp + 1).
template <typename F>
void shortestDigits(F v, std::string& digits, int& exp10)
{
    char buf[64];
    // Without a precision, std::to_chars gives the shortest form that reads back exactly, in
    // d.ddde±XX form. For example, 1234.5 gives "1.2345e+03", so digits is "12345" and exp10 is 3.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    exp10 = std::stoi(s.substr(e + 1));
    digits.clear();
    for (char c : mant)
        if (c >= '0' && c <= '9')
            digits += c;
    // Keeps at least one digit, so a mantissa like "1" is never emptied.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

template <typename F>
QString formatFloat(F v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // signbit rather than v < 0, so -0.0 is written as "-0.000000000000000000" and keeps its sign.
    const bool neg = std::signbit(v);
    const F a = neg ? -v : v;
    QString sign = neg ? QStringLiteral("-") : QString();
    if (a == 0)
        return sign + QStringLiteral("0.000000000000000000");
    std::string digits;
    int exp10 = 0;
    shortestDigits(a, digits, exp10);
    const int nd = int(digits.size());
    // This is the number of digits after the point. For example, 1234.5 has nd=5 and exp10=3, so
    // it needs 1 decimal; 0.001 has nd=1 and exp10=-3, so it needs 3.
    const int decimalsNeeded = std::max(0, nd - 1 - exp10);
    if (exp10 < 16 && decimalsNeeded <= 18) {
        // Fixed notation with 18 decimals holds the value exactly.
        std::string intPart, frac;
        if (exp10 >= 0) {
            // When exp10 reaches past the digits, zeros pad the integer part. For example, 1e5
            // (digits "1", exp10 5) gives "100000".
            for (int i = 0; i <= exp10; ++i)
                intPart += i < nd ? digits[i] : '0';
            for (int i = exp10 + 1; i < nd; ++i)
                frac += digits[i];
        } else {
            intPart = "0";
            // Leading zeros after the point come before the first digit. For example, 0.001 gives
            // "00" + "1", which is padded to "0.001000000000000000".
            frac.assign(size_t(-exp10 - 1), '0');
            frac += digits;
        }
        while (frac.size() < 18)
            frac += '0';
        return sign + QString::fromLatin1(intPart.c_str()) + QLatin1Char('.') + QString::fromLatin1(frac.c_str());
    }
    // Too large or too small for the fixed form: scientific, still exact.
    QString m = QString::fromLatin1(digits.substr(0, 1).c_str());
    if (nd > 1)
        m += QLatin1Char('.') + QString::fromLatin1(digits.substr(1).c_str());
    return sign + m + QLatin1Char('E') + QString::number(exp10);
}

bool needsCode(char32_t c, bool wide)
{
    // Control characters and the quote are always written as #code. A wide string also codes every
    // character above 127.
    return c < 32 || c == U'\'' || (wide && c > 127);
}

// Appends the text of a value to the last line of `out`; continuation lines
// are indented by `level`.
void writeValue(QStringList& out, const TextValue& v, int level);
void writeProperties(QStringList& out, const QList<TextProperty>& props, int level);

void writeString(QStringList& out, const QString& s, bool wide, int level)
{
    // Works on code points, so a character outside the BMP becomes a single #code and never two
    // surrogate codes.
    const QList<uint> cps = s.toUcs4();
    const qsizetype n = cps.size();
    if (n == 0) {
        out.last() += QStringLiteral("''");
        return;
    }
    qsizetype i = 0;
    while (i < n) {
        // Only strings longer than one chunk leave the property's line. Shorter ones are appended
        // to the current last line.
        if (n > kStringChunk)
            out.append(indent(level));
        const qsizetype end = std::min(n, i + kStringChunk);
        QString& line = out.last();
        bool inString = false;
        for (; i < end; ++i) {
            const char32_t c = cps[i];
            // Switching between quoted runs and codes closes or opens a quote. For example, a'b is
            // written as 'a'#39'b'.
            if (needsCode(c, wide)) {
                if (inString) {
                    line += QLatin1Char('\'');
                    inString = false;
                }
                line += QLatin1Char('#') + QString::number(uint(c));
            } else {
                if (!inString) {
                    line += QLatin1Char('\'');
                    inString = true;
                }
                line += QString::fromUcs4(&c, 1);
            }
        }
        if (inString)
            line += QLatin1Char('\'');
        // Each chunk closes its own quote, so the joined parts read back as one string.
        if (i < n)
            line += QStringLiteral(" +");
    }
}

void writeValue(QStringList& out, const TextValue& v, int level)
{
    using K = TextValue::Kind;
    switch (v.kind) {
    case K::Integer:
        out.last() += QString::number(v.integer);
        break;
    case K::Real:
        out.last() += formatReal(v.real);
        break;
    case K::Single:
        // The suffix tells the reader the kind: s is Single, c is Currency, d is Date. A Real
        // carries no suffix.
        out.last() += formatSingle(float(v.real)) + QLatin1Char('s');
        break;
    case K::Currency:
        out.last() += formatReal(v.real) + QLatin1Char('c');
        break;
    case K::Date:
        out.last() += formatReal(v.real) + QLatin1Char('d');
        break;
    case K::Ident:
        out.last() += v.text;
        break;
    case K::String:
    case K::WString:
        writeString(out, v.text, v.kind == K::WString, level);
        break;
    case K::Set:
        out.last() += QLatin1Char('[') + v.members.join(QStringLiteral(", ")) + QLatin1Char(']');
        break;
    case K::List:
        // Each list item goes on its own line at `level`, and nested values go one level deeper.
        // The closing ')' is appended to the last item's line, so an empty list is written as
        // "()".
        out.last() += QLatin1Char('(');
        for (const TextValue& item : v.items) {
            out.append(indent(level));
            writeValue(out, item, level + 1);
        }
        out.last() += QLatin1Char(')');
        break;
    case K::Binary: {
        out.last() += QLatin1Char('{');
        const bool multiLine = v.bytes.size() >= kBinaryLine;
        for (qsizetype p = 0; p < v.bytes.size(); p += kBinaryLine) {
            if (multiLine)
                out.append(indent(level));
            // Hex digits are upper case, and empty data is written as "{}".
            out.last() += QString::fromLatin1(v.bytes.mid(p, kBinaryLine).toHex().toUpper());
        }
        out.last() += QLatin1Char('}');
        break;
    }
    case K::Collection:
        out.last() += QLatin1Char('<');
        for (const QList<TextProperty>& item : v.collection) {
            // Items hold only properties, each list framed by "item" and "end". The closing '>'
            // lands on the last "end" line.
            out.append(indent(level) + QStringLiteral("item"));
            writeProperties(out, item, level + 1);
            out.append(indent(level) + QStringLiteral("end"));
        }
        out.last() += QLatin1Char('>');
        break;
    }
}

void writeProperties(QStringList& out, const QList<TextProperty>& props, int level)
{
    for (const TextProperty& p : props) {
        // Opens the property's line, and writeValue appends the value to it.
        out.append(indent(level) + p.path + QStringLiteral(" = "));
        writeValue(out, p.value, level + 1);
    }
}

void writeObject(QStringList& out, const TextObject& o, int level)
{
    QString head = indent(level) + o.keyword + QLatin1Char(' ');
    // The "Name: " part is left out for an unnamed object.
    head += o.name.isEmpty() ? o.className : o.name + QStringLiteral(": ") + o.className;
    out.append(head);
    writeProperties(out, o.properties, level + 1);
    // Children are always written after all properties, whatever order the text had when it was
    // read.
    for (const TextObject& c : o.children)
        writeObject(out, c, level + 1);
    out.append(indent(level) + QStringLiteral("end"));
}

// ---- reader ----------------------------------------------------------------

class Parser {
public:
    // m_s is the whole text and m_pos the cursor. m_error and m_errPos hold the first error only.
    explicit Parser(const QString& text) : m_s(text) {}

    bool parse(TextObject& out, QString* error)
    {
        skipBlanks();
        // The text must hold exactly one object; any non-blank text after its end is an error.
        if (!parseObject(out))
            return fail(error);
        skipBlanks();
        if (m_pos < m_s.size()) {
            m_error = QStringLiteral("text after the last end");
            return fail(error);
        }
        return true;
    }

private:
    bool fail(QString* error)
    {
        // Errors raised through error() carry the position where they arose. The trailing-text
        // error sets m_error directly, so it reports the current position instead.
        if (error)
            *error = QStringLiteral("line %1: %2").arg(lineOf(m_errPos >= 0 ? m_errPos : m_pos)).arg(m_error);
        return false;
    }
    int lineOf(qsizetype pos) const
    {
        // Line numbers count from 1, one per '\n'. A CR LF pair therefore counts once.
        int line = 1;
        for (qsizetype i = 0; i < pos && i < m_s.size(); ++i)
            if (m_s[i] == QLatin1Char('\n'))
                ++line;
        return line;
    }
    bool error(const QString& what)
    {
        // Callers unwind by returning error(...) on each level. Only the first, innermost message
        // is kept, so the outer levels do not replace it.
        if (m_error.isEmpty()) {
            m_error = what;
            m_errPos = m_pos;
        }
        return false;
    }
    // Past the end this gives a null QChar, which matches no character tested here, so scans stop
    // without extra checks.
    QChar peek(qsizetype k = 0) const { return m_pos + k < m_s.size() ? m_s[m_pos + k] : QChar(); }
    bool atEnd() const { return m_pos >= m_s.size(); }
    void skipBlanks()
    {
        // Every character with code 32 or below is a blank, including CR, LF and tab.
        while (!atEnd() && peek().unicode() <= 32)
            ++m_pos;
    }
    // QChar's Unicode letter classes are used, so identifiers may hold non-ASCII letters.
    static bool identStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
    static bool identChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

    // An identifier, with dots when `dotted` (property paths).
    QString readIdent(bool dotted)
    {
        skipBlanks();
        const qsizetype start = m_pos;
        if (!identStart(peek()))
            return QString();
        // A dot is taken only when an identifier starts right after it. "Font.Name" is one path,
        // while "Font." stops before the dot.
        while (!atEnd() && (identChar(peek()) || (dotted && peek() == QLatin1Char('.') && identStart(peek(1)))))
            ++m_pos;
        return m_s.mid(start, m_pos - start);
    }
    bool expect(QChar c)
    {
        skipBlanks();
        if (peek() != c)
            return error(QStringLiteral("'%1' expected").arg(c));
        ++m_pos;
        return true;
    }
    bool isKeyword(const QString& word, const char* kw) const
    {
        return word.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
    }
    bool peekObjectKeyword()
    {
        const qsizetype save = m_pos;
        const QString w = readIdent(false);
        m_pos = save;
        // Looks ahead without consuming: the cursor is restored.
        return isKeyword(w, "object") || isKeyword(w, "inherited") || isKeyword(w, "inline");
    }
    bool peekEnd()
    {
        const qsizetype save = m_pos;
        const QString w = readIdent(false);
        // "end" closes a block only when no '=' follows, so a property named End can still be
        // read.
        const bool end = isKeyword(w, "end") && !(peekAfterBlanks() == QLatin1Char('=')) ;
        m_pos = save;
        return end;
    }
    QChar peekAfterBlanks()
    {
        qsizetype p = m_pos;
        while (p < m_s.size() && m_s[p].unicode() <= 32)
            ++p;
        return p < m_s.size() ? m_s[p] : QChar();
    }

    bool parseObject(TextObject& o)
    {
        const QString kw = readIdent(false);
        // The three keywords are accepted in any letter case and stored lower-cased.
        if (!(isKeyword(kw, "object") || isKeyword(kw, "inherited") || isKeyword(kw, "inline")))
            return error(QStringLiteral("'object' expected"));
        o.keyword = kw.toLower();
        const QString first = readIdent(false);
        if (first.isEmpty())
            return error(QStringLiteral("class name expected"));
        skipBlanks();
        // "Name: Class" names the object. A single identifier is taken as the class, and the name
        // is left empty.
        if (peek() == QLatin1Char(':')) {
            ++m_pos;
            o.name = first;
            o.className = readIdent(false);
            if (o.className.isEmpty())
                return error(QStringLiteral("class name expected"));
        } else {
            o.className = first;
        }
        skipBlanks();
        if (peek() == QLatin1Char('[')) { // creation index of inherited forms
            // The bracketed index is skipped unchecked; nothing of it is stored.
            while (!atEnd() && peek() != QLatin1Char(']'))
                ++m_pos;
            if (!expect(QLatin1Char(']')))
                return false;
        }
        // Properties and child objects may come in any order until the closing "end". An end of
        // text before it is an error.
        for (;;) {
            skipBlanks();
            if (atEnd())
                return error(QStringLiteral("'end' expected"));
            if (peekEnd()) {
                readIdent(false);
                return true;
            }
            if (peekObjectKeyword()) {
                TextObject child;
                if (!parseObject(child))
                    return false;
                o.children.append(child);
                continue;
            }
            TextProperty p;
            if (!parseProperty(p))
                return false;
            o.properties.append(p);
        }
    }

    bool parseProperty(TextProperty& p)
    {
        p.path = readIdent(true);
        if (p.path.isEmpty())
            return error(QStringLiteral("property name expected"));
        // The path and the '=' may be separated by blanks.
        if (!expect(QLatin1Char('=')))
            return false;
        return parseValue(p.value);
    }

    bool parseValue(TextValue& v)
    {
        skipBlanks();
        const QChar c = peek();
        // The first character alone picks the value's kind.
        if (c == QLatin1Char('\'') || c == QLatin1Char('#'))
            return parseString(v);
        if (c == QLatin1Char('-') || c == QLatin1Char('+') || c.isDigit() || c == QLatin1Char('$'))
            return parseNumber(v);
        if (c == QLatin1Char('['))
            return parseSet(v);
        if (c == QLatin1Char('('))
            return parseList(v);
        if (c == QLatin1Char('{'))
            return parseBinary(v);
        if (c == QLatin1Char('<'))
            return parseCollection(v);
        if (identStart(c)) {
            // A bare word, dotted or not, is kept as an identifier (enum names, booleans,
            // references); its meaning is left to the caller.
            v = TextValue::makeIdent(readIdent(true));
            return true;
        }
        return error(QStringLiteral("value expected"));
    }

    bool parseString(TextValue& v)
    {
        QString out;
        bool any = false;
        for (;;) {
            skipBlanks();
            QChar c = peek();
            if (c == QLatin1Char('\'')) {
                ++m_pos;
                for (;;) {
                    // A quoted run may not span lines; longer strings are split with '+'.
                    if (atEnd() || peek() == QLatin1Char('\n') || peek() == QLatin1Char('\r'))
                        return error(QStringLiteral("unterminated string"));
                    if (peek() == QLatin1Char('\'')) {
                        // A doubled quote inside a run stands for one quote. For example, 'It''s'
                        // reads as It's.
                        if (peek(1) == QLatin1Char('\'')) {
                            out += QLatin1Char('\'');
                            m_pos += 2;
                            continue;
                        }
                        ++m_pos;
                        break;
                    }
                    out += peek();
                    ++m_pos;
                }
                any = true;
                // Runs and codes follow each other without blanks.
                if (peek() == QLatin1Char('\'') || peek() == QLatin1Char('#'))
                    continue;
            } else if (c == QLatin1Char('#')) {
                ++m_pos;
                uint code = 0;
                bool ok = false;
                // A code may be decimal (#13) or hex (#$0D).
                if (peek() == QLatin1Char('$')) {
                    ++m_pos;
                    const qsizetype start = m_pos;
                    while (!atEnd() && isxdigit(peek().toLatin1()))
                        ++m_pos;
                    code = m_s.mid(start, m_pos - start).toUInt(&ok, 16);
                } else {
                    const qsizetype start = m_pos;
                    while (!atEnd() && peek().isDigit())
                        ++m_pos;
                    code = m_s.mid(start, m_pos - start).toUInt(&ok, 10);
                }
                // An empty digit run fails the conversion. A code beyond U+10FFFF or inside the
                // surrogate range is rejected.
                if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return error(QStringLiteral("bad character code"));
                const char32_t cp = code;
                out += QString::fromUcs4(&cp, 1);
                any = true;
                if (peek() == QLatin1Char('\'') || peek() == QLatin1Char('#'))
                    continue;
            } else {
                break;
            }
            // A "+" joins the next line's part.
            skipBlanks();
            if (peek() == QLatin1Char('+')) {
                ++m_pos;
                skipBlanks();
                // A '+' must be followed by another run or code. For example, 'ab' + then a line
                // with 'cd' reads as "abcd".
                if (peek() != QLatin1Char('\'') && peek() != QLatin1Char('#'))
                    return error(QStringLiteral("string expected after '+'"));
                continue;
            }
            break;
        }
        // Reached only when the value started with ' or # but no part was read.
        if (!any)
            return error(QStringLiteral("string expected"));
        v = TextValue::makeString(out);
        return true;
    }

    bool parseNumber(TextValue& v)
    {
        skipBlanks();
        const qsizetype start = m_pos;
        if (peek() == QLatin1Char('-') || peek() == QLatin1Char('+'))
            ++m_pos;
        // A hex number is always an Integer, and the sign is taken from the first character. For
        // example, -$FF gives -255, while a value that overflows qint64 fails as a bad number.
        if (peek() == QLatin1Char('$')) {
            ++m_pos;
            const qsizetype hs = m_pos;
            while (!atEnd() && isxdigit(peek().toLatin1()))
                ++m_pos;
            bool ok = false;
            const qint64 val = m_s.mid(hs, m_pos - hs).toLongLong(&ok, 16);
            if (!ok)
                return error(QStringLiteral("bad number"));
            v = TextValue::makeInteger(m_s[start] == QLatin1Char('-') ? -val : val);
            return true;
        }
        bool isFloat = false;
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isDigit()) {
                ++m_pos;
            } else if (c == QLatin1Char('.') && peek(1).isDigit()) {
                isFloat = true;
                ++m_pos;
            } else if ((c == QLatin1Char('E') || c == QLatin1Char('e'))
                       && (peek(1).isDigit() || ((peek(1) == QLatin1Char('-') || peek(1) == QLatin1Char('+')) && peek(2).isDigit()))) {
                isFloat = true;
                // Skips the 'e' together with the digit or sign after it. The loop then takes the
                // rest of the exponent's digits.
                m_pos += 2;
            } else {
                break;
            }
        }
        const QString num = m_s.mid(start, m_pos - start);
        TextValue::Kind kind = isFloat ? TextValue::Kind::Real : TextValue::Kind::Integer;
        const QChar suffix = peek().toLower();
        // A suffix counts only when no identifier character follows it. For example, 12d is a Date
        // of 12 (a real even without a point), while in "12dx" the letters are left for the next
        // token.
        if (suffix == QLatin1Char('s') || suffix == QLatin1Char('c') || suffix == QLatin1Char('d')) {
            if (!identChar(peek(1))) {
                kind = suffix == QLatin1Char('s') ? TextValue::Kind::Single
                     : suffix == QLatin1Char('c') ? TextValue::Kind::Currency : TextValue::Kind::Date;
                ++m_pos;
            }
        }
        bool ok = false;
        if (kind == TextValue::Kind::Integer) {
            // A lone sign leaves no digits, so it fails here as a bad number.
            const qint64 val = num.toLongLong(&ok, 10);
            if (!ok)
                return error(QStringLiteral("bad number '%1'").arg(num));
            v = TextValue::makeInteger(val);
        } else {
            // The C locale keeps the decimal point '.' whatever the system locale is.
            const double val = QLocale::c().toDouble(num, &ok);
            if (!ok)
                return error(QStringLiteral("bad number '%1'").arg(num));
            v = TextValue::makeReal(val, kind);
        }
        return true;
    }

    bool parseSet(TextValue& v)
    {
        ++m_pos;
        QStringList members;
        for (;;) {
            skipBlanks();
            if (peek() == QLatin1Char(']')) {
                ++m_pos;
                break;
            }
            // A comma is required between members, so "[a b]" fails and "[a,]" ends in "set member
            // expected".
            if (!members.isEmpty() && !expect(QLatin1Char(',')))
                return false;
            skipBlanks();
            QString m = readIdent(false);
            if (m.isEmpty()) {
                // A member that is not an identifier is a run of digits and minus signs (ordinal
                // members).
                const qsizetype start = m_pos;
                while (!atEnd() && (peek().isDigit() || peek() == QLatin1Char('-')))
                    ++m_pos;
                m = m_s.mid(start, m_pos - start);
            }
            if (m.isEmpty())
                return error(QStringLiteral("set member expected"));
            members << m;
        }
        v = TextValue::makeSet(members);
        return true;
    }

    bool parseList(TextValue& v)
    {
        ++m_pos;
        QList<TextValue> items;
        for (;;) {
            skipBlanks();
            if (atEnd())
                return error(QStringLiteral("')' expected"));
            if (peek() == QLatin1Char(')')) {
                ++m_pos;
                break;
            }
            // Commas between list items are skipped, so items may be separated by blanks alone or
            // by commas.
            if (peek() == QLatin1Char(',')) {
                ++m_pos;
                continue;
            }
            TextValue item;
            if (!parseValue(item))
                return false;
            items << item;
        }
        v = TextValue::makeList(items);
        return true;
    }

    bool parseBinary(TextValue& v)
    {
        ++m_pos;
        QByteArray hex;
        for (;;) {
            if (atEnd())
                return error(QStringLiteral("'}' expected"));
            const QChar c = peek();
            ++m_pos;
            if (c == QLatin1Char('}'))
                break;
            // Blanks and line breaks may appear anywhere inside the braces.
            if (c.unicode() <= 32)
                continue;
            // toLatin1 turns a non-Latin-1 character into 0, which fails the hex test.
            if (!isxdigit(c.toLatin1()))
                return error(QStringLiteral("bad binary data"));
            hex += c.toLatin1();
        }
        // Each byte needs two digits. For example, "{ABC}" is rejected rather than padded.
        if (hex.size() % 2)
            return error(QStringLiteral("odd number of hexadecimal digits"));
        v = TextValue::makeBinary(QByteArray::fromHex(hex));
        return true;
    }

    bool parseCollection(TextValue& v)
    {
        ++m_pos;
        v = TextValue();
        v.kind = TextValue::Kind::Collection;
        for (;;) {
            skipBlanks();
            if (atEnd())
                return error(QStringLiteral("'>' expected"));
            if (peek() == QLatin1Char('>')) {
                ++m_pos;
                break;
            }
            const QString w = readIdent(false);
            if (!isKeyword(w, "item"))
                return error(QStringLiteral("'item' expected"));
            skipBlanks();
            // As with objects, the index is skipped and not stored.
            if (peek() == QLatin1Char('[')) { // item index
                while (!atEnd() && peek() != QLatin1Char(']'))
                    ++m_pos;
                if (!expect(QLatin1Char(']')))
                    return false;
            }
            QList<TextProperty> props;
            for (;;) {
                skipBlanks();
                if (atEnd())
                    return error(QStringLiteral("'end' expected"));
                if (peekEnd()) {
                    readIdent(false);
                    break;
                }
                TextProperty p;
                if (!parseProperty(p))
                    return false;
                props << p;
            }
            v.collection << props;
        }
        return true;
    }

    const QString m_s;
    qsizetype m_pos = 0;
    QString m_error;
    qsizetype m_errPos = -1;
};

} // namespace

namespace {
// A value of kind `k` whose one field `field` holds `v`.
template <typename T>
TextValue madeOf(TextValue::Kind k, T TextValue::*field, const T& v)
{
    // Every other field keeps its default, so two values made the same way compare equal.
    TextValue t;
    t.kind = k;
    t.*field = v;
    return t;
}
} // namespace

TextValue TextValue::makeInteger(qint64 v) { return madeOf(Kind::Integer, &TextValue::integer, v); }
TextValue TextValue::makeReal(double v, Kind k) { return madeOf(k, &TextValue::real, v); }
TextValue TextValue::makeIdent(const QString& v) { return madeOf(Kind::Ident, &TextValue::text, v); }
TextValue TextValue::makeString(const QString& v, Kind k) { return madeOf(k, &TextValue::text, v); }
TextValue TextValue::makeSet(const QStringList& v) { return madeOf(Kind::Set, &TextValue::members, v); }
TextValue TextValue::makeList(const QList<TextValue>& v) { return madeOf(Kind::List, &TextValue::items, v); }
TextValue TextValue::makeBinary(const QByteArray& v) { return madeOf(Kind::Binary, &TextValue::bytes, v); }

bool TextValue::operator==(const TextValue& o) const
{
    // Values of different kinds are never equal. For example, Integer 1 and Real 1.0 differ.
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::Integer: return integer == o.integer;
    // Reals are compared with ==, so a NaN value is never equal to another, nor to itself.
    case Kind::Real: case Kind::Single: case Kind::Currency: case Kind::Date: return real == o.real;
    case Kind::Ident: case Kind::String: case Kind::WString: return text == o.text;
    case Kind::Set: return members == o.members;
    case Kind::List: return items == o.items;
    case Kind::Binary: return bytes == o.bytes;
    case Kind::Collection: return collection == o.collection;
    }
    return false;
}

const TextProperty* TextObject::find(const QString& path) const
{
    // Paths match in any letter case. When a path occurs twice, the first one is returned.
    for (const TextProperty& p : properties)
        if (p.path.compare(path, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

QString formatReal(double v)
{
    return formatFloat(v);
}

QString formatSingle(float v)
{
    return formatFloat(v);
}

QString quoteString(const QString& s, bool wide)
{
    // Starts from one empty line, so a short string comes back on a single line. Continuation
    // lines are joined with CR LF.
    QStringList out{QString()};
    writeString(out, s, wide, 0);
    return out.join(QStringLiteral("\r\n"));
}

QStringList formatObjectLines(const TextObject& object)
{
    QStringList out;
    writeObject(out, object, 0);
    return out;
}

QString formatObject(const TextObject& object)
{
    // Lines are joined with CR LF. The reader takes CR as a blank, so the result reads back as it
    // is.
    return formatObjectLines(object).join(QStringLiteral("\r\n"));
}

bool parseObject(const QString& text, TextObject& out, QString* error)
{
    TextObject o;
    Parser p(text);
    if (!p.parse(o, error))
        return false;
    // `out` is assigned only after a full parse; on failure the caller's object is left as it was.
    out = o;
    return true;
}

bool parseObjectLines(const QStringList& lines, TextObject& out, QString* error)
{
    // The lines are joined with '\n', so error line numbers match the indices of `lines`, counted
    // from 1.
    return parseObject(lines.join(QLatin1Char('\n')), out, error);
}

} // namespace elements
