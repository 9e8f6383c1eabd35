/*
 * Builds the paths of the history tree and decodes trend files, and HistoryArchive writes the
 * three kinds of day file into that tree. Every write goes through prepareFile to get its path and
 * ends in failed or succeeded. Those two share the per-path m_trouble table, which throttles
 * reports and log lines to one a minute. A trend record is written at the last whole-record
 * boundary, so a torn tail is overwritten. MeasurementTick keeps the previous tick and the last
 * row's stamp to decide when a row is due. InstallHistoryAndAlarms wires the change pipeline, the
 * journal callback and the scan's alarm pass to the runtime's archive and alarm table.
 */
#include "HistoryArchive.h"

#include "Alarms.h"
#include "ChangePipeline.h"
#include "Cp1251.h"
#include "Formats.h"
#include "OutsideLibraries.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "TextFile.h"
#include "ValueKnown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcArchive, "korvex.archive")

QString HistoryBaseFolder(const QString& projectPath)
{
    if (projectPath.isEmpty())
        return QDir::currentPath();
    return QFileInfo(projectPath).absolutePath();
}

QString HistoryDayFolder(const QString& baseFolder, const QDate& day)
{
    // The year is padded to four digits and the month and day to two, so the day folders sort
    // correctly by name.
    return baseFolder + QStringLiteral("/history/") + QString::number(day.year()).rightJustified(4, QLatin1Char('0'))
           + QLatin1Char('/') + QString::number(day.month()).rightJustified(2, QLatin1Char('0')) + QLatin1Char('/')
           + QString::number(day.day()).rightJustified(2, QLatin1Char('0'));
}

QString HistoryDayFile(const QString& baseFolder, const QDate& day, const QString& fileName)
{
    return HistoryDayFolder(baseFolder, day) + QLatin1Char('/') + fileName;
}

QString TrendFileName(const QString& varName)
{
    QString n = varName;
    // Both separators are replaced, so a variable name can never reach a subfolder or leave the
    // day folder.
    n.replace(QLatin1Char('/'), QLatin1Char('_'));
    n.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return n + QStringLiteral(".dtx");
}

TrendFileData ReadTrendFile(const QString& path)
{
    TrendFileData d;
    if (!QFileInfo::exists(path))
        return d;
    d.exists = true;
    // Only a regular file is read: a pipe in its place never holds the program.
    QByteArray bytes;
    if (!kvx::readFileBytes(path, bytes, -1, &d.error))
        return d;
    // Whole records only. For example, a file of 50 bytes gives 2 records and a tailBytes of 2.
    // Bytes 17 to 23 of each record are never looked at.
    const qsizetype n = bytes.size() / 24;
    d.tailBytes = bytes.size() % 24;
    d.records.resize(n);
    const char* p = bytes.constData();
    for (qsizetype i = 0; i < n; ++i, p += 24) {
        TrendRecord& r = d.records[i];
        r.stamp = qFromLittleEndian<double>(p);
        r.value = qFromLittleEndian<double>(p + 8);
        r.valid = quint8(p[16]);
    }
    return d;
}

// ---- HistoryArchive ---------------------------------------------------------

HistoryArchive::HistoryArchive(Runtime& rt) : m_rt(rt) {}

QString HistoryArchive::baseFolder() const
{
    return HistoryBaseFolder(m_rt.ProjectPath);
}

QString HistoryArchive::prepareFile(const QDateTime& at, const QString& fileName)
{
    const QString folder = HistoryDayFolder(baseFolder(), at.date());
    const QString path = folder + QLatin1Char('/') + fileName;
    if (!QFileInfo::exists(path))
        kvx::makeFolders(folder); // a failure shows as a failed write, with its cause
    return path;
}

namespace {
// One minute: the least spacing between two reports of a file, and between two of its log lines.
constexpr qint64 ReportSpacingMs = 60000;
}

void HistoryArchive::logLimited(const QString& path, const QString& text)
{
    Trouble& t = m_trouble[path];
    const qint64 now = m_mono->nowMs();
    // A loggedMs of 0 means the path was never logged, so its first trouble is always logged.
    if (t.loggedMs != 0 && now - t.loggedMs < ReportSpacingMs)
        return;
    t.loggedMs = now;
    ++m_counters.logLines;
    qCWarning(lcArchive, "%s: %s", qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(text));
}

