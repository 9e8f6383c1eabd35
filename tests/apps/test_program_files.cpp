// The files the assembled program writes, as it wires itself: set-point
// files that are symbolic links, saves cut short by a kill, scheme records
// it cannot show, a fresh project saved twice, the word each save gives,
// and a full disk in run mode.
#include "KorvexWiring.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "FileBytes.h"
#include "HistoryArchive.h"
#include "MainMenus.h"
#include "PlacedControls.h"
#include "ScanCycle.h"
#include "ScriptEngine.h"
#include "ScriptProcedures.h"
#include "TForm1.h"
#include "TextFile.h"
#include "Tx2.h"
#include "WaitFor.h"
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

// Every file name in a folder, hidden ones too.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct CurrentFolder {
    QString keep = QDir::currentPath();
    explicit CurrentFolder(const QString& folder) { QDir::setCurrent(folder); }
    ~CurrentFolder() { QDir::setCurrent(keep); }
};

struct Program {
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    Runtime& rt = main->runtime();

    Program() { main->scriptProcedures().setProgramDir(dir.path()); }
    ~Program()
    {
        if (main && rt.ProcessMode)
            main->N20Click();
    }
    void menu(const char* handler) { main->menus().trigger(QString::fromLatin1(handler)); }
    int addVariable(const QString& name, const std::function<void(Tx2&)>& set)
    {
        Tx2 v;
        v.Perem = name;
        v.Visible = 1;
        set(v);
        return rt.vars().add(v);
    }
    // Run mode until the scan has gone round `n` more times.
    void scans(int n)
    {
        if (!rt.ProcessMode) {
            rt.ScanPeriod = 600;
            main->N19Click();
            ASSERT_TRUE(rt.ProcessMode);
        }
        const quint64 from = rt.scan().counters().scans;
        ASSERT_TRUE(waitFor([&] { return rt.scan().counters().scans >= from + quint64(n); }, 30000));
    }
    QStringList messages() const { return dialogs.fake.askedTexts(QStringLiteral("message")); }
};

} // namespace

// A set-point file linked into another program's folder: the scan writes
// through the link into that folder, and the link stays a link.
TEST(ProgramFiles, SetPointFileThatIsALinkFeedsItsTarget)
{
    Program p;
    const QString other = p.dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString target = other + QStringLiteral("/уставка.txt");
    writeBytes(target, "0\r\n");
    const QString link = p.dir.filePath(QStringLiteral("sp.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    p.addVariable(QStringLiteral("SP1"), [&](Tx2& v) {
        v.slot = VarType::SetPoint;
        v.Path = link;
        v.ValueStr = QStringLiteral("42.5");
    });
    p.scans(2);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fileBytes(target), QByteArray("42.5\r\n"));
    EXPECT_EQ(namesIn(p.dir.path()), QStringList{QStringLiteral("sp.txt")});
    EXPECT_EQ(namesIn(other), QStringList{QStringLiteral("уставка.txt")});
}

