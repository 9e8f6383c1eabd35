// The script procedures on the main window as the program wires it: values,
// files, zoom, texts, properties, windows, sounds and programs.
#include "KorvexWiring.h"

#include "ComponentFactory.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "SchemeControls.h"
#include "ScriptEngine.h"
#include "ScriptText.h"
#include "Shell.h"
#include "Sound.h"
#include "StdControls.h"
#include "TForm1.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing file fails any
// comparison with non-empty expected bytes.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders, then an empty file. The ASSERT_TRUE only returns from this helper
// when it fails; the calling test carries on with the failure recorded.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Each test gets a freshly built main window, its first scheme window, a temporary folder set as
// the program folder, and a list of every script report raised while it runs.
class ScriptProcedureProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The unique_ptr owns the main window. Members are destroyed in reverse order, so it goes
        // before the temporary folder and the scoped dialogs.
        main.reset(korvex::createMainWindow());
        first = qobject_cast<TForm1*>(main->firstSchemeWindow());
        ASSERT_NE(first, nullptr);
        // Every report is appended here. Tests clear the list just before the step whose reports
        // they count.
        main->scripts().setReportHook([this](const ScriptReport& r) { reports << r; });
        // Relative program and sound names in scripts are looked up in this folder, as the sound
        // and program tests rely on.
        main->scriptProcedures().setProgramDir(dir.path());
    }
    Runtime& rt() { return main->runtime(); }
    elements::ComponentFactory& factory(TForm1* w)
    {
        // Gets the window's component factory through its placed-controls object, seen as
        // SchemeControls.
        return dynamic_cast<elements::SchemeControls*>(w->placedControls())->factory();
    }
    QObject* place(TForm1* w, int tool, const QString& name)
    {
        // Places the control at 10,10. The object name set next is the name scripts address it by,
        // in any letter case.
        QObject* c = factory(w).CreateSchemeComponent(tool, 10, 10);
        c->setObjectName(name);
        return c;
    }
    // Returns the index that add gives. The first variable added is read back as at(1), so the
    // indices the tests use start at 1.
    int addVariable(const QString& name, const QString& value, quint8 type = VarType::Constant)
    {
        Tx2 v;
        v.Perem = name;
        v.ValueStr = value;
        v.slot = type;
        return rt().vars().add(v);
    }
    // With no context, a name such as "Value" inside an on-change statement has nothing to stand
    // for.
    ScriptEngine::Outcome run(const QString& statement, const QString& context = QString())
    {
        return main->scripts().RunScriptStatement(statement, context);
    }
    // The texts of every dialog the fake was asked to show, in the order they were asked.
    QStringList messages() const
    {
        QStringList out;
        for (const auto& q : dialogs.fake.asked)
            out << q.text;
        return out;
    }

    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main;
    TForm1* first = nullptr;
    QList<ScriptReport> reports;
};

} // namespace

