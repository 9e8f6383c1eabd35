/*
 * Implements a line-based editing model for script text. It holds a list of lines with at least
 * one entry, a caret, an anchor and a selection end, a scroll position, and a bounded undo history
 * of THistoryComand records. Each editing operation changes m_lines through insertRaw, removeRaw
 * or direct edits and pushes one record describing how to reverse the change. It then moves the
 * caret with setCaret and calls scrollToCaret to keep the caret inside the page given by
 * setPageSize. The caret may sit past a line's end, and the line is padded with spaces when
 * something is inserted there. undo pops the newest record and reverses it by kind, while
 * ColourScriptLine separately cuts one line into coloured tokens.
 */
#include "ScriptMemoModel.h"

#include <algorithm>

namespace script {

namespace {

// Separator used for joining multi-line text and for splitting text to insert; stored lines never
// contain it.
const QString CrLf = QStringLiteral("\r\n");

bool isUpperCyrillic(QChar c)
{
    // Covers only the basic capital block А..Я; Ё lies outside it.
    return c.unicode() >= 0x0410 && c.unicode() <= 0x042F;
}

bool isLowerCyrillic(QChar c)
{
    // Covers only the basic small block а..я; ё lies outside it.
    return c.unicode() >= 0x0430 && c.unicode() <= 0x044F;
}

QString trimmedRight(const QString& s)
{
    // Strips only ASCII spaces from the right; tabs and other whitespace stay.
    int n = int(s.size());
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return s.left(n);
}

} // namespace

ScriptMemoModel::ScriptMemoModel()
    : m_lines{QString()}
{
}

bool ScriptMemoModel::isDelimiter(QChar c)
{
    // Delimiters end a word for word selection, completion and colouring. Underscores, digits and
    // letters are not delimiters, so Показать_сообщение counts as one word.
    switch (c.unicode()) {
    case ' ': case '"': case '(': case ')': case '*': case '+': case ',': case '-': case '.': case '/': case '=':
        return true;
    default:
        return false;
    }
}

void ScriptMemoModel::setLines(const QStringList& lines)
{
    // An empty list becomes one empty line to keep lineCount() at least 1. Caret, selection,
    // history and scroll are all reset, so undo cannot reach text from before the load.
    m_lines = lines.isEmpty() ? QStringList{QString()} : lines;
    m_caret = Pos{};
    m_hasSelection = false;
    m_history.clear();
    m_topLine = 0;
    m_leftCol = 0;
}

void ScriptMemoModel::record(THistoryComand c)
{
    // Once the history exceeds MaxHistory, the oldest records are dropped from the front.
    m_history.push_back(std::move(c));
    while (int(m_history.size()) > MaxHistory)
        m_history.pop_front();
}

// For Insert records, undo removes exactly the span a..b, so b must be the position just after the
// inserted text.
void ScriptMemoModel::recordRange(quint8 kind, Pos a, Pos b, const QString& text)
{
    THistoryComand c;
    c.kind = kind;
    c.startCol = a.col;
    c.startLine = a.line;
    c.endCol = b.col;
    c.endLine = b.line;
    c.text = text;
    record(std::move(c));
}

void ScriptMemoModel::recordCaret()
{
    // Caret records change no text; undoing one only puts the caret back.
    THistoryComand c;
    c.kind = THistoryComand::Caret;
    c.startCol = c.endCol = m_caret.col;
    c.startLine = c.endLine = m_caret.line;
    record(c);
}

void ScriptMemoModel::setCaret(Pos p)
{
    // The column may reach MaxColumns here, one more than placeCaret, dragTo and move allow. It is
    // not clamped to the line length, so the caret can sit past the end.
    p.line = std::clamp(p.line, 0, lineCount() - 1);
    p.col = std::clamp(p.col, 0, MaxColumns);
    m_caret = p;
}

void ScriptMemoModel::placeCaret(Pos p, bool extendSelection)
{
    // The caret is recorded before it moves, so undo can return it.
    recordCaret();
    p.line = std::clamp(p.line, 0, lineCount() - 1);
    p.col = std::clamp(p.col, 0, MaxColumns - 1);
    if (extendSelection) {
        // The anchor comes from the old caret only when a new selection starts; extending keeps
        // the first anchor.
        if (!m_hasSelection)
            m_anchor = m_caret;
        m_hasSelection = true;
        m_selEnd = p;
    } else {
        m_hasSelection = false;
    }
    setCaret(p);
}

// Unlike placeCaret, a drag records no history, so a long drag does not fill the undo list.
void ScriptMemoModel::dragTo(Pos p)
{
    p.line = std::clamp(p.line, 0, lineCount() - 1);
    p.col = std::clamp(p.col, 0, MaxColumns - 1);
    if (!m_hasSelection)
        m_anchor = m_caret;
    m_hasSelection = true;
    m_selEnd = p;
    setCaret(p);
}

ScriptMemoModel::Pos ScriptMemoModel::selectionStart() const
{
    // Takes whichever of anchor and end compares smaller under Pos's ordering, so a selection made
    // backwards reads the same as one made forwards.
    return std::min(m_anchor, m_selEnd);
}

ScriptMemoModel::Pos ScriptMemoModel::selectionEnd() const
{
    return std::max(m_anchor, m_selEnd);
}

void ScriptMemoModel::setSelection(Pos anchor, Pos end)
{
    m_anchor = anchor;
    m_selEnd = end;
    m_hasSelection = true;
}

ScriptMemoModel::Pos ScriptMemoModel::clampToText(Pos p) const
{
    p.line = std::clamp(p.line, 0, lineCount() - 1);
    // The column is clamped to the line length, turning a position past the end into the end of
    // the line.
    p.col = std::clamp(p.col, 0, int(m_lines[p.line].size()));
    return p;
}

QString ScriptMemoModel::selectedText() const
{
    if (!hasSelection())
        return QString();
    const Pos a = clampToText(selectionStart());
    const Pos b = clampToText(selectionEnd());
    if (a.line == b.line)
        return m_lines[a.line].mid(a.col, b.col - a.col);
    QStringList parts;
    parts << m_lines[a.line].mid(a.col);
    for (int i = a.line + 1; i < b.line; ++i)
        parts << m_lines[i];
    parts << m_lines[b.line].left(b.col);
    return parts.join(CrLf);
}

void ScriptMemoModel::padTo(int lineIndex, int col)
{
    QString& l = line(lineIndex);
    // Appends spaces only when the line is shorter than col: "ab" padded to 5 becomes "ab"
    // followed by three spaces.
    if (l.size() < col)
        l += QString(col - int(l.size()), QLatin1Char(' '));
}

ScriptMemoModel::Pos ScriptMemoModel::insertRaw(Pos p, const QString& text)
{
    // Padding first lets text be inserted at a caret past the line's end. The text is split on CR
    // LF only, and the method returns the position just after the inserted text.
    padTo(p.line, p.col);
    const QStringList parts = text.split(CrLf);
    const QString head = m_lines[p.line].left(p.col);
    const QString tail = m_lines[p.line].mid(p.col);
    if (parts.size() == 1) {
        m_lines[p.line] = head + parts[0] + tail;
        return Pos{p.col + int(parts[0].size()), p.line};
    }
    // Inserting "x", CR LF, "y" at column 1 of "ab" leaves "ax", inserts "yb" below it and returns
    // column 1 of that new line.
    m_lines[p.line] = head + parts[0];
    for (int i = 1; i < parts.size() - 1; ++i)
        m_lines.insert(p.line + i, parts[i]);
    const int last = p.line + int(parts.size()) - 1;
    m_lines.insert(last, parts.back() + tail);
    return Pos{int(parts.back().size()), last};
}

QString ScriptMemoModel::removeRaw(Pos a, Pos b)
{
    // Ends are clamped and ordered, so callers may pass them either way round. The removed text
    // comes back with CR LF between lines, the form insertRaw takes.
    a = clampToText(a);
    b = clampToText(b);
    if (b < a)
        std::swap(a, b);
    if (a.line == b.line) {
        const QString removed = m_lines[a.line].mid(a.col, b.col - a.col);
        m_lines[a.line].remove(a.col, b.col - a.col);
        return removed;
    }
    QStringList parts;
    parts << m_lines[a.line].mid(a.col);
    for (int i = a.line + 1; i < b.line; ++i)
        parts << m_lines[i];
    parts << m_lines[b.line].left(b.col);
    m_lines[a.line] = m_lines[a.line].left(a.col) + m_lines[b.line].mid(b.col);
    // Removes from the bottom up, so the indices of lines still to be removed do not shift.
    for (int i = b.line; i > a.line; --i)
        m_lines.removeAt(i);
    return parts.join(CrLf);
}

bool ScriptMemoModel::deleteSelection()
{
    // Without a selection the flag is still cleared and nothing is recorded.
    if (!hasSelection()) {
        m_hasSelection = false;
        return false;
    }
    const Pos a = clampToText(selectionStart());
    const Pos b = clampToText(selectionEnd());
    m_hasSelection = false;
    // An empty selection only moves the caret and records nothing.
    if (a == b) {
        setCaret(selectionStart());
        return false;
    }
    // The record keeps the removed text, so undo can insert it back at a.
    recordRange(THistoryComand::DeleteSelection, a, b, removeRaw(a, b));
    setCaret(a);
    return true;
}

bool ScriptMemoModel::typeChar(QChar ch)
{
    bool changed = deleteSelection();
    // Typing stops at MaxColumns, both for the caret column and for the line length. The return
    // value still reports a deleted selection.
    if (m_caret.col >= MaxColumns || m_lines[m_caret.line].size() >= MaxColumns)
        return changed;
    // The padding added here is not part of the record, so undo removes only the typed character.
    padTo(m_caret.line, m_caret.col);
    m_lines[m_caret.line].insert(m_caret.col, ch);
    THistoryComand c;
    c.kind = THistoryComand::Insert;
    c.startCol = m_caret.col;
    c.startLine = c.endLine = m_caret.line;
    c.endCol = m_caret.col + 1;
    record(c);
    m_caret.col += 1;
    scrollToCaret();
    return true;
}

bool ScriptMemoModel::enter()
{
    m_hasSelection = false;
    const QString l = m_lines[m_caret.line];
    // Counts the leading spaces so the new line gets the same indentation.
    int indent = 0;
    while (indent < l.size() && l.at(indent) == QLatin1Char(' '))
        ++indent;
    const int col = std::min(m_caret.col, int(l.size()));
    // The whole rest of the line goes to the new one, however long it is.
    const QString after = trimmedRight(l.mid(col));
    THistoryComand c;
    c.kind = THistoryComand::Split;
    c.startCol = m_caret.col;
    c.startLine = c.endLine = m_caret.line;
    c.endCol = m_caret.col;
    // The record holds the whole original line; undo puts that line back and removes the line
    // below.
    c.text = l;
    record(c);
    m_lines[m_caret.line] = l.left(col);
    // "  ab  cd" split at column 4 leaves "  ab" and adds two indent spaces plus "  cd", giving
    // four spaces then "cd".
    m_lines.insert(m_caret.line + 1, QString(indent, QLatin1Char(' ')) + after);
    setCaret(Pos{indent, m_caret.line + 1});
    scrollToCaret();
    return true;
}

bool ScriptMemoModel::tab()
{
    m_hasSelection = false;
    // On an empty line, Tab only moves the caret two columns; it inserts and records nothing.
    if (m_lines[m_caret.line].isEmpty()) {
        setCaret(Pos{std::min(m_caret.col + 2, MaxColumns - 1), m_caret.line});
        scrollToCaret();
        return false;
    }
    // Refuses when two more characters would pass MaxColumns, either in the line or at the caret.
    if (m_lines[m_caret.line].size() + 2 > MaxColumns || m_caret.col + 2 > MaxColumns)
        return false;
    const Pos start = m_caret;
    const Pos end = insertRaw(start, QStringLiteral("  "));
    recordRange(THistoryComand::Insert, start, end);
    setCaret(end);
    scrollToCaret();
    return true;
}

bool ScriptMemoModel::backspace()
{
    if (hasSelection())
        return deleteSelection();
    m_hasSelection = false;
    const int len = int(m_lines[m_caret.line].size());
    if (m_caret.col > 0) {
        if (m_caret.col > len) {
            // Beyond the end of the line there is nothing to remove.
            recordCaret();
            setCaret(Pos{m_caret.col - 1, m_caret.line});
            scrollToCaret();
            return false;
        }
        THistoryComand c;
        c.kind = THistoryComand::BackspaceChar;
        c.startCol = c.endCol = m_caret.col - 1;
        c.startLine = c.endLine = m_caret.line;
        // The removed character is stored so undo re-inserts it at column col - 1.
        c.text = m_lines[m_caret.line].mid(m_caret.col - 1, 1);
        record(c);
        m_lines[m_caret.line].remove(m_caret.col - 1, 1);
        setCaret(Pos{m_caret.col - 1, m_caret.line});
        scrollToCaret();
        return true;
    }
    // At column 0 of the first line there is nothing to join.
    if (m_caret.line == 0)
        return false;
    const int prev = m_caret.line - 1;
    THistoryComand c;
    c.kind = THistoryComand::BackspaceJoin;
    c.startCol = c.endCol = int(m_lines[prev].size());
    c.startLine = c.endLine = prev;
    // Both lines are stored joined by CR LF; undo splits them at the first CR LF.
    c.text = m_lines[prev] + CrLf + m_lines[m_caret.line];
    record(c);
    m_lines[prev] += m_lines[m_caret.line];
    m_lines.removeAt(m_caret.line);
    // The caret lands where the two lines met, at the previous line's old length.
    setCaret(Pos{c.startCol, prev});
    scrollToCaret();
    return true;
}

bool ScriptMemoModel::deleteKey()
{
    if (hasSelection())
        return deleteSelection();
    m_hasSelection = false;
    const int len = int(m_lines[m_caret.line].size());
    // Delete leaves the caret in place, whether it removes a character or joins lines.
    if (m_caret.col < len) {
        THistoryComand c;
        c.kind = THistoryComand::DeleteChar;
        c.startCol = c.endCol = m_caret.col;
        c.startLine = c.endLine = m_caret.line;
        c.text = m_lines[m_caret.line].mid(m_caret.col, 1);
        record(c);
        m_lines[m_caret.line].remove(m_caret.col, 1);
        return true;
    }
    if (m_caret.line + 1 >= lineCount())
        return false;
    // A caret past the end pads the line first, so the next line is joined at the caret column.
    padTo(m_caret.line, m_caret.col);
    const int next = m_caret.line + 1;
    THistoryComand c;
    c.kind = THistoryComand::DeleteJoin;
    c.startCol = c.endCol = m_caret.col;
    c.startLine = c.endLine = m_caret.line;
    c.text = m_lines[m_caret.line] + CrLf + m_lines[next];
    record(c);
    m_lines[m_caret.line] += m_lines[next];
    m_lines.removeAt(next);
    return true;
}

void ScriptMemoModel::move(Move m, bool shift)
{
    recordCaret();
    // Shift without an existing selection starts one at the old caret.
    if (shift && !m_hasSelection) {
        m_anchor = m_caret;
        m_hasSelection = true;
    }
    Pos p = m_caret;
    const int last = lineCount() - 1;
    const int maxTop = std::max(0, last);
    // Left and Up stop at 0, and Right stops at MaxColumns - 1 whatever the line length. End goes
    // to the line length, capped at MaxColumns - 1.
    switch (m) {
    case Move::Left: p.col = std::max(0, p.col - 1); break;
    case Move::Right: p.col = std::min(MaxColumns - 1, p.col + 1); break;
    case Move::Up: p.line = std::max(0, p.line - 1); break;
    case Move::Down: p.line = std::min(last, p.line + 1); break;
    case Move::Home:
        p.col = 0;
        m_leftCol = 0;
        break;
    case Move::End: p.col = std::min(MaxColumns - 1, int(m_lines[p.line].size())); break;
    // Page moves shift both the top line and the caret by one page (at least one line), so the
    // caret usually keeps its row on screen.
    case Move::PageUp: {
        const int page = std::max(1, m_pageLines);
        m_topLine = std::max(0, m_topLine - page);
        p.line = std::max(0, p.line - page);
        break;
    }
    case Move::PageDown: {
        const int page = std::max(1, m_pageLines);
        m_topLine = std::min(maxTop, m_topLine + page);
        p.line = std::min(last, p.line + page);
        break;
    }
    }
    if (shift)
        m_selEnd = p;
    else
        m_hasSelection = false;
    setCaret(p);
    scrollToCaret();
}

bool ScriptMemoModel::paste(const QString& textIn)
{
    bool changed = deleteSelection();
    QString text = textIn;
    // Line endings are normalised: CR LF and lone CR become LF, and every LF then becomes CR LF,
    // the only separator insertRaw splits on.
    text.replace(CrLf, QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // An empty paste changes nothing beyond the deleted selection.
    if (text.isEmpty())
        return changed;
    text.replace(QLatin1Char('\n'), CrLf);
    const Pos start = m_caret;
    Pos end = insertRaw(start, text);
    // Trailing spaces are trimmed from every touched line, including the old tail of the last one,
    // so end is clamped again afterwards.
    for (int i = start.line; i <= end.line; ++i)
        m_lines[i] = trimmedRight(m_lines[i]);
    end = clampToText(end);
    // The start column is clamped too, because padding inserted for a caret past the end may have
    // been trimmed. The recorded span is what undo removes.
    recordRange(THistoryComand::Insert, Pos{std::min(start.col, int(m_lines[start.line].size())), start.line}, end);
    setCaret(end);
    scrollToCaret();
    return true;
}

bool ScriptMemoModel::undo()
{
    if (m_history.empty())
        return false;
    // Every undo clears the selection and returns the caret to the record's start position.
    const THistoryComand c = m_history.back();
    m_history.pop_back();
    m_hasSelection = false;
    const Pos start{c.startCol, c.startLine};
    bool changed = true;
    switch (c.kind) {
    case THistoryComand::Caret:
        changed = false;
        break;
    case THistoryComand::BackspaceChar:
    case THistoryComand::DeleteChar:
    case THistoryComand::DeleteSelection:
        insertRaw(start, c.text);
        break;
    case THistoryComand::Insert:
        removeRaw(start, Pos{c.endCol, c.endLine});
        break;
    case THistoryComand::DeleteJoin:
    case THistoryComand::BackspaceJoin: {
        // Splits at the first CR LF; cut + 2 skips both separator characters.
        const int cut = int(c.text.indexOf(CrLf));
        m_lines[c.startLine] = c.text.left(cut);
        m_lines.insert(c.startLine + 1, c.text.mid(cut + 2));
        break;
    }
    case THistoryComand::Split:
        // Restores the unsplit line and removes the line that Enter created below it.
        m_lines[c.startLine] = c.text;
        if (c.startLine + 1 < lineCount())
            m_lines.removeAt(c.startLine + 1);
        break;
    case THistoryComand::Completion:
        // The record holds the whole line as it was before completion, so undo simply puts it
        // back.
        m_lines[c.startLine] = c.text;
        break;
    default:
        changed = false;
        break;
    }
    setCaret(start);
    scrollToCaret();
    return changed;
}

void ScriptMemoModel::selectWordAtCaret()
{
    // Expands left and right from the caret, capped at the line length, to the nearest delimiters.
    // A caret between two delimiters gives an empty selection.
    const QString& l = m_lines[m_caret.line];
    const int len = int(l.size());
    const int c = std::min(m_caret.col, len);
    int start = c;
    while (start > 0 && !isDelimiter(l.at(start - 1)))
        --start;
    int end = c;
    while (end < len && !isDelimiter(l.at(end)))
        ++end;
    setSelection(Pos{start, m_caret.line}, Pos{end, m_caret.line});
    setCaret(Pos{end, m_caret.line});
}

QString ScriptMemoModel::wordBeforeCaret() const
{
    const QString& l = m_lines[m_caret.line];
    // Returns only the part of the word left of the caret. For "abc(d", column 3 gives "abc" and
    // column 5 gives "d".
    const int c = std::min(m_caret.col, int(l.size()));
    int start = c;
    while (start > 0 && !isDelimiter(l.at(start - 1)))
        --start;
    return l.mid(start, c - start);
}

void ScriptMemoModel::acceptCompletion(const QString& entry, int filterLength)
{
    deleteSelection();
    const QString l = m_lines[m_caret.line];
    const int len = int(l.size());
    const int c = std::min(m_caret.col, len);
    // Both the filterLength characters before the caret and the rest of the word after it are
    // replaced. For "abXY z" with the caret at column 2 and filterLength 2, the line becomes entry
    // followed by " z".
    const int start = std::max(0, c - std::max(0, filterLength));
    int end = c;
    while (end < len && !isDelimiter(l.at(end)))
        ++end;
    THistoryComand h;
    h.kind = THistoryComand::Completion;
    // The whole line before the change is recorded for undo.
    h.startCol = h.endCol = m_caret.col;
    h.startLine = h.endLine = m_caret.line;
    h.text = l;
    record(h);
    m_lines[m_caret.line] = l.left(start) + entry + l.mid(end);
    setCaret(Pos{start + int(entry.size()), m_caret.line});
    scrollToCaret();
}

void ScriptMemoModel::setTopLine(int line)
{
    // The top line may be set as high as lineCount() + 10, past the last line.
    m_topLine = std::clamp(line, 0, std::max(0, lineCount() + 10));
}

void ScriptMemoModel::setLeftCol(int col)
{
    m_leftCol = std::clamp(col, 0, MaxColumns);
}

void ScriptMemoModel::setPageSize(int lines, int columns)
{
    // Both sizes stay at least 1, so paging and scrolling never step by zero.
    m_pageLines = std::max(1, lines);
    m_pageCols = std::max(1, columns);
}

void ScriptMemoModel::scrollToCaret()
{
    const int page = std::max(1, m_pageLines);
    if (m_caret.line < m_topLine) {
        // A caret one line above the top scrolls by one line; further above, the caret is
        // recentred half a page down. With page 20, top 50 and caret 30, top becomes 20.
        m_topLine = (m_topLine - m_caret.line > 1) ? std::max(0, m_caret.line - page / 2) : m_caret.line;
    } else if (m_caret.line >= m_topLine + page) {
        // beyond counts the lines past the last visible row. One line past makes the caret the
        // bottom row; more recentres it. With page 20, top 0 and caret 20, top becomes 1.
        const int beyond = m_caret.line - (m_topLine + page - 1);
        m_topLine = beyond > 1 ? std::max(0, m_caret.line - page / 2) : m_caret.line - page + 1;
    }
    // Horizontal scrolling moves only as far as needed to bring the caret column into view.
    if (m_caret.col < m_leftCol)
        m_leftCol = m_caret.col;
    else if (m_caret.col >= m_leftCol + m_pageCols)
        m_leftCol = m_caret.col - m_pageCols + 1;
}

// Works in two passes: the first cuts the line into raw tokens, the second gives each token a
// colour.
QList<ScriptToken> ColourScriptLine(const QString& line, const QStringList& keyWords, const QStringList& constants)
{
    QList<ScriptToken> raw;
    const int len = int(line.size());
    // pending is the start of a run of ordinary characters not yet emitted, or -1. flush emits
    // that run as one token ending before end.
    int pending = -1;
    auto flush = [&](int end) {
        if (pending >= 0 && end > pending)
            raw.append(ScriptToken{pending, end - pending, ScriptToken::Plain});
        pending = -1;
    };
    for (int i = 0; i < len;) {
        const QChar ch = line.at(i);
        if (ch == QLatin1Char(' ')) {
            flush(i);
            ++i;
        } else if (ch == QLatin1Char('"')) {
            flush(i);
            // An unclosed quote makes the string run to the end of the line.
            const int close = int(line.indexOf(QLatin1Char('"'), i + 1));
            const int end = close < 0 ? len : close + 1;
            raw.append(ScriptToken{i, end - i, ScriptToken::Plain});
            i = end;
        } else if (ch == QLatin1Char('\'')) {
            flush(i);
            // An apostrophe starts a comment that takes the rest of the line.
            raw.append(ScriptToken{i, len - i, ScriptToken::Plain});
            i = len;
        } else if (isUpperCyrillic(ch) || isLowerCyrillic(ch) || ScriptMemoModel::isDelimiter(ch)) {
            flush(i);
            raw.append(ScriptToken{i, 1, ScriptToken::Plain});
            ++i;
        } else {
            if (pending < 0)
                pending = i;
            ++i;
        }
    }
    flush(len);

    QList<ScriptToken> out;
    for (ScriptToken t : raw) {
        const QString text = line.mid(t.start, t.length);
        const QChar first = text.at(0);
        // A token starting with a capital Cyrillic letter, or a single small one, is coloured
        // Cyrillic before any keyword test.
        if ((t.length == 1 && isLowerCyrillic(first)) || isUpperCyrillic(first)) {
            t.colour = ScriptToken::Cyrillic;
        } else if (t.length > 1 && keyWords.contains(text, Qt::CaseInsensitive)) {
            t.colour = ScriptToken::KeyWord;
        } else if (t.length > 1 && constants.contains(text, Qt::CaseInsensitive)) {
            t.colour = ScriptToken::Constant;
        } else if (first == QLatin1Char('"')) {
            t.colour = ScriptToken::String;
        } else if (first == QLatin1Char('\'')) {
            t.colour = ScriptToken::Comment;
        } else if (text.compare(QLatin1String("REM"), Qt::CaseInsensitive) == 0) {
            // REM makes the rest of the line one comment.
            out.append(ScriptToken{t.start, len - t.start, ScriptToken::Comment});
            break;
        }
        // A token matching no rule keeps the Plain colour set in the first pass.
        out.append(t);
    }
    return out;
}

} // namespace script
