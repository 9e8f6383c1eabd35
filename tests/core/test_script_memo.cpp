// The script editor's editing rules, key by key, without a window.
#include "ScriptMemoModel.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QStringList>

using script::ScriptMemoModel;
using script::ScriptToken;
using Pos = ScriptMemoModel::Pos;
using Move = ScriptMemoModel::Move;

namespace {

// Runs a small key script on the model: steps separated by "|":
//   t:TEXT  types the characters      Enter Tab BS Del Undo
//   Left Right Up Down Home End PgUp PgDn, with "S+" for Shift
//   at:C,L  clicks at column C, line L   sel:C,L-C,L  selects
//   paste:TEXT  pastes (\r and \n as written in the C++ string)
void run(ScriptMemoModel& m, const QString& keys)
{
    // Steps are split on every "|" and empty steps are skipped, so typed or pasted text cannot
    // itself hold a "|", and "a||b" runs just two steps.
    const QStringList steps = keys.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    // Each step is taken by value so the "S+" prefix can be cut off in place; only the cursor keys
    // at the bottom read the Shift flag, and every other step ignores it.
    for (QString s : steps) {
        bool shift = false;
        if (s.startsWith(QLatin1String("S+"))) {
            shift = true;
            s = s.mid(2);
        }
        auto pos = [](const QString& t) {
            const QStringList p = t.split(QLatin1Char(','));
            return Pos{p[0].toInt(), p[1].toInt()};
        };
        if (s.startsWith(QLatin1String("t:"))) {
            // Characters are typed one call at a time, so each becomes its own edit; "t:abc|Undo"
            // therefore leaves "ab" rather than an empty line.
            for (QChar c : s.mid(2))
                m.typeChar(c);
        } else if (s.startsWith(QLatin1String("paste:"))) {
            // The text after "paste:" is handed over unchanged, so CR and LF written as escapes in
            // the C++ literal reach the model as real line breaks.
            m.paste(s.mid(6));
        } else if (s.startsWith(QLatin1String("at:"))) {
            m.placeCaret(pos(s.mid(3)));
        } else if (s.startsWith(QLatin1String("sel:"))) {
            const QStringList ab = s.mid(4).split(QLatin1Char('-'));
            m.placeCaret(pos(ab[0]));
            m.placeCaret(pos(ab[1]), true);
        } else if (s == QLatin1String("Enter")) {
            m.enter();
        } else if (s == QLatin1String("Tab")) {
            m.tab();
        } else if (s == QLatin1String("BS")) {
            m.backspace();
        } else if (s == QLatin1String("Del")) {
            m.deleteKey();
        } else if (s == QLatin1String("Undo")) {
            m.undo();
        } else {
            // Anything not matched above must be a cursor key; the table is built once and shared
            // by all calls.
            static const QHash<QString, Move> moves = {
                {QStringLiteral("Left"), Move::Left},     {QStringLiteral("Right"), Move::Right},
                {QStringLiteral("Up"), Move::Up},         {QStringLiteral("Down"), Move::Down},
                {QStringLiteral("Home"), Move::Home},     {QStringLiteral("End"), Move::End},
                {QStringLiteral("PgUp"), Move::PageUp},   {QStringLiteral("PgDn"), Move::PageDown},
            };
            // An unknown step fails the test, and because ASSERT returns from run, the rest of
            // that key script is skipped.
            ASSERT_TRUE(moves.contains(s)) << s.toStdString();
            m.move(moves.value(s), shift);
        }
    }
}

// One row of the table: the starting lines, the key script, and the lines, caret and selected text
// expected afterwards.
struct KeyCase {
    const char* what;
    QStringList before;
    QString keys;
    QStringList after;
    Pos caret;
    QString selected; // the selection afterwards ("" = none)
};

} // namespace

