// The web pages as functions of a snapshot and the files, without sockets.
#include "Cp1251.h"
#include "TestPaths.h"
#include "WebPages.h"
#include "WebServer.h"
#include "WebTestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvx::web;

namespace {

using webtest::cp;
using webtest::writeFile;

// Builds a WebVariable from UTF-8 literals, with the fields in the order of the aggregate. The
// discrete flag defaults to false, so measurement entries can leave it out.
WebVariable var(const char* name, const char* rus, const char* objRus, const char* key, const char* value,
                bool discrete = false)
{
    return WebVariable{QString::fromUtf8(name), QString::fromUtf8(rus), QString::fromUtf8(objRus), QString::fromUtf8(key),
                       QString::fromUtf8(value), discrete};
}

// A small plant: a substation with a current, a voltage and a breaker, and
// a cell whose key holds a blank and Cyrillic letters.
class WebPagesTest : public ::testing::Test {
protected:
    // Each test gets a fresh snapshot and a fresh file tree under its own temporary directory, so
    // one test can change `m_snap` or write files without affecting another.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        auto s = std::make_shared<WebSnapshot>();
        s->groups = {{QStringLiteral("Подстанция №1"), QStringLiteral("PS1")},
                     {QStringLiteral("Ячейка 2"), QStringLiteral("Ячейка 2")}};
        // The order of these entries matters: row numbers and classes follow it, and the golden
        // test keeps only the first five. Entries with an empty Russian name or object name (U_AB,
        // Q3, N) show their name and their key instead, as in "<td>PS1</td><td>U_AB</td>".
        s->variables = {
            var("Q1", "Выключатель Q1", "Подстанция №1", "PS1", "True", true),
            var("Ia", "Ток фазы A", "Подстанция №1", "PS1", "12.5"),
            var("U_AB", "", "", "PS1", "???"),
            var("P2", "Мощность", "Ячейка 2", "Ячейка 2", "-3"),
            var("Q2", "Выключатель Q2", "Ячейка 2", "Ячейка 2", "False", true),
            var("Q3", "", "", "", "??", true),
            var("Bad", "<script>x</script>", "", "", "a&b\"c'd"),
            var("N", "", "", "", "-123456"),
        };
        // The second alarm differs in priority and falls at the end of a year, so the date format
        // (dd-MM-yy, e.g. 31-12-24) and the priority column are both checked.
        s->alarms = {{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), 3, QStringLiteral("Перегрев <T1>")},
                     {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 0)), 10, QStringLiteral("Нет связи")}};
        // The day pages read history/YYYY/MM/DD/ below this base.
        s->archiveBase = m_dir.filePath(QStringLiteral("project"));
        m_snap = s;
        m_web = m_dir.filePath(QStringLiteral("web"));
        // Written with bare LF and no final newline; the dispatch table expects "\r\n" after every
        // line, including the last.
        writeFile(m_web + "/css/style.css", "body { color: red; }\nh1 { }");
        writeFile(m_web + "/js/html5.js", "var a = 1;\r\n");
        writeFile(m_web + "/index-7.html", cp("<p>О программе</p>\n"));
        // The PNG signature has an explicit length of 8. Image answers from AnswerWebRequest carry
        // the file's path rather than these bytes.
        writeFile(m_web + "/img/logo.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
        // The last extension decides the type, so this is served as image/png and not as CSS.
        writeFile(m_web + "/a.css.png", "png");
        // An extension the dispatcher does not know gives an empty answer with no type.
        writeFile(m_web + "/photo.jpeg", "jpeg");
        writeFile(m_web + "/empty.css", "");
        // This file lies beside the web root, not inside it; the "/load.ini" case checks that it
        // cannot be reached.
        writeFile(m_dir.filePath("load.ini"), "[Main]\nSecret=1\n");
        // 2024-03-05 is also the context's "today", so /reg.php with no query finds these files.
        const QString day = s->archiveBase + "/history/2024/03/05/";
        writeFile(day + "reg.txt", cp("07:08:09 Включен Q1\r\n07:09:00 <b>Отключен</b> Q1\r\n"));
        // The header mixes double and single quotes, has a trailing comma and an "&" to escape.
        // The first row has one field more than the header ("tail"), and the second row has fewer.
        writeFile(day + "archiv.txt", cp("\"Ia\",'Ub',\"P&Q\",\r\n10:00:00;12.5;abc;7;tail\r\n10:01:00;13;;\r\n"));
        // A day whose archive holds only the header line.
        writeFile(s->archiveBase + "/history/2024/03/06/archiv.txt", cp("\"Ia\",\r\n"));
    }

    // The context's date is fixed at 2024-03-05, so pages never depend on the clock. `m_snap` is
    // read at each call, so a test may replace or change it first.
    WebAnswer get(const QString& document, const QString& query = QString())
    {
        WebContext ctx{m_snap, m_web, QDate(2024, 3, 5)};
        return AnswerWebRequest(ctx, document, query);
    }
    // Decodes the Windows-1251 bytes, so the checks can use UTF-8 literals.
    QString page(const QString& document, const QString& query = QString())
    {
        return kvx::fromCp1251(get(document, query).content);
    }

    QTemporaryDir m_dir;
    std::shared_ptr<WebSnapshot> m_snap;
    QString m_web;
};

} // namespace

