// Saving and closing as the operator does it: the example opened the way
// `make run` opens it ("load.ini" beside the program), the questions of the
// scheme windows and of the main window answered, and the files on disk
// compared with what the answers ask for.
#include "KorvexWiring.h"
#include "MainMenus.h"
#include "ProjectCommands.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "ProgramCopy.h"
#include "SchemeForms.h"
#include "ScriptDialogs.h"
#include "SmallDisk.h"
#include "TForm1.h"
#include "StretchHandle.h"
#include "TMain.h"
#include "TSvva.h"
#include "TestPaths.h"
#include "TimageVS.h"
#include "StdControls.h"
#include "WaitFor.h"
#include "Charts.h"
#include "GraphWindow.h"
#include "Xvfb.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QDir>
#include <QRegularExpression>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QMap>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Files = QMap<QString, QByteArray>; // path relative to the folder -> bytes

Files filesUnder(const QString& folder)
{
    Files out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
        out.insert(QDir(folder).relativeFilePath(path), f.readAll());
    }
    return out;
}

// Which files differ, and where: names missing or added, the first line that differs.
::testing::AssertionResult sameFiles(const Files& actual, const Files& expected)
{
    QStringList out;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key())) {
            out << QStringLiteral("missing %1").arg(it.key());
            continue;
        }
        const QList<QByteArray> a = actual.value(it.key()).split('\n'), e = it.value().split('\n');
        for (qsizetype i = 0; i < qMax(a.size(), e.size()); ++i)
            if (a.value(i) != e.value(i)) {
                out << QStringLiteral("%1 line %2: \"%3\", expected \"%4\"")
                           .arg(it.key())
                           .arg(i + 1)
                           .arg(kvx::fromCp1251(a.value(i).left(80)), kvx::fromCp1251(e.value(i).left(80)));
                break;
            }
    }
    for (auto it = actual.begin(); it != actual.end(); ++it)
        if (!expected.contains(it.key()))
            out << QStringLiteral("added %1").arg(it.key());
    if (out.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << qPrintable(out.join(QLatin1Char('\n')));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

// Line `n` (1-based) of a file of CR LF lines.
QByteArray lineOf(const QByteArray& file, int n)
{
    const QList<QByteArray> lines = file.split('\n');
    return n - 1 < lines.size() ? lines[n - 1].trimmed() : QByteArray();
}

bool askedFor(const kvx::ScriptedDialogs& d, const QString& kind)
{
    for (const auto& q : d.asked)
        if (q.kind == kind)
            return true;
    return false;
}

QString questionsOf(const kvx::ScriptedDialogs& d)
{
    QStringList out;
    for (const auto& q : d.asked)
        out << q.kind + QStringLiteral(": ") + q.text;
    return out.join(QLatin1Char('\n'));
}

const QString Station = QStringLiteral("examples/station/");
const QString OneLine = QStringLiteral("Однолинейная схема");
const QString Transformer = QStringLiteral("Трансформатор Т1");

// The program folder as the build leaves it: the example and a "load.ini"
// that opens it and starts run mode; the process works in another folder.
struct ExampleAsMakeRunOpensIt : ::testing::Test {
    QTemporaryDir programDir;
    QTemporaryDir currentDir;
    QString previousCurrent = QDir::currentPath();
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main;

    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && currentDir.isValid());
        const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
        QDir(programDir.path()).mkpath(Station);
        for (const QString& f : QDir(example).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, programDir.filePath(Station + f)));
        QFile ini(korvexSourceDir() + QStringLiteral("/cmake/PlaceExample.cmake"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        ASSERT_TRUE(ini.readAll().contains(R"(Avtozapusk=1\r\nLoad=examples\\station\\station.vxp)"));
        writeFile(programDir.filePath(QStringLiteral("load.ini")),
                  "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n");
        QDir::setCurrent(currentDir.path());
        main.reset(korvex::createMainWindow());
        main->show();
        main->AutoLoadFrom(programDir.path());
        ASSERT_TRUE(main->runtime().ProcessMode) << "the example starts in run mode";
        ASSERT_NE(scheme(OneLine), nullptr);
        ASSERT_NE(scheme(Transformer), nullptr);
    }
    void TearDown() override
    {
        if (main && main->runtime().ProcessMode)
            main->N20Click();
        main.reset();
        QDir::setCurrent(previousCurrent);
    }
    TForm1* scheme(const QString& name) const
    {
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            if (w->windowTitle() == name)
                return w;
        return nullptr;
    }
    QString schemeFile(const QString& name) const { return Station + name + QStringLiteral(".shm"); }
    // An edit through the menus: the background colour of the scheme.
    void recolour(TForm1* w, qint32 colour)
    {
        main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
        dialogs.fake.colorAnswers << colour;
        main->menus().trigger(QStringLiteral("BackgroundColourClick"));
        ASSERT_TRUE(w->model().modified);
    }
    void activate(TForm1* w)
    {
        main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
    }
    // A variable made with "Создать / Переменную" and a click on `w`, then
    // given its name and formula through "Список переменных" and the
    // variable editor it opens.
    void addVariable(TForm1* w, const QString& name, const QString& formula)
    {
        activate(w);
        VariableTable& vars = main->runtime().vars();
        const int count = vars.count();
        dialogs.fake.dialogAnswers << [](QDialog&) { return int(QDialog::Rejected); }; // the editor of the new label
        main->menus().trigger(QStringLiteral("N74Click"));
        const QPoint spot(w->width() - 10, w->height() - 10);
        ASSERT_EQ(w->HitElement(spot.x(), spot.y()), 0);
        QTest::mouseClick(w->Image1, Qt::LeftButton, {}, spot);
        ASSERT_EQ(vars.count(), count + 1);
        const QString made = vars.at(count + 1).Perem;
        dialogs.fake.dialogAnswers << [made](QDialog& d) {
            auto* list = qobject_cast<TSearch_perem*>(&d);
            EXPECT_NE(list, nullptr);
            if (!list)
                return int(QDialog::Rejected);
            const QList<QListWidgetItem*> items = list->ListBoxPerems->findItems(made, Qt::MatchExactly);
            EXPECT_EQ(items.size(), 1) << qPrintable(made);
            if (!items.isEmpty()) {
                list->ListBoxPerems->setCurrentItem(items.first());
                emit list->ListBoxPerems->itemDoubleClicked(items.first());
            }
            return int(QDialog::Rejected);
        };
        dialogs.fake.dialogAnswers << [name, formula](QDialog& d) {
            auto* editor = qobject_cast<TRedTxtDlg*>(&d);
            EXPECT_NE(editor, nullptr);
            if (!editor)
                return int(QDialog::Rejected);
            editor->Peremennaia->setText(name);
            editor->Formul->setChecked(true);
            editor->FormulV->setText(formula);
            return int(QDialog::Accepted);
        };
        main->menus().trigger(QStringLiteral("N68Click"));
        ASSERT_TRUE(dialogs.fake.dialogAnswers.isEmpty());
        const int n = vars.indexOf(name);
        ASSERT_NE(n, 0);
        ASSERT_EQ(vars.at(n).Path, formula);
    }
    // The files of the program folder as they should be: `before`, with the
    // background colour line of the schemes named in `colours` changed.
    static Files expected(Files before, const QMap<QString, qint32>& colours)
    {
        for (auto it = colours.begin(); it != colours.end(); ++it) {
            QByteArray& file = before[Station + it.key() + QStringLiteral(".shm")];
            QList<QByteArray> lines = file.split('\n');
            lines[6] = QByteArray::number(it.value()) + '\r';
            file = lines.join('\n');
        }
        return before;
    }
};

// "Да" to a scheme window's question, and "Сохранить схему", write a scheme
// read with its project back to its own file in the project's folder.
TEST_F(ExampleAsMakeRunOpensIt, YesAndSaveSchemeWriteTheProjectsOwnSchemeFiles)
{
    main->N20Click();
    const Files before = filesUnder(programDir.path());

    recolour(scheme(OneLine), 0x00112233);
    dialogs.fake.messageAnswers = {kvx::MbYes};
    EXPECT_TRUE(qobject_cast<QMdiSubWindow*>(scheme(OneLine)->parentWidget())->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(scheme(OneLine), nullptr) << "the window closed";

    recolour(scheme(Transformer), 0x00445566);
    main->menus().trigger(QStringLiteral("SaveSchemeClick"));

    EXPECT_FALSE(askedFor(dialogs.fake, QStringLiteral("save"))) << qPrintable(questionsOf(dialogs.fake));
    ASSERT_EQ(dialogs.fake.asked.size(), 3) << qPrintable(questionsOf(dialogs.fake)); // two colours, one question
    EXPECT_EQ(dialogs.fake.asked[1].text, QStringLiteral("Сохранить изменения в файле Однолинейная схема ?"));
    EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), expected(before, {{OneLine, 0x00112233}, {Transformer, 0x00445566}})));
    EXPECT_TRUE(filesUnder(currentDir.path()).isEmpty()) << qPrintable(filesUnder(currentDir.path()).keys().join(", "));
}

// Closing the program: the questions of all modified windows come first;
// Cancel at any of them leaves every window open and modified, and nothing
// is written. Then the answers are carried out, each as given.
TEST_F(ExampleAsMakeRunOpensIt, CancelAtAnySchemeQuestionKeepsEveryWindow)
{
    main->N20Click();
    const Files before = filesUnder(programDir.path());
    recolour(scheme(OneLine), 0x00010203);
    recolour(scheme(Transformer), 0x00040506);

    struct Case {
        QList<int> answers;
        int questions;
    };
    for (const Case& c : {Case{{kvx::MbNo, kvx::MbCancel}, 2}, Case{{kvx::MbYes, kvx::MbCancel}, 2},
                          Case{{kvx::MbCancel}, 1}}) {
        dialogs.fake.asked.clear();
        dialogs.fake.messageAnswers = c.answers;
        EXPECT_FALSE(main->close());
        EXPECT_EQ(dialogs.fake.asked.size(), c.questions) << qPrintable(questionsOf(dialogs.fake));
        ASSERT_NE(scheme(OneLine), nullptr);
        ASSERT_NE(scheme(Transformer), nullptr);
        EXPECT_TRUE(scheme(OneLine)->model().modified && scheme(Transformer)->model().modified);
        EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), before));
    }

    // The project still has both schemes, with their edits.
    dialogs.fake.asked.clear();
    main->N45Click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    const Files saved = expected(before, {{OneLine, 0x00010203}, {Transformer, 0x00040506}});
    EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), saved));

    // "Да" for the first window asked, "Нет" for the other: the program closes
    // with the first one's edit saved to its own file and the other's not.
    recolour(scheme(OneLine), 0x00070809);
    recolour(scheme(Transformer), 0x000A0B0C);
    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = {kvx::MbYes, kvx::MbNo};
    EXPECT_TRUE(main->close());
    ASSERT_EQ(dialogs.fake.asked.size(), 2) << qPrintable(questionsOf(dialogs.fake));
    const QString first = dialogs.fake.asked[0].text.contains(OneLine) ? OneLine : Transformer;
    EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), expected(saved, {{first, first == OneLine ? 0x00070809 : 0x000A0B0C}})));
    EXPECT_TRUE(filesUnder(currentDir.path()).isEmpty());
}