TEST_F(ScriptProcedureProgram, WritesVariablesAndDrawnElements)
{
    // P is variable 1, and the only one this test adds.
    addVariable(QStringLiteral("P"), QStringLiteral("0"));
    // A drawn element needs a slot, a geometry and a name before a script can write its state by
    // that name.
    const int q = first->AllocateElementSlot();
    first->SetElementGeometry(q, 10, 10, 0, 4);
    first->model().element(q).name = QStringLiteral("Q1");

    struct Row {
        const char* statement;
        const char* target;
        const char* expected; // value text, or the element state
    };
    // The rows run in order on shared targets. For P, "3" gives three decimals (0.667), no fourth
    // argument gives fifteen, and a non-integer "x" gives two. For Q1, -1 gives state 1 and 0
    // gives state 0; the last row expects state 0 after -1 with "2".
    const Row rows[] = {
        {"Записать_значение_в_переменную(\"1\",\"P\",\"2/3\",\"3\")", "P", "0.667"},
        {"Записать_значение_в_переменную(\"1\",\"P\",\"2/3\")", "P", "0.666666666666667"},
        {"Записать_значение_в_переменную(\"1\",\"P\",\"2/3\",\"x\")", "P", "0.67"},
        {"Записать_значение_в_переменную(\"1\",\"Q1\",\"-1\")", "Q1", "1"},
        {"Записать_значение_в_переменную(\"1\",\"Q1\",\"0\")", "Q1", "0"},
        {"Записать_значение_в_переменную(\"1\",\"Q1\",\"-1\",\"2\")", "Q1", "0"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(run(QString::fromUtf8(r.statement)), ScriptEngine::Outcome::Ran) << r.statement;
        const QString target = QString::fromUtf8(r.target);
        // A variable is checked through its value text, the element through its state number.
        const QString got = target == QLatin1String("P") ? rt().vars().at(1).ValueStr
                                                         : QString::number(first->model().element(q).state);
        EXPECT_EQ(got, QString::fromUtf8(r.expected)) << r.statement;
    }
    // An expression that cannot be evaluated ends the script with one report.
    reports.clear();
    // P still holds 0.67 from the third row, because rows four to six wrote Q1. The failed write
    // leaves it untouched.
    EXPECT_EQ(run(QStringLiteral("Записать_значение_в_переменную(\"1\",\"P\",\"1/0\")")),
              ScriptEngine::Outcome::ProcedureFailed);
    EXPECT_EQ(reports.size(), 1);
    EXPECT_EQ(rt().vars().at(1).ValueStr, QStringLiteral("0.67"));
}

// A script's figure that sets no state (only 0 and -1 do) leaves a drawn
// element as it is: one drawn unknown stays unknown, its state that nobody
// read is not written back as known; one that is known keeps its state.
TEST_F(ScriptProcedureProgram, AFigureThatSetsNoStateTellsNoStaleState)
{
    // One named drawn element, reused by every row.
    const int q = first->AllocateElementSlot();
    first->SetElementGeometry(q, 10, 10, 0, 4);
    first->model().element(q).name = QStringLiteral("SW");
    // unknownBefore sets badQuality before the run; unknownAfter and state are what the element
    // must show after it.
    const struct Row {
        const char* what;
        bool unknownBefore;
        const char* figure;
        bool unknownAfter;
        int state;
    } rows[] = {
        {"unknown, 1", true, "1", true, 1},
        {"unknown, 5", true, "5", true, 1},
        {"unknown, 0", true, "0", false, 0},
        {"unknown, -1", true, "-1", false, 1},
        {"known, 1", false, "1", false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto& e = first->model().element(q);
        // Resetting the state and the previous state to 1 on every row keeps each row independent
        // of the one before.
        e.state = 1; // as the scheme file or the last poll left it
        first->model().setPreviousState(q, 1);
        // A non-zero badQuality is how the element is drawn unknown.
        e.badQuality = r.unknownBefore ? 1 : 0;
        EXPECT_EQ(run(QStringLiteral("Записать_значение_в_переменную(\"1\",\"SW\",\"%1\")").arg(QLatin1String(r.figure))),
                  ScriptEngine::Outcome::Ran);
        // Figures 1 and 5 leave an unknown element unknown with its old state 1. Figure 0 makes it
        // known at 0, and -1 makes it known at 1.
        EXPECT_EQ(first->model().element(q).badQuality != 0, r.unknownAfter);
        EXPECT_EQ(first->model().element(q).state, r.state);
    }
}

// A drawn element computed from a device's value that is not known: what
// the known inputs decide is drawn (an open breaker above leaves it dead
// whatever the voltage), the rest is drawn unknown. A target that is neither
// a variable nor a drawn element is named as a failure, unknown input or not.
TEST_F(ScriptProcedureProgram, DrawnElementsTakeWhatTheKnownInputsDecide)
{
    addVariable(QStringLiteral("Off"), QStringLiteral("0"), VarType::ModbusDevice);
    addVariable(QStringLiteral("On"), QStringLiteral("1"), VarType::ModbusDevice);
    addVariable(QStringLiteral("U"), QStringLiteral("??"), VarType::ModbusDevice);
    // SH is the target element; SHH names neither an element nor a variable.
    const int q = first->AllocateElementSlot();
    first->SetElementGeometry(q, 10, 10, 0, 4);
    first->model().element(q).name = QStringLiteral("SH");

    // Rows share the element and run in order. In row 1, On=1 leaves 0-(U>=1) undecided, so SH is
    // drawn unknown. In row 2, Off=0 zeroes the product whatever U is, so SH is known at 0. Row 3
    // makes it unknown again. In row 4, "or On" is 1 whatever U is, giving 0-1 = -1 and state 1.
    // For SHH, the undecided figure fails with one report, while the Off figure runs without one.
    const struct Row {
        const char* statement;
        ScriptEngine::Outcome outcome;
        int state;       // the element's state after it, when known
        bool unknown;    // drawn unknown
        const char* box; // start of the one report, or empty
    } rows[] = {
        {"Записать_значение_в_переменную(\"1\",\"SH\",\"0-On*(U>=1)\")", ScriptEngine::Outcome::Ran, 0, true, ""},
        {"Записать_значение_в_переменную(\"1\",\"SH\",\"0-Off*(U>=1)\")", ScriptEngine::Outcome::Ran, 0, false, ""},
        {"Записать_значение_в_переменную(\"1\",\"SH\",\"0-On*(U>=1)\")", ScriptEngine::Outcome::Ran, 0, true, ""},
        {"Записать_значение_в_переменную(\"1\",\"SH\",\"0-On*((U>=1) or On)\")", ScriptEngine::Outcome::Ran, 1, false,
         ""},
        {"Записать_ModBus(\"1\",\"SH\",\"0-On*(U>=1)\")", ScriptEngine::Outcome::Ran, 1, true, ""},
        {"Записать_значение_в_переменную(\"1\",\"SHH\",\"0-On*(U>=1)\")", ScriptEngine::Outcome::ProcedureFailed, 1,
         true, "не удалось вычислить «0-On*(U>=1)»"},
        {"Записать_ModBus(\"1\",\"SHH\",\"0-On*(U>=1)\")", ScriptEngine::Outcome::ProcedureFailed, 1, true,
         "не удалось вычислить «0-On*(U>=1)»"},
        {"Записать_значение_в_переменную(\"1\",\"SHH\",\"0-Off*(U>=1)\")", ScriptEngine::Outcome::Ran, 1, true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.statement);
        reports.clear();
        EXPECT_EQ(run(QString::fromUtf8(r.statement)), r.outcome);
        const auto& e = first->model().element(q);
        EXPECT_EQ(e.badQuality != 0, r.unknown);
        // The state is checked only when the element is known.
        if (!r.unknown)
            EXPECT_EQ(e.state, r.state);
        QStringList texts;
        for (const ScriptReport& rep : std::as_const(reports))
            texts << rep.message;
        if (*r.box) {
            ASSERT_EQ(texts.size(), 1);
            EXPECT_TRUE(texts.front().contains(QString::fromUtf8(r.box))) << qPrintable(texts.front());
            // The single report also names the input that could not be read, together with its
            // text.
            EXPECT_TRUE(texts.front().contains(QStringLiteral("U не число: ??"))) << qPrintable(texts.front());
        } else {
            EXPECT_TRUE(texts.isEmpty()) << qPrintable(texts.join('\n'));
        }
    }
}

TEST_F(ScriptProcedureProgram, WritesValueFilesByteExact)
{
    // A Cyrillic name checks the encoding of the file, and "True" checks how a boolean value is
    // written.
    addVariable(QStringLiteral("Давление"), QStringLiteral("5.5"));
    addVariable(QStringLiteral("Flag"), QStringLiteral("True"));
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    // The file already holds other bytes, so the exact comparison below also proves it is
    // replaced, not appended to.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents that must go\r\n");
    old.close();
    EXPECT_EQ(run(QStringLiteral("Записать_значения(\"1\",\"%1\",\"Давление\",\"Flag\",\"Nope\")").arg(path)),
              ScriptEngine::Outcome::Ran);
    // Lines end in CR LF and the text is in CP1251. True is written as 1, and an unknown name is
    // still written, with an empty value.
    EXPECT_EQ(readAll(path), kvx::toCp1251(QStringLiteral("Давление=5.5\r\nFlag=1\r\nNope=\r\n")));

    // A file that cannot be written ends the script run with one report.
    reports.clear();
    // The folder in this path does not exist, so the file cannot be opened for writing.
    EXPECT_EQ(run(QStringLiteral("Записать_значения(\"1\",\"%1/no/such/dir/x.txt\",\"Flag\")").arg(dir.path())),
              ScriptEngine::Outcome::ProcedureFailed);
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(ScriptProcedureProgram, ZoomScalesControlsOnceFromFullSize)
{
    // Tool numbers 105 and 114 give the controls this test calls button and text. Both casts are
    // checked next.
    auto* button = qobject_cast<QWidget*>(place(first, 105, QStringLiteral("bt1")));
    auto* text = qobject_cast<TStaticText*>(place(first, 114, QStringLiteral("Sttxt1")));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(text, nullptr);
    // Width 100 and font size 9 are the full-size values the zoom works from.
    button->setProperty("Width", 100);
    text->Font()->setSize(9);

    // At 150 percent: width 100 becomes 150, and the font 9 × 1.5 = 13.5 becomes 14.
    EXPECT_EQ(run(QStringLiteral("Масштаб(\"1\",\"150\")")), ScriptEngine::Outcome::Ran);
    EXPECT_EQ(button->property("Width").toInt(), 150);
    EXPECT_EQ(text->Font()->Size(), 14); // 13.5 to the even neighbour
    EXPECT_EQ(first->model().zoomPercent, 150);

    // Going back to 100 percent changes the stored percent only. The width set by the earlier zoom
    // stays 150.
    EXPECT_EQ(run(QStringLiteral("Масштаб(\"1\",\"100\")")), ScriptEngine::Outcome::Ran);
    EXPECT_EQ(button->property("Width").toInt(), 150);
    EXPECT_EQ(first->model().zoomPercent, 100);

    // A percent that is not an integer counts as 100.
    EXPECT_EQ(run(QStringLiteral("Масштаб(\"1\",\"1.5\")")), ScriptEngine::Outcome::Ran);
    // "1.5" is taken as 100, so the width does not move and the percent reads 100.
    EXPECT_EQ(button->property("Width").toInt(), 150);
    EXPECT_EQ(first->model().zoomPercent, 100);
}

TEST_F(ScriptProcedureProgram, ChangesTextsAndProperties)
{
    // P's value is what a plain name in the text statement resolves to.
    addVariable(QStringLiteral("P"), QStringLiteral("12.5"));
    place(first, 105, QStringLiteral("Value_Label")); // a button of the same name is passed over
    // Only the name's letter case differs from the button above, and this static text is the
    // control the statement changes.
    auto* text = place(first, 114, QStringLiteral("value_label"));
    auto* button = place(first, 105, QStringLiteral("bt1"));

    // In a variable's on-change script, "Value" stands for the value passed in, here "42".
    main->scripts().RunVariableScript(QStringLiteral("P"), 1, QStringLiteral("1"), QStringLiteral("42"),
                                      script::WriteCommaText({QStringLiteral("Изменить_текст(\"1\",\"Value_Label\",\"Value\")")}));
    EXPECT_EQ(text->property("Caption").toString(), QStringLiteral("42"));
    // Outside an on-change script, a variable name resolves to the variable's own value.
    run(QStringLiteral("Изменить_текст(\"1\",\"Value_Label\",\"P\")"));
    EXPECT_EQ(text->property("Caption").toString(), QStringLiteral("12.5"));
    run(QStringLiteral("Изменить_текст(\"1\",\"Value_Label\",\"Value\")"));
    EXPECT_EQ(text->property("Caption").toString(), QString()); // no context outside an on-change script

    // Component and property names are matched regardless of case: "BT1" finds bt1 and "caption"
    // finds Caption.
    run(QStringLiteral("SetNewStringProp(\"1\",\"BT1\",\"caption\",\"Пуск\")"));
    EXPECT_EQ(button->property("Caption").toString(), QStringLiteral("Пуск"));
    // The value is evaluated as an expression: 2*40+0.5 = 80.5, stored as 80.
    run(QStringLiteral("SetNewIntProp(\"1\",\"bt1\",\"Width\",\"2*40+0.5\")"));
    EXPECT_EQ(button->property("Width").toInt(), 80); // 80.5 to the even neighbour
    // An integer 0 written to Visible hides the control.
    run(QStringLiteral("SetNewIntProp(\"1\",\"bt1\",\"Visible\",\"0\")"));
    EXPECT_FALSE(button->property("Visible").toBool());

    // Each of the five failing calls below adds exactly one message, in call order, and the
    // objectName attempt leaves the name unchanged.
    dialogs.fake.asked.clear();
    run(QStringLiteral("SetNewStringProp(\"1\",\"nobody\",\"Caption\",\"x\")"));
    run(QStringLiteral("SetNewIntProp(\"1\",\"bt1\",\"NoSuch\",\"1\")"));
    run(QStringLiteral("SetNewIntProp(\"1\",\"bt1\",\"Width\",\"1/0\")"));
    run(QStringLiteral("SetNewIntProp(\"1\",\"bt1\",\"Caption\",\"1\")"));
    run(QStringLiteral("SetNewStringProp(\"1\",\"bt1\",\"objectName\",\"x\")"));
    EXPECT_EQ(messages(), (QStringList{QStringLiteral("Нет такого объекта с именем: nobody"),
                                       QStringLiteral("Не удалось установить новое свойство в компонент bt1"),
                                       QStringLiteral("Неправильно задано новое свойство: 1/0"),
                                       QStringLiteral("Не удалось установить новое свойство в компонент bt1"),
                                       QStringLiteral("Не удалось установить новое свойство в компонент bt1")}));
    EXPECT_EQ(button->objectName(), QStringLiteral("bt1"));
}

TEST_F(ScriptProcedureProgram, GoesToSchemesLeastRecentlyActiveFirst)
{
    // The second and third windows share the scheme name "Линия", so the choice between them
    // depends on activation order.
    first->model().schemeName = QStringLiteral("Подстанция");
    auto* second = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(main.get(), QStringLiteral("B")));
    auto* third = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(main.get(), QStringLiteral("C")));
    second->model().schemeName = QStringLiteral("Линия");
    third->model().schemeName = QStringLiteral("Линия");
    main->addSchemeWindow(second)->show();
    main->addSchemeWindow(third)->show();
    // Activated third, then second, then first: the first window is current and the third is the
    // one activated longest ago.
    main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(third->parentWidget()));
    main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(second->parentWidget()));
    main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));

    // Of the two windows named "Линия", the third is the one chosen.
    run(QStringLiteral("Перейти_на_схему(\"1\",\"Линия\")"));
    EXPECT_EQ(main->activeSchemeWindow(), third); // activated longer ago than the second
    run(QStringLiteral("Перейти_на_схему(\"1\",\"Подстанция\")"));
    EXPECT_EQ(main->activeSchemeWindow(), first);
    dialogs.fake.asked.clear();
    // An unknown scheme name gives a single message naming it.
    run(QStringLiteral("Перейти_на_схему(\"1\",\"Нет\")"));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Панель Нет не найдена.")});
}