// Maps each request path to its content type, its cache header and its content.
TEST_F(WebPagesTest, DispatchTable)
{
    struct Case {
        const char* document;
        const char* query;
        const char* type;
        const char* cache;
        const char* contains; // in the content (UTF-8; empty: content empty)
    };
    // The dispatch is case-sensitive ("/TITEK.PHP" gets nothing), and paths resolve inside the web
    // root only: "/web/index-7.html" and "/load.ini" both get empty answers. Generated pages are
    // no-cache, while static files carry no cache header.
    const Case cases[] = {
        {"/", "", "text/html", "no-cache", "<title>Текущие измерения."},
        {"/titek.php", "", "text/html", "no-cache", "<th>Имя измерения</th>"},
        {"/tstek.php", "", "text/html", "no-cache", "<title>Текущие сигналы."},
        {"/reg.php", "", "text/html", "no-cache", "<title>Журнал событий."},
        {"/alarm.php", "", "text/html", "no-cache", "<title>Текущие аварии."},
        {"/arch.php", "", "text/html", "no-cache", "<title>Архив измерений."},
        {"/index-7.html", "", "text/html", "no-cache", "<p>О программе</p>\r\n"},
        {"/css/style.css", "", "text/css", "", "body { color: red; }\r\nh1 { }\r\n"},
        {"/js/html5.js", "", "application/x-javascript", "", "var a = 1;\r\n"},
        {"/img/logo.png", "", "image/png", "", "logo.png"},
        {"/a.css.png", "", "image/png", "", "a.css.png"},
        {"/TITEK.PHP", "", "", "", ""},
        {"/photo.jpeg", "", "", "", ""},
        {"/missing.css", "", "", "", ""},
        {"/empty.css", "", "", "", ""},
        {"/web/index-7.html", "", "", "", ""},
        {"/load.ini", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const WebAnswer a = get(QString::fromUtf8(c.document), QString::fromUtf8(c.query));
        EXPECT_EQ(a.contentType, QByteArray(c.type));
        EXPECT_EQ(a.cacheControl, QByteArray(c.cache));
        // The expected text is converted to Windows-1251 by `cp` before the search, because the
        // content is in that code page.
        if (*c.contains)
            EXPECT_TRUE(a.content.contains(cp(c.contains))) << a.content.left(300).constData();
        else
            EXPECT_TRUE(a.content.isEmpty());
    }
    // The image answer is the file's path; "/" is "/titek.php" byte for byte.
    EXPECT_EQ(QFile::decodeName(get("/img/logo.png").content), QFileInfo(m_web + "/img/logo.png").canonicalFilePath());
    EXPECT_EQ(get("/").content, get("/titek.php").content);
}

// Copies the snapshot before shrinking it to its first five variables, so the golden page does not
// depend on Q3, Bad and N. Any byte of difference, CRLF included, fails this test, so a deliberate
// change to the page needs a new golden file.
TEST_F(WebPagesTest, MeasurementsPageByteForByteAgainstGolden)
{
    auto s = std::make_shared<WebSnapshot>(*m_snap);
    s->variables.resize(5);
    m_snap = s;
    QFile golden(korvexSourceDir() + "/tests/devices/web/golden/titek_ps1.html");
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(get("/titek.php", "p_ti=PS1").content, golden.readAll());
}

TEST_F(WebPagesTest, CurrentValuesRowsClassesAndFilters)
{
    // With no query the page shows every group; the check at the end of this block shows this
    // equals "p_ti=all".
    const QString all = page("/titek.php");
    // Index-driven row classes: Ia is entry 2 ("odd"), U_AB entry 3 ("even").
    EXPECT_TRUE(all.contains("<tr class=\"odd\" ><td>1</td><td>Подстанция №1</td><td>Ток фазы A</td><td>12.50</td></tr>"));
    EXPECT_TRUE(all.contains("<tr class=\"even\" ><td>2</td><td>PS1</td><td>U_AB</td><td>??\?</td></tr>"));
    EXPECT_TRUE(all.contains("<td>Мощность</td><td>-3.00</td>"));
    EXPECT_TRUE(all.contains("<td>N</td><td>-123456</td>")); // the failure value itself stays text
    // Discrete variables never appear on the measurements page.
    EXPECT_FALSE(all.contains("Выключатель"));
    EXPECT_TRUE(all.contains("<OPTION selected value = all>Все"));
    EXPECT_EQ(page("/titek.php", "p_ti=all"), all);

    const QString ts = page("/tstek.php");
    EXPECT_TRUE(ts.contains("<th>Имя Сигнала</th>"));
    EXPECT_TRUE(ts.contains("<td>Выключатель Q1</td><td>Включен</td>"));
    EXPECT_TRUE(ts.contains("<td>Выключатель Q2</td><td>Отключен</td>"));
    // The "\?" keeps the literal from being read as a trigraph; it is three question marks.
    EXPECT_TRUE(ts.contains("<td>Q3</td><td>??\?</td>"));
    EXPECT_FALSE(ts.contains("Ток фазы"));
    EXPECT_TRUE(ts.contains("<FORM ACTION=tstek.php METHOD=GET>"));

    // A key with a blank and Cyrillic letters, as a browser's form sends it
    // from a Windows-1251 page, chooses its group.
    const QString cell2 = page("/tstek.php", "p_ti=%DF%F7%E5%E9%EA%E0+2");
    // The value decodes from Windows-1251, with "+" as a blank, to the key "Ячейка 2", which is
    // then selected.
    EXPECT_TRUE(cell2.contains("<OPTION selected value = \"Ячейка 2\">Ячейка 2"));
    EXPECT_TRUE(cell2.contains("<OPTION value = all>Все"));
    EXPECT_TRUE(cell2.contains("<td>1</td><td>Ячейка 2</td><td>Выключатель Q2</td><td>Отключен</td>"));
    EXPECT_FALSE(cell2.contains("Q1"));
    // "%20" works as well as "+" for the blank.
    EXPECT_TRUE(page("/tstek.php", "p_ti=%DF%F7%E5%E9%EA%E0%202").contains("Выключатель Q2"));

    // Anything added to the choice matches no option and shows no row.
    const QString extra = page("/titek.php", "p_ti=all&x=1");
    // The query "p_ti=all&x=1" gives the value "all&x=1", which equals no key, so nothing is
    // selected and no row is shown.
    EXPECT_FALSE(extra.contains("<tr class"));
    EXPECT_FALSE(extra.contains("selected"));
    EXPECT_FALSE(page("/titek.php", "p_ti=nothing").contains("<tr class"));
}

TEST_F(WebPagesTest, OutsideTextsAreEscaped)
{
    const QString all = page("/titek.php");
    // All five HTML characters are escaped, in a variable's name as in its value.
    EXPECT_TRUE(all.contains("<td>&lt;script&gt;x&lt;/script&gt;</td><td>a&amp;b&quot;c&#39;d</td>"));
    EXPECT_FALSE(all.contains("<script>x"));
    EXPECT_TRUE(page("/alarm.php").contains("<td>Перегрев &lt;T1&gt;</td>"));
    EXPECT_TRUE(page("/reg.php", "p_year=2024&p_mounth=3&p_day=5").contains("<td>07:09:00 &lt;b&gt;Отключен&lt;/b&gt; Q1</td>"));
    EXPECT_TRUE(page("/arch.php", "p_year=2024&p_mounth=3&p_day=5").contains("<th>P&amp;Q</th>"));
    // Characters that Windows-1251 lacks survive as references.
    EXPECT_EQ(HtmlEscape(QString::fromUtf8("Ω €😀")), QStringLiteral("&#937; €&#128512;"));
    // № and ё exist in Windows-1251, so they stay characters rather than becoming references.
    EXPECT_EQ(kvx::toCp1251(HtmlEscape(QStringLiteral("№ ё"))), cp("№ ё"));
}

TEST_F(WebPagesTest, AlarmsPage)
{
    const QString p = page("/alarm.php");
    // Alarm rows begin with "even" at row 1 and alternate from there; the time reads dd-MM-yy
    // hh:mm:ss.
    EXPECT_TRUE(p.contains("<tr><th>№</th><th>Время</th><th>Приоритет</th><th>Сообщение</th></tr>\r\n"
                           "<tr class=\"even\" ><td>1</td><td>05-03-24 07:08:09</td><td>3</td><td>Перегрев &lt;T1&gt;</td>\r\n"
                           "<tr class=\"odd\" ><td>2</td><td>31-12-24 23:59:00</td><td>10</td><td>Нет связи</td>\r\n"
                           "</table>"));
    // This changes the fixture's snapshot in place, and the next call reads it: only the header
    // row and the closing tag remain.
    m_snap->alarms.clear();
    EXPECT_TRUE(page("/alarm.php").contains("<th>Сообщение</th></tr>\r\n</table>"));
}

TEST_F(WebPagesTest, JournalAndArchiveOfADay)
{
    const QString j = page("/reg.php", "p_year=2024&p_mounth=3&p_day=5");
    // Year options run from 2014 up to the context's year, and that year is the last option and
    // the selected one.
    EXPECT_TRUE(j.contains("<FORM ACTION=reg.php METHOD=GET>\r\n<SELECT NAME=p_year>\r\n<OPTION value = 2014>2014\r\n"));
    EXPECT_TRUE(j.contains("<OPTION selected value = 2024>2024\r\n</SELECT>\r\n<SELECT NAME=p_mounth size=1 VALUE=2>\r\n"));
    EXPECT_TRUE(j.contains("<OPTION selected value = 3>март\r\n"));
    // Months are named in Russian, with 1..12 as their values.
    EXPECT_TRUE(j.contains("<OPTION value = 12>декабрь\r\n</SELECT>\r\n<SELECT NAME=p_day>\r\n"));
    EXPECT_TRUE(j.contains("<OPTION selected value = 5>5\r\n"));
    EXPECT_TRUE(j.contains("<OPTION value = 31>31\r\n</SELECT>\r\n"));
    // Journal rows start with "odd" at row 1.
    EXPECT_TRUE(j.contains("<h9>Журнал за 05-03-2024</h9>\r\n<table>\r\n"
                           "<tr><th>№</th><th>Время         Событие      </th></tr>\r\n"
                           "<tr class=\"odd\" ><td>1</td><td>07:08:09 Включен Q1</td></tr>\r\n"
                           "<tr class=\"even\" ><td>2</td>"));
    // No query: today's date (the context's), whose files are there.
    EXPECT_EQ(page("/reg.php"), j);

    // The order of the parameters does not matter.
    const QString a = page("/arch.php", "p_day=5&p_mounth=3&p_year=2024");
    // Header names lose their quotes. Numeric fields get two decimals (7 becomes 7.00, 13 becomes
    // 13.00), while "abc" stays as it is. The short row is not padded out to the header's width.
    EXPECT_TRUE(a.contains("<h9>Отчет за 05-03-2024</h9>\r\n<table>\r\n"
                           "<tr><th>№</th><th>Время</th><th>Ia</th><th>Ub</th><th>P&amp;Q</th></tr>\r\n"
                           "<tr class=\"even\" ><td>1</td><td>10:00:00</td><td>12.50</td><td>abc</td><td>7.00</td></tr>\r\n"
                           "<tr class=\"odd\" ><td>2</td><td>10:01:00</td><td>13.00</td><td></td></tr>\r\n</table>"));
    // Fields beyond the header's count are dropped.
    EXPECT_FALSE(a.contains("tail"));
    // Only the header line: the title and an empty table.
    EXPECT_TRUE(page("/arch.php", "p_year=2024&p_mounth=3&p_day=6").contains("<h9>Отчет за 06-03-2024</h9>\r\n<table>\r\n</table>"));

    // A missing file still gives a whole page, naming the full path that was looked for.
    const QString none = page("/reg.php", "p_year=2024&p_mounth=3&p_day=7");
    EXPECT_TRUE(none.contains("</h2>Нет файла " + m_snap->archiveBase + "/history/2024/03/07/reg.txt</h2>"));
    EXPECT_TRUE(none.contains("</html>"));
}

// A journal line reaches the page byte for byte, whatever it holds and
// however the file ends its lines, in the streamed reply as in the whole
// page; lines cut by the pieces the file is read in are rows whole.
TEST_F(WebPagesTest, JournalLinesReachThePageByteForByte)
{
    // A one-byte array, because a literal would stop at the zero.
    const QByteArray zero(1, '\0');
    const struct {
        const char* what;
        QByteArray line; // in the file
        QByteArray cell; // on the page
    } rows[] = {
        {"the five HTML characters", "a<b>&\"'c", "a&lt;b&gt;&amp;&quot;&#39;c"},
        {"Cyrillic and the upper half", cp("Включен №1 «Q1» — ёЁ"), cp("Включен №1 «Q1» — ёЁ")},
        {"a byte the code page leaves empty", "x\x98y", "x&#65533;y"},
        {"a zero byte and a tab", "a" + zero + "b\tc", "a" + zero + "b\tc"},
        {"a long line", QByteArray(3000, 'L'), QByteArray(3000, 'L')},
    };
    QByteArray file, expected;
    // Line ends taken in turn. Five rows against three ends means each kind of row meets each kind
    // of end over the rounds.
    const char* ends[] = {"\r\n", "\n", "\r"};
    int n = 0;
    // 40 rounds of five lines give 200 lines, 40 of them 3000 bytes long, for a file of about 120
    // KB.
    for (int round = 0; round < 40; ++round)
        for (const auto& r : rows) {
            file += r.line + ends[n % 3];
            ++n;
            // `n` has already been incremented here, so row 1 is "odd" and row 2 is "even",
            // matching the journal's numbering.
            expected += (n % 2 == 0 ? "<tr class=\"even\" ><td>" : "<tr class=\"odd\" ><td>") + QByteArray::number(n)
                        + "</td><td>" + r.cell + "</td></tr>\r\n";
        }
    // A final line without an end is still a row, and the table closes after it.
    file += "last line, no end";
    ++n;
    expected += (n % 2 == 0 ? "<tr class=\"even\" ><td>" : "<tr class=\"odd\" ><td>") + QByteArray::number(n)
                + "</td><td>last line, no end</td></tr>\r\n</table>\r\n";
    writeFile(m_snap->archiveBase + "/history/2024/03/08/reg.txt", file);

    const QString query = QStringLiteral("p_year=2024&p_mounth=3&p_day=8");
    StreamedPage streamed;
    // AnswerDayPage splits the page into `start`, which is built at once, and `rest`, which is
    // read from the device afterwards.
    ASSERT_TRUE(AnswerDayPage(WebContext{m_snap, m_web, QDate(2024, 3, 5)}, QStringLiteral("/reg.php"), query, streamed));
    ASSERT_TRUE(streamed.rest);
    QByteArray whole = streamed.start;
    char buf[1000]; // less than a piece: a piece is taken in several reads
    for (qsizetype got; (got = streamed.rest->read(buf, sizeof buf)) > 0;)
        whole.append(buf, got);
    // The compared range runs from the first row up to and including "</table>\r\n", which is 10
    // bytes long, hence the +10 below.
    const qsizetype table = whole.indexOf("<tr class=");
    ASSERT_GE(table, 0);
    const QByteArray rowsOnPage = whole.mid(table, whole.indexOf("</table>\r\n") + 10 - table);
    // Reports only the first differing byte, showing 80 bytes around it as hex. The size check
    // below catches a page that is only a prefix of the expected text.
    for (int i = 0; i < rowsOnPage.size() && i < expected.size(); ++i)
        if (rowsOnPage[i] != expected[i]) {
            ADD_FAILURE() << "first difference at byte " << i << ": " << rowsOnPage.mid(std::max(0, i - 40), 80).toHex(' ').constData();
            break;
        }
    EXPECT_EQ(rowsOnPage.size(), expected.size());
    EXPECT_TRUE(whole.endsWith("</html>\r\n"));
    // The whole page, made in one go, is the same.
    EXPECT_EQ(get(QStringLiteral("/reg.php"), query).content, whole);
}

TEST_F(WebPagesTest, BadDatesGiveAPageNeverAFailure)
{
    struct Case {
        const char* query;
        const char* expect; // a line of the page
    };
    // Digits that parse are used even for impossible dates, and only the missing file shows it
    // (years 99999 and -1 become path parts). Values that do not parse, or that overflow, fall
    // back to the context's date.
    const Case cases[] = {
        {"p_year=2024&p_mounth=2&p_day=31", "Нет файла"},                 // no such day
        {"p_year=99999&p_mounth=3&p_day=5", "history/99999/03/05/reg.txt"},
        {"p_year=-1&p_mounth=3&p_day=5", "history/-1/03/05/reg.txt"},
        {"p_year=2024&p_mounth=13&p_day=5", "Нет файла"},
        {"p_year=2024&p_mounth=0&p_day=5", "Нет файла"},
        {"p_year=abc&p_mounth=%zz&p_day=5", "<h9>Журнал за 05-03-2024</h9>"}, // unreadable: today's
        {"p_year=99999999999999999999&p_mounth=3&p_day=5", "<h9>Журнал за 05-03-2024</h9>"},
        {"p_day=5&p_day=6&p_year=2024&p_mounth=3", "<h9>Журнал за 05-03-2024</h9>"}, // the first one counts
        {"p_year=&p_mounth=&p_day=", "<h9>Журнал за 05-03-2024</h9>"},
        {"%", "<h9>Журнал за 05-03-2024</h9>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const WebAnswer a = get("/reg.php", QString::fromUtf8(c.query));
        const QString p = kvx::fromCp1251(a.content);
        EXPECT_EQ(a.contentType, "text/html");
        EXPECT_TRUE(p.contains(QString::fromUtf8(c.expect))) << qPrintable(p.right(600));
        EXPECT_TRUE(p.endsWith("</html>\r\n"));
    }
    // A year of 100000 nines cannot be parsed as a number, so the archive page also falls back to
    // the context's date.
    const QString huge = QStringLiteral("p_year=") + QString(100000, QLatin1Char('9'));
    EXPECT_TRUE(page("/arch.php", huge).contains("<h9>Отчет за 05-03-2024</h9>"));
    // No year option before 2014.
    WebContext old{m_snap, m_web, QDate(2013, 6, 1)};
    const QString p2013 = kvx::fromCp1251(AnswerWebRequest(old, "/reg.php", QString()).content);
    EXPECT_TRUE(p2013.contains("<SELECT NAME=p_year>\r\n</SELECT>"));
}

TEST(WebHelpers, PercentDecodingAndStaticPaths)
{
    // The flag turns "+" into a blank. The escapes decode as Windows-1251, so %CF%D1 gives "ПС".
    EXPECT_EQ(PercentDecode("p_ti=%CF%D1+1", true), QStringLiteral("p_ti=ПС 1"));
    EXPECT_EQ(PercentDecode("/a+b%20c", false), QStringLiteral("/a+b c"));
    // Broken escapes stay as literal text.
    EXPECT_EQ(PercentDecode("%zz%4%", true), QStringLiteral("%zz%4%"));
    // Encoded dots decode to "..", so path checks must run on the decoded path.
    EXPECT_EQ(PercentDecode("%2e%2E", false), QStringLiteral(".."));

    QTemporaryDir dir;
    const QString web = dir.filePath("web");
    writeFile(web + "/css/s.css", "x");
    writeFile(dir.filePath("load.ini"), "secret");
    writeFile(dir.filePath("outside/x.css"), "secret");
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), web + "/out"));
    ASSERT_TRUE(QFile::link(dir.filePath("outside/x.css"), web + "/link.css"));
    ASSERT_TRUE(QFile::link(web + "/css/s.css", web + "/inside.css"));
    // A path that is allowed comes back canonical; any path that is refused comes back empty.
    EXPECT_EQ(StaticFilePath(web, "/css/s.css"), QFileInfo(web + "/css/s.css").canonicalFilePath());
    // A link that stays inside the root is followed.
    EXPECT_FALSE(StaticFilePath(web, "/inside.css").isEmpty());
    // The refused paths include climbs out of the root, backslashes, a doubled slash, ".",
    // directories, relative or empty paths, and links that lead outside the root, whether to a
    // directory or to a file.
    for (const char* bad : {"/../load.ini", "/css/../../load.ini", "/..\\load.ini", "/css\\s.css", "//etc/passwd",
                            "/out/x.css", "/link.css", "/css/", "/css", "/./css/s.css", "css/s.css", "",
                            "/etc/passwd"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(StaticFilePath(web, QString::fromUtf8(bad)).isEmpty());
    }
    // A zero character embedded in the path is refused too.
    EXPECT_TRUE(StaticFilePath(web, QStringLiteral("/css/s.css") + QChar(0) + "x").isEmpty());
}

