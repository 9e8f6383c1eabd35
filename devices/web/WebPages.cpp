#include "WebPages.h"
#include "ValueTexts.h"

#include "Cp1251.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kvx::web {
namespace {

const QString kAll = QStringLiteral("all");
constexpr double kNotANumber = -123456; // what a value reads as when it is no number

bool isImageType(const QByteArray& type)
{
    return type == "image/jpeg" || type == "image/gif" || type == "image/png";
}

// A value text on a measurements page: a number with two decimals, any
// other text as it is.
QString measurementText(const QString& value)
{
    const double x = kvx::StrToFloatDef(value, kNotANumber);
    if (x == kNotANumber)
        return value;
    return kvx::FormatFixed(x, 2);
}

// A signal as the snapshot holds it (a value not known is its state text):
// on for 1, -1 and "True", unknown for "??" and "???", off for any other
// value, as the slave and the IEC 104 station give it.
QString signalText(const QString& value)
{
    if (value == QLatin1String("True") || value == QLatin1String("1") || value == QLatin1String("-1"))
        return QStringLiteral("Включен");
    if (value == ValueText::Missing || value == ValueText::Bad)
        return ValueText::Missing;
    return QStringLiteral("Отключен");
}

// An option value: escaped, and quoted when a bare value could not hold it.
QString optionValue(const QString& value)
{
    const QString e = HtmlEscape(value);
    bool bare = !e.isEmpty();
    for (QChar c : e)
        if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('=')
            || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('`')) {
            bare = false;
            break;
        }
    return bare ? e : QLatin1Char('"') + e + QLatin1Char('"');
}

QString option(const QString& value, const QString& text, bool selected)
{
    return (selected ? QStringLiteral("<OPTION selected value = ") : QStringLiteral("<OPTION value = ")) + value
        + QLatin1Char('>') + text;
}

void appendCell(QString& row, const QString& text)
{
    row += QLatin1String("<td>");
    row += text;
    row += QLatin1String("</td>");
}

QString cell(const QString& text)
{
    return QStringLiteral("<td>") + text + QStringLiteral("</td>");
}

const QString& rowOpen(bool even)
{
    static const QString e = QStringLiteral("<tr class=\"even\" >");
    static const QString o = QStringLiteral("<tr class=\"odd\" >");
    return even ? e : o;
}

void submitButton(QStringList& page)
{
    page << QStringLiteral("<INPUT TYPE=submit VALUE=\"Отобразить данные!\">");
}

void formEnd(QStringList& page)
{
    page << QStringLiteral("</FORM>") << QStringLiteral("</div>") << QStringLiteral("</section>")
         << QStringLiteral("<section class=\"row-2\">") << QStringLiteral("<div class=\"container_12\">");
}