TEST_F(ScriptProcedureProgram, SoundsAreFoundBesideTheProgram)
{
    // Records the paths asked to be played instead of playing them.
    kvx::ScopedSound sound;
    // One sound sits in the current folder, one beside the program, and one in its Sounds
    // subfolder; each is looked up by its bare file name.
    const QString inCurrent = QDir::current().filePath(QStringLiteral("script_sound_here.wav"));
    touch(inCurrent);
    touch(dir.filePath(QStringLiteral("beside.wav")));
    touch(dir.filePath(QStringLiteral("Sounds/in_sounds.wav")));
    run(QStringLiteral("Проиграть_звук(\"1\",\"script_sound_here.wav\")"));
    run(QStringLiteral("Проиграть_звук(\"1\",\"beside.wav\")"));
    run(QStringLiteral("Проиграть_звук(\"1\",\"in_sounds.wav\")"));
    // Removed before the assertions, so a failing assertion cannot leave the file in the current
    // folder.
    QFile::remove(inCurrent);
    ASSERT_EQ(sound.fake.played.size(), 3);
    // Canonical paths are compared so that different spellings of the same current-folder path
    // still match.
    EXPECT_EQ(QFileInfo(sound.fake.played[0]).canonicalFilePath(), QFileInfo(inCurrent).canonicalFilePath() );
    EXPECT_EQ(sound.fake.played[1], QDir(dir.path()).filePath(QStringLiteral("beside.wav")));
    EXPECT_EQ(sound.fake.played[2], QDir(dir.path()).filePath(QStringLiteral("Sounds/in_sounds.wav")));
}