// In run mode a click on an empty spot of a scheme is operation, not an
// edit: closing afterwards asks only whether to leave.
TEST_F(ExampleAsMakeRunOpensIt, RunModeClickLeavesTheSchemesUnmodified)
{
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea())) {
        main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
        const QPoint spot(w->width() - 10, w->height() - 10);
        ASSERT_EQ(w->childAt(spot), w->Image1);
        ASSERT_EQ(w->HitElement(spot.x(), spot.y()), 0);
        QTest::mouseClick(w->Image1, Qt::LeftButton, {}, spot);
        EXPECT_FALSE(w->model().modified) << qPrintable(w->windowTitle());
    }
    dialogs.fake.messageAnswers = {kvx::MbYes};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(questionsOf(dialogs.fake));
    EXPECT_FALSE(main->runtime().ProcessMode);
}

// A stop from outside leaves run mode as closing does, closes without
// questions and names the unsaved edits in the exception log: the changed
// scheme and the changed project, each once. No question comes at any time
// after the stop until the program is gone (one that came would be answered
// Cancel by itself and logged as such).
TEST_F(ExampleAsMakeRunOpensIt, StopFromOutsideNamesUnsavedSchemesAndAsksNothing)
{
    main->N20Click();
    recolour(scheme(Transformer), 0x00101010);
    dialogs.fake.inputAnswers << QStringLiteral("Gl_Shift");
    dialogs.fake.dialogAnswers << [](QDialog& d) {
        qobject_cast<TRedTimer*>(&d)->Button1->click(); // "Добавить"
        return int(QDialog::Accepted);
    };
    main->menus().trigger(QStringLiteral("N50Click"));
    ASSERT_EQ(main->runtime().ScriptTimers.count(), 1);
    main->N19Click();
    dialogs.fake.asked.clear();
    main->terminateFromOutside(QStringLiteral("SIGTERM"));
    EXPECT_FALSE(main->runtime().ProcessMode);
    EXPECT_TRUE(main->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    main.reset();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    QFile log(currentDir.filePath(QStringLiteral("error_log.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = kvx::fromCp1251(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("SIGTERM")) && text.contains(Transformer) && !text.contains(OneLine))
        << qPrintable(text);
    EXPECT_EQ(text.count(QStringLiteral("изменения проекта «station.vxp»")), 1) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("без ответа"))) << qPrintable(text);
}

// Closing with unsaved schemes and an unsaved project, from edit mode and
// from run mode: every question comes before anything is written, the
// project's last; each answer is carried out as given, and Cancel at any of
// them keeps the program as it was.
struct CloseCase {
    const char* name;
    bool runMode;       // closed in run mode, "Да" to «Вы действительно хотите выйти?»
    bool projectEdit;   // a variable added through "Список переменных"
    int schemeAnswer;   // to the question of each modified scheme
    int projectAnswer;  // to the project's question (when it changed)
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClosingAsks : public ExampleAsMakeRunOpensIt, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingAsks, AboutSchemesAndProjectAndDoesWhatIsAnswered)
{
    const CloseCase c = GetParam();
    main->N20Click();
    const Files before = filesUnder(programDir.path());
    const QString vxp = Station + QStringLiteral("station.vxp");
    const QString variable = QStringLiteral("P_фидер");
    const QString formula = QStringLiteral("Ia*2");
    recolour(scheme(Transformer), 0x00202020);
    if (c.projectEdit)
        addVariable(scheme(OneLine), variable, formula);
    QStringList modified; // the scheme files whose windows have unsaved changes
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
        if (w->model().modified)
            modified << schemeFile(w->windowTitle());
    if (c.runMode)
        main->N19Click();

    QList<int> answers;
    if (c.runMode)
        answers << kvx::MbYes;
    for (int i = 0; i < modified.size() && !answers.contains(kvx::MbCancel); ++i)
        answers << c.schemeAnswer;
    if (c.projectEdit && !answers.contains(kvx::MbCancel))
        answers << c.projectAnswer;
    const bool closes = !answers.contains(kvx::MbCancel);
    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = answers;
    EXPECT_EQ(main->close(), closes);
    EXPECT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")).size(), answers.size()) << qPrintable(questionsOf(dialogs.fake));
    if (c.projectEdit) {
        EXPECT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")).last(),
                  QStringLiteral("Сохранить изменения проекта «station.vxp»?"));
    }
    EXPECT_FALSE(askedFor(dialogs.fake, QStringLiteral("save"))) << qPrintable(questionsOf(dialogs.fake));

    const Files after = filesUnder(programDir.path());
    const bool schemesSaved = closes && c.schemeAnswer == kvx::MbYes;
    const bool projectSaved = closes && c.projectEdit && c.projectAnswer == kvx::MbYes;
    // The new variable and its label are kept by the project file: the
    // recoloured scheme is the one whose file changes when saved.
    for (auto it = before.begin(); it != before.end(); ++it) {
        const bool written = it.key() == vxp ? projectSaved : it.key() == schemeFile(Transformer) && schemesSaved;
        EXPECT_EQ(after.value(it.key()) != it.value(), written) << qPrintable(it.key());
    }
    EXPECT_EQ(after.size(), before.size()) << qPrintable(QStringList(after.keys()).join(", "));
    EXPECT_TRUE(filesUnder(currentDir.path()).isEmpty());
    if (!closes) {
        // Everything as it was: the mode, the edits, and the questions at the next close.
        EXPECT_EQ(main->runtime().ProcessMode, c.runMode);
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            EXPECT_EQ(w->model().modified, modified.contains(schemeFile(w->windowTitle()))) << qPrintable(w->windowTitle());
        const QStringList asked = dialogs.fake.askedTexts(QStringLiteral("message"));
        dialogs.fake.asked.clear();
        dialogs.fake.messageAnswers = answers;
        EXPECT_FALSE(main->close());
        EXPECT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")), asked);
        EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), before));
        return;
    }
    EXPECT_FALSE(main->runtime().ProcessMode);

    // The program started again: the project holds what "Да" saved, and still names both schemes.
    main.reset();
    main.reset(korvex::createMainWindow());
    ASSERT_TRUE(main->LoadProjectFile(programDir.filePath(vxp)));
    EXPECT_NE(scheme(OneLine), nullptr);
    EXPECT_NE(scheme(Transformer), nullptr);
    const int n = main->runtime().vars().indexOf(variable);
    EXPECT_EQ(n != 0, projectSaved);
    if (n) {
        EXPECT_EQ(main->runtime().vars().at(n).Path, formula);
        EXPECT_EQ(main->runtime().vars().at(n).slot, VarType::Formula);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClosingAsks,
    ::testing::Values(CloseCase{"EditYesToAll", false, true, kvx::MbYes, kvx::MbYes},
                      CloseCase{"EditNoToSchemesYesToProject", false, true, kvx::MbNo, kvx::MbYes},
                      CloseCase{"EditYesToSchemesNoToProject", false, true, kvx::MbYes, kvx::MbNo},
                      CloseCase{"EditCancelAtProject", false, true, kvx::MbYes, kvx::MbCancel},
                      CloseCase{"RunSchemeOnlyYes", true, false, kvx::MbYes, 0},
                      CloseCase{"RunCancelAtScheme", true, false, kvx::MbCancel, 0},
                      CloseCase{"RunYesToAll", true, true, kvx::MbYes, kvx::MbYes}),
    [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

// A run of run mode with no edit before or after it is no change: closing
// asks only whether to leave, and the project counts as unchanged.
TEST_F(ExampleAsMakeRunOpensIt, RunModeAloneChangesNoProject)
{
    QTest::qWait(2500); // a few scans and the value texts they change
    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = {kvx::MbYes};
    const Files before = filesUnder(programDir.path());
    EXPECT_TRUE(main->close());
    EXPECT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(questionsOf(dialogs.fake));
    EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), before));
}

// Run mode, then edit mode, then closing with no edit in between: nothing
// is asked (edit mode compares the value texts, which the run changed) and
// nothing is written.
TEST_F(ExampleAsMakeRunOpensIt, RunThenEditModeWithNoEditAsksNothing)
{
    QTest::qWait(2500); // a few scans and the value texts they change
    main->N20Click();
    ASSERT_FALSE(main->runtime().ProcessMode);
    dialogs.fake.asked.clear();
    const Files before = filesUnder(programDir.path());
    EXPECT_TRUE(main->close());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), before));
}

