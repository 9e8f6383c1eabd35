// The outside journal viewer and OPC connection editor, called through our
// stand-in libraries built beside this program: what each export receives,
// byte for byte, and what the operator is told when a library cannot be used.
#include "Cp1251.h"
#include "Dialogs.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "Libraries.h"
#include "OutsideLibraries.h"
#include "Runtime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// The libraries log each text argument as hex of its Windows-1251 bytes, so the expected values
// are encoded the same way.
QString hex(const QString& text)
{
    return QString::fromLatin1(kvx::toCp1251(text).toHex());
}

// The hook is a plain function pointer with no context, so it reaches the fixture's Runtime
// through this global, which is set in SetUp and cleared in TearDown.
Runtime* g_rt = nullptr;

// Runs inside Show_reg_dat, as a timer would while the viewer is open.
void writeLineDuringViewer()
{
    g_rt->archive().WriteEventJournal(QString(), 0, true, QStringLiteral("Связь восстановлена"), QString());
}

struct OutsideLibraries : ::testing::Test {
    QTemporaryDir dir;
    QString log;
    Runtime rt;
    kvx::ScopedDialogs dialogs;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath("calls.log");
        // Tells the libraries where to append their tab-separated call log.
        qputenv("KORVEX_TEST_LIBRARY_LOG", QFile::encodeName(log));
        QDir(dir.path()).mkpath("Проект");
        // The project sits in a Cyrillic folder, and the viewers are given that folder rather than
        // the project file.
        rt.ProjectPath = dir.filePath("Проект/Подстанция.vxp");
        InstallHistoryAndAlarms(rt);
        g_rt = &rt;
    }
    void TearDown() override
    {
        // Restores the default library loading, so no test's loader outlives it.
        kvx::setLibraries(nullptr);
        g_rt = nullptr;
    }

    // The calls the libraries logged, each split at tabs.
    QList<QStringList> calls() const
    {
        // A missing log file means no export was called, which gives an empty list.
        QFile f(log);
        QList<QStringList> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QString::fromLatin1(line).split('\t');
        return out;
    }
    QStringList messages() const
    {
        QStringList out;
        for (const auto& q : dialogs.fake.asked)
            out << q.text;
        return out;
    }
    // The test libraries are found in the folder of the test executable.
    QString beside(const QString& file) const { return QCoreApplication::applicationDirPath() + "/" + file; }
};

