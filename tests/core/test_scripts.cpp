// Script texts, statement cutting and the script dispatcher, without a window.
#include "ChangePipeline.h"
#include "Runtime.h"
#include "ScriptEngine.h"
#include "ScriptText.h"

#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

using script::CutScriptStatement;
using script::ReadCommaText;
using script::SplitScriptLines;
using script::WriteCommaText;

namespace {

// Brackets each item, so empty and missing items differ in a failure message: {"a", ""} prints as
// "[a] []" while {"a"} prints as "[a]".
QString show(const QStringList& l)
{
    QStringList q;
    for (const QString& s : l)
        q << QLatin1Char('[') + s + QLatin1Char(']');
    return q.join(QLatin1Char(' '));
}

// ---------------------------------------------------------------- comma text

struct CommaCase {
    // The stored comma text, written in UTF-8 as a C string.
    const char* text;
    // The items ReadCommaText must return for it.
    QStringList items;
};

TEST(ScriptText, ReadsCommaText)
{
    // Rows show the rules: blanks and commas both separate unquoted items; a comma as the very
    // last character adds an empty item ("a," gives two) but a comma followed by a blank does not
    // ("a, " gives one); a quoted item ends at its closing quote, a doubled quote inside stands
    // for one quote, and a missing closing quote takes the item to the end.
    const CommaCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"\"\"", {QString()}},
        {"\" \"", {QStringLiteral(" ")}},
        {"\"Fullscreen(\"\"1\"\")\"", {QStringLiteral("Fullscreen(\"1\")")}},
        {"\"Fullscreen(\"\"1\"\")\",\"Масштаб(\"\"1\"\",\"\"150\"\")\"",
         {QStringLiteral("Fullscreen(\"1\")"), QStringLiteral("Масштаб(\"1\",\"150\")")}},
        {"a,b", {"a", "b"}},
        {"a b", {"a", "b"}},            // blanks separate items too
        {"  \"x\" ,\t y  ", {"x", "y"}},
        {"a,", {"a", ""}},              // a comma that ends the text adds an empty item
        {"a, ", {"a"}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {"\"abc", {"abc"}},             // closing quote missing: to the end
        {"\"a\"b", {"a", "b"}},
        {"\"a\"\"\"", {"a\""}},
        // An unquoted statement is cut at its blanks and commas.
        {"Показать_сообщение(\"1\",\"a b\")",
         {QStringLiteral("Показать_сообщение(\"1\""), QStringLiteral("a b"), QStringLiteral(")")}},
    };
    // Compared through show so empty items are visible when a row fails.
    for (const CommaCase& c : cases)
        EXPECT_EQ(show(ReadCommaText(QString::fromUtf8(c.text))), show(c.items)) << c.text;

    // A NUL character ends the text.
    EXPECT_EQ(ReadCommaText(QStringLiteral("a,b") + QChar(0) + QStringLiteral(",c")), QStringList({"a", "b"}));
}

// An empty list writes as nothing, while a list of one empty item writes as a pair of quotes so it
// reads back as one item; items holding a blank, comma, tab or quote are quoted with inner quotes
// doubled, others go out bare, and an empty item between others is nothing between two commas.
TEST(ScriptText, WritesCommaText)
{
    EXPECT_EQ(WriteCommaText({}), QString());
    EXPECT_EQ(WriteCommaText({QString()}), QStringLiteral("\"\""));
    EXPECT_EQ(WriteCommaText({QStringLiteral(" ")}), QStringLiteral("\" \""));
    EXPECT_EQ(WriteCommaText({QStringLiteral("Fullscreen(\"1\")"), QStringLiteral("Fullscreen(\"1\")")}),
              QStringLiteral("\"Fullscreen(\"\"1\"\")\",\"Fullscreen(\"\"1\"\")\""));
    EXPECT_EQ(WriteCommaText({"a", "", "b"}), QStringLiteral("a,,b"));
    EXPECT_EQ(WriteCommaText({QStringLiteral("Goto"), QStringLiteral("x,y"), QStringLiteral("a\tb")}),
              QStringLiteral("Goto,\"x,y\",\"a\tb\""));
}

// Whatever lines the editors hold, reading back what was written gives them
// again.
TEST(ScriptText, CommaTextRoundTrip)
{
    // The alphabet holds a blank, a comma, a double quote and a tab, each a character the writer
    // quotes for, plus a Cyrillic letter.
    const QString alphabet = QStringLiteral("a Я,\"'()\t1=");
    // A fixed seed makes any failing round repeat on every run.
    QRandomGenerator gen(20240611);
    for (int round = 0; round < 3000; ++round) {
        QStringList lines;
        // Up to four lines of up to six characters, so empty lists and empty lines come up often.
        const int n = int(gen.bounded(5));
        for (int i = 0; i < n; ++i) {
            QString s;
            const int len = int(gen.bounded(7));
            for (int k = 0; k < len; ++k)
                s += alphabet[int(gen.bounded(alphabet.size()))];
            lines << s;
        }
        const QString text = WriteCommaText(lines);
        // ASSERT stops at the first round that fails and prints the text that was written.
        ASSERT_EQ(show(ReadCommaText(text)), show(lines)) << qPrintable(text);
    }
}