// In edit mode a click on an empty spot selects nothing and changes no
// file, and editing a variable through "Список переменных" changes the
// project, not a scheme: neither marks a window. A drag of a drawn
// element does, that window only.
TEST_F(ExampleAsMakeRunOpensIt, EditModeClickAndVariableEditMarkOnlyWhatTheyChange)
{
    main->N20Click();
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea())) {
        activate(w);
        const QPoint spot(w->width() - 10, w->height() - 10);
        ASSERT_EQ(w->childAt(spot), w->Image1);
        ASSERT_EQ(w->HitElement(spot.x(), spot.y()), 0);
        QTest::mouseClick(w->Image1, Qt::LeftButton, {}, spot);
        EXPECT_FALSE(w->model().modified) << qPrintable(w->windowTitle());
    }
    EXPECT_FALSE(korvex::projectChanged(main.get()));

    // A variable of the project, its formula changed in the editor that
    // "Список переменных" opens.
    VariableTable& vars = main->runtime().vars();
    const int n = vars.indexOf(QStringLiteral("I_f1"));
    ASSERT_NE(n, 0);
    const QString formula = vars.at(n).Path + QStringLiteral("*1");
    dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* list = qobject_cast<TSearch_perem*>(&d);
        EXPECT_NE(list, nullptr);
        if (!list)
            return int(QDialog::Rejected);
        const QList<QListWidgetItem*> items = list->ListBoxPerems->findItems(QStringLiteral("I_f1"), Qt::MatchExactly);
        EXPECT_EQ(items.size(), 1);
        if (!items.isEmpty())
            list->ListBoxPerems->setCurrentItem(items.first());
        return int(QDialog::Accepted);
    };
    dialogs.fake.dialogAnswers << [formula](QDialog& d) {
        auto* editor = qobject_cast<TRedTxtDlg*>(&d);
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return int(QDialog::Rejected);
        editor->FormulV->setText(formula);
        return int(QDialog::Accepted);
    };
    main->menus().trigger(QStringLiteral("N68Click"));
    ASSERT_TRUE(dialogs.fake.dialogAnswers.isEmpty());
    EXPECT_EQ(vars.at(n).Path, formula);
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
        EXPECT_FALSE(w->model().modified) << qPrintable(w->windowTitle());
    EXPECT_TRUE(korvex::projectChanged(main.get()));

    // A drawn element dragged 20 pixels: its window is modified.
    TForm1* oneLine = scheme(OneLine);
    activate(oneLine);
    int e = 1;
    while (e <= oneLine->model().elementCount && !oneLine->model().usedElement(e))
        ++e;
    ASSERT_LE(e, oneLine->model().elementCount);
    const scheme::ret el = oneLine->model().element(e);
    QPoint at((el.x1 + el.x2) / 2, (el.y1 + el.y2) / 2);
    ASSERT_EQ(oneLine->HitElement(at.x(), at.y()), e);
    QTest::mouseClick(oneLine->Image1, Qt::LeftButton, {}, at); // chosen, not moved
    EXPECT_EQ(oneLine->model().selectedElement, e);
    EXPECT_FALSE(oneLine->model().modified);
    main->menus().trigger(QStringLiteral("LabelDownClick")); // "Вниз": one pixel
    EXPECT_EQ(oneLine->model().element(e).y1, el.y1 + 1);
    EXPECT_TRUE(oneLine->model().modified);
    at.ry() += 1;
    QTest::mousePress(oneLine->Image1, Qt::LeftButton, {}, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(20, 0)), oneLine->Image1->mapToGlobal(QPointF(at + QPoint(20, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(oneLine->Image1, &move);
    QTest::mouseRelease(oneLine->Image1, Qt::LeftButton, {}, at + QPoint(20, 0));
    EXPECT_EQ(oneLine->model().element(e).x1, el.x1 + 20);
    EXPECT_TRUE(oneLine->model().modified);
    EXPECT_FALSE(scheme(Transformer)->model().modified);

    // Closing asks about that window and the project, nothing else.
    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = {kvx::MbNo, kvx::MbNo};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")),
              (QStringList{TForm1::SaveQuestion() + OneLine + QStringLiteral(" ?"),
                           QStringLiteral("Сохранить изменения проекта «station.vxp»?")}));
}

// What run mode shows on the schemes is not the engineer's: after a run (the
// key switching Q2, values and captions changing, two placed lamps showing
// the no-state and the off picture), an edit and a save write the schemes,
// and the lamps' picture files, as they were with only that edit.
TEST_F(ExampleAsMakeRunOpensIt, AfterARunASaveWritesTheEngineersSchemes)
{
    TForm1* oneLine = scheme(OneLine);
    activate(oneLine);
    // Two "Дискретный вход - 2" lamps placed in edit mode, one on a variable
    // that has no value during the run, one on a variable that is off; saved.
    main->N20Click();
    addVariable(oneLine, QStringLiteral("Lamp_unknown"), QStringLiteral("Net_takoi_peremennoi+1"));
    addVariable(oneLine, QStringLiteral("Lamp_off"), QStringLiteral("0"));
    QList<TImageVS2*> lamps;
    for (const char* variable : {"Lamp_unknown", "Lamp_off"}) {
        const QList<TImageVS2*> placed = oneLine->findChildren<TImageVS2*>();
        const QPoint spot(oneLine->width() - 60 - 50 * int(lamps.size()), 60);
        ASSERT_EQ(oneLine->HitElement(spot.x(), spot.y()), 0);
        dialogs.fake.dialogAnswers << [](QDialog&) { return int(QDialog::Rejected); };
        main->menus().trigger(QStringLiteral("N98Click"));
        QTest::mouseClick(oneLine->Image1, Qt::LeftButton, {}, spot);
        dialogs.fake.dialogAnswers.clear();
        TImageVS2* lamp = nullptr;
        for (TImageVS2* c : oneLine->findChildren<TImageVS2*>())
            if (!placed.contains(c))
                lamp = c;
        ASSERT_NE(lamp, nullptr) << variable;
        ASSERT_FALSE(lamp->Picture()->isEmpty());
        lamp->SetNamePerem(QString::fromLatin1(variable));
        lamps << lamp;
    }
    EXPECT_TRUE(oneLine->model().modified);
    main->menus().trigger(QStringLiteral("N45Click"));
    const Files before = filesUnder(programDir.path());
    auto picturesOf = [&](const Files& files) {
        Files out;
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it.key().startsWith(Station + QStringLiteral("ivs2/")))
                out.insert(it.key(), it.value());
        return out;
    };
    const Files pictures = picturesOf(before);
    for (TImageVS2* lamp : lamps)
        ASSERT_TRUE(pictures.contains(Station + QStringLiteral("ivs2/") + lamp->objectName() + QStringLiteral(".bmp")))
            << qPrintable(QStringList(pictures.keys()).join(QStringLiteral(", ")));
    const QByteArray engineers = lamps[0]->Picture()->fileBytes();
    main->N19Click();
    ASSERT_TRUE(waitFor([&] {
        return lamps[0]->Picture()->fileBytes() != engineers
               && lamps[1]->Picture()->fileBytes() == lamps[1]->PicOFF()->fileBytes();
    }, 20000)) << "the lamps show the no-state and the off picture";

    auto value = [&](const char* name) {
        const int i = main->runtime().vars().indexOf(QString::fromLatin1(name));
        return i ? main->runtime().vars().at(i).ValueStr : QString();
    };
    ASSERT_TRUE(waitFor([&] { return value("I_f1") != QLatin1String("0") && !value("I_f1").startsWith(QLatin1Char('?')); }, 20000));
    auto* key = oneLine->findChild<TimageVS*>(QStringLiteral("imageVS33"));
    ASSERT_NE(key, nullptr);
    dialogs.fake.messageAnswers = {kvx::MbNo, kvx::MbYes}; // "Отключить", confirmed
    QTest::mouseClick(key, Qt::LeftButton, {}, QPoint(20, 30));
    ASSERT_TRUE(waitFor([&] { return value("I_f1") == QLatin1String("0"); }, 20000)) << qPrintable(value("I_f1"));
    QTest::qWait(1500);
    main->N20Click();
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
        EXPECT_FALSE(w->model().modified) << qPrintable(w->windowTitle());

    recolour(scheme(OneLine), 0x00123456);
    recolour(scheme(Transformer), 0x00654321);
    dialogs.fake.asked.clear();
    main->menus().trigger(QStringLiteral("N45Click"));
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    // The scheme files (the project keeps the value texts as they are at the save).
    auto schemesOf = [&](const Files& files) {
        Files out;
        for (const QString& name : {OneLine, Transformer})
            out.insert(schemeFile(name), files.value(schemeFile(name)));
        return out;
    };
    EXPECT_TRUE(sameFiles(schemesOf(filesUnder(programDir.path())),
                          schemesOf(expected(before, {{OneLine, 0x00123456}, {Transformer, 0x00654321}}))));
    EXPECT_TRUE(sameFiles(picturesOf(filesUnder(programDir.path())), pictures));

    // A second run and an edit of a value box afterwards: the box's record
    // keeps its caption as the engineer left it, with the move.
    main->N19Click();
    QTest::qWait(1500);
    main->N20Click();
    auto* box = oneLine->findChild<QWidget*>(QStringLiteral("StaticTextVs1"));
    if (!box) {
        for (QWidget* c : oneLine->findChildren<QWidget*>())
            if (c->inherits("TStaticTextVs")) {
                box = c;
                break;
            }
    }
    ASSERT_NE(box, nullptr);
    const QString caption = box->property("Caption").toString();
    const int leftBefore = box->property("Left").toInt();
    box->move(box->x() + 8, box->y());
    oneLine->ComponentEndDock(box); // dropped after a drag
    EXPECT_TRUE(oneLine->model().modified);
    const int leftAfter = box->property("Left").toInt();
    ASSERT_NE(leftAfter, leftBefore);
    main->menus().trigger(QStringLiteral("N45Click"));
    const QString text = kvx::fromCp1251(filesUnder(programDir.path()).value(schemeFile(OneLine)));
    const qsizetype at = text.indexOf(QStringLiteral("\"object ") + box->objectName() + QLatin1Char(':'));
    ASSERT_GE(at, 0);
    const QString record = text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at);
    const QString original = kvx::fromCp1251(before.value(schemeFile(OneLine)));
    const qsizetype was = original.indexOf(QStringLiteral("\"object ") + box->objectName() + QLatin1Char(':'));
    ASSERT_GE(was, 0);
    const QString originalRecord = original.mid(was, original.indexOf(QLatin1Char('\n'), was) - was);
    EXPECT_NE(record, originalRecord) << "the move is saved";
    QString moved = originalRecord;
    const QRegularExpression left(QStringLiteral("Left = (\\d+)"));
    const QRegularExpressionMatch m = left.match(originalRecord);
    ASSERT_TRUE(m.hasMatch());
    moved.replace(m.capturedStart(1), m.capturedLength(1), QString::number(leftAfter));
    EXPECT_EQ(record, moved) << "shown after the run: " << qPrintable(caption);
    EXPECT_TRUE(sameFiles(picturesOf(filesUnder(programDir.path())), pictures)) << "after the second run";
}

