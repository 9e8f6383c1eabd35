// The web pages in a real browser: headless chromium loads them from the
// running server, dumps the DOM (the Windows-1251 text must read right) and
// takes screenshots whose pixels show the style sheet at work.
#include "Cp1251.h"
#include "RunMode.h"
#include "Runtime.h"
#include "TestPaths.h"
#include "WebServer.h"
#include "WebTestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace kvx::web;

namespace {

QString chromium()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString p = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!p.isEmpty())
            return p;
    }
    return QString();
}

using webtest::writeFile;

class WebChromiumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_browser = chromium();
        if (m_browser.isEmpty())
            GTEST_SKIP() << "chromium is not installed";
        ASSERT_TRUE(m_dir.isValid());
        m_rt.ProjectPath = m_dir.filePath("project/plant.vxp");
        auto add = [&](const char* name, const char* rus, const char* obj, const char* key, const char* value, bool d) {
            m_rt.vars().add(webtest::variable(name, rus, obj, key, value, d));
        };
        add("Ia", "Ток фазы A", "Подстанция №1", "PS1", "12.5", false);
        add("Ib", "Ток фазы B", "Подстанция №1", "PS1", "11.75", false);
        add("U", "Напряжение шин", "Ячейка 2", "Ячейка 2", "???", false);
        add("Q1", "Выключатель Q1", "Подстанция №1", "PS1", "True", true);
        add("Q2", "Выключатель Q2", "Ячейка 2", "Ячейка 2", "False", true);
        writeFile(m_dir.filePath("project/history/2024/03/05/reg.txt"),
                  kvx::toCp1251(QStringLiteral("07:08:09 Включен Выключатель Q1\r\n07:10:00 Отключен Выключатель Q2\r\n")));
        m_server = std::make_unique<WebServer>(m_rt, HttpServerOptions{"127.0.0.1"});
        m_server->webRoot = korvexBinaryDir() + "/bin/web";
        m_server->GroupSource = [] {
            return QVector<WebGroup>{{QStringLiteral("Подстанция №1"), QStringLiteral("PS1")},
                                      {QStringLiteral("Ячейка 2"), QStringLiteral("Ячейка 2")}};
        };
        m_server->AlarmSource = [] {
            return QVector<WebAlarm>{{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), 3, QStringLiteral("Перегрев трансформатора")}};
        };
        m_server->install(m_runMode, m_rt.scan());
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_rt.WebServerPort = probe.serverPort();
        probe.close();
        m_rt.UseWebServer = true;
        m_runMode.N19Click();
        ASSERT_TRUE(m_server->isRunning());
        m_shots = korvexBinaryDir() + "/tests/devices/web/screens";
        QDir().mkpath(m_shots);
    }
    void TearDown() override
    {
        if (m_rt.ProcessMode)
            m_runMode.N20Click();
    }

    // Runs chromium with the test's flags on `url`; its standard output, and
    // whether it finished within `boundMs` (else it is killed).
    QByteArray runChromium(const QStringList& what, const QString& url, qint64 boundMs, bool* finished)
    {
        QTemporaryDir profile;
        QStringList args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--user-data-dir=" + profile.path(), "--window-size=1100,700", "--hide-scrollbars"};
        args << what << url;
        QProcess p;
        p.start(m_browser, args);
        EXPECT_TRUE(p.waitForStarted(60000));
        *finished = p.waitForFinished(int(boundMs));
        if (!*finished) {
            p.kill();
            p.waitForFinished(10000);
        }
        return p.readAllStandardOutput();
    }
    // How long chromium itself takes, with the test's flags, on a page of
    // a hundred bytes from a local file, on this machine as busy as it is
    // now: its own start, which on a machine far past its processors takes
    // tens of seconds. Measured once per test, the same kind of run
    // (`what`) as the pages'.
    qint64 chromiumAloneMs(const QStringList& what)
    {
        const QString key = what.value(0).section(QLatin1Char('='), 0, 0);
        if (m_alone.contains(key))
            return m_alone.value(key);
        const QString page = m_dir.filePath("alone.html");
        writeFile(page, "<html><head><title>x</title></head><body><p>Korvex</p></body></html>");
        QStringList kind = what;
        if (!kind.isEmpty() && kind[0].startsWith("--screenshot="))
            kind[0] = "--screenshot=" + m_dir.filePath("alone.png");
        QElapsedTimer t;
        t.start();
        bool finished = false;
        runChromium(kind, QUrl::fromLocalFile(page).toString(), 300000, &finished);
        const qint64 ms = finished ? t.elapsed() : -1;
        m_alone.insert(key, ms);
        return ms;
    }
    // Runs chromium on a page of the server; its standard output. It must
    // finish within a bound that chromium's own time on a local page sets:
    // the server's page may take far longer than that only by a fault.
    QByteArray run(const QStringList& what, const QString& target)
    {
        const qint64 alone = chromiumAloneMs(what);
        if (alone < 0) {
            ADD_FAILURE() << "chromium did not finish on a local page within 300 s: nothing to measure the server by";
            return QByteArray();
        }
        const qint64 bound = 60000 + 4 * alone;
        bool finished = false;
        const QByteArray out =
            runChromium(what, QStringLiteral("http://127.0.0.1:%1%2").arg(m_rt.WebServerPort).arg(target), bound, &finished);
        if (!finished)
            ADD_FAILURE() << "chromium did not finish on " << qPrintable(target) << " within " << bound
                          << " ms; on a local page it took " << alone << " ms";
        return out;
    }
    QImage screenshot(const QString& target, const QString& name)
    {
        const QString file = m_shots + "/" + name + ".png";
        QFile::remove(file);
        run({"--screenshot=" + file}, target);
        return QImage(file);
    }

    QString m_browser;
    QTemporaryDir m_dir;
    Runtime m_rt;
    RunModeSequence m_runMode{m_rt};
    std::unique_ptr<WebServer> m_server;
    QString m_shots;
    QHash<QString, qint64> m_alone; // kind of run -> chromium's time on a local page (-1: did not finish)
};

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 12 && std::abs(qGreen(a) - qGreen(b)) < 12 && std::abs(qBlue(a) - qBlue(b)) < 12;
}

} // namespace