// Line form breaks at CR LF, LF or CR; one break at the very end adds no empty line, leading empty
// lines are kept, and commas and quotes are left as they are. Joining puts CR LF between lines.
TEST(ScriptText, SplitsLineForm)
{
    EXPECT_EQ(SplitScriptLines(QString()), QStringList());
    EXPECT_EQ(SplitScriptLines(QStringLiteral("a\r\nb\nc\rd")), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(SplitScriptLines(QStringLiteral("a\r\n")), QStringList({"a"}));
    EXPECT_EQ(SplitScriptLines(QStringLiteral("\r\n\r\nx")), QStringList({"", "", "x"}));
    EXPECT_EQ(SplitScriptLines(QStringLiteral("a, \"b\"")), QStringList({QStringLiteral("a, \"b\"")}));
    EXPECT_EQ(script::JoinScriptLines({"a", "b"}), QStringLiteral("a\r\nb"));
}

// ----------------------------------------------------------- statement cutting

struct CutCase {
    // The statement as written, then the name and arguments CutScriptStatement should return for
    // it.
    QString statement;
    QString name;
    QStringList args;
};

// Only quoted arguments count, so "Fullscreen(1)" gives none. A blank may stand between name and
// "(", a trailing ";" is dropped and a leading "'" skipped, but "REM" comes back as the name:
// telling comments apart is left to the dispatcher. Without the closing ")" only a double-quoted
// list survives.
TEST(ScriptText, CutsStatements)
{
    // The message carries a comma, parentheses and periods inside the quotes, none of which may
    // split it.
    const QString msg = QStringLiteral("Адрес ModBus (Физ. значение), МЭК-104.");
    const CutCase cases[] = {
        {QStringLiteral("Показать_сообщение(\"1\",\"") + msg + QStringLiteral("\")"),
         QStringLiteral("Показать_сообщение"), {"1", msg}},
        {QStringLiteral("Показать_сообщение('1','") + msg + QStringLiteral("')"),
         QStringLiteral("Показать_сообщение"), {"1", msg}},
        {QStringLiteral("Показать_сообщение (\"1\",\"x\")"), QStringLiteral("Показать_сообщение"), {"1", "x"}},
        {QStringLiteral("Fullscreen"), QStringLiteral("Fullscreen"), {}},
        {QStringLiteral("Fullscreen()"), QStringLiteral("Fullscreen"), {}},
        {QStringLiteral("Fullscreen(1)"), QStringLiteral("Fullscreen"), {}},
        {QStringLiteral("Fullscreen(\"1\")"), QStringLiteral("Fullscreen"), {"1"}},
        {QStringLiteral("Fullscreen(\"1\");"), QStringLiteral("Fullscreen"), {"1"}},
        {QStringLiteral("Масштаб('1','150')"), QStringLiteral("Масштаб"), {"1", "150"}},
        // Without ")" a single-quoted list loses everything, a double-quoted one is kept.
        {QStringLiteral("Масштаб('1','150'"), QStringLiteral("Масштаб"), {}},
        {QStringLiteral("Масштаб(\"1\",\"150\""), QStringLiteral("Масштаб"), {"1", "150"}},
        {QStringLiteral("' Fullscreen(\"1\")"), QStringLiteral("Fullscreen"), {"1"}},
        {QStringLiteral("REM Fullscreen(\"1\")"), QStringLiteral("REM"), {"1"}},
        // A single quote inside a double-quoted argument.
        {QStringLiteral("Показать_сообщение(\"A>=5\",\"It's on\")"), QStringLiteral("Показать_сообщение"),
         {"A>=5", "It's on"}},
        // An empty last argument.
        {QStringLiteral("X(\"1\",\"\")"), QStringLiteral("X"), {"1", ""}},
        // Text after the last quoted argument is one more argument.
        {QStringLiteral("X(\"1\",\"a\" b)"), QStringLiteral("X"), {"1", "a", " b"}},
        // A blank after the comma stays in the argument.
        {QStringLiteral("X(\"1\", \"a\")"), QStringLiteral("X"), {"1", " a"}},
        // Doubled double quotes collapse before the arguments are taken.
        {QStringLiteral("X(\"1\",\"say \"\"hi\"\"\")"), QStringLiteral("X"), {"1", "say ", "hi"}},
        {QString(), QString(), {}},
    };
    // Name and arguments are checked separately so a failing row shows which of the two differs.
    for (const CutCase& c : cases) {
        const script::ScriptStatement st = CutScriptStatement(c.statement);
        EXPECT_EQ(st.name, c.name) << qPrintable(c.statement);
        EXPECT_EQ(show(st.args), show(c.args)) << qPrintable(c.statement);
    }
}

// Empty quoted arguments keep their place in the list, wherever they stand.
TEST(ScriptText, KeepsEmptyQuotedArguments)
{
    // An empty pair of quotes gives an empty argument at any position, first, middle or last, and
    // with single quotes as well.
    const CutCase cases[] = {
        {QStringLiteral("X(\"1\",\"\",\"b\")"), QStringLiteral("X"), {"1", "", "b"}},
        // (the blank before the opening quote stays, as for any argument)
        {QStringLiteral("X(\"1\", \"\" ,\"b\")"), QStringLiteral("X"), {"1", " ", "b"}},
        {QStringLiteral("X(\"1\",\"\",\"\")"), QStringLiteral("X"), {"1", "", ""}},
        {QStringLiteral("X(\"\",\"a\")"), QStringLiteral("X"), {"", "a"}},
        {QStringLiteral("X(\"1\",\"\",\"\",\"c\",\"\")"), QStringLiteral("X"), {"1", "", "", "c", ""}},
        {QStringLiteral("X('1','','b')"), QStringLiteral("X"), {"1", "", "b"}},
        // Quotes inside an argument still collapse.
        {QStringLiteral("X(\"1\",\"\",\"say \"\"hi\"\"\")"), QStringLiteral("X"), {"1", "", "say ", "hi"}},
    };
    for (const CutCase& c : cases) {
        const script::ScriptStatement st = CutScriptStatement(c.statement);
        EXPECT_EQ(st.name, c.name) << qPrintable(c.statement);
        EXPECT_EQ(show(st.args), show(c.args)) << qPrintable(c.statement);
    }
}

// ------------------------------------------------------------- the dispatcher

struct Call {
    QString proc;   // the procedure's first name
    QString args;   // joined by "|"
    QString context;
};

// Each test gets a Runtime and an engine bound to it; rt is declared before eng, so it is built
// first and destroyed last.
struct ScriptFixture : ::testing::Test {
    Runtime rt;
    ScriptEngine eng{rt};
    // Each recorded call as "name(a|b)", with " ctx=..." only when the context is not empty.
    QStringList calls;
    // Every report the engine raises during the test, in the order raised.
    QList<ScriptReport> reports;

    void SetUp() override
    {
        eng.setReportHook([this](const ScriptReport& r) { reports << r; });
        // A recording procedure in every slot.
        QSet<int> done;
        // Several names can share one procedure; the set registers each procedure once, under the
        // first name met in the table, so a call through a second name is recorded under that
        // first name (Archive_File_csv shows as Архивировать_в_файл_csv below).
        for (const ScriptName& n : ScriptEngine::nameTable()) {
            if (done.contains(int(n.proc)))
                continue;
            done.insert(int(n.proc));
            const QString first = n.name;
            eng.registerProcedure(n.proc, [this, first](const QStringList& args, const QString& ctx) {
                calls << first + QLatin1Char('(') + args.join(QLatin1Char('|')) + QLatin1Char(')')
                        + (ctx.isEmpty() ? QString() : QStringLiteral(" ctx=") + ctx);
            });
        }
    }

    // Adds a Constant variable whose value and previous value are both the given text, with an
    // optional on-change script, and returns its index.
    int addVar(const QString& name, const QString& value, const QString& script = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.ValueStr = value;
        v.slot = VarType::Constant;
        v.Script = script;
        const int i = rt.vars().add(v);
        rt.vars().prevValue(i) = value;
        return i;
    }

    // Names each report by using its kind as an index into the array, so the array must follow the
    // numeric order of the kinds.
    QStringList reportKinds() const
    {
        static const char* names[] = {"unknown", "malformed", "not-available", "condition-failed",
                                      "procedure-failed", "too-deep"};
        QStringList out;
        for (const ScriptReport& r : reports)
            out << QString::fromLatin1(names[r.kind]);
        return out;
    }
};

struct ListCase {
    const char* what;
    QStringList lines;   // the editor's lines, stored through WriteCommaText
    QString raw;         // or a comma text as stored, when lines is empty
    // Handed to the run as its context text.
    QString context;
    QStringList calls;
    QStringList reports;
};

// The table of scripts: what each calls, and what it reports.
TEST_F(ScriptFixture, RunsTableOfCommaTextScripts)
{
    // Values used by the conditions below: A-B is 4, and Насос holds a true value.
    addVar(QStringLiteral("A"), QStringLiteral("7"));
    addVar(QStringLiteral("B"), QStringLiteral("3"));
    addVar(QStringLiteral("Насос"), QStringLiteral("True"));
    const QString msg = QStringLiteral("Адрес ModBus (Физ. значение), МЭК-104.");
    const QString show = QStringLiteral("Показать_сообщение");

    // Rows show the condition rule: the first argument must come to 1, so "0", "2", "0.5" and "-1"
    // skip the call while "0.5*2" and "A-B=4" run it; Всегда holds in either letter case, but
    // Всегда1 fails to evaluate. A statement without a quoted argument is malformed, a name in the
    // wrong case is unknown even under a false condition, and REM or // lines run nothing. Text
    // stored unquoted is cut up by the comma reader, so its last two pieces come out malformed.
    const ListCase cases[] = {
        {"comma inside quotes", {show + "(\"1\",\"" + msg + "\")"}, {}, {}, {show + "(1|" + msg + ")"}, {}},
        {"single quotes", {show + "('1','" + msg + "')"}, {}, {}, {show + "(1|" + msg + ")"}, {}},
        {"blank before (", {show + " (\"1\",\"x\")"}, {}, {}, {show + "(1|x)"}, {}},
        {"two statements in order",
         {QStringLiteral("Масштаб(\"1\",\"150\")"), QStringLiteral("Fullscreen(\"1\")")}, {}, {},
         {QStringLiteral("Масштаб(1|150)"), QStringLiteral("Fullscreen(1)")}, {}},
        {"false conditions", {show + "(\"0\",\"a\")", show + "(\"2\",\"b\")", show + "(\"0.5\",\"c\")",
                              show + "(\"-1\",\"d\")", show + "(\"A<5\",\"e\")"},
         {}, {}, {}, {}},
        {"true conditions", {show + "(\"Всегда\",\"a\")", show + "(\"всегда\",\"b\")", show + "(\"A>5\",\"c\")",
                             show + "(\"A-B=4\",\"d\")", show + "(\"Насос\",\"e\")", show + "(\"0.5*2\",\"f\")"},
         {}, {}, {show + "(Всегда|a)", show + "(всегда|b)", show + "(A>5|c)", show + "(A-B=4|d)",
                  show + "(Насос|e)", show + "(0.5*2|f)"}, {}},
        {"condition word with a further character", {show + "(\"Всегда1\",\"a\")"}, {}, {}, {},
         {"condition-failed"}},
        {"malformed statements",
         {QStringLiteral("Fullscreen"), QStringLiteral("Fullscreen()"), QStringLiteral("Fullscreen(1)"),
          QStringLiteral("Масштаб('1','150'")},
         {}, {}, {}, {"malformed", "malformed", "malformed", "malformed"}},
        {"double-quoted list without )", {QStringLiteral("Масштаб(\"1\",\"150\"")}, {}, {},
         {QStringLiteral("Масштаб(1|150)")}, {}},
        {"names are case-sensitive", {QStringLiteral("fullscreen(\"1\")")}, {}, {}, {}, {"unknown"}},
        {"unknown name with a false condition is still reported", {QStringLiteral("Nope(\"0\")")}, {}, {}, {},
         {"unknown"}},
        {"leading quote dropped", {QStringLiteral("' Fullscreen(\"1\")")}, {}, {}, {QStringLiteral("Fullscreen(1)")},
         {}},
        {"REM is a comment", {QStringLiteral("REM Fullscreen(\"1\")"), QStringLiteral("// Fullscreen(\"1\")")}, {},
         {}, {}, {}},
        {"empty comma text", {}, QString(), {}, {}, {}},
        {"statement that does nothing", {}, QStringLiteral("\" \""), {}, {}, {}},
        {"stored form read back", {}, QStringLiteral("\"Fullscreen(\"\"1\"\")\""), {},
         {QStringLiteral("Fullscreen(1)")}, {}},
        {"unquoted statement cut at its blank", {}, show + "(\"1\",\"a b\")", {},
         {show + "(1)"}, {"malformed", "malformed"}},
        {"second names share the procedure",
         {QStringLiteral("Archive_File_csv(\"1\",\"f\")"), QStringLiteral("Archive_File_Time(\"1\")"),
          QStringLiteral("Таблицу_в_ExcelQ(\"1\")")},
         {}, {},
         {QStringLiteral("Архивировать_в_файл_csv(1|f)"), QStringLiteral("Архивировать_по_временному_признаку(1)"),
          QStringLiteral("Таблицу_в_Excel(1)")},
         {}},
        {"names the editors do not offer", {QStringLiteral("Save_csv(\"1\")"), QStringLiteral("Таблицу_в_Excel2(\"1\")")},
         {}, {}, {QStringLiteral("Save_csv(1)"), QStringLiteral("Таблицу_в_Excel2(1)")}, {}},
        {"context text handed down", {QStringLiteral("Изменить_текст(\"1\",\"Lbl\",\"Value\")")}, {},
         QStringLiteral("42"), {QStringLiteral("Изменить_текст(1|Lbl|Value) ctx=42")}, {}},
        {"evaluation error", {show + "(\"7 div 0\",\"x\")", QStringLiteral("Fullscreen(\"1\")")}, {}, {},
         {QStringLiteral("Fullscreen(1)")}, {"condition-failed"}},
        // A missing variable reads as 0, so "Нет=0" would hold: it must not run.
        {"missing variable in the condition", {show + "(\"Нет=0\",\"x\")"}, {}, {}, {}, {"condition-failed"}},
    };
    for (const ListCase& c : cases) {
        calls.clear();
        reports.clear();
        // A problem is reported once until the reports are reset (see
        // ReportsEachProblemOncePerRun), so each row resets to see its own.
        eng.resetReports();
        // Rows given as editor lines are stored through WriteCommaText first; raw rows go in
        // exactly as stored.
        const QString text = c.lines.isEmpty() ? c.raw : WriteCommaText(c.lines);
        // The third argument names where the script came from; it comes back as each report's
        // origin and inside the message prefix.
        eng.RunScriptList(text, c.context, QStringLiteral("test"));
        EXPECT_EQ(calls, c.calls) << c.what << " / " << qPrintable(text);
        // Report kinds are compared in the order they were raised.
        EXPECT_EQ(reportKinds(), c.reports) << c.what;
        for (const ScriptReport& r : reports) {
            // Every report carries the given origin, and its message opens with that origin in the
            // fixed prefix.
            EXPECT_EQ(r.origin, QStringLiteral("test"));
            EXPECT_TRUE(r.message.startsWith(QStringLiteral("Скрипт (test): "))) << qPrintable(r.message);
        }
    }
}

// A condition holds only when it comes to 1; failed and rt.LookupErrorFlag tell whether evaluation
// went wrong, as with a value that is not a number or an empty condition.
TEST_F(ScriptFixture, ConditionRuleAndLookupFlag)
{
    addVar(QStringLiteral("A"), QStringLiteral("7"));
    // Q's value is not a number, so any condition whose result rests on it fails.
    addVar(QStringLiteral("Q"), QStringLiteral("???"));
    bool failed = false;
    EXPECT_TRUE(eng.EvaluateCondition(QStringLiteral("1"), &failed));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(eng.EvaluateCondition(QStringLiteral("1.0000000000000001"), &failed)); // "1" at 15 digits
    EXPECT_FALSE(eng.EvaluateCondition(QStringLiteral("1.00001"), &failed));
    EXPECT_FALSE(failed);
    // A clean evaluation leaves the runtime's lookup flag at 0.
    EXPECT_EQ(rt.LookupErrorFlag, 0);
    EXPECT_FALSE(eng.EvaluateCondition(QStringLiteral("Q=0"), &failed));
    EXPECT_TRUE(failed);
    EXPECT_NE(rt.LookupErrorFlag, 0);
    // An empty condition is false and counts as failed.
    EXPECT_FALSE(eng.EvaluateCondition(QString(), &failed));
    EXPECT_TRUE(failed);
    // Cleared at the next evaluation.
    EXPECT_TRUE(eng.EvaluateCondition(QStringLiteral("A=7"), &failed));
    EXPECT_EQ(rt.LookupErrorFlag, 0);
    // What the known A decides holds whatever Q is; what Q decides fails.
    const struct {
        const char* condition;
        bool holds, failed;
    } decided[] = {
        {"(A=7) or (Q=0)", true, false},
        {"(Q=0) or (A=7)", true, false},
        {"(A=0) and (Q=0)", false, false},
        {"(A=7) and (Q=0)", false, true},
        {"(A=0) or (Q=0)", false, true},
    };
    // Where the known operand settles "and" or "or", the unknown one is not flagged; only when Q's
    // side decides the result does the evaluation fail and set the flag.
    for (const auto& d : decided) {
        SCOPED_TRACE(d.condition);
        EXPECT_EQ(eng.EvaluateCondition(QString::fromUtf8(d.condition), &failed), d.holds);
        EXPECT_EQ(failed, d.failed);
        EXPECT_EQ(rt.LookupErrorFlag != 0, d.failed);
    }
}

// Value and Value_Old read the current variable's new and old values, here 12 and 9, and
// Тек_пер_стар_зн-е reads the old one too; Del0's Value_Old>10 is 9>10, so only two calls are
// made, each with 12 as context.
TEST_F(ScriptFixture, CurrentValueAliasesInOnChangeScripts)
{
    rt.CurVarName = QStringLiteral("T");
    rt.CurVarNew = QStringLiteral("12");
    rt.CurVarOld = QStringLiteral("9");
    eng.RunScriptList(WriteCommaText({QStringLiteral("Fullscreen(\"Value>10\")"),
                                      QStringLiteral("Del0(\"Value_Old>10\")"),
                                      QStringLiteral("Goto(\"Тек_пер_стар_зн-е=9\")")}),
                      QStringLiteral("12"));
    EXPECT_EQ(calls, QStringList({QStringLiteral("Fullscreen(Value>10) ctx=12"),
                                  QStringLiteral("Goto(Тек_пер_стар_зн-е=9) ctx=12")}));
}

// Over five runs each of the three problems is reported once; after resetReports one more run
// reports them all again, six in total, since reports is never cleared.
TEST_F(ScriptFixture, ReportsEachProblemOncePerRun)
{
    const QString text = WriteCommaText({QStringLiteral("Fullscreen()"), QStringLiteral("fullscreen(\"1\")"),
                                         QStringLiteral("Fullscreen(\"1/0+ln 0\")")});
    for (int tick = 0; tick < 5; ++tick)
        eng.RunScriptList(text, QString());
    EXPECT_EQ(reportKinds(), QStringList({"malformed", "unknown", "condition-failed"}));
    eng.resetReports();
    eng.RunScriptList(text, QString());
    EXPECT_EQ(reports.size(), 6);
}

// Registering nullptr leaves the slot empty. Across three runs and two Масштаб statements only one
// not-available report is raised, named after the statement, while Fullscreen still runs every
// time.
TEST_F(ScriptFixture, UnfilledProcedureReportsNotAvailableOnce)
{
    eng.registerProcedure(ScriptProc::Zoom, nullptr);
    EXPECT_FALSE(eng.hasProcedure(ScriptProc::Zoom));
    for (int i = 0; i < 3; ++i)
        eng.RunScriptList(WriteCommaText({QStringLiteral("Масштаб(\"1\",\"150\")"),
                                          QStringLiteral("Масштаб(\"1\",\"100\")"),
                                          QStringLiteral("Fullscreen(\"1\")")}),
                          QString());
    EXPECT_EQ(reportKinds(), QStringList({"not-available"}));
    EXPECT_EQ(reports.front().name, QStringLiteral("Масштаб"));
    EXPECT_EQ(calls.size(), 3); // the rest still runs
    // A false condition does not complain about the missing procedure.
    ScriptEngine bare(rt);
    QList<ScriptReport> r;
    bare.setReportHook([&](const ScriptReport& x) { r << x; });
    bare.RunScriptList(QStringLiteral("\"Масштаб(\"\"0\"\",\"\"150\"\")\""), QString());
    EXPECT_TRUE(r.isEmpty());
}

// A throwing procedure stops the statements after it in the same script: Del0 never runs, and the
// report carries the exception's message.
TEST_F(ScriptFixture, FailingProcedureEndsTheRestOfItsScript)
{
    eng.registerProcedure(QStringLiteral("Записать_значения"), [](const QStringList&, const QString&) {
        throw ScriptError(QStringLiteral("Не удалось создать файл"));
    });
    const QString text = WriteCommaText({QStringLiteral("Fullscreen(\"1\")"),
                                         QStringLiteral("Записать_значения(\"1\",\"/nonexistent/x.txt\",\"A\")"),
                                         QStringLiteral("Del0(\"1\")")});
    eng.RunScriptList(text, QString());
    EXPECT_EQ(calls, QStringList({QStringLiteral("Fullscreen(1)")}));
    ASSERT_EQ(reportKinds(), QStringList({"procedure-failed"}));
    EXPECT_TRUE(reports.front().message.contains(QStringLiteral("Не удалось создать файл")));

    // Same in an element script; other exceptions are caught as well.
    calls.clear();
    // A throw that is not a ScriptError is caught too; the element script stops at Goto, adding
    // the second report.
    eng.registerProcedure(ScriptProc::Goto, [](const QStringList&, const QString&) { throw 42; });
    eng.RunElementScript(QStringLiteral("Fullscreen(\"1\")\r\nGoto(\"1\")\r\nDel0(\"1\")"));
    EXPECT_EQ(calls, QStringList({QStringLiteral("Fullscreen(1)")}));
    EXPECT_EQ(reports.size(), 2);

    // The next run starts afresh.
    calls.clear();
    // The failure does not carry over: a new run starts from its first statement.
    eng.RunScriptList(WriteCommaText({QStringLiteral("Del0(\"1\")")}), QString());
    EXPECT_EQ(calls, QStringList({QStringLiteral("Del0(1)")}));
}

// An element script is one statement per line, broken at CR LF, LF or CR and not read as comma
// text, so "a, b c" stays one argument. The REM line and the empty line run nothing, the line with
// a leading "'" still runs, and Fullscreen("0") is false.
TEST_F(ScriptFixture, ElementScriptRunsLineByLine)
{
    eng.RunElementScript(QStringLiteral("Показать_сообщение(\"1\",\"a, b c\")\r\nREM note\r\n"
                                        "' Масштаб('1','150')\n\r\nFullscreen(\"0\")\rDel0(\"1\")"));
    EXPECT_EQ(calls, QStringList({QStringLiteral("Показать_сообщение(1|a, b c)"), QStringLiteral("Масштаб(1|150)"),
                                  QStringLiteral("Del0(1)")}));
    EXPECT_TRUE(reports.isEmpty());
}

// A procedure may run scripts again (a write whose on-change script runs, a
// timer firing inside a message box): the inner run works, the outer one
// goes on, and endless chains are cut.
TEST_F(ScriptFixture, NestedRunsAndEndlessChains)
{
    // Only the first box call nests a run, so the inner Del0 runs once, between the outer box and
    // the outer Fullscreen.
    int inner = 0;
    eng.registerProcedure(ScriptProc::ShowMessage, [&](const QStringList& args, const QString&) {
        calls << QStringLiteral("box ") + args.value(1);
        if (inner++ == 0)
            eng.RunScriptList(WriteCommaText({QStringLiteral("Del0(\"1\")")}), QString());
    });
    eng.RunScriptList(WriteCommaText({QStringLiteral("Показать_сообщение(\"1\",\"outer\")"),
                                      QStringLiteral("Fullscreen(\"1\")")}),
                      QString());
    EXPECT_EQ(calls, QStringList({QStringLiteral("box outer"), QStringLiteral("Del0(1)"),
                                  QStringLiteral("Fullscreen(1)")}));
    // Nesting is back to 0 once the outer run returns.
    EXPECT_EQ(eng.nesting(), 0);

    // Endless: every run starts itself again.
    int depth = 0;
    // Each call starts the same script again, so the runs would never end on their own.
    eng.registerProcedure(ScriptProc::WriteVariable, [&](const QStringList&, const QString&) {
        depth = std::max(depth, eng.nesting());
        eng.RunScriptList(QStringLiteral("\"Записать_значение_в_переменную(\"\"1\"\",\"\"A\"\",\"\"1\"\")\""),
                          QString());
    });
    reports.clear();
    eng.RunScriptList(QStringLiteral("\"Записать_значение_в_переменную(\"\"1\"\",\"\"A\"\",\"\"1\"\")\""), QString());
    // The deepest nesting seen inside the procedure equals MaxNesting; the engine cuts the chain
    // there, raises one too-deep report and unwinds back to 0.
    EXPECT_EQ(depth, ScriptEngine::MaxNesting);
    EXPECT_EQ(reportKinds(), QStringList({"too-deep"}));
    EXPECT_EQ(eng.nesting(), 0);
}

// A statement whose procedure writes another variable runs that variable's
// on-change script; the rest of the first script still reads its own
// current value.
TEST_F(ScriptFixture, NestedOnChangeScriptKeepsTheOuterCurrentVariable)
{
    // The procedure writes a variable through the runtime, which runs that variable's own
    // on-change script inside the current one.
    eng.registerProcedure(ScriptProc::WriteVariable, [this](const QStringList& args, const QString&) {
        calls << QStringLiteral("write ") + args.value(1) + QLatin1Char('=') + args.value(2);
        rt.WriteVariableByName(args.value(1), args.value(2));
    });
    // A's script writes B and then checks Value=2; B's script checks Value=50.
    addVar(QStringLiteral("A"), QStringLiteral("1"),
           WriteCommaText({QStringLiteral("Записать_значение_в_переменную(\"1\",\"B\",\"50\")"),
                           QStringLiteral("Fullscreen(\"Value=2\")")}));
    addVar(QStringLiteral("B"), QStringLiteral("0"), WriteCommaText({QStringLiteral("Del0(\"Value=50\")")}));
    // Writing 2 to A runs A's script: B's script sees 50 as value and context, and afterwards A's
    // last statement sees 2 again, the current variable having been put back to A.
    rt.WriteVariableByName(QStringLiteral("A"), QStringLiteral("2"));
    EXPECT_EQ(calls, QStringList({QStringLiteral("write B=50"), QStringLiteral("Del0(Value=50) ctx=50"),
                                  QStringLiteral("Fullscreen(Value=2) ctx=2")}));
    EXPECT_EQ(rt.CurVarName, QStringLiteral("A"));
    EXPECT_EQ(rt.CurVarNew, QStringLiteral("2"));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ScriptFixture, VariableScriptEntryAndMissingArguments)
{
    // Scripts of 5 characters or fewer are not run.
    eng.RunVariableScript(QStringLiteral("V"), 3, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("\" \""));
    EXPECT_TRUE(calls.isEmpty());
    // The arguments are name, index, old value, new value and script; the new value becomes the
    // context and the index is kept in rt.CurVarIndex.
    eng.RunVariableScript(QStringLiteral("V"), 3, QStringLiteral("1"), QStringLiteral("2"),
                          WriteCommaText({QStringLiteral("Fullscreen(\"Value_Old=1\")")}));
    EXPECT_EQ(calls, QStringList({QStringLiteral("Fullscreen(Value_Old=1) ctx=2")}));
    EXPECT_EQ(rt.CurVarIndex, 3);

    // A procedure asking for an argument that was not given ends the run.
    calls.clear();
    // ScriptEngine::argument throws when the asked index is past the given arguments; that ends
    // the run like any failing procedure, so Del0 does not run either.
    eng.registerProcedure(ScriptProc::ShowMessage, [this](const QStringList& args, const QString&) {
        calls << ScriptEngine::argument(args, 2);
    });
    eng.RunScriptList(WriteCommaText({QStringLiteral("Показать_сообщение(\"1\")"), QStringLiteral("Del0(\"1\")")}),
                      QString());
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(reportKinds(), QStringList({"procedure-failed"}));
    EXPECT_TRUE(reports.front().message.contains(QStringLiteral("не задан аргумент 2"))) << qPrintable(reports.front().message);
}

// The change operation runs a variable's on-change script through the engine
// with the new value as context; the engine lets go of it when it goes.
TEST(ScriptEngineWiring, OnChangeScriptsOfTheChangeOperation)
{
    // Creating the engine hooks it into the runtime's change pipeline; destroying it at the end of
    // the block unhooks it.
    Runtime rt;
    QStringList calls;
    {
        ScriptEngine eng(rt);
        ASSERT_TRUE(bool(rt.pipeline().RunScriptList));
        QList<ScriptReport> reports;
        eng.setReportHook([&](const ScriptReport& r) { reports << r; });
        eng.registerProcedure(QStringLiteral("Изменить_текст"), [&](const QStringList& args, const QString& ctx) {
            calls << args.join(QLatin1Char('|')) + QStringLiteral(" ctx=") + ctx + QStringLiteral(" cur=")
                    + rt.CurVarName + QLatin1Char(':') + rt.CurVarOld + QStringLiteral("->") + rt.CurVarNew;
        });
        Tx2 v;
        v.Perem = QStringLiteral("T1");
        v.slot = VarType::Constant;
        v.ValueStr = QStringLiteral("5");
        v.Script = WriteCommaText({QStringLiteral("Изменить_текст(\"Value>10\",\"Lbl\",\"Value\")"),
                                   QStringLiteral("Bad(\"1\")")});
        const int i = rt.vars().add(v);
        rt.vars().prevValue(i) = QStringLiteral("5");
        // From 5 to 8: Value>10 is false, so Изменить_текст is not called.
        rt.WriteVariableByName(QStringLiteral("T1"), QStringLiteral("8"));
        rt.WriteVariableByName(QStringLiteral("T1"), QStringLiteral("12"));
        // Only the write of 12 passes Value>10; the procedure sees the earlier write, 8, as the
        // old value.
        EXPECT_EQ(calls, QStringList({QStringLiteral("Value>10|Lbl|Value ctx=12 cur=T1:8->12")}));
        // Bad is unknown and is reported once over both writes, with the variable's name T1 as
        // origin.
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports.front().kind, ScriptReport::UnknownName);
        EXPECT_EQ(reports.front().origin, QStringLiteral("T1"));
    }
    // With the engine gone the pipeline has no runner, so the write of 20 calls nothing.
    EXPECT_FALSE(bool(rt.pipeline().RunScriptList));
    rt.WriteVariableByName(QStringLiteral("T1"), QStringLiteral("20")); // no engine: nothing runs
    EXPECT_EQ(calls.size(), 1);
}