// "Копировать" after a run copies the control the engineer made, not what
// the run showed on it: a lamp's copy has his picture (not the no-state one
// the run showed), a value box's copy his caption (not the run's value), in
// the window and in the files a save writes.
TEST_F(ExampleAsMakeRunOpensIt, CopyAfterARunTakesTheEngineersControl)
{
    TForm1* oneLine = scheme(OneLine);
    activate(oneLine);
    main->N20Click();
    addVariable(oneLine, QStringLiteral("Lamp_unknown"), QStringLiteral("Net_takoi_peremennoi+1"));
    const QPoint spot(oneLine->width() - 60, 60);
    ASSERT_EQ(oneLine->HitElement(spot.x(), spot.y()), 0);
    dialogs.fake.dialogAnswers << [](QDialog&) { return int(QDialog::Rejected); };
    main->menus().trigger(QStringLiteral("N98Click")); // "Дискретный вход - 2"
    QTest::mouseClick(oneLine->Image1, Qt::LeftButton, {}, spot);
    dialogs.fake.dialogAnswers.clear();
    const QList<TImageVS2*> lamps = oneLine->findChildren<TImageVS2*>();
    ASSERT_EQ(lamps.size(), 1);
    TImageVS2* lamp = lamps.first();
    lamp->SetNamePerem(QStringLiteral("Lamp_unknown"));
    auto* box = oneLine->findChild<QWidget*>(QStringLiteral("StaticTextVs10"));
    ASSERT_NE(box, nullptr);
    main->menus().trigger(QStringLiteral("N45Click"));
    const QByteArray engineersPicture = lamp->Picture()->fileBytes();
    // The box's caption as the engineer keeps it is what the save wrote (on
    // screen, edit mode goes on showing what the first run showed).
    const QString before = kvx::fromCp1251(filesUnder(programDir.path()).value(schemeFile(OneLine)));
    const QRegularExpression captionOfBox(QStringLiteral("\"object StaticTextVs10: [^\n]*?\"  Caption = '([^']*)'"));
    const QRegularExpressionMatch kept = captionOfBox.match(before);
    ASSERT_TRUE(kept.hasMatch()) << "the saved scheme holds the value box";
    const QString engineersCaption = kept.captured(1);

    main->N19Click();
    ASSERT_TRUE(waitFor([&] {
        return lamp->Picture()->fileBytes() != engineersPicture && box->property("Caption").toString() != engineersCaption;
    }, 20000)) << "the run shows the no-state picture and a value";
    main->N20Click();
    ASSERT_NE(box->property("Caption").toString(), engineersCaption) << "edit mode still shows the run's value";

    QList<QObject*> copies;
    for (QWidget* control : {static_cast<QWidget*>(lamp), box}) {
        activate(oneLine);
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(3, 3));
        ASSERT_EQ(oneLine->StretchHandle1->controls(), QList<QObject*>{control});
        main->menus().trigger(QStringLiteral("N71Click")); // Ctrl+C
        main->menus().trigger(QStringLiteral("N72Click")); // Ctrl+V
        const QList<QObject*> pasted = oneLine->StretchHandle1->controls();
        ASSERT_EQ(pasted.size(), 1);
        ASSERT_NE(pasted.first(), control);
        copies << pasted.first();
    }
    auto* lampCopy = qobject_cast<TImageVS2*>(copies[0]);
    ASSERT_NE(lampCopy, nullptr);
    EXPECT_EQ(lampCopy->Picture()->fileBytes(), engineersPicture);
    EXPECT_EQ(copies[1]->property("Caption").toString(), engineersCaption);

    main->menus().trigger(QStringLiteral("N45Click"));
    const Files saved = filesUnder(programDir.path());
    EXPECT_EQ(saved.value(Station + QStringLiteral("ivs2/") + lampCopy->objectName() + QStringLiteral(".bmp")),
              engineersPicture);
    const QString text = kvx::fromCp1251(saved.value(schemeFile(OneLine)));
    const qsizetype at = text.indexOf(QStringLiteral("\"object ") + copies[1]->objectName() + QLatin1Char(':'));
    ASSERT_GE(at, 0);
    const QString record = text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at);
    EXPECT_TRUE(record.contains(QStringLiteral("Caption = '%1'").arg(engineersCaption))) << qPrintable(record);
}

// A set-point moved in run mode re-measures its label, whose extent the
// project keeps: what run mode leaves there is no edit, whatever the width
// of the new number ("9" to "10").
TEST_F(ExampleAsMakeRunOpensIt, SetPointMoveInRunModeAsksNothingAtClose)
{
    main->N20Click();
    VariableTable& vars = main->runtime().vars();
    Tx2 v;
    v.Perem = QStringLiteral("Ust_T");
    v.slot = VarType::SetPoint;
    v.ValueStr = QStringLiteral("9");
    v.RangeLow = 0;
    v.RangeHigh = 100;
    v.Visible = 1;
    v.LineNo = 1;
    v.LabelLeft = 40;
    v.LabelTop = 400;
    const int n = vars.add(v);
    ASSERT_GT(n, 0);
    TForm1* oneLine = scheme(OneLine);
    oneLine->MeasureVariableLabel(n);
    main->N45Click(); // the project with its set-point, saved
    EXPECT_FALSE(korvex::projectChanged(main.get()));
    const int width = vars.at(n).LabelRight - vars.at(n).LabelLeft;

    main->N19Click();
    oneLine->ShowSetPoint(n);
    Tpoten* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<Tpoten*>(top); t && t->isVisible())
            window = t;
    ASSERT_NE(window, nullptr);
    window->TB->setValue(window->TB->maximum() - 10); // the bar's top is the maximum
    ASSERT_EQ(vars.at(n).ValueStr, QStringLiteral("10"));
    EXPECT_NE(vars.at(n).LabelRight - vars.at(n).LabelLeft, width) << "the label was measured again";
    window->hide();

    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = {kvx::MbYes};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(questionsOf(dialogs.fake));
}

// Ticking a variable for the graph window is kept by the project file: a
// change, asked about at close.
TEST_F(ExampleAsMakeRunOpensIt, GraphTickIsAskedAboutAtClose)
{
    main->N20Click();
    TForm1* transformer = scheme(Transformer);
    activate(transformer);
    QString ticked;
    dialogs.fake.dialogAnswers << [&ticked](QDialog& d) {
        auto* list = d.findChild<QListWidget*>();
        EXPECT_NE(list, nullptr);
        if (!list || list->count() == 0)
            return int(QDialog::Rejected);
        ticked = list->item(0)->text();
        for (int i = 0; i < list->count(); ++i) // the name is listed once per window
            if (list->item(i)->text() == ticked)
                list->item(i)->setCheckState(Qt::Checked);
        return int(QDialog::Accepted);
    };
    // The graph window shown with its list of the open windows' variables:
    // a list that follows the windows, no change.
    main->menus().trigger(QStringLiteral("N13Click"));
    auto* graphs = main->findChild<TGrafik*>();
    ASSERT_NE(graphs, nullptr);
    graphs->SpeedButton2->click();
    ASSERT_GT(main->runtime().GraphEntries.size(), 1);
    EXPECT_FALSE(korvex::projectChanged(main.get()));
    transformer->N13Click(); // "Свойства тренда"
    ASSERT_FALSE(ticked.isEmpty());
    EXPECT_TRUE(korvex::projectChanged(main.get()));
    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = {kvx::MbYes};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")),
              QStringList{QStringLiteral("Сохранить изменения проекта «station.vxp»?")});
    main.reset();
    main.reset(korvex::createMainWindow());
    ASSERT_TRUE(main->LoadProjectFile(programDir.filePath(Station + QStringLiteral("station.vxp"))));
    bool kept = false;
    for (const SPG2& g : main->runtime().GraphEntries)
        kept = kept || (g.Name == ticked && g.Shown);
    EXPECT_TRUE(kept) << qPrintable(ticked);
}

// The graph window lists each variable once per open scheme window. A tick
// on one line of a name is the name's tick: the engineer's change at once,
// asked about at close and kept in the project, also through a run start.
TEST_F(ExampleAsMakeRunOpensIt, GraphWindowTickOnOneLineOfANameIsKept)
{
    const QString project = programDir.filePath(Station + QStringLiteral("station.vxp"));
    for (const bool runStartBetween : {false, true}) {
        SCOPED_TRACE(runStartBetween ? "a run start before the close" : "closed in the run of the tick");
        if (!main) {
            // The example as placed again, opened and run.
            const QString example = korvexSourceDir() + QStringLiteral("/examples/station/");
            for (const QString& f : QDir(example).entryList(QDir::Files)) {
                QFile::remove(programDir.filePath(Station + f));
                ASSERT_TRUE(QFile::copy(example + f, programDir.filePath(Station + f)));
            }
            main.reset(korvex::createMainWindow());
            main->show();
            ASSERT_TRUE(main->LoadProjectFile(project));
            main->N19Click();
            ASSERT_TRUE(main->runtime().ProcessMode);
        }
        main->menus().trigger(QStringLiteral("N13Click")); // "График изменения значений"
        auto* graphs = main->findChild<TGrafik*>();
        ASSERT_NE(graphs, nullptr);
        ASSERT_TRUE(graphs->isVisible());
        graphs->SpeedButton2->click(); // "Показать переменные"
        const QStringList lines = graphs->listLines();
        const QList<bool> ticks = graphs->listTicks();
        // A name listed more than once with none of its lines ticked: its
        // first line ticked, the later ones left.
        auto ticked = [&](const QString& name) {
            for (int j = 0; j < lines.size(); ++j)
                if (lines[j] == name && ticks[j])
                    return true;
            return false;
        };
        int line = -1;
        for (int i = 0; i < lines.size() && line < 0; ++i)
            if (lines.count(lines[i]) > 1 && !ticked(lines[i]))
                line = i;
        ASSERT_GE(line, 0) << qPrintable(lines.join(QStringLiteral(", ")));
        const QString name = lines[line];
        EXPECT_FALSE(korvex::projectChanged(main.get()));
        graphs->CheckBox->item(line)->setCheckState(Qt::Checked);
        EXPECT_TRUE(korvex::projectChanged(main.get())) << qPrintable(name);
        if (runStartBetween) {
            main->N20Click();
            main->N19Click();
        }
        main->N20Click(); // edit mode: the close asks about the project alone
        dialogs.fake.asked.clear();
        dialogs.fake.messageAnswers = {kvx::MbYes};
        EXPECT_TRUE(main->close());
        EXPECT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")),
                  QStringList{QStringLiteral("Сохранить изменения проекта «station.vxp»?")});
        main.reset();
        std::unique_ptr<TMain> again(korvex::createMainWindow());
        ASSERT_TRUE(again->LoadProjectFile(project));
        QStringList shown;
        for (const SPG2& g : again->runtime().GraphEntries)
            if (g.Shown)
                shown << g.Name;
        EXPECT_TRUE(shown.contains(name)) << qPrintable(name) << " of " << qPrintable(shown.join(QStringLiteral(", ")));
    }
}