// Every loss is counted and logged, but ReportWriteFailure fires only when the file turns from
// working to failing. Even then it fires only if its last report is at least a minute old.
void HistoryArchive::failed(const QString& path, const QString& message)
{
    ++m_counters.failedWrites;
    Trouble& t = m_trouble[path];
    ++t.lost;
    const qint64 now = m_mono->nowMs();
    if (!t.failing) {
        t.failing = true;
        if (t.reportedMs == 0 || now - t.reportedMs >= ReportSpacingMs) {
            t.reportedMs = now;
            ++m_counters.failureReports;
            if (ReportWriteFailure)
                ReportWriteFailure(path, message);
        }
    }
    logLimited(path, QStringLiteral("%1 (потеряно записей: %2)").arg(message).arg(t.lost));
}

void HistoryArchive::succeeded(const QString& path)
{
    // Fast path: with no troubled files there is nothing to clear.
    if (m_trouble.isEmpty())
        return;
    const auto it = m_trouble.find(path);
    if (it == m_trouble.end() || !it->failing)
        return;
    it->failing = false;
    qCInfo(lcArchive, "%s: written again (%llu lost)", qUtf8Printable(QDir::toNativeSeparators(path)),
           static_cast<unsigned long long>(it->lost));
    // The lost count restarts at zero for the next failing spell.
    it->lost = 0;
    // Kept a minute, so that a file that fails again at once is not reported again.
    if (m_mono->nowMs() - it->reportedMs >= ReportSpacingMs)
        m_trouble.erase(it);
}

QStringList HistoryArchive::failingFiles() const
{
    QStringList out;
    for (auto it = m_trouble.cbegin(); it != m_trouble.cend(); ++it)
        if (it->failing)
            out << it.key();
    return out;
}

const Tx2* HistoryArchive::variable(const QString& name, int index) const
{
    // The index is tried first as a fast match, and only if it names a different variable is the
    // table searched by name. Any result of indexOf that is 0 or less yields null.
    const VariableTable& vars = m_rt.vars();
    if (vars.validIndex(index) && vars.at(index).Perem == name)
        return &vars.at(index);
    const int i = vars.indexOf(name);
    return i > 0 ? &vars.at(i) : nullptr;
}

void HistoryArchive::WriteTrendRecord(const QString& name, bool valid, double value)
{
    const QDateTime t = now();
    const QString path = prepareFile(t, TrendFileName(name));

    // The zero initialiser leaves the pad bytes 17 to 23 at zero. Byte 16 holds the validity as 0
    // or 1.
    char record[24] = {};
    const double stamp = kvx::DateTimeToDays(t);
    qToLittleEndian(stamp, record);
    qToLittleEndian(value, record + 8);
    record[16] = valid ? 1 : 0;

    const QByteArray file = QFile::encodeName(path);
    // The file is opened without O_APPEND because the record is written at a computed offset, not
    // at the end.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    auto fail = [&](int e) {
        failed(path, QStringLiteral("Не удалось записать файл архива: %1").arg(kvx::fileErrorText(e)));
    };
    if (fd < 0) {
        fail(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        fail(e);
        return;
    }
    const qint64 size = st.st_size;
    // A torn tail only affects the counters and the log; the write still goes ahead.
    if (size % 24 != 0) {
        // A record cut short (a crash during a write): the new one takes its place.
        ++m_counters.partialRecords;
        logLimited(path, QStringLiteral("файл кончается частью записи (%1 байт); она заменяется новой").arg(size));
    }
    // Rounding down to a multiple of 24 puts the new record over any torn tail. For example, a
    // size of 50 gives an offset of 48, and the file ends at 72 with 3 whole records.
    const qint64 at = size / 24 * 24;
    // On a failed write the file is cut back to the offset, so a half-written record never
    // remains.
    if (const int error = kvx::writeAllAt(fd, record, sizeof record, at)) {
        // No part of a record stays behind.
        [[maybe_unused]] const int r = ::ftruncate(fd, off_t(at));
        ::close(fd);
        fail(error);
        return;
    }
    // An error on close also counts as a lost record, because data may not have reached the file.
    if (::close(fd) != 0) {
        fail(errno);
        return;
    }
    ++m_counters.trendRecords;
    succeeded(path);
    // The callback runs only after a successful write, so listeners see only records that are in
    // the file.
    if (TrendRecordWritten)
        TrendRecordWritten(name, t, value);
}