// A project save killed in the middle leaves its temporary file beside the
// project; the next start (load.ini naming the project) clears it, and
// nothing else in the folder is touched.
TEST(ProgramFiles, SaveKilledMidwayLeavesNoTemporaryFileAfterTheNextStart)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("project"));
    const QString programDir = dir.filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(programDir));
    const QString project = folder + QStringLiteral("/station.vxp");
    {
        Program p;
        p.dialogs.fake.fileAnswers << project;
        p.menu("N45Click");
        ASSERT_TRUE(QFileInfo::exists(project));
    }
    const QStringList saved = namesIn(folder);
    const QByteArray good = fileBytes(project);
    writeBytes(folder + QStringLiteral("/notes.txt.Ab12Cd"), "not ours\r\n");

    // A writer saving the project over and over, killed while a save is
    // under way (tried again when the kill came between two saves).
    const QByteArray big(16 * 1024 * 1024, 'x');
    for (int attempt = 0; attempt < 10 && namesIn(folder).size() <= saved.size() + 1; ++attempt) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            for (;;)
                kvx::writeFileAtomically(project, big);
        }
        ASSERT_GT(writer, 0);
        waitFor([&] { return namesIn(folder).size() > saved.size() + 1; }, 20000);
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
    }
    ASSERT_GT(namesIn(folder).size(), saved.size() + 1) << "no save was caught under way";
    const QByteArray after = fileBytes(project);
    ASSERT_TRUE(after == good || after == big) << "the project is one whole save";
    // A save of the writer's may have gone through whole before the one the
    // kill caught (likelier the busier the machine): its bytes are no
    // project, so the engineer's own save is put back for the next start.
    if (after == big)
        writeBytes(project, good);

    writeBytes(programDir + QStringLiteral("/load.ini"),
               "[Autorun]\r\nAvtozapusk=0\r\nLoad=" + QFile::encodeName(project) + "\r\n");
    Program next;
    next.main->AutoLoadFrom(programDir);
    EXPECT_EQ(next.rt.ProjectFileName, project);
    QStringList expected = saved;
    expected << QStringLiteral("notes.txt.Ab12Cd");
    expected.sort();
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_EQ(fileBytes(project), good);
}

// A scheme file holding controls of classes the program cannot show, and a
// list box with a colour and a font it does not show, is loaded and saved:
// those records come back byte for byte, in their places, and the engineer
// is told once what was not shown. A list box moved afterwards keeps its
// colour and font.
TEST(ProgramFiles, SchemeRecordsItCannotShowComeBackAsRead)
{
    Program p;
    const QString path = p.dir.filePath(QStringLiteral("Щит.shm"));
    auto* first = qobject_cast<TForm1*>(p.main->firstSchemeWindow());
    ASSERT_NE(first, nullptr);
    first->setWindowTitle(QStringLiteral("Щит"));
    p.dialogs.fake.fileAnswers << path;
    p.menu("SaveSchemeClick");
    QByteArray bytes = fileBytes(path);
    ASSERT_TRUE(bytes.endsWith("\r\n0\r\n")) << bytes.right(40).toStdString();

    struct Record { const char* cls; const char* name; QStringList lines; };
    const QList<Record> records = {
        {"TEdit", "Edit1",
         {"object Edit1: TEdit", "  Left = 10", "  Top = 20", "  Width = 121", "  Height = 21", "  TabOrder = 0",
          "  Text = 'Edit1'", "end"}},
        {"TListBox", "LstBx1",
         {"object LstBx1: TListBox", "  Left = 200", "  Top = 40", "  Width = 121", "  Height = 97",
          "  Color = clYellow", "  Font.Charset = RUSSIAN_CHARSET", "  Font.Color = clRed", "  Font.Height = -13",
          "  Font.Name = 'Arial'", "  Font.Style = [fsBold]", "  ItemHeight = 16", "  Items.Strings = (",
          "    'a'", "    'b')", "  ParentFont = False", "  TabOrder = 1", "end"}},
        {"TPanel", "Panel1",
         {"object Panel1: TPanel", "  Left = 10", "  Top = 150", "  Width = 185", "  Height = 41",
          "  Caption = 'Panel1'", "  Color = clBtnFace", "  TabOrder = 2", "  object SpeedButton1: TSpeedButton",
          "    Left = 8", "    Top = 8", "    Width = 23", "    Height = 22", "  end", "end"}},
        {"TButton", "Btn1",
         {"object Btn1: TButton", "  Left = 300", "  Top = 200", "  Width = 75", "  Height = 25",
          "  Caption = 'Btn1'", "  TabOrder = 3", "end"}},
        {"TCheckBox", "CheckBox1",
         {"object CheckBox1: TCheckBox", "  Left = 10", "  Top = 250", "  Width = 97", "  Height = 17",
          "  Caption = 'CheckBox1'", "  Checked = True", "  State = cbChecked", "  TabOrder = 4", "end"}},
        {"TSpeedButton", "SpeedButton2",
         {"object SpeedButton2: TSpeedButton", "  Left = 120", "  Top = 250", "  Width = 23", "  Height = 22",
          "  Flat = True", "end"}},
    };
    QByteArray block = QByteArray::number(records.size()) + "\r\n";
    for (const Record& r : records)
        block += QByteArray(r.cls) + "\r\n" + r.name + "\r\n" + kvx::toCp1251(scheme::joinCommaText(r.lines)) + "\r\n";
    bytes.chop(3);
    bytes += block;
    writeBytes(path, bytes);

    p.dialogs.fake.fileAnswers << path;
    p.menu("OpenSchemeClick");
    TForm1* w = nullptr;
    for (QMdiSubWindow* s : p.main->mdiArea()->subWindowList())
        if (auto* f = qobject_cast<TForm1*>(s->widget()); f && f->model().fileName == path)
            w = f;
    ASSERT_NE(w, nullptr) << "the scheme was opened";
    QObject* listBox = nullptr;
    for (QObject* c : w->placedControls()->components())
        if (c->objectName() == QLatin1String("LstBx1"))
            listBox = c;
    ASSERT_NE(listBox, nullptr);
    const QStringList told = p.messages().filter(QStringLiteral("TEdit"));
    ASSERT_EQ(told.size(), 1) << qPrintable(p.messages().join('\n'));
    for (const char* s : {"Edit1", "Panel1 (TPanel)", "CheckBox1 (TCheckBox)", "SpeedButton2 (TSpeedButton)",
                          "LstBx1: Color", "Font.Name"})
        EXPECT_TRUE(told[0].contains(QString::fromUtf8(s))) << s << "\n" << qPrintable(told[0]);

    p.main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
    p.menu("SaveSchemeClick");
    EXPECT_TRUE(fileBytes(path).endsWith(block)) << fileBytes(path).right(block.size() + 20).toStdString();

    // Moved: its text is made anew, the colour and the font go along.
    listBox->setProperty("Left", 240);
    w->model().modified = true;
    p.menu("SaveSchemeClick");
    const QByteArray after = fileBytes(path);
    const qsizetype at = after.indexOf("TListBox\r\nLstBx1\r\n");
    ASSERT_GE(at, 0);
    const QString line = kvx::fromCp1251(after.mid(at).split('\n').value(2)).trimmed();
    const QStringList lines = scheme::splitCommaText(line);
    for (const char* s : {"  Left = 240", "  Color = clYellow", "  Font.Color = clRed", "  Font.Name = 'Arial'",
                          "  Font.Style = [fsBold]"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(s))) << s << "\n" << qPrintable(lines.join('\n'));
    for (const Record& r : records)
        if (QByteArray(r.cls) != "TListBox")
            EXPECT_TRUE(after.contains(kvx::toCp1251(scheme::joinCommaText(r.lines)))) << r.name;
}