// A project reopened in edit mode: "Показать переменные" lists the stored
// ticks and changes nothing, so the close asks nothing, and a run started
// after it keeps them too.
TEST_F(ExampleAsMakeRunOpensIt, GraphListOfAReopenedProjectShowsTheStoredTicks)
{
    const QString project = programDir.filePath(Station + QStringLiteral("station.vxp"));
    main->N20Click();
    main->menus().trigger(QStringLiteral("N13Click"));
    auto* graphs = main->findChild<TGrafik*>();
    ASSERT_NE(graphs, nullptr);
    graphs->SpeedButton2->click();
    const QStringList lines = graphs->listLines();
    ASSERT_GE(lines.size(), 2);
    const QString name = lines.last();
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i] == name)
            graphs->CheckBox->item(i)->setCheckState(Qt::Checked);
    main->menus().trigger(QStringLiteral("N45Click"));
    main.reset();
    auto storedTicks = [&] {
        std::unique_ptr<TMain> reader(korvex::createMainWindow());
        EXPECT_TRUE(reader->LoadProjectFile(project));
        QStringList shown;
        for (const SPG2& g : reader->runtime().GraphEntries)
            if (g.Shown)
                shown << g.Name;
        shown.removeDuplicates();
        return shown;
    };
    ASSERT_EQ(storedTicks(), QStringList{name});
    const QByteArray saved = filesUnder(programDir.path()).value(Station + QStringLiteral("station.vxp"));

    for (const bool runAfter : {false, true}) {
        SCOPED_TRACE(runAfter ? "a run started after the list was shown" : "closed after the list was shown");
        main.reset(korvex::createMainWindow());
        main->show();
        ASSERT_TRUE(main->LoadProjectFile(project));
        ASSERT_FALSE(main->runtime().ProcessMode);
        main->menus().trigger(QStringLiteral("N13Click"));
        graphs = main->findChild<TGrafik*>();
        ASSERT_NE(graphs, nullptr);
        graphs->SpeedButton2->click(); // "Показать переменные"
        const QStringList shownLines = graphs->listLines();
        const QList<bool> ticks = graphs->listTicks();
        ASSERT_EQ(shownLines.size(), ticks.size());
        ASSERT_TRUE(shownLines.contains(name));
        for (int i = 0; i < shownLines.size(); ++i)
            EXPECT_EQ(ticks[i], shownLines[i] == name) << qPrintable(shownLines[i]);
        EXPECT_FALSE(korvex::projectChanged(main.get()));
        if (runAfter) {
            main->N19Click();
            ASSERT_TRUE(main->runtime().ProcessMode);
            main->N20Click();
        }
        dialogs.fake.asked.clear();
        dialogs.fake.messageAnswers = {kvx::MbYes};
        EXPECT_TRUE(main->close());
        EXPECT_TRUE(dialogs.fake.askedTexts(QStringLiteral("message")).isEmpty()) << qPrintable(questionsOf(dialogs.fake));
        main.reset();
        EXPECT_EQ(filesUnder(programDir.path()).value(Station + QStringLiteral("station.vxp")), saved);
        EXPECT_EQ(storedTicks(), QStringList{name});
    }
}

// "Сохранить проект как..." into a place where the project file cannot be
// written: refused by name, and nothing moves. The project and its windows
// keep their files ("Сохранить схему" and Ctrl+S write the project's own
// folder), and the failed place holds nothing of the save.
TEST_F(ExampleAsMakeRunOpensIt, FailedSaveAsMovesNoName)
{
    main->N20Click();
    const QString project = main->runtime().ProjectFileName;
    QMap<TForm1*, QString> files;
    for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
        files.insert(w, w->model().fileName);

    struct Place {
        const char* what;
        std::function<void(const QString& folder)> make;
    };
    std::unique_ptr<SmallDisk> disk;
    const Place places[] = {
        {"a loop of links", [](const QString& f) {
             ASSERT_EQ(::symlink("plant.vxp", QFile::encodeName(f + QStringLiteral("/plant.vxp")).constData()), 0);
         }},
        {"a folder of the file's name", [](const QString& f) { ASSERT_TRUE(QDir(f).mkdir(QStringLiteral("plant.vxp"))); }},
        {"a full disk", [&](const QString& f) {
             // Room for the schemes and their pictures, not for the project file.
             disk = std::make_unique<SmallDisk>(f);
             if (!disk->mounted)
                 return;
             qint64 room = 0;
             for (const QString& name : QDir(programDir.filePath(Station)).entryList(QDir::Files))
                 if (!name.endsWith(QLatin1String(".vxp")) && !name.endsWith(QLatin1String(".txt")))
                     room += (QFileInfo(programDir.filePath(Station + name)).size() + 4095) / 4096 * 4096;
             disk->fill(room + 1024);
         }},
    };
    int n = 0;
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        const QString failed = currentDir.filePath(QStringLiteral("failed%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(failed));
        p.make(failed);
        if (disk && !disk->mounted) {
            std::cout << "no full disk: mounting a tmpfs needs root\n";
            break;
        }
        const QStringList there = QDir(failed).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const qint32 colour = 0x00303000 + n;
        recolour(scheme(Transformer), colour);
        const Files before = filesUnder(programDir.path());

        dialogs.fake.asked.clear();
        dialogs.fake.fileAnswers = {failed + QStringLiteral("/plant.vxp")};
        main->menus().trigger(QStringLiteral("N117Click"));
        ASSERT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")).size(), 1) << qPrintable(questionsOf(dialogs.fake));
        // The schemes and their pictures were written there; the project file failed.
        const QString refusal = dialogs.fake.askedTexts(QStringLiteral("message")).first();
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Проект ") + failed + QStringLiteral("/plant.vxp не сохранён: ")))
            << qPrintable(refusal);
        const QString reason = refusal.mid(refusal.indexOf(QStringLiteral("не сохранён: ")) + 13);
        EXPECT_TRUE(!reason.isEmpty() && !reason[0].isUpper()) << "a reason after a colon: " << qPrintable(reason);
        EXPECT_EQ(main->runtime().ProjectFileName, project);
        for (auto it = files.begin(); it != files.end(); ++it)
            EXPECT_EQ(it.key()->model().fileName, it.value());
        EXPECT_TRUE(scheme(Transformer)->model().modified);
        EXPECT_EQ(QDir(failed).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), there);
        EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), before));

        // "Сохранить схему" writes the scheme's own file in the project's folder.
        activate(scheme(Transformer));
        dialogs.fake.asked.clear();
        main->menus().trigger(QStringLiteral("SaveSchemeClick"));
        EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
        EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), expected(before, {{Transformer, colour}})));
        EXPECT_EQ(QDir(failed).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), there);
        // Ctrl+S writes the project where it was, without asking.
        main->menus().trigger(QStringLiteral("N45Click"));
        EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
        EXPECT_TRUE(sameFiles(filesUnder(programDir.path()), expected(before, {{Transformer, colour}})));
    }
    // A cancelled "Сохранить проект как..." keeps the name as well.
    dialogs.fake.fileAnswers = {QString()};
    main->menus().trigger(QStringLiteral("N117Click"));
    EXPECT_EQ(main->runtime().ProjectFileName, project);
}