QString HistoryArchive::JournalText(const Tx2* var, const QString& varName, bool plain, const QString& text,
                                    const QString& value)
{
    // In plain mode the caller's text stands alone, without the variable's name or an on/off word.
    if (plain)
        return text;
    // One blank between the parts: a variable without an object name
    // starts right after the time and its blank.
    QString line;
    if (var) {
        line = var->Rus_name.isEmpty() ? var->Perem : var->Rus_name;
        if (!var->Obj_Rus_Name.isEmpty())
            line = var->Obj_Rus_Name + QLatin1Char(' ') + line;
    } else {
        line = varName;
    }
    // Explicit text wins. Otherwise a value of "1", "-1" or "True" adds the switch-on word and "0"
    // or "False" the switch-off word. Any other value adds nothing.
    if (!text.isEmpty())
        line += QLatin1Char(' ') + text;
    else if (value == QLatin1String("1") || value == QLatin1String("-1") || value == QLatin1String("True"))
        line += QStringLiteral(" Включение ");
    else if (value == QLatin1String("0") || value == QLatin1String("False"))
        line += QStringLiteral(" Отключение ");
    return line;
}

void HistoryArchive::WriteEventJournal(const QString& varName, int varIndex, bool plain, const QString& text,
                                       const QString& value)
{
    const QDateTime t = now();
    const QString path = prepareFile(t, QLatin1String(JournalFileName));
    // In plain mode the variable is never looked up, since JournalText would ignore it.
    const QString line = kvx::FormatDateTime(QStringLiteral("hh:nn:ss "), t)
                         + JournalText(plain ? nullptr : variable(varName, varIndex), varName, plain, text, value);
    QString error;
    if (!kvx::appendTextLine(path, line, &error)) {
        failed(path, QStringLiteral("Не удалось записать журнал событий: %1").arg(error));
        return;
    }
    ++m_counters.journalLines;
    succeeded(path);
    if (JournalLineWritten)
        JournalLineWritten(line);
}

void HistoryArchive::WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                                         const QDateTime& time, const QString& objectName, const QString& objectKey)
{
    // Without a next journal the SQL record is only logged; it is not kept anywhere.
    if (m_next)
        m_next->WriteSqlEventRecord(tablePrefix, action, element, time, objectName, objectKey);
    else
        qCInfo(lcArchive, "sql %s: %s %s (no spool installed)", qUtf8Printable(tablePrefix), qUtf8Printable(action),
               qUtf8Printable(element));
}

void HistoryArchive::WriteJournalMessage(const QString& journalName, const QString& text, const QString& value)
{
    // While JournalMessage is set, it takes all messages, and a message with an empty journal name
    // is dropped rather than forwarded.
    if (JournalMessage) {
        if (!journalName.isEmpty())
            JournalMessage(journalName, text);
    } else if (m_next)
        m_next->WriteJournalMessage(journalName, text, value);
    else if (!journalName.isEmpty())
        qCInfo(lcArchive, "%s: %s (no message journal installed)", qUtf8Printable(journalName), qUtf8Printable(text));
}

QString HistoryArchive::MeasurementTimeText(const QDateTime& t)
{
    return kvx::FormatDateTime(QStringLiteral("h:nn:ss"), t);
}

void HistoryArchive::WriteMeasurementRow()
{
    WriteMeasurementRow(now());
}

void HistoryArchive::WriteMeasurementRow(const QDateTime& t)
{
    const QString path = prepareFile(t, QLatin1String(MeasurementFileName));
    const VariableTable& vars = m_rt.vars();
    // The header goes in with the first row that fits into an empty file.
    QString header;
    // The header and the row walk the same variables with the same ArchInterval test, so the
    // columns line up. appendToLineFile is handed the header with every row.
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.ArchInterval)
            header += QLatin1Char('"') + (v.Rus_name.isEmpty() ? v.Perem : v.Rus_name) + QStringLiteral("\",");
    }
    header += QStringLiteral("\r\n");
    // A value the program does not know goes in as the screen shows it
    // ("??", "???"), not as the text its file or device gave ("abc", "1,0").
    QString row = MeasurementTimeText(t) + QLatin1Char(';');
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (!v.ArchInterval)
            continue;
        const ValueKnowledge k = valueknown::judge(v, v.ValueStr);
        // The value is checked against the variable before it is written: an unknown one is
        // replaced by its state text.
        row += (k.known ? v.ValueStr : k.stateText) + QLatin1Char(';');
    }
    row += QStringLiteral("\r\n");

    QString error;
    // Both header and row are encoded in code page 1251 before they reach the file.
    if (!kvx::appendToLineFile(path, kvx::toCp1251(header), kvx::toCp1251(row), &error)) {
        failed(path, QStringLiteral("Не удалось записать таблицу измерений: %1").arg(error));
        return;
    }
    ++m_counters.measurementRows;
    succeeded(path);
}

