#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>

// The editing rules of the script editor, without any window: the lines,
// the caret, the selection, the undo history and the view's first line and
// column. The editor control turns keys and mouse clicks into these calls
// and paints what the model holds.
namespace script {

// One undo entry: what to undo, where, and the text it needs.
struct THistoryComand {
    enum Kind : quint8 {
        Caret = 0,        // caret placed by a click or a cursor key: put it back
        BackspaceChar = 1, // one character removed before the caret: insert it again
        DeleteSelection = 2, // a selection deleted: insert its text again at the start
        Insert = 3,       // text typed, pasted or inserted: delete the range
        DeleteChar = 4,   // one character removed under the caret: insert it again
        DeleteJoin = 5,   // Delete at the line end joined the next line: split again
        BackspaceJoin = 6, // Backspace at column 0 joined the line to the previous one
        Split = 7,        // Enter split a line (text = the line before): put it back
        Completion = 9,   // a completion replaced a word (text = the line before)
    };
    quint8 kind = Caret;
    qint32 startCol = 0;
    qint32 startLine = 0;
    qint32 endCol = 0;
    qint32 endLine = 0;
    QString text;
};

class ScriptMemoModel {
public:
    static constexpr int MaxColumns = 500;    // a line holds at most 500 columns
    static constexpr int MaxHistory = 300;    // undo entries kept

    struct Pos {
        int col = 0;
        int line = 0;
        bool operator==(const Pos& o) const { return col == o.col && line == o.line; }
        bool operator<(const Pos& o) const { return line < o.line || (line == o.line && col < o.col); }
    };

    enum class Move { Left, Right, Up, Down, Home, End, PageUp, PageDown };

    ScriptMemoModel();

    // The text. Setting it puts the caret at column 0 of line 0, clears
    // the selection and the history; an empty list becomes one empty line.
    const QStringList& lines() const { return m_lines; }
    void setLines(const QStringList& lines);
    int lineCount() const { return int(m_lines.size()); }

    Pos caret() const { return m_caret; }
    // Places the caret (a click): records the old place (undo), clamps the
    // line to the last one and the column to 0..MaxColumns-1.
    void placeCaret(Pos p, bool extendSelection = false);
    // Moves the caret while the mouse selects: the selection runs from
    // where the button went down; no undo entry.
    void dragTo(Pos p);

    bool hasSelection() const { return m_hasSelection && !(m_anchor == m_selEnd); }
    // Start and end of the selection in text order.
    Pos selectionStart() const;
    Pos selectionEnd() const;
    void setSelection(Pos anchor, Pos end);
    void clearSelection() { m_hasSelection = false; }
    // The selected text, lines joined by CR LF.
    QString selectedText() const;

    // Keys. Each returns true when the text changed.
    bool typeChar(QChar c);   // deletes a selection first; pads the line to the caret
    bool enter();
    bool tab();
    bool backspace();
    bool deleteKey();
    bool deleteSelection();
    void move(Move m, bool shift);
    // Pastes text (CR LF, LF or CR break lines), deleting a selection first;
    // trailing blanks of the changed lines are removed.
    bool paste(const QString& text);
    bool undo();
    int historySize() const { return int(m_history.size()); }
    const std::deque<THistoryComand>& history() const { return m_history; }

    // The word around the caret (between delimiters): selects it and puts
    // the caret at its end.
    void selectWordAtCaret();
    // The part of the word before the caret, back to the previous delimiter.
    QString wordBeforeCaret() const;
    // Replaces the word being typed (from `filterLength` characters before
    // the caret to the next delimiter after it) by `entry`; one undo entry
    // restores the whole line.
    void acceptCompletion(const QString& entry, int filterLength);

    // The view: first visible line and column, and the page size in lines
    // and columns that the control sets when it is resized.
    int topLine() const { return m_topLine; }
    int leftCol() const { return m_leftCol; }
    void setTopLine(int line);
    void setLeftCol(int col);
    void setPageSize(int lines, int columns);
    int pageLines() const { return m_pageLines; }
    // Scrolls so that the caret is visible; when it left the view vertically
    // by more than a line the view is centred on it.
    void scrollToCaret();

    static bool isDelimiter(QChar c);

private:
    void record(THistoryComand c);
    void recordCaret();
    void recordRange(quint8 kind, Pos a, Pos b, const QString& text = QString());
    QString& line(int i) { return m_lines[i]; }
    void padTo(int lineIndex, int col);
    // Inserts text (lines joined by CR LF) at p without recording; returns the end.
    Pos insertRaw(Pos p, const QString& text);
    // Removes [a, b) without recording; returns the removed text joined by CR LF.
    QString removeRaw(Pos a, Pos b);
    Pos clampToText(Pos p) const;
    void setCaret(Pos p);

    QStringList m_lines;
    Pos m_caret;
    bool m_hasSelection = false;
    Pos m_anchor;
    Pos m_selEnd;
    std::deque<THistoryComand> m_history;
    int m_topLine = 0;
    int m_leftCol = 0;
    int m_pageLines = 20;
    int m_pageCols = 60;
};

// Colouring of one line: the tokens in order with their colour class.
struct ScriptToken {
    enum Colour { Plain, Cyrillic, KeyWord, Constant, String, Comment };
    int start = 0;
    int length = 0;
    Colour colour = Plain;
};

// Cuts a line into tokens (blanks are not tokens) and gives each its colour
// class: a Cyrillic letter is a token of its own and red; a word longer than
// one character that is in `keyWords` or `constants` (ignoring case) takes
// that colour; text from a double quote to the next one is a string; text
// from a single quote, or from the word REM, to the end of the line is a
// comment.
QList<ScriptToken> ColourScriptLine(const QString& line, const QStringList& keyWords, const QStringList& constants);

} // namespace script