// A fresh program saves the IEC 104 k and w it uses (12 and 8), so the
// project does not change when it is opened and saved again.
TEST(ProgramFiles, FreshProjectSavesTheSameAfterARestart)
{
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("новый.vxp"));
    QByteArray first;
    {
        Program p;
        p.dialogs.fake.fileAnswers << project;
        p.menu("N45Click");
        first = fileBytes(project);
    }
    ASSERT_FALSE(first.isEmpty());
    Program again;
    ASSERT_TRUE(again.main->LoadProjectFile(project));
    again.menu("N45Click");
    const QByteArray second = fileBytes(project);
    // The scheme list aside (its first window's name is the scheme windows' own matter).
    const QList<QByteArray> a = first.split('\n'), b = second.split('\n');
    ASSERT_GT(a.size(), 6);
    EXPECT_EQ(a.mid(2), b.mid(2));
    EXPECT_EQ(a.value(a.size() - 5), "8\r");
    EXPECT_EQ(a.value(a.size() - 4), "12\r");
}

// "Сохранить проект" and "Сохранить переменные в tag.csv" say where they wrote.
TEST(ProgramFiles, SavesSayWhereTheyWrote)
{
    Program p;
    CurrentFolder here(p.dir.path());
    p.addVariable(QStringLiteral("U1"), [](Tx2& v) { v.slot = VarType::Constant; });
    const QString project = p.dir.filePath(QStringLiteral("станция.vxp"));
    p.dialogs.fake.fileAnswers << project;
    p.menu("N45Click");
    ASSERT_TRUE(QFileInfo::exists(project));
    EXPECT_TRUE(p.main->statusBar()->currentMessage().contains(QDir::toNativeSeparators(project)))
        << qPrintable(p.main->statusBar()->currentMessage());
    p.main->statusBar()->clearMessage();

    p.menu("tagcsv1Click");
    const QString tags = p.dir.filePath(QStringLiteral("tag.csv"));
    ASSERT_TRUE(QFileInfo::exists(tags));
    EXPECT_TRUE(p.main->statusBar()->currentMessage().contains(QDir::toNativeSeparators(tags)))
        << qPrintable(p.main->statusBar()->currentMessage());
    EXPECT_TRUE(p.messages().isEmpty()) << qPrintable(p.messages().join('\n'));
}

