/*
 * Converts a string list to and from its comma text; both functions keep no state, WriteCommaText
 * deciding for each item whether to quote it and ReadCommaText walking the text with one position
 * index.
 */
#include "CommaText.h"

namespace kvx {

namespace {

constexpr QChar DQ = QLatin1Char('"');
constexpr QChar Comma = QLatin1Char(',');

inline bool isSpaceCode(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}

} // namespace

QStringList ReadCommaText(const QString& textIn)
{
    QStringList out;
    // A NUL ends the text.
    const qsizetype nul = textIn.indexOf(QChar(0));
    const QString text = nul >= 0 ? textIn.left(nul) : textIn;
    const qsizetype n = text.size();
    qsizetype p = 0;
    // Leading blanks (codes 1 to 32) are skipped; a NUL never gets here, since the text was cut
    // before it.
    while (p < n && isSpaceCode(text[p]))
        ++p;
    while (p < n) {
        QString item;
        if (text[p] == DQ) {
            ++p;
            while (p < n) {
                if (text[p] == DQ) {
                    // Inside a quoted item a doubled quote stands for one quote, and a single
                    // quote closes the item.
                    if (p + 1 < n && text[p + 1] == DQ) {
                        item += DQ;
                        p += 2;
                        continue;
                    }
                    ++p; // the closing quote
                    break;
                }
                item += text[p++];
            }
        } else {
            const qsizetype start = p;
            // An unquoted item ends at a blank as well as at a comma, so "a b" reads as two items,
            // "a" and "b".
            while (p < n && text[p].unicode() > 32 && text[p] != Comma)
                ++p;
            item = text.mid(start, p - start);
        }
        out << item;
        while (p < n && isSpaceCode(text[p]))
            ++p;
        if (p < n && text[p] == Comma) {
            // A comma that ends the text adds an empty last item: "a," reads as ["a", ""], where
            // without this step it would read as ["a"].
            if (p + 1 == n)
                out << QString();
            ++p;
            while (p < n && isSpaceCode(text[p]))
                ++p;
        }
    }
    return out;
}

QString WriteCommaText(const QStringList& lines)
{
    // Written plainly, the list [""] would be the empty text, which reads back as an empty list.
    if (lines.size() == 1 && lines.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& s = lines[i];
        bool quote = false;
        for (QChar c : s) {
            if (c.unicode() <= 32 || c == DQ || c == Comma) {
                quote = true;
                break;
            }
        }
        if (i > 0)
            out += Comma;
        if (quote) {
            out += DQ;
            for (QChar c : s) {
                if (c == DQ)
                    out += DQ;
                out += c;
            }
            out += DQ;
        } else {
            out += s;
        }
    }
    return out;
}

} // namespace kvx