// The date chooser of the journal and archive pages.
void dateChooser(QStringList& page, const QString& action, const RequestedDate& d, const QDate& today)
{
    static const char* const months[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                           "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
    page << QStringLiteral("<FORM ACTION=%1 METHOD=GET>").arg(action);
    page << QStringLiteral("<SELECT NAME=p_year>");
    for (int y = 2014; y <= today.year(); ++y)
        page << option(QString::number(y), QString::number(y), y == d.year);
    page << QStringLiteral("</SELECT>");
    page << QStringLiteral("<SELECT NAME=p_mounth size=1 VALUE=2>");
    for (int m = 1; m <= 12; ++m)
        page << option(QString::number(m), QString::fromUtf8(months[m - 1]), m == d.month);
    page << QStringLiteral("</SELECT>");
    page << QStringLiteral("<SELECT NAME=p_day>");
    for (int day = 1; day <= 31; ++day)
        page << option(QString::number(day), QString::number(day), day == d.day);
    page << QStringLiteral("</SELECT>");
    submitButton(page);
    formEnd(page);
}

QString dayText(const RequestedDate& d)
{
    return QStringLiteral("%1-%2-%3")
        .arg(d.day, 2, 10, QLatin1Char('0'))
        .arg(d.month, 2, 10, QLatin1Char('0'))
        .arg(d.year, 4, 10, QLatin1Char('0'));
}

// The column names of an archive's first line: texts between quotation
// characters (the double quote or the apostrophe); what lies outside them
// is skipped.
QStringList archiveColumnNames(const QString& line)
{
    QStringList names;
    auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (;;) {
        while (i < n && !isQuote(line[i]))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = ++i;
        while (i < n && !isQuote(line[i]))
            ++i;
        if (i >= n)
            break;
        names << line.mid(start, i - start);
        ++i;
    }
    return names;
}

// The day files being read for replies, kept open while their replies
// move: a few at most, shared by every reply of the same file (each reads
// at its own offset), the one unused longest closed to make room, and each
// closed when its last reply ends. A reply holds no file of its own, so a
// client that stops reading costs no open file of the program, and a long
// page opens its file once, not once a piece.
class OpenDayFiles {
public:
    static OpenDayFiles& instance()
    {
        static OpenDayFiles files;
        return files;
    }

    // Opens the file for a reply that starts (again, should the file on disk
    // be another one than the one kept open); false with errno when it
    // cannot be. A reply that began ends with end().
    bool begin(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat now{};
        if (::stat(name.constData(), &now) != 0)
            return false;
        if (!S_ISREG(now.st_mode)) {
            errno = EINVAL; // a pipe, a device or a folder is not read
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!beginLocked(name, now))
            return false;
        ++m_readers[name];
        return true;
    }
    void end(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto r = m_readers.find(name);
        if (r == m_readers.end() || --r->second > 0)
            return;
        m_readers.erase(r);
        m_files.erase(std::remove_if(m_files.begin(), m_files.end(), [&](const auto& f) { return f->name == name; }),
                      m_files.end());
    }

private:
    bool beginLocked(const QByteArray& name, const struct stat& now)
    {
        for (size_t i = 0; i < m_files.size(); ++i) {
            if (m_files[i]->name != name)
                continue;
            if (m_files[i]->dev == now.st_dev && m_files[i]->ino == now.st_ino) {
                m_files[i]->used = ++m_tick;
                return true;
            }
            m_files.erase(m_files.begin() + qsizetype(i));
            break;
        }
        return openLocked(name) != nullptr;
    }

public:
    // Reads up to `max` bytes of the file from `offset`; -1 with errno.
    qint64 read(const QString& path, qint64 offset, char* buf, qint64 max)
    {
        const QByteArray name = QFile::encodeName(path);
        std::shared_ptr<File> file;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& f : m_files)
                if (f->name == name)
                    file = f;
            if (!file)
                file = openLocked(name);
            if (!file)
                return -1;
            file->used = ++m_tick;
        }
        ssize_t n = 0;
        do
            n = ::pread(file->fd, buf, size_t(max), offset);
        while (n < 0 && errno == EINTR);
        return qint64(n);
    }