TEST_F(ScriptProcedureProgram, StartsProgramsWithArgumentsNeverThroughAShell)
{
    // A stub program that records its arguments, one per line.
    const QString stub = dir.filePath(QStringLiteral("stub.sh"));
    // The stub writes each argument it receives on its own line into this file.
    const QString record = dir.filePath(QStringLiteral("args.txt"));
    {
        QFile f(stub);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // arg fills %1 with the record path. The '%s' in printf is not a numbered placeholder and
        // stays as written.
        f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n").arg(record).toUtf8());
        f.close();
        // The stub has to be executable so it can be started directly.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    // Restores the working folder when the test ends, also after a failed ASSERT.
    struct Cwd {
        QString old = QDir::currentPath();
        ~Cwd() { QDir::setCurrent(old); }
    } cwd;
    QDir::setCurrent(dir.path()); // where a command interpreter's "touch x" would land
    // The parameter text is split on spaces into three arguments, and ';' reaches the program as a
    // plain character.
    run(QStringLiteral("Запустить_программу(\"1\",\"stub.sh\",\"a; touch x\")"));
    // The program runs on its own. The loop waits up to five seconds for the record file to
    // appear.
    QDeadlineTimer deadline(5000);
    while (!QFile::exists(record) && !deadline.hasExpired())
        QThread::msleep(20);
    // The file exists as soon as the redirection opens it, which can be before every line is
    // written, so the test waits a little longer.
    QThread::msleep(100);
    EXPECT_EQ(readAll(record), QByteArray("a;\ntouch\nx\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));

    dialogs.fake.asked.clear();
    // The message names the full path the program would have had in the program folder.
    run(QStringLiteral("Запустить_программу(\"1\",\"missing.exe\",\"\")"));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Не найден файл ") + dir.filePath(QStringLiteral("missing.exe"))});

    // Over-long names and parameters are refused, not cut.
    kvx::ScopedShell shell;
    dialogs.fake.asked.clear();
    // 251 characters of parameters and a 260-character program name are each refused with one
    // message, and nothing reaches the desktop handler.
    run(QStringLiteral("Запустить_программу(\"1\",\"stub.sh\",\"%1\")").arg(QString(251, QLatin1Char('a'))));
    run(QStringLiteral("Запустить_программу(\"1\",\"%1\",\"\")").arg(QString(260, QLatin1Char('b'))));
    EXPECT_TRUE(shell.fake.calls.isEmpty());
    ASSERT_EQ(messages().size(), 2);
    EXPECT_TRUE(messages()[0].startsWith(QStringLiteral("Слишком длинные параметры")));
    EXPECT_TRUE(messages()[1].startsWith(QStringLiteral("Слишком длинный путь")));

    // A document goes to the desktop's handler.
    touch(dir.filePath(QStringLiteral("report.pdf")));
    // A .pdf file that exists is sent to the desktop with kind "open" rather than started as a
    // program.
    run(QStringLiteral("Запустить_программу(\"1\",\"report.pdf\",\"\")"));
    ASSERT_EQ(shell.fake.calls.size(), 1);
    EXPECT_EQ(shell.fake.calls[0].kind, QStringLiteral("open"));
}

// Every name either runs or says once that it is not available yet; a
// procedure that is missing an argument never brings the program down.
TEST_F(ScriptProcedureProgram, EveryNameRunsOrReportsOnce)
{
    kvx::ScopedShell shell;
    kvx::ScopedSound sound;
    // Holds the procedure ids that have already reported, so an alias of a procedure already seen
    // must stay silent.
    QSet<int> reported; // a procedure with two names says it once
    // Each name runs twice with only its first argument, and both runs must end the same way.
    // Reports are counted across the pair.
    for (const ScriptName& n : ScriptEngine::nameTable()) {
        reports.clear();
        const ScriptEngine::Outcome a = run(n.name + QStringLiteral("(\"1\")"));
        const ScriptEngine::Outcome b = run(n.name + QStringLiteral("(\"1\")"));
        EXPECT_EQ(a, b) << n.name.toStdString();
        if (a == ScriptEngine::Outcome::NotAvailable) {
            const bool first = !reported.contains(int(n.proc));
            reported.insert(int(n.proc));
            // The two runs of a procedure's first name give one report between them; its later
            // names give none.
            ASSERT_EQ(reports.size(), first ? 1 : 0) << n.name.toStdString();
            if (first)
                EXPECT_TRUE(reports[0].message.contains(QStringLiteral("пока недоступна"))) << n.name.toStdString();
        } else if (a == ScriptEngine::Outcome::ProcedureFailed) {
            // One report for both runs together.
            EXPECT_EQ(reports.size(), 1) << n.name.toStdString(); // "Показать_сообщение" without its text
        } else {
            EXPECT_EQ(a, ScriptEngine::Outcome::Ran) << n.name.toStdString();
            EXPECT_TRUE(reports.isEmpty()) << n.name.toStdString();
        }
    }
    // Each of these names must map to a procedure the main window itself provides.
    for (const char* own : {"Показать_сообщение", "Записать_значения", "Масштаб", "Fullscreen",
                            "Записать_значение_в_переменную", "SetNewStringProp", "SetNewIntProp", "Проиграть_звук",
                            "Изменить_текст", "Перейти_на_схему", "Запустить_программу", "Записать_ModBus"}) {
        ScriptProc p;
        ASSERT_TRUE(ScriptEngine::procedureOf(QString::fromUtf8(own), p));
        EXPECT_TRUE(main->scripts().hasProcedure(p)) << own;
    }
}

namespace {

// Records each device write as "mb #index=value" and reports success at once, so the write
// finishes inside the calling statement.
class RecordingWrites : public IWriteThrough {
public:
    // Ini writes are not recorded.
    void WriteIniVariable(const QString&, const QString&) override {}
    void WriteToDevice(quint8, int i, const QString&, const QString& v, WriteDone done) override
    {
        calls << QStringLiteral("mb #%1=%2").arg(i).arg(v);
        done(WriteResult::ok());
    }
    QStringList calls;
};

} // namespace

// Device writes from scripts ask for the operator's log-in where the
// project requires it: always for "Записать_ModBus", and for a write to a
// device variable that an element's action script makes.
TEST_F(ScriptProcedureProgram, DeviceWritesAskForTheLogIn)
{
    RecordingWrites writes;
    // Reset to null at the end, so the runtime holds no pointer to this local once the test body
    // ends.
    rt().setWriteThrough(&writes);
    // Two device variables share the name Reg, with Other between them; Other is therefore index a
    // + 1.
    const int a = addVariable(QStringLiteral("Reg"), QStringLiteral("0"), VarType::ModbusDevice);
    addVariable(QStringLiteral("Other"), QStringLiteral("0"), VarType::Constant);
    const int b = addVariable(QStringLiteral("Reg"), QStringLiteral("0"), VarType::ModbusDevice);
    int asked = 0;
    bool allow = true;
    // Counts the log-in checks; the answer comes from allow. Every check in this test must offer
    // the log-in.
    rt().setControlCheck([&](bool offerLogin) {
        EXPECT_TRUE(offerLogin);
        ++asked;
        return allow;
    });

    // 6*7 is written as 42 to both Reg variables, after a single check for the statement.
    run(QStringLiteral("Записать_ModBus(\"1\",\"Reg\",\"6*7\")"));
    EXPECT_EQ(writes.calls, (QStringList{QStringLiteral("mb #%1=42").arg(a), QStringLiteral("mb #%1=42").arg(b)}));
    EXPECT_EQ(asked, 1);

    // The device took it: the variable holds what was written.
    EXPECT_EQ(rt().vars().at(a).ValueStr, QStringLiteral("42"));

    // With the check refusing, both the Записать_ModBus statement and the element script writing
    // to a device variable ask once each (1 + 2 = 3), and nothing is written.
    allow = false; // log-in cancelled
    writes.calls.clear();
    run(QStringLiteral("Записать_ModBus(\"1\",\"Reg\",\"7\")"));
    main->scripts().RunElementScript(QStringLiteral("Записать_значение_в_переменную(\"1\",\"Reg\",\"5\")\r\n"));
    EXPECT_TRUE(writes.calls.isEmpty());
    EXPECT_EQ(rt().vars().at(a).ValueStr, QStringLiteral("42"));
    EXPECT_EQ(asked, 3);

    // Timer and start-up scripts write without asking; so do element
    // scripts writing a variable that goes to no device.
    main->scripts().RunScriptList(script::WriteCommaText({QStringLiteral("Записать_значение_в_переменную(\"1\",\"Reg\",\"5\")")}),
                                  QString());
    // The script list writes only the first Reg, without asking. The element script writing Other
    // (a + 1), which goes to no device, also does not ask.
    main->scripts().RunElementScript(QStringLiteral("Записать_значение_в_переменную(\"1\",\"Other\",\"3\")"));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(writes.calls, QStringList{QStringLiteral("mb #%1=5").arg(a)});
    EXPECT_EQ(rt().vars().at(a + 1).ValueStr, QStringLiteral("3"));
    rt().setWriteThrough(nullptr);
}