TEST_F(WebChromiumTest, DomReadsInCyrillic)
{
    const QString dom = QString::fromUtf8(run({"--dump-dom"}, "/titek.php"));
    EXPECT_TRUE(dom.contains(QStringLiteral("<td>Ток фазы A</td><td>12.50</td>"))) << qPrintable(dom.left(2000));
    EXPECT_TRUE(dom.contains(QStringLiteral("<td>Напряжение шин</td><td>??\?</td>")));
    EXPECT_TRUE(dom.contains(QStringLiteral("Текущие измерения. Web-интерфейс SCADA-системы Korvex.")));
    EXPECT_TRUE(dom.contains(QStringLiteral("<option value=\"Ячейка 2\">Ячейка 2")));
    const QString ts = QString::fromUtf8(run({"--dump-dom"}, "/tstek.php?p_ti=%DF%F7%E5%E9%EA%E0+2"));
    EXPECT_TRUE(ts.contains(QStringLiteral("<td>Выключатель Q2</td><td>Отключен</td>"))) << qPrintable(ts.left(2000));
    EXPECT_FALSE(ts.contains(QStringLiteral("Выключатель Q1")));
    EXPECT_TRUE(ts.contains(QStringLiteral("<option selected=\"\" value=\"Ячейка 2\">")));
}

TEST_F(WebChromiumTest, ScreenshotsShowTheStyleSheet)
{
    const QRgb headerBlue = qRgb(0x1d, 0x4f, 0x7a);
    const QRgb oddRow = qRgb(0xee, 0xf3, 0xf8);
    for (const auto& [target, name] : std::vector<std::pair<QString, QString>>{
             {"/titek.php", "titek"}, {"/reg.php?p_year=2024&p_mounth=3&p_day=5", "reg"}, {"/help.html", "help"}}) {
        SCOPED_TRACE(qPrintable(target));
        const QImage img = screenshot(target, name);
        ASSERT_FALSE(img.isNull());
        // The header band is painted by style.css (white without it).
        EXPECT_TRUE(near(img.pixel(5, 5), headerBlue)) << std::hex << img.pixel(5, 5);
        EXPECT_TRUE(near(img.pixel(img.width() - 5, 30), headerBlue));
    }
    // The measurements table: its first row is "odd" (light blue), its
    // second "even" (white); find them down the middle of the page.
    const QImage img(m_shots + "/titek.png");
    int odd = 0, white = 0;
    for (int y = 100; y < img.height(); ++y) {
        const QRgb c = img.pixel(img.width() / 2, y);
        if (near(c, oddRow))
            ++odd;
        else if (near(c, qRgb(255, 255, 255)))
            ++white;
    }
    EXPECT_GT(odd, 10);
    EXPECT_GT(white, 10);
}