TEST(ScriptMemoModel, KeysEditTheLinesAsAnEngineerExpects)
{
    // 300 characters, so an Enter that moved only part of the tail would show.
    const QString longTail(300, QLatin1Char('x'));
    // Worked rows: at column 10 of an empty line "x" lands after ten padding blanks and the caret
    // ends at 11; Shift+Down from column 1 selects "bc", the break as CR LF, then "d"; Enter at
    // column 5 of "  ab cd  " leaves "  ab " and starts the next line with the two-blank indent
    // before "cd", its trailing blanks gone; two Tabs on an empty line leave it empty with the
    // caret at column 4.
    const std::vector<KeyCase> cases = {
        {"typing past the end pads the line with blanks", {""}, "at:10,0|t:x", {"          x"}, {11, 0}, ""},
        {"a typed key replaces the selection", {"abcdef"}, "sel:1,0-4,0|t:Z", {"aZef"}, {2, 0}, ""},
        {"End clears the selection but deletes nothing", {"abc def"}, "sel:0,0-3,0|End", {"abc def"}, {7, 0}, ""},
        {"Home, Page Up and Page Down delete nothing", {"abc", "def"}, "sel:0,0-2,1|Home|S+Right|PgDn|S+Left|PgUp",
         {"abc", "def"}, {0, 0}, ""},
        {"Shift+End keeps and extends the selection", {"abc def"}, "at:0,0|S+Right|S+End", {"abc def"}, {7, 0},
         "abc def"},
        {"Shift+Down selects across lines", {"abc", "def"}, "at:1,0|S+Down", {"abc", "def"}, {1, 1}, "bc\r\nd"},
        {"Enter keeps the indentation and drops trailing blanks", {"  ab cd  "}, "at:5,0|Enter",
         {"  ab ", "  cd"}, {2, 1}, ""},
        {"Enter moves the whole rest of a long line", {"ab" + longTail}, "at:2,0|Enter", {"ab", longTail}, {0, 1}, ""},
        {"Tab inserts two blanks in a line", {"ab"}, "at:1,0|Tab", {"a  b"}, {3, 0}, ""},
        {"Tab on an empty line only moves the caret", {""}, "Tab|Tab", {""}, {4, 0}, ""},
        {"Backspace at column 0 joins the lines", {"ab", "cd"}, "at:0,1|BS", {"abcd"}, {2, 0}, ""},
        {"Delete beyond the end pads and joins", {"ab", "cd"}, "at:4,0|Del", {"ab  cd"}, {4, 0}, ""},
        {"Delete removes the character under the caret", {"abc"}, "at:1,0|Del", {"ac"}, {1, 0}, ""},
        {"Backspace removes the character before the caret", {"abc"}, "at:1,0|BS", {"bc"}, {0, 0}, ""},
        {"Left stops at column 0, Up at line 0", {"ab", "cd"}, "Left|Up|Left", {"ab", "cd"}, {0, 0}, ""},
        {"Down stops at the last line", {"ab", "cd"}, "Down|Down|Down", {"ab", "cd"}, {0, 1}, ""},
        {"paste takes CR LF, LF and CR as line breaks", {"XY"}, "at:1,0|paste:a\r\nb\nc\rd", {"Xa", "b", "c", "dY"},
         {1, 3}, ""},
        {"paste removes trailing blanks of the lines it changes", {"XY"}, "at:1,0|paste:a  \r\nb  ", {"Xa", "b  Y"},
         {3, 1}, ""},
        {"paste replaces the selection", {"abcdef"}, "sel:1,0-5,0|paste:Z", {"aZf"}, {2, 0}, ""},
        {"undo after typing removes the characters one by one", {""}, "t:abc|Undo", {"ab"}, {2, 0}, ""},
        {"undo brings back a deleted selection", {"abc", "def"}, "sel:1,0-2,1|Del|Undo", {"abc", "def"}, {1, 0}, ""},
        {"undo splits a Backspace join again", {"ab", "cd"}, "at:0,1|BS|Undo", {"ab", "cd"}, {2, 0}, ""},
        {"undo splits a Delete join again", {"ab", "cd"}, "at:2,0|Del|Undo", {"ab", "cd"}, {2, 0}, ""},
        {"undo puts back a split line", {"abcd"}, "at:2,0|Enter|Undo", {"abcd"}, {2, 0}, ""},
        {"undo removes a paste", {"XY"}, "at:1,0|paste:a\r\nb|Undo", {"XY"}, {1, 0}, ""},
        {"undo puts back Delete and Backspace", {"abc"}, "at:1,0|Del|BS|Undo|Undo", {"abc"}, {1, 0}, ""},
        {"undo of a cursor key puts the caret back", {"abc"}, "at:1,0|Right|Right|Undo", {"abc"}, {2, 0}, ""},
    };
    // Every row starts from a fresh model, so history and selection never carry over between rows.
    for (const KeyCase& c : cases) {
        ScriptMemoModel m;
        m.setLines(c.before);
        run(m, c.keys);
        // Each check names its row, and EXPECT keeps going so all four facts of a failing row are
        // shown.
        EXPECT_EQ(m.lines(), c.after) << c.what;
        EXPECT_EQ(m.caret().col, c.caret.col) << c.what;
        EXPECT_EQ(m.caret().line, c.caret.line) << c.what;
        // An empty string here means no selection.
        EXPECT_EQ(m.selectedText(), c.selected) << c.what;
    }
}