TEST_F(OutsideLibraries, OpcEditorGetsTheNamesAndItsTextComesBack)
{
    // The editor receives the server and computer names as Windows-1251 bytes, and the text it
    // returns comes back decoded.
    EXPECT_EQ(CallEditOPCConnection("Сервер.OPC.1", "ПК-диспетчер"), "Группа.Tag1");
    const auto c = calls();
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(c[0], QStringList({"EditOPCConnection", hex("Сервер.OPC.1"), hex("ПК-диспетчер")}));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(OutsideLibraries, JournalViewerTakesLinesOnlyWhileOpen)
{
    // Our own handle keeps the library's hook in place across the viewer's
    // load and unload.
    void* own = dlopen(QFile::encodeName(beside("libtavrel.so")).constData(), RTLD_NOW);
    ASSERT_NE(own, nullptr) << dlerror();
    auto setHook = reinterpret_cast<void (*)(void (*)())>(dlsym(own, "Test_set_hook"));
    ASSERT_NE(setHook, nullptr);
    // Show_reg_dat calls this hook, so a journal line is written while the viewer counts as open.
    setHook(&writeLineDuringViewer);

    // The viewer is given the current time in days; the value logged must fall between the two
    // readings taken around the call.
    const double before = kvx::DateTimeToDays(QDateTime::currentDateTime());
    ShowJournalViewer(rt);
    const double after = kvx::DateTimeToDays(QDateTime::currentDateTime());
    // The open flag is cleared once the viewer returns, so the line written next must not be
    // passed on.
    EXPECT_FALSE(rt.JournalViewerOpen);
    rt.archive().WriteEventJournal(QString(), 0, true, QStringLiteral("После закрытия"), QString());
    ShowMeasurementTableViewer(rt);
    setHook(nullptr);
    dlclose(own);

    const QString folder = QDir(dir.path()).filePath("Проект");
    const auto c = calls();
    // Three calls are expected: Show_reg_dat, the line added during it, then Show_archive.
    ASSERT_EQ(c.size(), 3) << qPrintable(messages().join('|'));
    ASSERT_EQ(c[0].size(), 4);
    EXPECT_EQ(c[0].mid(0, 3), QStringList({"Show_reg_dat", hex(folder), hex("reg.txt")}));
    // The fourth field is the time as a decimal number of days.
    const double sent = c[0][3].toDouble();
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);
    // The line written while the viewer was open, as the journal file holds it.
    ASSERT_EQ(c[1].size(), 2);
    EXPECT_EQ(c[1][0], "Add_To_Reg_now_dll");
    const QString line = kvx::fromCp1251(QByteArray::fromHex(c[1][1].toLatin1()));
    EXPECT_TRUE(line.endsWith(" Связь восстановлена")) << qPrintable(line);
    // Today's journal file must begin with the same bytes and CRLF, so the viewer received exactly
    // the line that was stored.
    QFile reg(HistoryDayFile(folder, QDate::currentDate(), "reg.txt"));
    ASSERT_TRUE(reg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reg.readAll().startsWith(kvx::toCp1251(line) + "\r\n"));
    // The line after it was not passed on.
    EXPECT_EQ(c[2].mid(0, 3), QStringList({"Show_archive", hex(folder), hex("archiv.txt")}));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(OutsideLibraries, WithoutAProjectTheFolderIsEmpty)
{
    rt.ProjectPath.clear();
    ShowMeasurementTableViewer(rt);
    const auto c = calls();
    ASSERT_EQ(c.size(), 1);
    // An empty text has no bytes: the folder field is empty.
    EXPECT_EQ(c[0].mid(0, 3), QStringList({"Show_archive", "", hex("archiv.txt")}));
}

// A path containing a character that Windows-1251 lacks makes both viewers skip their library call
// and show a message naming the folder.
TEST_F(OutsideLibraries, AFolderTheCodePageCannotSpellSkipsTheCall)
{
    QDir(dir.path()).mkpath("站");
    rt.ProjectPath = dir.filePath("站/p.vxp");
    ShowJournalViewer(rt);
    ShowMeasurementTableViewer(rt);
    EXPECT_TRUE(calls().isEmpty());
    ASSERT_EQ(messages().size(), 2);
    EXPECT_TRUE(messages()[0].contains("站")) << qPrintable(messages()[0]);
}

// Each way a library can fail, with the loader looking first in a folder
// of the test's making.
TEST_F(OutsideLibraries, UnusableLibrariesAreNamedInTheMessage)
{
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> prepare;
        QString journalMessage, opcMessage;
        // When set, the working directory is changed into the case's cwd folder after the loader
        // is installed.
        bool changeToFolder = false;
    };
    const auto copy = [this](const QString& from, const QString& folder, const QString& to) {
        ASSERT_TRUE(QFile::copy(beside(from), folder + "/" + to));
    };
    const QList<Case> cases = {
        {"absent", [](const QString&) {}, "Не найден файл tavrel.dll", "Не найден файл obrenix.dll"},
        {"a text file by the library's name",
         [](const QString& folder) {
             for (const char* n : {"libtavrel.so", "libobrenix.so"}) {
                 QFile f(folder + "/" + n);
                 ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                 f.write("not a library\r\n");
             }
         },
         "Ошибка загрузки tavrel.dll", "Ошибка загрузки obrenix.dll"},
        {"an export missing",
         [&](const QString& folder) {
             copy("libtavrel_partial.so", folder, "libtavrel.so");
             copy("libtavrel.so", folder, "libobrenix.so");
         },
         "Ошибка загрузки tavrel.dll", "Ошибка загрузки obrenix.dll"},
        {"only in the current folder",
         [&](const QString& folder) {
             QDir(folder).mkpath("cwd");
             copy("libtavrel.so", folder + "/cwd", "libtavrel.so");
             copy("libobrenix.so", folder + "/cwd", "libobrenix.so");
         },
         "Не найден файл tavrel.dll", "Не найден файл obrenix.dll", true},
    };
    const QString home = QDir::currentPath();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own empty folder for the loader to search.
        const QString folder = dir.filePath(QString("case%1").arg(n++));
        QDir(dir.path()).mkpath(folder);
        c.prepare(folder);
        kvx::SystemLibraryLoader loader(folder);
        kvx::setLibraries(&loader);
        if (c.changeToFolder) {
            ASSERT_TRUE(QDir::setCurrent(folder + "/cwd"));
        }
        dialogs.fake.asked.clear();
        QFile::remove(log);

        ShowJournalViewer(rt);
        EXPECT_FALSE(rt.JournalViewerOpen);
        EXPECT_EQ(CallEditOPCConnection("Srv", "PC"), QString());

        // The working directory and loader are restored before checking, and the journal message
        // must come before the OPC message.
        QDir::setCurrent(home);
        kvx::setLibraries(nullptr);
        EXPECT_EQ(messages(), QStringList({c.journalMessage, c.opcMessage}));
        EXPECT_TRUE(calls().isEmpty()) << "no export may be called";
    }
}