private:
    struct File {
        QByteArray name;
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        quint64 used = 0;
        ~File()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    static constexpr size_t kMost = 4; // as many as the web server counts for replies being read

    // Opens the file by its name, a regular file only, never waiting on
    // what lies in its place (a pipe put there since the reply began): this
    // runs with the files' lock held, which every day page waits for.
    std::shared_ptr<File> openLocked(const QByteArray& name)
    {
        errno = 0;
        const int fd = openRegularFileForReading(QFile::decodeName(name));
        if (fd < 0) {
            if (errno == 0)
                errno = EINVAL;
            return nullptr;
        }
        auto file = std::make_shared<File>();
        file->name = name;
        file->fd = fd;
        struct stat st{};
        if (::fstat(fd, &st) == 0) {
            file->dev = st.st_dev;
            file->ino = st.st_ino;
        }
        file->used = ++m_tick;
        if (m_files.size() >= kMost) {
            // A reply reading from the one let go keeps it until its read ends.
            auto oldest = std::min_element(m_files.begin(), m_files.end(),
                                           [](const auto& a, const auto& b) { return a->used < b->used; });
            m_files.erase(oldest);
        }
        m_files.push_back(file);
        return file;
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<File>> m_files;
    std::unordered_map<QByteArray, int> m_readers; // replies begun and not ended, by file
    quint64 m_tick = 0;
};

// A day page's table, read from its day file a piece at a time, so that a
// long day is never held whole: the date chooser and the title first
// (start()), then the rows of each piece of the file (next()), then the end
// of the table. Lines end with CR LF, LF or CR, as the text files are read
// elsewhere; an empty last line is no line.
class DayTableReader {
public:
    enum Kind { Journal, Archive };
    DayTableReader(Kind kind)
        : m_kind(kind)
    {
    }
    ~DayTableReader()
    {
        if (m_begun)
            OpenDayFiles::instance().end(m_path);
    }
    DayTableReader(const DayTableReader&) = delete;
    DayTableReader& operator=(const DayTableReader&) = delete;

    // Writes the date chooser and, when the day file is there, the title
    // and the start of the table; else the "Нет файла" line (false).
    bool start(QStringList& page, const WebSnapshot& s, const QString& query, const QDate& today)
    {
        const bool journal = m_kind == Journal;
        const RequestedDate d = RequestedDay(query, today);
        dateChooser(page, journal ? QStringLiteral("reg.php") : QStringLiteral("arch.php"), d, today);
        const QString path
            = DayFilePath(s.archiveBase, d, journal ? QStringLiteral("reg.txt") : QStringLiteral("archiv.txt"));
        m_path = path;
        m_begun = d.valid() && QFileInfo(path).isFile() && OpenDayFiles::instance().begin(path);
        if (!m_begun) {
            page << QStringLiteral("</h2>Нет файла ") + HtmlEscape(QDir::toNativeSeparators(path)) + QStringLiteral("</h2>");
            m_done = true;
            return false;
        }
        if (journal) {
            page << QStringLiteral("<h9>Журнал за ") + dayText(d) + QStringLiteral("</h9>") << QStringLiteral("<table>")
                 << QStringLiteral("<tr><th>№</th><th>Время         Событие      </th></tr>");
        } else {
            page << QStringLiteral("<h9>Отчет за ") + dayText(d) + QStringLiteral("</h9>") << QStringLiteral("<table>");
        }
        return true;
    }

    // Appends the rows of the next piece of the file; at its end, the end
    // of the table. False once everything is written.
    bool next(QStringList& page)
    {
        QByteArray bytes;
        const bool more = next(bytes);
        // Every character of the rows is one of the code page (the others
        // are written as references), so the text is the same either way.
        for (QByteArrayView rest(bytes); !rest.isEmpty();) {
            const qsizetype end = rest.indexOf("\r\n");
            page << fromCp1251(rest.first(end).toByteArray());
            rest = rest.sliced(end + 2);
        }
        return more;
    }

    // The same in Windows-1251, each line ended with CR LF, as a reply
    // sends it.
    bool next(QByteArray& out)
    {
        if (m_done)
            return false;
        // The file stays open while replies read it (OpenDayFiles), and a
        // client that reads its page slowly holds no file of the archive. A
        // piece is small (its rows about one block of the reply), so that a
        // client that stops reading has cost little of it. The first pieces
        // are smaller still, growing as the client takes them: a reader that
        // stops at once, as a flood of them does, costs a few rows.
        char buf[8 * 1024];
        const qint64 n = OpenDayFiles::instance().read(m_path, m_read, buf, m_piece);
        if (n < 0)
            throw std::runtime_error(qPrintable(m_path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))));
        m_piece = std::min<qint64>(m_piece * 2, sizeof buf);
        m_read += n;
        if (n == 0) {
            if (!m_partial.isEmpty())
                line(out);
            finish(out);
            return false;
        }
        out.reserve(out.size() + n * 2 + 256);
        for (qint64 i = 0; i < n;) {
            const char c = buf[i];
            if (m_pendingCr) {
                m_pendingCr = false;
                if (c == '\n') {
                    ++i;
                    continue; // the LF of a CR LF
                }
            }
            if (c == '\r' || c == '\n') {
                line(out);
                m_pendingCr = c == '\r';
                ++i;
                continue;
            }
            qint64 end = i + 1;
            while (end < n && buf[end] != '\r' && buf[end] != '\n')
                ++end;
            m_partial.append(buf + i, end - i);
            i = end;
        }
        return true;
    }

