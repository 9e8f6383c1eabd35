#include "ScriptText.h"

#include "CommaText.h"

namespace script {

namespace {

constexpr QChar DQ = QLatin1Char('"');
constexpr QChar SQ = QLatin1Char('\'');
constexpr QChar Comma = QLatin1Char(',');

// Characters with codes 1 to 32: blanks and control characters.
inline bool isSpaceCode(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// Index of the first double quote, or when there is none of the first
// single quote; -1 when neither.
inline qsizetype quoteIndex(const QString& s)
{
    const qsizetype d = s.indexOf(DQ);
    return d >= 0 ? d : s.indexOf(SQ);
}

// The text from `begin` to `end` stands alone as an argument: only blanks
// between it and a comma or the start before, a comma or the end after.
bool standsAlone(const QString& s, qsizetype begin, qsizetype end)
{
    qsizetype before = begin;
    while (before > 0 && isSpaceCode(s[before - 1]))
        --before;
    qsizetype after = end;
    while (after < s.size() && isSpaceCode(s[after]))
        ++after;
    return (before == 0 || s[before - 1] == Comma) && (after == s.size() || s[after] == Comma);
}

} // namespace

QStringList ReadCommaText(const QString& text)
{
    return kvx::ReadCommaText(text);
}

QString WriteCommaText(const QStringList& lines)
{
    return kvx::WriteCommaText(lines);
}

QStringList SplitScriptLines(const QString& text)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype p = 0; p < n; ++p) {
        const QChar c = text[p];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out << text.mid(start, p - start);
            if (c == QLatin1Char('\r') && p + 1 < n && text[p + 1] == QLatin1Char('\n'))
                ++p;
            start = p + 1;
        }
    }
    // A final line break does not open another line.
    if (start < n)
        out << text.mid(start);
    return out;
}

QString JoinScriptLines(const QStringList& lines)
{
    return lines.join(QStringLiteral("\r\n"));
}

ScriptStatement CutScriptStatement(const QString& statement)
{
    ScriptStatement st;
    QString s = statement;

    // 1. One leading quote character.
    if (!s.isEmpty() && (s.front() == DQ || s.front() == SQ))
        s.remove(0, 1);
    // 2. Leading blanks.
    qsizetype b = 0;
    while (b < s.size() && isSpaceCode(s[b]))
        ++b;
    s.remove(0, b);
    // 3. The name: up to the first blank or "(".
    qsizetype e = 0;
    while (e < s.size() && !isSpaceCode(s[e]) && s[e] != QLatin1Char('('))
        ++e;
    st.name = s.left(e);
    // 4. Up to and including the "(".
    const qsizetype open = s.indexOf(QLatin1Char('('));
    if (open < 0)
        return st;
    st.hasParenthesis = true;
    s.remove(0, open + 1);
    // 5. Trailing characters back to the last ")" or double quote; the ")" goes too.
    qsizetype end = s.size();
    while (end > 0 && s[end - 1] != QLatin1Char(')') && s[end - 1] != DQ)
        --end;
    if (end > 0 && s[end - 1] == QLatin1Char(')'))
        --end;
    s.truncate(end);
    // 6. Runs of double quotes collapse to one, except two quotes standing
    //    alone where an argument goes: they are an empty argument and stay.
    {
        QString t;
        t.reserve(s.size());
        for (qsizetype i = 0; i < s.size();) {
            if (s[i] != DQ) {
                t += s[i++];
                continue;
            }
            qsizetype run = i;
            while (run < s.size() && s[run] == DQ)
                ++run;
            t += DQ;
            if (run - i == 2 && standsAlone(s, i, run))
                t += DQ;
            i = run;
        }
        s = t;
    }
    // 7. Arguments.
    bool foundAny = false;
    bool lastFound = true;
    while (!s.isEmpty() && lastFound) {
        const qsizetype q = quoteIndex(s);
        lastFound = q >= 0;
        if (!lastFound && !foundAny)
            break;
        if (lastFound) {
            s.remove(q, 1);
            foundAny = true;
        }
        const qsizetype c = quoteIndex(s);
        if (c < 0) {
            st.args << s;
            s.clear();
            break;
        }
        st.args << s.left(c);
        s.remove(0, c + 1);
        qsizetype k = s.indexOf(Comma);
        if (k < 0)
            k = s.indexOf(SQ);
        if (k >= 0)
            s.remove(0, k + 1);
    }
    return st;
}

bool IsBlankStatement(const QString& statement)
{
    for (QChar c : statement)
        if (c.unicode() > 32)
            return false;
    return true;
}

bool IsCommentStatement(const QString& statement)
{
    qsizetype b = 0;
    while (b < statement.size() && statement[b].unicode() <= 32)
        ++b;
    if (QStringView(statement).mid(b).startsWith(QLatin1String("//")))
        return true;
    return CutScriptStatement(statement).name.compare(QLatin1String("REM"), Qt::CaseInsensitive) == 0;
}

} // namespace script