// The program's own viewers stand in for a library that is not there, and
// after one that cannot be used; a library that is there comes first.
struct RecordingViewers : IOwnViewers {
    // Records what the program asked of its own viewers, in order.
    QStringList calls;
    Runtime* rt = nullptr;
    void showJournal(const QString& base, const QDateTime&) override
    {
        calls << "journal " + base;
        // A line journalled while the viewer is open reaches it.
        rt->archive().WriteEventJournal(QString(), 0, true, QStringLiteral("Пока открыт"), QString());
    }
    void showMeasurementTable(const QString& base, const QDateTime&) override { calls << "table " + base; }
    // Drops the first nine characters, leaving only the message text, as the expected list shows.
    void addJournalLine(const QString& line) override { calls << "line " + line.mid(9); }
    QString editOpcConnection(const QString& server, const QString& computer) override
    {
        calls << "opc " + server + " " + computer;
        return QStringLiteral("Своя.Группа");
    }
};

TEST_F(OutsideLibraries, OwnViewersStandInForAMissingOrBrokenLibrary)
{
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> prepare;
        bool own;             // the program's own windows were used
        QStringList messages;
    };
    const auto copy = [this](const QString& from, const QString& folder, const QString& to) {
        ASSERT_TRUE(QFile::copy(beside(from), folder + "/" + to));
    };
    const QList<Case> cases = {
        {"absent", [](const QString&) {}, true, {}},
        {"files by the libraries' names that do not load",
         [](const QString& folder) {
             for (const char* n : {"libtavrel.so", "libobrenix.so"}) {
                 QFile f(folder + "/" + n);
                 ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                 f.write("not a library\r\n");
             }
         },
         true, {"Ошибка загрузки tavrel.dll", "Ошибка загрузки tavrel.dll", "Ошибка загрузки obrenix.dll"}},
        {"both there",
         [&](const QString& folder) {
             copy("libtavrel.so", folder, "libtavrel.so");
             copy("libobrenix.so", folder, "libobrenix.so");
         },
         false, {}},
    };
    const QString base = QDir(dir.path()).filePath("Проект");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir.filePath(QString("own%1").arg(n++));
        QDir(dir.path()).mkpath(folder);
        c.prepare(folder);
        kvx::SystemLibraryLoader loader(folder);
        kvx::setLibraries(&loader);
        RecordingViewers own;
        own.rt = &rt;
        // Installs the recorder as the program's own viewers for this case only.
        setOwnViewers(&own);
        dialogs.fake.asked.clear();
        QFile::remove(log);

        ShowJournalViewer(rt);
        EXPECT_FALSE(rt.JournalViewerOpen);
        rt.archive().WriteEventJournal(QString(), 0, true, QStringLiteral("После закрытия"), QString());
        ShowMeasurementTableViewer(rt);
        const QString opc = CallEditOPCConnection("Srv", "PC");

        setOwnViewers(nullptr);
        kvx::setLibraries(nullptr);
        EXPECT_EQ(messages(), c.messages);
        // If the program's windows were used, they see the journal, the line written while it was
        // open, the table and the OPC editor, in that order.
        if (c.own) {
            EXPECT_EQ(own.calls, (QStringList{"journal " + base, "line Пока открыт", "table " + base, "opc Srv PC"}));
            EXPECT_EQ(opc, "Своя.Группа");
            EXPECT_TRUE(calls().isEmpty()) << "no export may be called";
        } else {
            EXPECT_TRUE(own.calls.isEmpty()) << qPrintable(own.calls.join('|'));
            EXPECT_EQ(opc, "Группа.Tag1");
            // The loaded libraries log only the two viewers and the editor; no line is written
            // while the library viewer is open here.
            EXPECT_EQ(calls().size(), 3);
        }
    }
}

TEST_F(OutsideLibraries, ANullResultIsEmptyAndTheLibraryIsUnloaded)
{
    kvx::ScopedLibraries libs;
    // The plus sign turns the captureless lambda into a plain function pointer, which is stored as
    // the export returning null.
    static const auto nullEdit = +[](const char*, const char*) -> const char* { return nullptr; };
    libs.fake.libraries["obrenix"].exports["EditOPCConnection"] = reinterpret_cast<void*>(nullEdit);
    EXPECT_EQ(CallEditOPCConnection("Srv", "PC"), QString());
    // The library is loaded once and unloaded once, nothing remains loaded, and no message is
    // shown.
    EXPECT_EQ(libs.fake.loads, QStringList({"obrenix"}));
    EXPECT_EQ(libs.fake.unloads, QStringList({"obrenix"}));
    EXPECT_EQ(libs.fake.loadedNow, 0);
    EXPECT_TRUE(messages().isEmpty());
}

TEST(LibraryLoader, OnlyBareNamesAreLoaded)
{
    kvx::SystemLibraryLoader loader;
    // Names with a path, a space, an extension, or an empty name are all refused with LoadFailed.
    for (const char* name : {"../tavrel", "/usr/lib/tavrel", "tav rel", "", "tavrel.so"}) {
        kvx::LibraryError error = kvx::LibraryError::None;
        EXPECT_EQ(loader.load(QString::fromUtf8(name), error), nullptr) << name;
        EXPECT_EQ(error, kvx::LibraryError::LoadFailed) << name;
    }
}

} // namespace