void HistoryArchive::UpdateMeasurementTableFlag()
{
    const VariableTable& vars = m_rt.vars();
    // The flag is recomputed from scratch; a table with no interval variables leaves it false.
    MeasurementTableFlag = false;
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).ArchInterval) {
            MeasurementTableFlag = true;
            break;
        }
    // A run starts afresh: a row time passed before it is no row of this run.
    m_lastMeasurementTick = QDateTime();
}

QDateTime HistoryArchive::MeasurementRowTime(const QDateTime& t, qint32 period, qint32 unit)
{
    if (period <= 0 || !t.isValid())
        return QDateTime();
    const QTime now = t.time();
    QTime due;
    switch (unit) {
    // Each unit is rounded down to a multiple of the period. For example, second 47 with a period
    // of 10 gives second 40 of the same minute.
    case 0: due = QTime(now.hour(), now.minute(), now.second() - now.second() % period); break;
    case 1: due = QTime(now.hour(), now.minute() - now.minute() % period, 0); break;
    case 2: due = QTime(now.hour() - now.hour() % period, 0, 0); break;
    default: return QDateTime();
    }
    QDateTime out = t;
    out.setTime(due);
    return out;
}

void HistoryArchive::MeasurementTick()
{
    MeasurementTick(now());
}

void HistoryArchive::MeasurementTick(const QDateTime& t)
{
    if (!MeasurementTableFlag) {
        m_lastMeasurementTick = QDateTime();
        return;
    }
    // The fallback of 10 is written back to the runtime, so it persists.
    if (m_rt.MeasurePeriod <= 0)
        m_rt.MeasurePeriod = 10;
    const QDateTime previous = m_lastMeasurementTick;
    m_lastMeasurementTick = t;
    const QDateTime due = MeasurementRowTime(t, m_rt.MeasurePeriod, m_rt.MeasurePeriodUnit);
    // A stamp equal to the last row's was already written, so each qualifying period gets at most
    // one row.
    if (!due.isValid() || due == m_lastMeasurementRow)
        return;
    // The tick inside the qualifying second, minute or hour writes its row;
    // so does the first tick after it when the timer missed it. A row time
    // before the first tick of a run is none of the run's: the run's first
    // tick inside a qualifying minute or hour stamps the row with its own
    // time, as it always did.
    const QDateTime unitStart = MeasurementRowTime(t, 1, m_rt.MeasurePeriodUnit);
    // With a period of 1 the result is t cut down to its unit, so it equals due only inside a
    // qualifying unit. For example, with unit 1 and period 5, t at 10:17:30 gives a due of 10:15
    // and a unitStart of 10:17, so it is not inside. A row is written only if the previous tick
    // came before 10:15, and it is stamped 10:15.
    const bool inside = unitStart == due;
    const bool passedSincePrevious = previous.isValid() && previous < due;
    if (!inside && !passedSincePrevious)
        return;
    m_lastMeasurementRow = due;
    // On the first tick of a run there is no previous tick, so the row carries the tick's own time
    // instead of the rounded one.
    WriteMeasurementRow(previous.isValid() ? due : t);
}

void InstallHistoryAndAlarms(Runtime& rt)
{
    HistoryArchive* archive = &rt.archive();
    // The pipeline's int argument is ignored; the archive needs only the name, validity and value.
    rt.pipeline().WriteTrendRecord = [archive](const QString& name, int, bool valid, double value) {
        archive->WriteTrendRecord(name, valid, value);
    };
    // rt is captured by reference, so the callback relies on the runtime outliving the archive's
    // use of it.
    archive->JournalLineWritten = [&rt](const QString& line) { PassJournalLine(rt, line); };
    AlarmTable* alarms = &rt.alarms();
    rt.scan().EvaluateAlarms = [alarms] { alarms->EvaluateAlarms(); };
}