private:
    static void appendLine(QByteArray& out, const QString& text)
    {
        out += toCp1251(text);
        out += "\r\n";
    }
    // A journal line's text as the page shows it, in the code page's bytes:
    // the five HTML characters as references, a byte the code page leaves
    // empty as the reference of the replacement character (as it reads).
    static void appendEscaped(QByteArray& out, const QByteArray& text)
    {
        for (const char c : text) {
            switch (static_cast<unsigned char>(c)) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case 0x98: out += "&#65533;"; break;
            default: out += c; break;
            }
        }
    }
    void line(QByteArray& out)
    {
        if (m_kind == Journal) {
            ++m_rows;
            out += m_rows % 2 == 0 ? "<tr class=\"even\" ><td>" : "<tr class=\"odd\" ><td>";
            out += QByteArray::number(m_rows);
            out += "</td><td>";
            appendEscaped(out, m_partial);
            out += "</td></tr>\r\n";
            m_partial.clear();
            return;
        }
        const QString text = fromCp1251(m_partial);
        m_partial.clear();
        if (!m_headerSeen) {
            m_headerSeen = true;
            m_header = text;
            return;
        }
        if (m_rows == 0) {
            QString header = QStringLiteral("<tr><th>№</th><th>Время</th>");
            for (const QString& name : archiveColumnNames(m_header))
                header += QStringLiteral("<th>") + HtmlEscape(name) + QStringLiteral("</th>");
            appendLine(out, header + QStringLiteral("</tr>"));
        }
        ++m_rows;
        QString row = rowOpen(m_rows % 2 == 1) + cell(QString::number(m_rows));
        const QStringList fields = text.split(QLatin1Char(';'));
        for (int f = 0; f + 1 < fields.size(); ++f)
            row += cell(HtmlEscape(measurementText(fields[f])));
        appendLine(out, row + QStringLiteral("</tr>"));
    }
    void finish(QByteArray& out)
    {
        appendLine(out, QStringLiteral("</table>"));
        m_done = true;
    }

    Kind m_kind;
    QString m_path;
    bool m_begun = false; // the file is open for this reply (OpenDayFiles)
    qint64 m_read = 0; // bytes of the file read so far
    qint64 m_piece = 1024; // bytes of the file the next piece reads
    QByteArray m_partial;
    bool m_pendingCr = false;
    bool m_done = false;
    bool m_headerSeen = false;
    QString m_header;
    int m_rows = 0;
};

// The rest of a day page after its start: the rows as the file is read,
// then the end of the page; in Windows-1251.
class DayPageStream final : public HttpBodyStream {
public:
    DayPageStream(std::unique_ptr<DayTableReader> reader)
        : m_reader(std::move(reader))
    {
    }
    qsizetype read(char* buf, qsizetype max) override
    {
        while (m_offset >= m_pending.size()) {
            if (m_ended)
                return 0;
            m_pending.clear();
            m_offset = 0;
            if (!m_reader->next(m_pending)) {
                QStringList tail;
                BuildWebPageTail(tail);
                m_pending += PageBytes(tail);
                m_ended = true;
            }
        }
        const qsizetype n = std::min(max, m_pending.size() - m_offset);
        std::memcpy(buf, m_pending.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }

private:
    std::unique_ptr<DayTableReader> m_reader;
    QByteArray m_pending;
    qsizetype m_offset = 0;
    bool m_ended = false;
};

// Splits the raw bytes of a text file into lines, each followed by CR LF.
QByteArray textFileBytes(const QByteArray& raw)
{
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 16 + 2);
    qsizetype i = 0;
    const qsizetype n = raw.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && raw[j] != '\n' && raw[j] != '\r')
            ++j;
        out.append(raw.constData() + i, j - i);
        out.append("\r\n", 2);
        if (j < n && raw[j] == '\r' && j + 1 < n && raw[j + 1] == '\n')
            j += 2;
        else if (j < n)
            ++j;
        i = j;
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of `key` in the query, up to the next "&"; false when absent.
bool queryValue(const QString& query, const QString& key, QString& value)
{
    const qsizetype at = query.indexOf(key);
    if (at < 0)
        return false;
    const qsizetype start = at + key.size();
    qsizetype end = query.indexOf(QLatin1Char('&'), start);
    if (end < 0)
        end = query.size();
    value = query.mid(start, end - start);
    return true;
}

int dateNumber(const QString& query, const QString& key, int fallback)
{
    QString v;
    if (!queryValue(query, key, v))
        return fallback;
    qint64 n = 0;
    if (!kvx::TryStrToInt(PercentDecode(toCp1251(v), true), n) || n < INT_MIN || n > INT_MAX)
        return fallback;
    return int(n);
}

} // namespace

bool WebAnswer::isFilePath() const
{
    return isImageType(contentType);
}