TEST(WebHelpers, RequestTargetsToReplies)
{
    QTemporaryDir dir;
    const QString web = dir.filePath("web");
    writeFile(web + "/p.png", QByteArray("\x89PNG\0\1", 6));
    writeFile(web + "/s.css", "a\nb");
    // A null snapshot is enough for static files; the titek request at the end of this test still
    // ends in a complete page.
    WebContext ctx{nullptr, web, QDate(2024, 1, 1)};
    HttpReply r = AnswerHttpRequest(ctx, {"GET", "/p.png"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "image/png");
    // At the HTTP level the body holds the PNG's bytes, including the zero, not its path.
    EXPECT_EQ(r.body, QByteArray("\x89PNG\0\1", 6));
    // The query is stripped before the file is looked up, and line ends become CRLF, with one
    // added at the end.
    r = AnswerHttpRequest(ctx, {"GET", "/s.css?x=1"});
    EXPECT_EQ(r.body, "a\r\nb\r\n");
    EXPECT_TRUE(r.cacheControl.isEmpty());
    // The path is percent-decoded before lookup, so "%73" finds s.css.
    r = AnswerHttpRequest(ctx, {"GET", "/%73.css"});
    EXPECT_EQ(r.body, "a\r\nb\r\n");
    // A missing file gives 404 with an empty body and no content type.
    r = AnswerHttpRequest(ctx, {"GET", "/nothing.css"});
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_TRUE(r.contentType.isEmpty());
    r = AnswerHttpRequest(ctx, {"GET", "/titek.php?p_ti=all"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.cacheControl, "no-cache");
    EXPECT_TRUE(r.body.endsWith("</html>\r\n"));
}