// The name table against the editors' word list.
TEST(ScriptEngineNames, TableOfNames)
{
    // 45 names for 42 procedures, 43 of them offered in the editors' default word list; every name
    // is unique and maps back to its own procedure.
    const QList<ScriptName>& table = ScriptEngine::nameTable();
    EXPECT_EQ(table.size(), 45);
    QSet<int> procs;
    QSet<QString> names;
    int offered = 0;
    const QStringList words = Runtime::defaultScriptWords();
    for (const ScriptName& n : table) {
        procs.insert(int(n.proc));
        EXPECT_FALSE(names.contains(n.name)) << qPrintable(n.name);
        names.insert(n.name);
        ScriptProc p;
        ASSERT_TRUE(ScriptEngine::procedureOf(n.name, p));
        EXPECT_EQ(p, n.proc);
        EXPECT_EQ(words.contains(n.name), n.offered) << qPrintable(n.name);
        offered += n.offered ? 1 : 0;
    }
    // Every procedure value below Count is reached by at least one name.
    EXPECT_EQ(procs.size(), int(ScriptProc::Count));
    EXPECT_EQ(int(ScriptProc::Count), 42);
    EXPECT_EQ(offered, 43);
    ScriptProc p;
    // Lookup is case-sensitive, and the condition word Всегда is not a procedure name.
    EXPECT_FALSE(ScriptEngine::procedureOf(QStringLiteral("fullscreen"), p));
    EXPECT_FALSE(ScriptEngine::procedureOf(QStringLiteral("Всегда"), p));

    Runtime rt;
    ScriptEngine eng(rt);
    // Registering by name returns whether the name is known; a second name fills the same
    // procedure as its first.
    EXPECT_TRUE(eng.registerProcedure(QStringLiteral("Archive_File_Time"), [](const QStringList&, const QString&) {}));
    EXPECT_TRUE(eng.hasProcedure(ScriptProc::ArchiveByTime));
    EXPECT_FALSE(eng.registerProcedure(QStringLiteral("Nope"), [](const QStringList&, const QString&) {}));
}

TEST(ScriptEngineNames, PickListNames)
{
    Runtime rt;
    ScriptEngine eng(rt);
    // Variables are added in the order B, A, C.
    for (const char* n : {"B", "A", "C"}) {
        Tx2 v;
        v.Perem = QString::fromLatin1(n);
        rt.vars().add(v);
    }
    // Pick-list names keep the variables' order, unsorted, and the editors' words are set equal to
    // ScriptWords.
    eng.CollectPickListNames();
    EXPECT_EQ(rt.PickListNames, QStringList({"B", "A", "C"}));
    EXPECT_EQ(rt.EditorScriptWords, rt.ScriptWords);
    // Names from SchemePickNames are appended after the variables; the empty one is dropped.
    eng.SchemePickNames = [] { return QStringList({QStringLiteral("Выключатель1"), QString(), QStringLiteral("Chart1")}); };
    eng.CollectPickListNames();
    EXPECT_EQ(rt.PickListNames, QStringList({"B", "A", "C", QStringLiteral("Выключатель1"), "Chart1"}));
}

} // namespace