namespace {
// A bitmap file of one colour.
QByteArray bitmapBytes(QColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// The entries under a folder as they are, links not followed: a link by
// where it leads ("-> target"), a folder by "/", a file by its bytes.
using Tree = QMap<QString, QByteArray>;
Tree treeOf(const QString& folder, const QString& prefix = QString())
{
    Tree out;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                             | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString name = prefix + e.fileName();
        if (e.isSymLink()) {
            out.insert(name, "-> " + QFile::encodeName(e.symLinkTarget()));
        } else if (e.isDir()) {
            out.insert(name, "/");
            out.insert(treeOf(e.filePath(), name + QLatin1Char('/')));
        } else {
            QFile f(e.filePath());
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(e.filePath());
            out.insert(name, f.readAll());
        }
    }
    return out;
}

::testing::AssertionResult sameTree(const Tree& actual, const Tree& expected)
{
    QStringList out;
    for (auto it = expected.begin(); it != expected.end(); ++it)
        if (!actual.contains(it.key()))
            out << QStringLiteral("missing %1").arg(it.key());
        else if (actual.value(it.key()) != it.value())
            out << QStringLiteral("changed %1: %2").arg(it.key(), QString::fromUtf8(actual.value(it.key()).left(60)));
    for (auto it = actual.begin(); it != actual.end(); ++it)
        if (!expected.contains(it.key()))
            out << QStringLiteral("added %1").arg(it.key());
    if (out.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << qPrintable(out.join(QLatin1Char('\n')));
}
} // namespace

// "Сохранить проект как..." into a folder that holds an older copy of the
// project, failing at the project file: everything it wrote over gets its
// bytes back, the pictures of placed controls in "img" too, what it made is
// removed and every link stays, whatever the links of the copy lead to; a
// file another program put meanwhile into a folder linked into the copy
// stays. When the old bytes cannot go back (the full disk that failed the
// save), the message says which files.
TEST_F(ExampleAsMakeRunOpensIt, FailedSaveAsIntoAnOlderCopyTakesBackWhatItReplaced)
{
    main->N20Click();
    TForm1* transformer = scheme(Transformer);
    activate(transformer);
    QString err;
    QObject* pic = transformer->placedControls()->pasteComponent(
        QStringLiteral("object ImgPic: TImagePic\r\n  Left = 300\r\n  Top = 20\r\n  Width = 40\r\n  Height = 40\r\nend"), &err);
    ASSERT_NE(pic, nullptr) << qPrintable(err);
    auto* image = qobject_cast<TImagePic*>(pic);
    ASSERT_NE(image, nullptr);
    auto* lamp = qobject_cast<TImageVS2*>(transformer->placedControls()->pasteComponent(
        QStringLiteral("object ImgVS2Lamp: TImageVS2\r\n  Left = 360\r\n  Top = 20\r\n  Width = 40\r\n  Height = 40\r\nend"),
        &err));
    ASSERT_NE(lamp, nullptr) << qPrintable(err);
    const QString bmp = currentDir.filePath(QStringLiteral("picture.bmp"));
    auto showPicture = [&](QColor c) {
        writeFile(bmp, bitmapBytes(c));
        ASSERT_TRUE(image->Picture()->loadFromFile(bmp));
        ASSERT_TRUE(lamp->Picture()->loadFromFile(bmp));
        transformer->model().modified = true;
    };

    const QString picture = QStringLiteral("img/") + pic->objectName() + QStringLiteral(".bmp");
    const QString lampPicture = QStringLiteral("ivs2/") + lamp->objectName() + QStringLiteral(".bmp");
    auto moveAway = [](const QString& from, const QString& to) {
        ASSERT_TRUE(QFile::rename(from, to)) << qPrintable(from);
        ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(from).constData()), 0);
    };
    // Shapes of the older copy: its files moved elsewhere (to `shared`) and
    // linked to from where the save writes.
    struct Shape {
        const char* what;
        std::function<void(const QString& copy, const QString& shared)> make;
        bool anotherProgramWrites = false; // into the shared picture folder, during the save
    };
    const Shape shapes[] = {
        {"the pictures are links to files kept elsewhere",
         [&](const QString& copy, const QString& shared) {
             for (const QString& p : {picture, lampPicture})
                 moveAway(copy + QLatin1Char('/') + p, shared + QLatin1Char('/') + QFileInfo(p).fileName());
         }},
        {"a picture is a chain of links that ends at nothing",
         [&](const QString& copy, const QString& shared) {
             ASSERT_TRUE(QFile::remove(copy + QLatin1Char('/') + lampPicture));
             ASSERT_EQ(::symlink("gone2.bmp", QFile::encodeName(shared + QStringLiteral("/hop")).constData()), 0);
             ASSERT_EQ(::symlink(QFile::encodeName(shared + QStringLiteral("/hop")).constData(),
                                 QFile::encodeName(copy + QLatin1Char('/') + lampPicture).constData()),
                       0);
         }},
        {"the picture folder is a link to a folder without the picture",
         [&](const QString& copy, const QString& shared) {
             moveAway(copy + QStringLiteral("/img"), shared + QStringLiteral("/img"));
             ASSERT_TRUE(QFile::remove(shared + QLatin1Char('/') + picture));
             writeFile(shared + QStringLiteral("/img/other.bmp"), bitmapBytes(Qt::green));
         }},
        {"the picture folder is a link to a shared folder that another program adds a file to during the save",
         [&](const QString& copy, const QString& shared) {
             moveAway(copy + QStringLiteral("/img"), shared + QStringLiteral("/img"));
             ASSERT_TRUE(QFile::remove(shared + QLatin1Char('/') + picture)); // the save makes it there again
         },
         true},
    };
    int n = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        ++n;
        // The older copy, saved there by the program.
        const QString copy = currentDir.filePath(QStringLiteral("copy%1").arg(n));
        const QString shared = currentDir.filePath(QStringLiteral("shared%1").arg(n));
        ASSERT_TRUE(QDir().mkpath(copy) && QDir().mkpath(shared));
        showPicture(Qt::red);
        dialogs.fake.asked.clear();
        dialogs.fake.fileAnswers = {copy + QStringLiteral("/plant.vxp")};
        main->menus().trigger(QStringLiteral("N117Click"));
        ASSERT_TRUE(dialogs.fake.askedTexts(QStringLiteral("message")).isEmpty()) << qPrintable(questionsOf(dialogs.fake));
        const Files older = filesUnder(copy);
        ASSERT_EQ(older.value(picture), bitmapBytes(Qt::red)) << qPrintable(QStringList(older.keys()).join(", "));
        ASSERT_TRUE(older.contains(lampPicture));
        shape.make(copy, shared);

        // Saved there again, with another picture and colour, where the
        // project file cannot be written.
        showPicture(Qt::blue);
        recolour(transformer, 0x00404040 + n);
        ASSERT_TRUE(QFile::remove(copy + QStringLiteral("/plant.vxp")));
        ASSERT_TRUE(QDir(copy).mkdir(QStringLiteral("plant.vxp")));
        // The other program puts its file into the shared folder while the
        // save is under way: while the save opens a picture of the example
        // that is missing in the copy (a permission watch of the kernel
        // holds that open until the file is in place).
        const QString source = programDir.filePath(Station + QStringLiteral("feeder_on.png"));
        std::unique_ptr<QProcess> other;
        if (shape.anotherProgramWrites) {
            ASSERT_TRUE(QFile::remove(copy + QStringLiteral("/feeder_on.png")));
            other = std::make_unique<QProcess>();
            other->start(QStringLiteral("python3"),
                         {korvexSourceDir() + QStringLiteral("/tests/support/open_hook.py"), source,
                          QString::number(QCoreApplication::applicationPid()), shared + QStringLiteral("/img/theirs.bmp"),
                          QStringLiteral("theirs")});
            ASSERT_TRUE(other->waitForStarted(60000));
            ASSERT_TRUE(waitFor([&] {
                return other->canReadLine() || other->state() == QProcess::NotRunning;
            }, 60000));
            if (!other->canReadLine() && other->exitCode() == 2)
                GTEST_SKIP() << "the kernel refuses a permission watch here: "
                             << other->readAllStandardError().toStdString();
            ASSERT_EQ(other->readLine().trimmed(), "READY") << other->readAllStandardError().toStdString();
        }
        const Tree copyBefore = treeOf(copy);
        Tree sharedBefore = treeOf(shared);
        dialogs.fake.asked.clear();
        dialogs.fake.fileAnswers = {copy + QStringLiteral("/plant.vxp")};
        main->menus().trigger(QStringLiteral("N117Click"));
        if (other) {
            // It ends once the save has read the picture.
            EXPECT_TRUE(other->waitForFinished(120000)) << "the save did not read the example's picture";
            if (other->state() != QProcess::NotRunning) {
                other->kill();
                other->waitForFinished(10000);
            }
            EXPECT_EQ(other->exitCode(), 0) << other->readAllStandardError().toStdString();
            sharedBefore.insert(QStringLiteral("img/theirs.bmp"), "theirs");
        }
        ASSERT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")).size(), 1) << qPrintable(questionsOf(dialogs.fake));
        const QString said = dialogs.fake.askedTexts(QStringLiteral("message")).first();
        EXPECT_TRUE(said.contains(QStringLiteral("не сохранён"))) << qPrintable(said);
        EXPECT_EQ(said.count(QLatin1Char('\n')), 0) << "everything was taken back: " << qPrintable(said);
        // Every link still a link, to where it led; nothing the save made
        // left, in the copy or where its links lead.
        EXPECT_TRUE(sameTree(treeOf(copy), copyBefore));
        EXPECT_TRUE(sameTree(treeOf(shared), sharedBefore)) << "the files the links lead to, and the other program's";
    }

    // On a disk that the save fills: every file of the older copy is also
    // kept under another name (hard links), so writing the new ones frees no
    // room and the old bytes cannot come back.
    SmallDisk disk(currentDir.filePath(QStringLiteral("small")));
    if (!disk.mounted)
        GTEST_SKIP() << "no full disk: mounting a tmpfs needs root";
    dialogs.fake.fileAnswers = {disk.path + QStringLiteral("/plant.vxp")};
    main->menus().trigger(QStringLiteral("N117Click"));
    ASSERT_TRUE(QFile::exists(disk.path + QStringLiteral("/plant.vxp")));
    qint64 room = 0;
    for (const QString& name : filesUnder(disk.path).keys()) {
        const QString file = disk.path + QLatin1Char('/') + name;
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(file + QStringLiteral(".bak")).constData()), 0);
        if (name.endsWith(QLatin1String(".shm")) || name.startsWith(QLatin1String("img/"))
            || name.startsWith(QLatin1String("ivs2/")))
            room += (QFileInfo(file).size() + 4095) / 4096 * 4096; // what the save writes
    }
    disk.fill(room + 1024);
    recolour(transformer, 0x00505050);
    recolour(scheme(OneLine), 0x00505050);
    dialogs.fake.asked.clear();
    dialogs.fake.fileAnswers = {disk.path + QStringLiteral("/plant.vxp")};
    main->menus().trigger(QStringLiteral("N117Click"));
    ASSERT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")).size(), 1) << qPrintable(questionsOf(dialogs.fake));
    const QString said = dialogs.fake.askedTexts(QStringLiteral("message")).first();
    EXPECT_TRUE(said.contains(QStringLiteral("не сохранён"))) << qPrintable(said);
    EXPECT_TRUE(said.contains(QStringLiteral("Прежнее содержимое не возвращено"))) << qPrintable(said);
    EXPECT_TRUE(said.contains(OneLine + QStringLiteral(".shm")) || said.contains(Transformer + QStringLiteral(".shm")))
        << qPrintable(said);
}

