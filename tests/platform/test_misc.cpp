/*
 * Checks small platform helpers, one test each: serial port names, stored Windows paths and plain
 * file names, the exception log line, the dialog service with scripted answers, and lower-casing a
 * reason after a colon. Tests that change the environment or the current directory set them back
 * before they return.
 */
#include "Dialogs.h"
#include "ExceptionLog.h"
#include "FailureWords.h"
#include "Paths.h"
#include "SerialPortNames.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvx;

TEST(SerialPortNames, WindowsNamesMapToDevices)
{
    // The override variable is cleared first, so a value left in the environment can't change the
    // COM3 row.
    qunsetenv("KORVEX_COM3");
    // COMn maps to /dev/ttyS(n-1), so COM12 gives ttyS11. Letter case, the "\\.\" prefix and a
    // trailing colon are ignored, and a native path passes through unchanged. COM0, LPT1 and an
    // empty name give an empty path.
    const struct { const char* name; const char* path; } cases[] = {
        {"COM1", "/dev/ttyS0"}, {"com2", "/dev/ttyS1"}, {"\\\\.\\COM3", "/dev/ttyS2"}, {"Com1:", "/dev/ttyS0"},
        {"COM12", "/dev/ttyS11"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"LPT1", ""}, {"", ""}, {"COM0", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialDevicePath(QString::fromLatin1(c.name)).toStdString(), c.path) << c.name;
    // An environment variable named after the port overrides the mapping for that port only.
    qputenv("KORVEX_COM3", "/dev/pts/77");
    EXPECT_EQ(serialDevicePath(QStringLiteral("\\\\.\\COM3")), QStringLiteral("/dev/pts/77"));
    qunsetenv("KORVEX_COM3");
}

TEST(Paths, StoredWindowsPaths)
{
    // The file on disk uses mixed case, so the lookup below must match names without regard to
    // case and turn backslashes into folder steps.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Img/Sub"));
    QFile f(dir.filePath(QStringLiteral("Img/Sub/Pic.BMP")));
    f.open(QIODevice::WriteOnly);
    f.close();
    const QString expected = dir.filePath(QStringLiteral("Img/Sub/Pic.BMP"));
    EXPECT_EQ(resolveStoredPath(QStringLiteral("img\\sub\\pic.bmp"), dir.path()), expected);
    // A path with a drive and foreign folders still finds the file. Only a non-empty result is
    // checked.
    EXPECT_EQ(resolveStoredPath(QStringLiteral("C:\\Project\\Img\\Sub\\Pic.BMP"), dir.path()).isEmpty(), false);
    EXPECT_EQ(resolveStoredPath(QString(), dir.path()), QString());

    EXPECT_TRUE(isPlainFileName(QStringLiteral("схема.shm")));
    // Refused names: empty, dot names, any separator of either kind, and a drive colon.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:x"})
        EXPECT_FALSE(isPlainFileName(QString::fromLatin1(bad))) << bad;
    // A name that climbs out of the folder gives an empty path instead of a joined one.
    EXPECT_EQ(safeJoin(dir.path(), QStringLiteral("../evil")), QString());
}

TEST(ExceptionLog, LineFormatAndAppend)
{
    QTemporaryDir dir;
    // appendExceptionLog writes relative to the current directory, so the test switches into the
    // temporary folder and back again.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    appendExceptionLog(QStringLiteral("error_log.log"), QStringLiteral("first"), QStringLiteral("EConvertError"));
    appendExceptionLog(QStringLiteral("error_log.log"), QStringLiteral("второе"), QStringLiteral("KorvexError"));
    QDir::setCurrent(old);
    QFile f(dir.filePath(QStringLiteral("error_log.log")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Lines end in "\r\n", and splitting on '\n' leaves a '\r' on each line, which the pattern
    // expects.
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    // A line holds the timestamp, ": ", the message, " . Class Name = " and the class name.
    const QRegularExpression re(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: first \\. Class Name = EConvertError\\r$"));
    EXPECT_TRUE(re.match(QString::fromLatin1(lines[0])).hasMatch()) << lines[0].constData();
    // The non-Latin message is compared against the raw bytes expected in the file, not against
    // UTF-8.
    EXPECT_TRUE(lines[1].endsWith(": \xE2\xF2\xEE\xF0\xEE\xE5 . Class Name = KorvexError\r"));

    KorvexError e(QStringLiteral("ошибка"));
    EXPECT_EQ(exceptionClassName(e), QStringLiteral("KorvexError"));
    EXPECT_EQ(exceptionMessage(e), QStringLiteral("ошибка"));
}

TEST(Dialogs, ScriptedAnswersAndHeadlessDefault)
{
    // Without a GUI a question is answered with Cancel and never blocks.
    EXPECT_EQ(dialogs().messageBox(QStringLiteral("?"), QString(), MsgIcon::Question, MbYes | MbNo | MbCancel), MbCancel);
    // Before this point the default service runs without a GUI. ScopedDialogs installs the fake
    // for the rest of the scope.
    ScopedDialogs scoped;
    // Answers are used up in order, one for each question.
    scoped.fake.messageAnswers = {MbYes, MbNo};
    EXPECT_EQ(dialogs().messageBox(QStringLiteral("a"), QStringLiteral("c"), MsgIcon::None, MbYes | MbNo), MbYes);
    EXPECT_EQ(dialogs().messageBox(QStringLiteral("b"), QStringLiteral("c"), MsgIcon::None, MbYes | MbNo), MbNo);
    // The fake records every question together with its text.
    ASSERT_EQ(scoped.fake.asked.size(), 2);
    EXPECT_EQ(scoped.fake.asked[1].text, QStringLiteral("b"));
}

// A reason put after a colon: the program's own sentence starts in lower
// case there; names and abbreviations stay as they are written.
TEST(FailureWords, AReasonAfterAColonStartsInLowerCase)
{
    struct Case {
        const char* reason;
        const char* afterColon;
    };
    // Only the first word decides. An ordinary word is lowered. A first word with a digit, a Latin
    // letter, a second capital, a single letter, or a colon right after it stays as written. Empty
    // text stays empty.
    const Case cases[] = {
        {"Запись — не выполнена: опрос не запущен", "запись — не выполнена: опрос не запущен"},
        {"Запись в устройство \"PLC\" (регистр 1) — не выполнена", "запись в устройство \"PLC\" (регистр 1) — не выполнена"},
        {"Нет соединения с 127.0.0.1:502", "нет соединения с 127.0.0.1:502"},
        {"Не удалось открыть порт /dev/ttyS9: такого порта нет", "не удалось открыть порт /dev/ttyS9: такого порта нет"},
        {"Ок", "ок"},
        {"нет ответа", "нет ответа"},                                 // already so
        {"OPC-сервер не записал значение", "OPC-сервер не записал значение"}, // Latin name
        {"Q7: нет связи с OPC-сервером", "Q7: нет связи с OPC-сервером"},
        {"Насос: нет связи с OPC-сервером", "Насос: нет связи с OPC-сервером"}, // a name a colon follows
        {"Насос1 не отвечает", "Насос1 не отвечает"},               // a name with a digit
        {"ТМ-канал не отвечает", "ТМ-канал не отвечает"},           // an abbreviation
        {"КРУ 10 кВ", "КРУ 10 кВ"},
        {"Я", "Я"},
        {"", ""},
        {"Unable to connect", "Unable to connect"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvx::afterColon(QString::fromUtf8(c.reason)), QString::fromUtf8(c.afterColon)) << c.reason;
}