TEST(ScriptMemoModel, HistoryKeepsThreeHundredEdits)
{
    ScriptMemoModel m;
    QString typed;
    // 301 letters cycling from 'a', so the first typed character is 'a' and there is one edit more
    // than the history keeps.
    for (int i = 0; i < 301; ++i)
        typed += QChar(u'a' + i % 26);
    for (QChar c : typed)
        m.typeChar(c);
    // Only the newest MaxHistory edits are kept; the test's name and the "a" left below put that
    // number at 300.
    EXPECT_EQ(m.historySize(), ScriptMemoModel::MaxHistory);
    // More undos than entries: undo on an empty history must change nothing.
    for (int i = 0; i < 400; ++i)
        m.undo();
    // The oldest edit (the first character) can no longer be undone.
    EXPECT_EQ(m.lines(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(m.historySize(), 0);
}

TEST(ScriptMemoModel, CompletionReplacesTheWordBeingTyped)
{
    ScriptMemoModel m;
    m.setLines({QStringLiteral("x=Пок(1)")});
    // Column 5 is just after "Пок": x and = take columns 0 and 1, the three letters columns 2 to
    // 4.
    m.placeCaret(Pos{5, 0});
    EXPECT_EQ(m.wordBeforeCaret(), QStringLiteral("Пок"));
    // The last argument is how many characters before the caret the completion replaces; the caret
    // ends after the inserted word, 2 + 18 = 20.
    m.acceptCompletion(QStringLiteral("Показать_сообщение"), 3);
    EXPECT_EQ(m.lines().front(), QStringLiteral("x=Показать_сообщение(1)"));
    EXPECT_EQ(m.caret().col, 20);
    m.undo(); // one entry restores the whole line
    EXPECT_EQ(m.lines().front(), QStringLiteral("x=Пок(1)"));

    // With the caret inside the word, selectWordAtCaret selects all of it and moves the caret to
    // its end, column 5.
    m.placeCaret(Pos{3, 0});
    m.selectWordAtCaret();
    EXPECT_EQ(m.selectedText(), QStringLiteral("Пок"));
    EXPECT_EQ(m.caret().col, 5);
}

TEST(ScriptMemoModel, LinesAreColouredByLexicalRules)
{
    // The constant and key word lists are passed to the colouring function rather than taken from
    // the model.
    const QStringList constants = {QStringLiteral("Fullscreen"), QStringLiteral("Value"),
                                   QStringLiteral("Показать_сообщение")};
    const QStringList keyWords = {QStringLiteral("if")};
    struct Case {
        QString line;
        QList<QPair<QString, ScriptToken::Colour>> expected; // token text, colour
    };
    using C = ScriptToken;
    // Rows show: each Cyrillic letter is its own token while "_" stays plain; "fullscreen",
    // "VALUE" and "IF" match their lists regardless of case; a string token keeps its quotes and,
    // when unclosed, runs to the line's end; a "'" or a leading "rem" makes the rest of the line
    // one comment token.
    const std::vector<Case> cases = {
        {QStringLiteral("Пуск_А(\"1\")"),
         {{"П", C::Cyrillic}, {"у", C::Cyrillic}, {"с", C::Cyrillic}, {"к", C::Cyrillic}, {"_", C::Plain},
          {"А", C::Cyrillic}, {"(", C::Plain}, {"\"1\"", C::String}, {")", C::Plain}}},
        {QStringLiteral("fullscreen(\"a b\") 'note"),
         {{"fullscreen", C::Constant}, {"(", C::Plain}, {"\"a b\"", C::String}, {")", C::Plain},
          {"'note", C::Comment}}},
        {QStringLiteral("IF x VALUE"), {{"IF", C::KeyWord}, {"x", C::Plain}, {"VALUE", C::Constant}}},
        {QStringLiteral("rem Fullscreen(\"1\")"), {{"rem Fullscreen(\"1\")", C::Comment}}},
        {QStringLiteral("a \"open"), {{"a", C::Plain}, {"\"open", C::String}}},
    };
    for (const Case& c : cases) {
        const QList<ScriptToken> got = script::ColourScriptLine(c.line, keyWords, constants);
        // ASSERT on the count ends the test before the index loop could read past the expected
        // list.
        ASSERT_EQ(got.size(), c.expected.size()) << c.line.toStdString();
        for (int i = 0; i < got.size(); ++i) {
            // Token text is cut back out from start and length, so offsets are checked as well as
            // colours.
            EXPECT_EQ(c.line.mid(got[i].start, got[i].length), c.expected[i].first) << c.line.toStdString();
            EXPECT_EQ(got[i].colour, c.expected[i].second) << c.line.toStdString() << " token " << i;
        }
    }
}