// "Сохранить схему" (Ctrl+A) and "Сохранить проект" say in the status bar
// what they wrote; a scheme whose file was read incomplete and kept as it is
// after "Нет" is not counted as written.
TEST_F(ExampleAsMakeRunOpensIt, SaveMessagesSayWhatWasWritten)
{
    main->N20Click();
    const QString folder = QFileInfo(main->runtime().ProjectFileName).absolutePath();
    const QString transformerFile = QDir::toNativeSeparators(QDir(folder).filePath(Transformer + QStringLiteral(".shm")));
    recolour(scheme(Transformer), 0x00202020);
    main->menus().trigger(QStringLiteral("SaveSchemeClick"));
    EXPECT_EQ(main->statusBar()->currentMessage(),
              QStringLiteral("Схема «%1» сохранена в %2").arg(Transformer, transformerFile));
    main->menus().trigger(QStringLiteral("N45Click"));
    EXPECT_EQ(main->statusBar()->currentMessage(),
              QStringLiteral("Проект сохранён в %1 (схем: 2)")
                  .arg(QDir::toNativeSeparators(main->runtime().ProjectFileName)));

    // The transformer's file without its placed controls (the count line and
    // three lines per record), opened by a fresh start.
    QFile file(QDir(folder).filePath(Transformer + QStringLiteral(".shm")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    const QByteArray cut = lines.mid(0, lines.size() - 1 - 3 * 14).join('\n') + '\n';
    writeFile(file.fileName(), cut);
    const QString project = main->runtime().ProjectFileName;
    main.reset();
    main.reset(korvex::createMainWindow());
    main->show();
    dialogs.fake.asked.clear();
    ASSERT_TRUE(main->LoadProjectFile(project));
    ASSERT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(questionsOf(dialogs.fake));

    recolour(scheme(Transformer), 0x00303030);
    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = {kvx::MbNo};
    main->menus().trigger(QStringLiteral("SaveSchemeClick"));
    ASSERT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(questionsOf(dialogs.fake));
    EXPECT_EQ(main->statusBar()->currentMessage(),
              QStringLiteral("Схема «%1» не записана: файл %2 оставлен как был").arg(Transformer, transformerFile));
    dialogs.fake.messageAnswers = {kvx::MbNo};
    main->menus().trigger(QStringLiteral("N45Click"));
    EXPECT_EQ(main->statusBar()->currentMessage(),
              QStringLiteral("Проект сохранён в %1 (схем: 1); оставлены как были: %2.shm")
                  .arg(QDir::toNativeSeparators(project), Transformer));
    QFile after(file.fileName());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), cut) << "kept as it was";
}

// The IEC 104 k and w as a project load leaves them: a fresh program's own
// defaults are not what these tests are about.
void fileDefaults(TMain& main)
{
    main.runtime().SlaveSettings.Iec104K = 12;
    main.runtime().SlaveSettings.Iec104W = 8;
}

// The files of a folder after each save.
Files saveRestartSave(const QString& folder, int restarts,
                      const std::function<void(TMain&, kvx::ScriptedDialogs&)>& build)
{
    kvx::ScopedDialogs dialogs;
    Files first;
    {
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        fileDefaults(*main);
        build(*main, dialogs.fake);
        dialogs.fake.asked.clear();
        dialogs.fake.fileAnswers = {QDir(folder).filePath(QStringLiteral("plant"))};
        main->N45Click();
        EXPECT_FALSE(dialogs.fake.asked.isEmpty());
        first = filesUnder(folder);
    }
    for (int i = 0; i < restarts; ++i) {
        dialogs.fake.asked.clear();
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        EXPECT_TRUE(main->LoadProjectFile(QDir(folder).filePath(QStringLiteral("plant.vxp"))));
        main->N45Click();
        EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
        EXPECT_TRUE(sameFiles(filesUnder(folder), first)) << "after restart " << i + 1;
    }
    return first;
}

void renameActive(TMain& main, kvx::ScriptedDialogs& dialogs, const QString& name)
{
    dialogs.dialogAnswers << [name](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("NamePS"))->setText(name);
        return int(QDialog::Accepted);
    };
    main.menus().trigger(QStringLiteral("C1Click"));
}

// Windows keep their captions and their scheme files across saves and
// restarts: the start-up window, a new one, a renamed one.
TEST(SaveAndRestart, CaptionsAndSchemeFilesStayTheSame)
{
    QTemporaryDir dir;
    const Files files = saveRestartSave(dir.path(), 2, [](TMain& main, kvx::ScriptedDialogs& dialogs) {
        main.menus().trigger(QStringLiteral("NewSchemeClick"));
        main.menus().trigger(QStringLiteral("NewSchemeClick"));
        renameActive(main, dialogs, QStringLiteral("Ввод 10 кВ (резерв) A/B"));
        EXPECT_EQ(dialogs.asked.size(), 1) << qPrintable(questionsOf(dialogs));
    });
    QStringList names = files.keys();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("plant.vxp"), QStringLiteral("Ввод 10 кВ (резерв) A_B.shm"),
                                  QStringLiteral("Панель 1.shm"), QStringLiteral("Панель 2.shm")}));
    EXPECT_EQ(lineOf(files.value(QStringLiteral("Панель 1.shm")), 1), kvx::toCp1251(QStringLiteral("Панель 1")));
}

// A scheme file saved without a name (an older save of "Панель 1") keeps the
// name of its file from then on.
TEST(SaveAndRestart, SchemeWithoutANameKeepsItsFilesName)
{
    QTemporaryDir dir;
    {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        main->runtime().ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
        main->N45Click();
    }
    // The file as the older program wrote it: no name in its first line, and
    // a made-up file name in the project.
    QFile::rename(dir.filePath(QStringLiteral("Панель 1.shm")), dir.filePath(QStringLiteral("Panel1515.shm")));
    QFile vxp(dir.filePath(QStringLiteral("plant.vxp")));
    ASSERT_TRUE(vxp.open(QIODevice::ReadWrite));
    QByteArray project = vxp.readAll();
    project.replace(kvx::toCp1251(QStringLiteral("Панель 1.shm")), "Panel1515.shm");
    vxp.resize(0);
    vxp.write(project);
    vxp.close();
    QFile shm(dir.filePath(QStringLiteral("Panel1515.shm")));
    ASSERT_TRUE(shm.open(QIODevice::ReadWrite));
    QByteArray scheme = shm.readAll();
    scheme.replace(0, scheme.indexOf("\r\n"), QByteArray());
    shm.resize(0);
    shm.write(scheme);
    shm.close();

    for (int i = 0; i < 2; ++i) {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("plant.vxp"))));
        EXPECT_EQ(main->activeSchemeWindow()->windowTitle(), QStringLiteral("Panel1515"));
        main->N45Click();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  (QStringList{QStringLiteral("Panel1515.shm"), QStringLiteral("plant.vxp")}));
    }
}

// A name the scheme file could not keep is refused when typed, with the
// reason; the window keeps its name. Every file error shown is in Russian.
TEST(SaveAndRestart, NamesASchemeFileCannotKeepAreRefusedWhenTyped)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    const QString longest = QString(TSvva::MaxNameBytes / 2, QChar(0x0416)); // "Ж", two bytes each
    struct Case {
        QString name;
        const char* reason; // empty: taken
    };
    const Case cases[] = {
        {QStringLiteral("Кабель 95 мм²"), "Windows-1251"},
        {QStringLiteral("Линия\tТ1"), "Windows-1251"},
        {longest + QStringLiteral("Ж"), "слишком длинное"},
        {longest, ""},
        {QStringLiteral("Кабель 95 мм2 «Север» №3"), ""},
    };
    for (const Case& c : cases) {
        dialogs.fake.asked.clear();
        QWidget* w = main->activeSchemeWindow();
        const QString before = w->windowTitle();
        renameActive(*main, dialogs.fake, c.name);
        if (*c.reason) {
            ASSERT_EQ(dialogs.fake.asked.size(), 2) << qPrintable(c.name);
            EXPECT_TRUE(dialogs.fake.asked[1].text.contains(QString::fromUtf8(c.reason)))
                << qPrintable(dialogs.fake.asked[1].text);
            EXPECT_EQ(w->windowTitle(), before);
        } else {
            EXPECT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(questionsOf(dialogs.fake));
            EXPECT_EQ(w->windowTitle(), c.name);
        }
    }
    // The longest name that is taken can be saved, and comes back.
    QTemporaryDir dir;
    main->runtime().ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
    dialogs.fake.asked.clear();
    main->N45Click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Кабель 95 мм2 «Север» №3.shm"))));

    // A file name longer than the file system takes: the refusal is in Russian.
    dialogs.fake.fileAnswers = {dir.filePath(QString(140, QChar(0x0416)))};
    main->menus().trigger(QStringLiteral("SaveSchemeAsClick"));
    ASSERT_FALSE(dialogs.fake.asked.isEmpty());
    QString refusal = dialogs.fake.asked.last().text;
    EXPECT_TRUE(refusal.contains(QStringLiteral("слишком длинное имя файла"))) << qPrintable(refusal);
    refusal.remove(QDir::toNativeSeparators(dir.path())).remove(dir.path()).remove(QStringLiteral(".shm"));
    for (QChar ch : refusal)
        EXPECT_FALSE(ch.isLetter() && ch.unicode() < 128) << "a Latin letter in: " << qPrintable(refusal);
}

// Scheme files of a project that cannot be read (a folder, a foreign file,
// one far too large): each is named in Russian, the rest opens, and a save
// of the project leaves those files as they are.
TEST(SaveAndRestart, UnreadableSchemeFilesAreNamedAndKept)
{
    QTemporaryDir dir;
    {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        fileDefaults(*main);
        for (int i = 0; i < 3; ++i)
            main->menus().trigger(QStringLiteral("NewSchemeClick"));
        main->runtime().ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
        main->N45Click();
    }
    QFile::remove(dir.filePath(QStringLiteral("Панель 2.shm")));
    QDir(dir.path()).mkdir(QStringLiteral("Панель 2.shm"));
    writeFile(dir.filePath(QStringLiteral("Панель 3.shm")), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    QFile big(dir.filePath(QStringLiteral("Панель 4.shm")));
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    ASSERT_TRUE(big.resize(scheme::MaxSchemeFileBytes + 1)); // sparse
    big.close();
    const Files before = filesUnder(dir.path());

    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    QString message;
    ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("plant.vxp"))));
    ASSERT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(questionsOf(dialogs.fake));
    const QString text = dialogs.fake.asked[0].text;
    for (const char* part : {"Панель 2.shm", "папка", "Панель 3.shm", "Панель 4.shm", "слишком велик"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << " in " << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("Панель 1.shm")));
    EXPECT_EQ(main->mdiArea()->subWindowList().size(), 4);
    dialogs.fake.asked.clear();
    main->N45Click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    EXPECT_TRUE(sameFiles(filesUnder(dir.path()), before));
}