QString HtmlEscape(const QString& text)
{
    // Most texts need nothing: handed back as they are, without a copy.
    bool plain = true;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '&' || u == '<' || u == '>' || u == '"' || u == '\'' || (u >= 0x80 && !isCp1251Char(c))) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;
    QString out;
    out.reserve(text.size() + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        case '\'': out += QLatin1String("&#39;"); continue;
        default: break;
        }
        if (c.unicode() < 0x80 || isCp1251Char(c)) {
            out += c;
            continue;
        }
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        } else if (c.isSurrogate()) {
            code = 0xFFFD;
        }
        out += QStringLiteral("&#%1;").arg(uint(code));
    }
    return out;
}

namespace {

QByteArray percentBytes(const QByteArray& raw, bool plusIsBlank)
{
    QByteArray bytes;
    bytes.reserve(raw.size());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = raw[i];
        if (c == '%' && i + 2 < n) {
            const int hi = hexDigit(raw[i + 1]);
            const int lo = hexDigit(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.append(plusIsBlank && c == '+' ? ' ' : c);
    }
    return bytes;
}

} // namespace

QString PercentDecode(const QByteArray& raw, bool plusIsBlank)
{
    return fromCp1251(percentBytes(raw, plusIsBlank));
}

QString DocumentPath(const QByteArray& rawPath)
{
    return QString::fromUtf8(percentBytes(rawPath, false));
}

RequestedDate RequestedDay(const QString& query, const QDate& today)
{
    RequestedDate d;
    d.year = dateNumber(query, QStringLiteral("p_year="), today.year());
    d.month = dateNumber(query, QStringLiteral("p_mounth="), today.month());
    d.day = dateNumber(query, QStringLiteral("p_day="), today.day());
    return d;
}

QString DayFilePath(const QString& base, const RequestedDate& d, const QString& file)
{
    if (d.valid())
        return HistoryDayFile(base.isEmpty() ? QDir::currentPath() : base, QDate(d.year, d.month, d.day), file);
    // A date that does not exist names no file; the page shows the numbers asked.
    auto part = [](int n, int width) {
        return n >= 0 ? QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')) : QString::number(n);
    };
    QString folder = base.isEmpty() ? QDir::currentPath() : base;
    return QDir(folder).filePath(QStringLiteral("history/") + part(d.year, 4) + QLatin1Char('/') + part(d.month, 2)
                                 + QLatin1Char('/') + part(d.day, 2) + QLatin1Char('/') + file);
}

QString StaticFilePath(const QString& webRoot, const QString& document)
{
    if (webRoot.isEmpty() || !document.startsWith(QLatin1Char('/')))
        return QString();
    if (document.contains(QChar(0)) || document.contains(QLatin1Char('\\')))
        return QString();
    const QStringList segments = document.mid(1).split(QLatin1Char('/'));
    for (const QString& s : segments)
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            return QString();
    const QString root = QFileInfo(webRoot).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    // Links are resolved without opening anything; the file must stay inside.
    const QFileInfo fi(root + document);
    const QString canonical = fi.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return QString();
    if (!QFileInfo(canonical).isFile())
        return QString();
    return canonical;
}

void BuildWebPageHead(QStringList& page, const QString& document)
{
    QString title;
    if (document.isEmpty() || document == QLatin1String("/") || document == QLatin1String("/titek.php"))
        title = QStringLiteral("Текущие измерения");
    else if (document == QLatin1String("/tstek.php"))
        title = QStringLiteral("Текущие сигналы");
    else if (document == QLatin1String("/reg.php"))
        title = QStringLiteral("Журнал событий");
    else if (document == QLatin1String("/alarm.php"))
        title = QStringLiteral("Текущие аварии");
    else if (document == QLatin1String("/arch.php"))
        title = QStringLiteral("Архив измерений");
    page << QStringLiteral("<!DOCTYPE html>") << QStringLiteral("<html lang=\"ru\">") << QStringLiteral("<head>");
    if (!title.isEmpty())
        page << QStringLiteral("<title>%1. Web-интерфейс SCADA-системы Korvex.</title>").arg(title);
    page << QStringLiteral("<meta charset=\"Windows-1251\">")
         << QStringLiteral("<link rel=\"stylesheet\" href=\"css/reset.css\" type=\"text/css\" media=\"all\">")
         << QStringLiteral("<link rel=\"stylesheet\" href=\"css/grid.css\" type=\"text/css\" media=\"all\">")
         << QStringLiteral("<link rel=\"stylesheet\" href=\"css/style.css\" type=\"text/css\" media=\"all\">")
         << QStringLiteral("<!--[if lt IE 7]>")
         << QStringLiteral("<link rel=\"stylesheet\" href=\"css/ie/ie6.css\" type=\"text/css\" media=\"screen\">")
         << QStringLiteral("<![endif]-->") << QStringLiteral("<!--[if lt IE 9]>")
         << QStringLiteral("<script type=\"text/javascript\" src=\"js/html5.js\"></script>")
         << QStringLiteral("<![endif]-->") << QStringLiteral("</head>") << QString()
         << QStringLiteral("<body id=\"page2\">") << QStringLiteral("<!-- header -->") << QStringLiteral("<header>")
         << QStringLiteral("<div class=\"container_12\">") << QStringLiteral("<!-- .logo -->")
         << QStringLiteral("<div class=\"logo\">") << QStringLiteral("<h1><a href=\"titek.php\">SCADA Korvex</a></h1>")
         << QStringLiteral("<span>Архивные и текущие значения SCADA</span>") << QStringLiteral("</div>")
         << QStringLiteral("<!-- /.logo -->") << QStringLiteral("<a href=\"#\" class=\"rss\"> </a>")
         << QStringLiteral("<nav>") << QStringLiteral("<ul>");
    struct Item {
        const char* link;
        const char* text;
        const char* current1;
        const char* current2;
    };
    static const Item items[] = {
        {"titek.php", "Измерения", "/", "/titek.php"}, {"tstek.php", "Текущие сигналы", "/tstek.php", nullptr},
        {"reg.php", "Журнал", "/reg.php", nullptr},    {"arch.php", "Архив измерений", "/arch.php", nullptr},
        {"alarm.php", "Алармы", "/alarm.php", nullptr}, {"help.html", "Помощь", nullptr, nullptr},
        {"index-7.html", "О программе", nullptr, nullptr},
    };
    for (const Item& it : items) {
        const bool current = (it.current1 && document == QLatin1String(it.current1))
            || (it.current2 && document == QLatin1String(it.current2));
        page << (current ? QStringLiteral("<li class=\"current\">") : QStringLiteral("<li>"))
                + QStringLiteral("<a href=\"%1\">%2</a></li>").arg(QLatin1String(it.link), QString::fromUtf8(it.text));
    }
    page << QStringLiteral("</ul>") << QStringLiteral("</nav>") << QStringLiteral("</div>")
         << QStringLiteral("</header>") << QStringLiteral("<section id=\"main-banner\">")
         << QStringLiteral("<div class=\"container_12\">") << QStringLiteral("<!-- .banner -->")
         << QStringLiteral("<section id=\"content\">");
}

void BuildWebPageTail(QStringList& page)
{
    page << QStringLiteral("</div>") << QStringLiteral("</section>") << QStringLiteral("</section>")
         << QStringLiteral("<!-- footer -->") << QStringLiteral("<footer>")
         << QStringLiteral("<div class=\"container_12\">") << QStringLiteral("<div class=\"indent\">")
         << QStringLiteral("<nav>") << QStringLiteral("<ul>")
         << QStringLiteral("<li><a href=\"titek.php\">Текущие измерения</a></li>")
         << QStringLiteral("<li><a href=\"tstek.php\">Текущие сигналы</a></li>")
         << QStringLiteral("<li><a href=\"reg.php\">Журнал</a></li>")
         << QStringLiteral("<li><a href=\"arch.php\">Архив измерений</a></li>")
         << QStringLiteral("<li><a href=\"alarm.php\">Алармы</a></li>")
         << QStringLiteral("<li><a href=\"help.html\">Помощь</a></li>")
         << QStringLiteral("<li><a href=\"index-7.html\">О программе</a></li>") << QStringLiteral("</ul>")
         << QStringLiteral("</nav>") << QStringLiteral("<div>")
         << QStringLiteral("<div class=\"vlinks\"><a href=\"index-7.html\">SCADA Korvex</a> &mdash; "
                           "web-интерфейс рабочей станции</div>")
         << QStringLiteral("<div class=\"v\">Страницы только для просмотра, значения на момент запроса</div>")
         << QStringLiteral("</div>") << QStringLiteral("</div>") << QStringLiteral("</div>")
         << QStringLiteral("</footer>") << QStringLiteral("</body>") << QStringLiteral("</html>");
}

void BuildCurrentValuesPage(QStringList& page, const WebSnapshot& s, const QString& kind, const QString& query)
{
    const bool ti = kind == QLatin1String("ti");
    // The form sends the chosen key encoded (Cyrillic in Windows-1251,
    // blanks as "+"): the comparison is made on the decoded text.
    const QString q = PercentDecode(toCp1251(query), true);
    const bool all = q.isEmpty() || q == QLatin1String("p_ti=all");
    const QString keyPrefix = QStringLiteral("p_ti=");
    const bool byKey = !all && q.startsWith(keyPrefix);
    const QString chosenKey = byKey ? q.mid(keyPrefix.size()) : QString();

    page << (ti ? QStringLiteral("<FORM ACTION=titek.php METHOD=GET>") : QStringLiteral("<FORM ACTION=tstek.php METHOD=GET>"));
    page << QStringLiteral("<h7>Выберите объект</h7>") << QStringLiteral("<SELECT NAME=p_ti>");
    page << option(kAll, QStringLiteral("Все"), all);
    for (const WebGroup& g : s.groups)
        page << option(optionValue(g.Key), HtmlEscape(g.Name), byKey && g.Key == chosenKey);
    page << QStringLiteral("</SELECT>");
    submitButton(page);
    page << QStringLiteral("</FORM>") << QStringLiteral("</div>") << QStringLiteral("</section>")
         << QStringLiteral("<section class=\"row-2\">") << QStringLiteral("<div class=\"container_12\">")
         << QStringLiteral("<table>");
    page << (ti ? QStringLiteral("<th>№</th><th>Объект</th><th>Имя измерения</th><th>Значение</th>")
                : QStringLiteral("<th>№</th><th>Объект</th><th>Имя Сигнала</th><th>Значение</th>"));
    int shown = 0;
    const int n = int(s.variables.size());
    for (int i = 1; i <= n; ++i) {
        const WebVariable& v = s.variables[i - 1];
        if (!all && !(byKey && v.Obj_Eng_Name == chosenKey))
            continue;
        if (v.DiskrPerem == ti)
            continue;
        ++shown;
        const QString& object = v.Obj_Rus_Name.isEmpty() ? v.Obj_Eng_Name : v.Obj_Rus_Name;
        const QString& name = v.Rus_name.isEmpty() ? v.Perem : v.Rus_name;
        const QString value = ti ? measurementText(v.ValueStr) : signalText(v.ValueStr);
        QString row;
        row.reserve(64 + object.size() + name.size() + value.size());
        row += rowOpen(i % 2 == 1);
        appendCell(row, QString::number(shown));
        appendCell(row, HtmlEscape(object));
        appendCell(row, HtmlEscape(name));
        appendCell(row, HtmlEscape(value));
        row += QLatin1String("</tr>");
        page << row;
    }
    page << QStringLiteral("</table>");
}

void BuildJournalPage(QStringList& page, const WebSnapshot& s, const QString& query, const QDate& today)
{
    DayTableReader reader(DayTableReader::Journal);
    if (reader.start(page, s, query, today))
        while (reader.next(page)) {
        }
}

void BuildAlarmsPage(QStringList& page, const WebSnapshot& s)
{
    page << QStringLiteral("</div>") << QStringLiteral("</section>") << QStringLiteral("<section class=\"row-2\">")
         << QStringLiteral("<div class=\"container_12\">") << QStringLiteral("<table>")
         << QStringLiteral("<tr><th>№</th><th>Время</th><th>Приоритет</th><th>Сообщение</th></tr>");
    int n = 0;
    for (const WebAlarm& a : s.alarms) {
        ++n;
        page << rowOpen(n % 2 == 1) + cell(QString::number(n))
                + cell(kvx::FormatDateTime(QStringLiteral("dd-mm-yy hh:mm:ss"), a.raisedAt))
                + cell(QString::number(a.priority)) + cell(HtmlEscape(a.message));
    }
    page << QStringLiteral("</table>");
}

void BuildArchivePage(QStringList& page, const WebSnapshot& s, const QString& query, const QDate& today)
{
    DayTableReader reader(DayTableReader::Archive);
    if (reader.start(page, s, query, today))
        while (reader.next(page)) {
        }
}

bool AnswerDayPage(const WebContext& ctx, const QString& document, const QString& query, StreamedPage& out)
{
    const bool journal = document == QLatin1String("/reg.php");
    if (!journal && document != QLatin1String("/arch.php"))
        return false;
    static const WebSnapshot empty;
    const WebSnapshot& s = ctx.snapshot ? *ctx.snapshot : empty;
    const QDate today = ctx.today.isValid() ? ctx.today : QDate::currentDate();
    QStringList page;
    BuildWebPageHead(page, document);
    auto reader = std::make_unique<DayTableReader>(journal ? DayTableReader::Journal : DayTableReader::Archive);
    if (reader->start(page, s, query, today)) {
        out.rest = std::make_shared<DayPageStream>(std::move(reader));
    } else {
        BuildWebPageTail(page);
        out.rest.reset();
    }
    out.start = PageBytes(page);
    return true;
}

QByteArray PageBytes(const QStringList& page)
{
    qsizetype size = 0;
    for (const QString& l : page)
        size += l.size() + 2;
    QString text;
    text.reserve(size);
    for (const QString& l : page) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return toCp1251(text);
}

WebAnswer AnswerWebRequest(const WebContext& ctx, const QString& document, const QString& query)
{
    static const WebSnapshot empty;
    const WebSnapshot& s = ctx.snapshot ? *ctx.snapshot : empty;
    const QDate today = ctx.today.isValid() ? ctx.today : QDate::currentDate();
    WebAnswer a;
    QStringList page;
    auto builtPage = [&] {
        BuildWebPageTail(page);
        a.content = PageBytes(page);
        a.cacheControl = "no-cache";
        a.contentType = "text/html";
    };
    if (document == QLatin1String("/") || document == QLatin1String("/titek.php")) {
        BuildWebPageHead(page, document);
        BuildCurrentValuesPage(page, s, QStringLiteral("ti"), query);
        builtPage();
    } else if (document == QLatin1String("/tstek.php")) {
        BuildWebPageHead(page, document);
        BuildCurrentValuesPage(page, s, QStringLiteral("ts"), query);
        builtPage();
    } else if (document == QLatin1String("/reg.php")) {
        BuildWebPageHead(page, document);
        BuildJournalPage(page, s, query, today);
        builtPage();
    } else if (document == QLatin1String("/alarm.php")) {
        BuildWebPageHead(page, document);
        BuildAlarmsPage(page, s);
        builtPage();
    } else if (document == QLatin1String("/arch.php")) {
        BuildWebPageHead(page, document);
        BuildArchivePage(page, s, query, today);
        builtPage();
    } else if (document == QLatin1String("/index-7.html")) {
        const QString path = StaticFilePath(ctx.webRoot, document);
        QByteArray raw;
        if (!path.isEmpty() && readFileBytes(path, raw, -1))
            a.content = textFileBytes(raw);
        a.cacheControl = "no-cache";
        a.contentType = "text/html";
    } else {
        // Other documents: files of the "web" folder, typed by extension;
        // the last of the extensions (in this order) found decides.
        static const struct {
            const char* ext;
            const char* type;
        } types[] = {{".css", "text/css"},  {".html", "text/html"}, {".js", "application/x-javascript"},
                     {".jpg", "image/jpeg"}, {".gif", "image/gif"},  {".png", "image/png"}};
        QByteArray type;
        for (const auto& t : types)
            if (document.contains(QLatin1String(t.ext)))
                type = t.type;
        if (type.isEmpty())
            return a;
        const QString path = StaticFilePath(ctx.webRoot, document);
        if (path.isEmpty())
            return a;
        if (isImageType(type)) {
            a.content = QFile::encodeName(path);
        } else {
            // Read as a regular file only: a pipe put in its place since
            // it was looked at is refused, never waited on.
            QByteArray raw;
            if (!readFileBytes(path, raw, -1))
                return a;
            a.content = textFileBytes(raw);
        }
        if (!a.content.isEmpty())
            a.contentType = type;
    }
    return a;
}

} // namespace kvx::web