// A full disk in run mode: the archive, the value and message files of the
// scripts and a set-point file each reach the status bar and the exception
// log ("error_log.log"), once per file.
TEST(ProgramFiles, FullDiskGoesToTheStatusBarAndTheExceptionLog)
{
    Program p;
    CurrentFolder here(p.dir.path());
    SmallDisk disk(p.dir.filePath(QStringLiteral("disk")));
    if (!disk.mounted)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
    p.main->scriptProcedures().setProgramDir(disk.path);
    p.rt.ProjectPath = disk.path + QStringLiteral("/station.vxp");
    p.addVariable(QStringLiteral("U1"), [](Tx2& v) {
        v.slot = VarType::Constant;
        v.ValueStr = QStringLiteral("10.5");
    });
    p.addVariable(QStringLiteral("SP1"), [&](Tx2& v) {
        v.slot = VarType::SetPoint;
        v.Path = disk.path + QStringLiteral("/sp1.txt");
        v.ValueStr = QStringLiteral("3");
    });
    QStringList shown;
    QObject::connect(p.main->statusBar(), &QStatusBar::messageChanged, p.main.get(), [&](const QString& m) {
        if (!m.isEmpty())
            shown << m;
    });
    disk.fill();
    p.scans(2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(p.main->scripts().RunScriptStatement(
                      QStringLiteral("Записать_в_журнал_сообщение(\"1\",\"Сообщения\",\"Пуск насоса\",\"hh:nn:ss\")"),
                      QString()),
                  ScriptEngine::Outcome::Ran);
        EXPECT_EQ(p.main->scripts().RunScriptStatement(
                      QStringLiteral("Архивировать_по_временному_признаку(\"1\",\"Значения\",\"U1\")"), QString()),
                  ScriptEngine::Outcome::Ran);
        p.rt.archive().WriteEventJournal(QString(), 0, true, QStringLiteral("событие"), QString());
    }
    p.scans(1);
    p.main->N20Click();

    const QString log = kvx::fromCp1251(fileBytes(p.dir.filePath(QStringLiteral("error_log.log"))));
    struct Expect { const char* file; const char* cause; };
    const Expect expected[] = {
        {"Сообщения.txt", "нет места на диске"},
        {"Значения.txt", "нет места на диске"},
        {"reg.txt", "нет места на диске"},
        {"sp1.txt", "нет места на диске"},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.file);
        const QString file = QString::fromUtf8(e.file);
        const QStringList logged = log.split(QStringLiteral("\r\n")).filter(file);
        ASSERT_EQ(logged.size(), 1) << qPrintable(log);
        EXPECT_TRUE(logged[0].contains(QString::fromUtf8(e.cause))) << qPrintable(logged[0]);
        EXPECT_TRUE(logged[0].contains(QStringLiteral("EInOutError"))) << qPrintable(logged[0]);
        EXPECT_EQ(shown.filter(file).size(), 1) << qPrintable(shown.join('\n'));
    }
    EXPECT_TRUE(p.messages().isEmpty()) << qPrintable(p.messages().join('\n'));
}