// A project file that is not one (a folder, a foreign file, one far too
// large) is refused with its name and the cause in Russian; the project
// already open stays, and saving it writes it where it was.
TEST(SaveAndRestart, ProjectFilesThatAreNotOnesAreRefusedByName)
{
    QTemporaryDir dir;
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    fileDefaults(*main);
    main->runtime().ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
    main->N45Click();
    ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("plant.vxp"))));
    const Files before = filesUnder(dir.path());

    QDir(dir.path()).mkdir(QStringLiteral("folder.vxp"));
    writeFile(dir.filePath(QStringLiteral("picture.vxp")), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    QFile big(dir.filePath(QStringLiteral("big.vxp")));
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    ASSERT_TRUE(big.resize(300LL * 1024 * 1024)); // sparse
    big.close();
    struct Case {
        const char* file;
        const char* cause;
    };
    for (const Case& c : {Case{"folder.vxp", "папка"}, Case{"picture.vxp", "повреждён"},
                          Case{"missing.vxp", "не найден"}, Case{"big.vxp", "слишком велик"}}) {
        dialogs.fake.asked.clear();
        EXPECT_FALSE(main->LoadProjectFile(dir.filePath(QString::fromUtf8(c.file)))) << c.file;
        ASSERT_EQ(dialogs.fake.asked.size(), 1) << c.file;
        const QString text = dialogs.fake.asked[0].text;
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.file)) && text.contains(QString::fromUtf8(c.cause)))
            << qPrintable(text);
    }
    QFile::remove(dir.filePath(QStringLiteral("big.vxp")));
    QFile::remove(dir.filePath(QStringLiteral("picture.vxp")));
    dialogs.fake.asked.clear();
    main->N45Click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    EXPECT_TRUE(sameFiles(filesUnder(dir.path()), before));
}

// A process that has ended: the writer of a temporary file left by a save
// that was killed.
pid_t endedProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << qPrintable(link);
}

// A project whose files are links (the project file, a scheme file and
// "load.ini" each point into a folder of their own): the temporary files
// that killed saves left beside the files the links point to go at the
// start that opens the project; those of a writer still at work, of other
// files and every other file stay.
TEST(SaveAndRestart, LeftTemporaryFilesBesideLinkedFilesGoAtStart)
{
    QTemporaryDir dir;
    const QString programFolder = dir.filePath(QStringLiteral("program"));
    const QString projects = dir.filePath(QStringLiteral("projects"));
    const QString schemes = dir.filePath(QStringLiteral("schemes"));
    const QString settings = dir.filePath(QStringLiteral("settings"));
    for (const QString& f : {programFolder, projects, schemes, settings})
        ASSERT_TRUE(QDir().mkpath(f));
    {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        main->runtime().ProjectFileName = projects + QStringLiteral("/plant.vxp");
        main->N45Click();
    }
    ASSERT_TRUE(QFile::rename(projects + QStringLiteral("/Панель 1.shm"), schemes + QStringLiteral("/Панель 1.shm")));
    writeFile(settings + QStringLiteral("/load.ini"), "[Autorun]\r\nAvtozapusk=0\r\nLoad=plant.vxp\r\n");
    makeLink(projects + QStringLiteral("/plant.vxp"), programFolder + QStringLiteral("/plant.vxp"));
    makeLink(schemes + QStringLiteral("/Панель 1.shm"), programFolder + QStringLiteral("/Панель 1.shm"));
    makeLink(settings + QStringLiteral("/load.ini"), programFolder + QStringLiteral("/load.ini"));

    const QString dead = QString::number(endedProcess());
    const QString alive = QString::number(::getppid());
    const QStringList left = {projects + "/.plant.vxp.kvxtmp-" + dead + "-a1B2c3",
                              schemes + "/.Панель 1.shm.kvxtmp-" + dead + "-Zz9y8x",
                              settings + "/.load.ini.kvxtmp-" + dead + "-q1W2e3"};
    const QStringList kept = {projects + "/.plant.vxp.kvxtmp-" + alive + "-a1B2c3", // a writer at work
                              projects + "/.other.vxp.kvxtmp-" + dead + "-a1B2c3",  // another file's
                              schemes + "/notes.txt"};
    for (const QString& path : left + kept)
        writeFile(path, "cut short");

    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->AutoLoadFrom(programFolder);
    ASSERT_EQ(main->runtime().ProjectFileName, programFolder + QStringLiteral("/plant.vxp"));
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(questionsOf(dialogs.fake));
    for (const QString& path : left)
        EXPECT_FALSE(QFileInfo::exists(path)) << qPrintable(path);
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    for (const QString& f : {programFolder, projects, schemes, settings})
        for (const QString& name : QDir(f).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            EXPECT_TRUE(!name.contains(QStringLiteral("kvxtmp")) || kept.contains(f + QLatin1Char('/') + name))
                << qPrintable(f + QLatin1Char('/') + name);
}

} // namespace

#ifdef KORVEX_BINARY
namespace {

// The built program in a folder of its own, as the build leaves it: the
// example and a "load.ini" that opens it (and starts run mode when `autostart`).
struct ProgramFolder {
    QTemporaryDir dir;
    QString exe;
    explicit ProgramFolder(bool autostart)
    {
        const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
        QDir(dir.path()).mkpath(Station);
        for (const QString& f : QDir(example).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(example + QLatin1Char('/') + f, dir.filePath(Station + f)));
        writeFile(dir.filePath(QStringLiteral("load.ini")),
                  QByteArray("[Autorun]\r\nAvtozapusk=") + (autostart ? "1" : "0")
                      + "\r\nLoad=examples\\station\\station.vxp\r\n");
        exe = copyKorvexInto(dir.path());
        EXPECT_FALSE(exe.isEmpty());
    }
};

// Ended by its id however the test ends.
struct Program : QProcess {
    ~Program() override
    {
        if (state() == QProcess::NotRunning)
            return;
        kill();
        waitForFinished(5000);
    }
};

bool runTool(const QString& program, const QStringList& args, const QString& display, QString* output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool done = p.waitForFinished(15000);
    if (!done) {
        p.kill();
        p.waitForFinished(2000);
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A spot of the screen inside an empty part of a scheme (the example's
// schemes have the background RGB(244, 244, 238)), searched from the
// bottom-right, where the example draws nothing; null when none shows.
QPoint emptySchemeSpot(const QString& display, const QString& folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("screen.png"));
    if (!runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file}, display))
        return QPoint();
    const QImage shot(file);
    const QRgb bg = qRgb(244, 244, 238);
    auto plain = [&](int x, int y) {
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx)
                if ((shot.pixel(x + dx, y + dy) | 0xFF000000) != bg)
                    return false;
        return true;
    };
    for (int y = shot.height() - 40; y > 100; y -= 7)
        for (int x = shot.width() - 40; x > 40; x -= 7)
            if (plain(x, y))
                return QPoint(x, y);
    return QPoint();
}

struct StopCase {
    const char* name;
    const char* what;
    bool autostart;   // run mode from the start
    int signal;
    bool logsEdit;    // an unsaved edit is named in the log
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.what;
}

class ProgramStops : public ::testing::TestWithParam<StopCase> {};

// The real program on the example, on a display: a click on an empty spot
// of a scheme, then a stop signal. It ends by itself, asking nothing, in run
// mode as in edit mode; the click edits nothing in either, so the log names
// no unsaved scheme.
TEST_P(ProgramStops, CleanlyAfterAClickOnAScheme)
{
    const StopCase c = GetParam();
    Xvfb x;
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    ProgramFolder folder(c.autostart);
    Program korvex;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvex.startup.info=true;korvex.project.info=true"));
    korvex.setProcessEnvironment(env);
    korvex.setProcessChannelMode(QProcess::MergedChannels);
    korvex.setWorkingDirectory(folder.dir.path());
    korvex.start(folder.exe, {});
    ASSERT_TRUE(korvex.waitForStarted(10000));

    // The example open (and in run mode when started so), then its schemes on the screen.
    const QString ready = c.autostart ? QStringLiteral("run mode") : QStringLiteral("station.vxp opened");
    QString output;
    QPoint spot;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && korvex.state() == QProcess::Running && spot.isNull()) {
        korvex.waitForReadyRead(300);
        output += QString::fromLocal8Bit(korvex.readAll());
        if (output.contains(ready))
            spot = emptySchemeSpot(x.display(), folder.dir.path());
    }
    ASSERT_FALSE(spot.isNull()) << "no scheme on the screen; the program said:\n" << output.toStdString();
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"),
                        {QStringLiteral("mousemove"), QString::number(spot.x()), QString::number(spot.y()),
                         QStringLiteral("click"), QStringLiteral("1")},
                        x.display(), &error))
        << error.toStdString();
    QThread::msleep(500); // the click reaches the program

    QElapsedTimer stop;
    stop.start();
    ASSERT_EQ(::kill(pid_t(korvex.processId()), c.signal), 0);
    // What this guards is a program that does not end (a question, a
    // thread never joined): on a busy machine the end may take seconds.
    const bool ended = korvex.waitForFinished(30000);
    const qint64 took = stop.elapsed();
    output += QString::fromLocal8Bit(korvex.readAll());
    ASSERT_TRUE(ended) << c.what << ": still running 30 s after the signal\n" << output.toStdString();
    RecordProperty("ms_to_end", int(took));
    EXPECT_EQ(korvex.exitStatus(), QProcess::NormalExit) << c.what;
    EXPECT_EQ(korvex.exitCode(), 0) << c.what;

    QFile log(folder.dir.filePath(QStringLiteral("error_log.log")));
    const QString logged = log.open(QIODevice::ReadOnly) ? kvx::fromCp1251(log.readAll()) : QString();
    if (c.logsEdit)
        EXPECT_TRUE(logged.contains(QStringLiteral("не сохранены")) && logged.contains(QStringLiteral(".shm")))
            << c.what << ": " << qPrintable(logged);
    else
        EXPECT_FALSE(logged.contains(QStringLiteral("не сохранены"))) << c.what << ": " << qPrintable(logged);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStops,
                         ::testing::Values(StopCase{"RunModeSigterm", "run mode, SIGTERM", true, SIGTERM, false},
                                           StopCase{"RunModeSigint", "run mode, SIGINT", true, SIGINT, false},
                                           StopCase{"EditModeSigterm", "edit mode, SIGTERM", false, SIGTERM, false},
                                           StopCase{"EditModeSighup", "edit mode, SIGHUP", false, SIGHUP, false}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

} // namespace
#endif
