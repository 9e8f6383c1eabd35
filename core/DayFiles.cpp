/*
 * Serves the script procedures that write and read day files: text journals and value tables in
 * Data/<year>/<month>/<dd>, and CSV or dated files directly in Data. Writers build one line from
 * the current time and the values of named variables, append it in CP1251 with CRLF (a header goes
 * only into an empty file) and, when archiving is allowed, hand the same arguments to the SQL
 * spool. A failure is reported once per key through refuse until wrote clears that key after a
 * later good write. Readers take the day from the last date picker, parse the quoted header and
 * the ';' rows of a day file, and fill a list box, grid or chart found by name. install binds each
 * procedure to the script engine, and DataToFilTimer writes the list that PrepareArchiveList
 * built.
 */
#include "DayFiles.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "Paths.h"
#include "Runtime.h"
#include "ScriptEngine.h"
#include "ScriptProcedures.h"
#include "SqlSpool.h"
#include "TextFile.h"
#include "Tx2.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

Q_LOGGING_CATEGORY(lcDayFiles, "korvex.datafiles")

namespace {

void message(const QString& text)
{
    // Shows a plain OK box titled with the application name.
    kvx::dialogs().messageBox(text, QCoreApplication::applicationName(), kvx::MsgIcon::None, kvx::MbOk);
}

// The lines of `name` + ".txt" in a day folder; false when there is no such file.
bool readDayLines(const QString& folder, const QString& name, QStringList& lines)
{
    // An empty path from safeJoin counts as no file, the same as a missing one.
    const QString path = kvx::safeJoin(folder, name + QStringLiteral(".txt"));
    return !path.isEmpty() && QFileInfo(path).isFile() && kvx::readTextLines(path, lines);
}

bool isCurrentValueName(const QString& s)
{
    // Both spellings, capitalised or not, stand for the variable being changed;
    // ArchiveByTimeToJournal writes CurVarName in their place.
    return s == QLatin1String("Value") || s == QLatin1String("value") || s == QStringLiteral("Текущая_переменная")
        || s == QStringLiteral("текущая_переменная");
}

} // namespace

DayFiles::DayFiles(ScriptProcedures& procedures, Runtime& rt, SqlSpool* spool)
    : m_procedures(procedures)
    , m_rt(rt)
    , m_spool(spool)
{
}

QString DayFiles::dataFolder() const
{
    return QDir(m_procedures.programDir()).filePath(QStringLiteral("Data"));
}

QString ValueDayFolder(const QString& programDir, const QDate& day)
{
    // Year number, the long month name from LongMonthName, then the two-digit day: the fifth of a
    // month gives Data/<year>/<month name>/05.
    return QDir(programDir).filePath(QStringLiteral("Data")) + QLatin1Char('/') + QString::number(day.year())
        + QLatin1Char('/') + kvx::LongMonthName(day.month()) + QLatin1Char('/') + day.toString(QStringLiteral("dd"));
}

QString DayFiles::DayFolder(const QDate& day) const
{
    return ValueDayFolder(m_procedures.programDir(), day);
}

bool DayFiles::refuse(const QString& what, const QString& why)
{
    // Only the first failure of a key is logged and handed to ReportFailure; repeats stay silent.
    // The result is always false, so a caller can return it directly.
    if (!m_failing.contains(what)) {
        m_failing << what;
        qCWarning(lcDayFiles, "%s: %s", qUtf8Printable(QDir::toNativeSeparators(what)), qUtf8Printable(why));
        if (ReportFailure)
            ReportFailure(what, why);
    }
    return false;
}

void DayFiles::wrote(const QString& path)
{
    // Dropping the path from the failing list lets the next failure of that path be reported
    // again.
    m_failing.removeAll(path);
}

QString DayFiles::dayFile(const QDate& day, const QString& name, bool create)
{
    const QString folder = DayFolder(day);
    const QString path = kvx::safeJoin(folder, name + QStringLiteral(".txt"));
    // The name must also be plain on its own, so a name with folder parts is refused even if the
    // join gave a path; the refusal is keyed by the name, not by the path.
    if (path.isEmpty() || !kvx::isPlainFileName(name)) {
        refuse(name, QStringLiteral("Имя файла должно быть простым именем"));
        return QString();
    }
    // A failed folder shows as a failed write.
    if (create && !QFileInfo::exists(path))
        QDir().mkpath(folder);
    return path;
}

bool DayFiles::appendLines(const QString& path, const QString& header, const QStringList& lines)
{
    // A write cut by a full disk is taken back whole; the header goes in
    // with the first line that fits into an empty file.
    QByteArray bytes;
    // Every line gets a CRLF ending; a line too large for the free space makes the whole call
    // fail.
    for (const QString& l : lines)
        bytes += kvx::toCp1251(l) + "\r\n";
    // A null header, as the callers pass when they built none, adds nothing.
    const QByteArray head = header.isNull() ? QByteArray() : kvx::toCp1251(header) + "\r\n";
    QString error;
    if (!kvx::appendToLineFile(path, head, bytes, &error))
        return refuse(path, QStringLiteral("Не удалось записать строку: ") + error);
    wrote(path);
    return true;
}

QString DayFiles::valueText(const QString& name, bool nameWhenMissing) const
{
    // An unknown name is written as itself, so a literal text can stand in a column.
    if (nameWhenMissing && m_rt.vars().indexOf(name) == 0)
        return name;
    TFind_Val v;
    m_rt.FindVariableValue(name, v);
    return v.ValueText;
}

void DayFiles::toSpool(const QStringList& args)
{
    // Nothing reaches the spool unless archiving is allowed and a spool was given; args[1], the
    // file name, goes first.
    if (!m_rt.CanArch || !m_spool)
        return;
    // The spool says its own failures; the line is written all the same.
    m_spool->WriteSqlMeasurementBlock(args[1], args);
    // Each block is handed over at once, not collected.
    m_spool->HandOverMeasurementSpool();
}

// ---- message writers ----

void DayFiles::WriteJournalMessage(const QStringList& args)
{
    // args[1] is the day file name, args[2] the message, args[3] the time format; args[4], the
    // optional extra text, reads as empty when absent.
    if (args.size() < 4)
        return;
    const QDateTime t = now();
    const QString path = dayFile(t.date(), args[1], true);
    // One outcome for both: a message that could not be written to its file
    // is not spooled either.
    if (path.isEmpty() || !appendLines(path, QString(), {kvx::FormatDateTime(args[3], t) + QStringLiteral("  ") + args[2]}))
        return;
    // The SQL event keeps the message cut to 80 characters and the extra text cut to 32.
    if (m_rt.CanArch && m_spool)
        m_spool->WriteSqlEventRecord(QString(), args[2].left(80), args.value(4).left(32), QString());
}

void DayFiles::ArchiveByTimeToJournal(const QStringList& args, const QString& context)
{
    if (args.size() < 4)
        return;
    const QDateTime t = now();
    // `context` comes from the script engine as the procedure's second argument.
    const QString name = isCurrentValueName(args[2]) ? m_rt.CurVarName : args[2];
    const QString path = dayFile(t.date(), args[1], true);
    if (!path.isEmpty())
        appendLines(path, QString(),
                    {kvx::FormatDateTime(args[3], t) + QStringLiteral("  ") + name + QStringLiteral("  ") + context});
}

// ---- value writers ----

void DayFiles::ArchiveToCsv(const QStringList& args)
{
    if (args.size() < 3)
        return;
    const QString& file = args[1];
    // args[1] is first tried as a stored path against the current folder; only an existing file is
    // used as it is. Otherwise a file of that name in Data is used, and a header is built only
    // when it does not exist yet.
    QString path = kvx::resolveStoredPath(file, QDir::currentPath());
    QString header;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        path = kvx::safeJoin(dataFolder(), file);
        if (path.isEmpty()) {
            refuse(file, QStringLiteral("Имя файла должно быть простым именем"));
            return;
        }
        if (!QFileInfo::exists(path)) {
            QDir().mkpath(dataFolder());
            for (int i = 2; i < args.size(); ++i)
                header += QLatin1Char('"') + args[i] + QStringLiteral("\",");
        }
    }
    // Time first, then each value closed by ';': "<time>;12.5;B;" when B is no known variable.
    QString line = HistoryArchive::MeasurementTimeText(now()) + QLatin1Char(';');
    for (int i = 2; i < args.size(); ++i)
        line += valueText(args[i], true) + QLatin1Char(';');
    // The spool gets the block before the file append, so it gets it even when the append fails.
    toSpool(args);
    appendLines(path, header, {line});
}

void DayFiles::ArchiveByTime(const QStringList& args)
{
    if (args.size() < 3)
        return;
    const QDateTime t = now();
    // The file name runs day-month-year and then args[1]: "05-<month name>-<year>Tank.txt" for
    // args[1] "Tank" on the fifth.
    const QString name = t.date().toString(QStringLiteral("dd")) + QLatin1Char('-') + kvx::LongMonthName(t.date().month())
        + QLatin1Char('-') + QString::number(t.date().year()) + args[1] + QStringLiteral(".txt");
    const QString path = kvx::safeJoin(dataFolder(), name);
    if (path.isEmpty()) {
        refuse(args[1], QStringLiteral("Имя файла должно быть простым именем"));
        return;
    }
    // The header is built on every call, but appendLines writes it only into an empty file.
    QString header;
    for (int i = 2; i < args.size(); ++i)
        header += QLatin1Char('"') + args[i] + QStringLiteral("\",");
    if (!QFileInfo::exists(path))
        QDir().mkpath(dataFolder());
    QString line = HistoryArchive::MeasurementTimeText(t) + QLatin1Char(';');
    for (int i = 2; i < args.size(); ++i)
        line += valueText(args[i], false) + QLatin1Char(';');
    toSpool(args);
    appendLines(path, header, {line});
}

void DayFiles::ArchiveByTimeDir(const QStringList& args)
{
    if (args.size() < 3)
        return;
    const QDateTime t = now();
    const QString path = dayFile(t.date(), args[1], true);
    if (path.isEmpty())
        return;
    QString header;
    for (int i = 2; i < args.size(); ++i) {
        QString title = args[i];
        // A variable's Russian name, when it has one, is its column title; other names stay as
        // given.
        if (const int idx = m_rt.vars().indexOf(args[i]); idx && !m_rt.vars().at(idx).Rus_name.isEmpty())
            title = m_rt.vars().at(idx).Rus_name;
        header += QLatin1Char('"') + title + QStringLiteral("\",");
    }
    // A format shorter than four characters falls back to "hh:nn:ss".
    const QString format =
        m_rt.FileArchiveTimeFormat.size() < 4 ? QStringLiteral("hh:nn:ss") : m_rt.FileArchiveTimeFormat;
    QString line = kvx::FormatDateTime(format, t) + QLatin1Char(';');
    for (int i = 2; i < args.size(); ++i)
        line += valueText(args[i], false) + QLatin1Char(';');
    toSpool(args);
    appendLines(path, header, {line});
}

void DayFiles::SaveCsv(const QStringList& args)
{
    if (args.size() < 3)
        return;
    // Lines are written only after the run has fully started and not during startup; with no
    // RunFullyStarted hook, never.
    if (!(RunFullyStarted && RunFullyStarted()) || m_rt.StartupFlag)
        return;
    const QString path = kvx::safeJoin(dataFolder(), args[1] + QStringLiteral(".csv"));
    if (path.isEmpty() || !kvx::isPlainFileName(args[1])) {
        refuse(args[1], QStringLiteral("Имя файла должно быть простым именем"));
        return;
    }
    if (!QFileInfo::exists(path))
        QDir().mkpath(dataFolder());
    QString header;
    for (int i = 2; i < args.size(); ++i)
        header += QLatin1Char('"') + args[i] + QStringLiteral("\";");
    QString line;
    for (int i = 2; i < args.size(); ++i) {
        QString text = valueText(args[i], true);
        if (text.indexOf(QLatin1String("E-"), 1) >= 1)
            text = QStringLiteral("0");
        else if (text == QLatin1String("??") || text == QLatin1String("???"))
            text = QStringLiteral("-");
        // When the first value is "-", the whole line is skipped.
        if (i == 2 && text == QLatin1String("-")) {
            // No line for this call; a new file still gets its header.
            if (!QFileInfo::exists(path))
                appendLines(path, header, {});
            return;
        }
        line += text + QLatin1Char(';');
    }
    toSpool(args);
    appendLines(path, header, {line});
}

// ---- readers ----

QStringList DayFiles::HeaderTitles(const QString& header)
{
    QStringList titles;
    QString text = header;
    // Each round takes one quoted title and what follows it up to its
    // separator, so the text shrinks every time and the parse always ends.
    while (!text.isEmpty()) {
        // A double quote opens a title; a single quote does so only when the text holds no double
        // quote at all.
        int open = text.indexOf(QLatin1Char('"'));
        if (open < 0)
            open = text.indexOf(QLatin1Char('\''));
        if (open < 0)
            break;
        // For "A","B", the first round yields A and leaves ,"B",; the second yields B and leaves
        // nothing, ending the loop.
        text.remove(0, open + 1);
        int close = -1;
        for (int i = 0; i < text.size() && close < 0; ++i)
            if (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))
                close = i;
        // A title with no closing quote takes the rest of the text and ends the parse.
        if (close < 0) {
            titles << text;
            break;
        }
        titles << text.left(close);
        text.remove(0, close + 1);
        int sep = -1;
        for (int i = 0; i < text.size() && sep < 0; ++i)
            if (text[i] == QLatin1Char(',') || text[i] == QLatin1Char(';') || text[i] == QLatin1Char('\''))
                sep = i;
        // A title with no separator after it is the last one.
        if (sep < 0)
            break;
        text.remove(0, sep + 1);
    }
    return titles;
}

int DayFiles::HeaderColumnCount(const QString& header)
{
    // Quote pairs, rounded half to even: 4 quotes give 2, 3 give 1.5 and so 2, 5 give 2.5 and so
    // 2.
    return int(kvx::BankersRound(header.count(QLatin1Char('"')) / 2.0));
}

QObject* DayFiles::target(const QString& name, const char* className) const
{
    return m_procedures.findComponentOfClass(name, className);
}

bool DayFiles::pickerDate(QDate& day) const
{
    QObject* picker = LastDatePicker ? LastDatePicker() : nullptr;
    if (!picker)
        return false;
    const QVariant v = picker->property("Date");
    // The picker's Date may be a day number, turned into a date by DaysToDateTime, or a QDate; an
    // invalid date counts as no picker.
    day = v.canConvert<double>() && v.typeId() != QMetaType::QDate ? kvx::DaysToDateTime(v.toDouble()).date() : v.toDate();
    return day.isValid();
}

void DayFiles::ShowJournal(const QStringList& args)
{
    QDate day;
    if (args.size() < 3 || !pickerDate(day))
        return;
    QStringList lines;
    if (!readDayLines(DayFolder(day), args[2], lines)) {
        message(QStringLiteral("Нет данных"));
        return;
    }
    QObject* box = target(args[1], "TListBox");
    if (!box) {
        message(QStringLiteral("Нет такой таблицы"));
        return;
    }
    box->setProperty("Items", lines);
}

void DayFiles::FileToTable(const QStringList& args)
{
    QDate day;
    if (args.size() < 3 || !pickerDate(day))
        return;
    QStringList lines;
    if (!readDayLines(DayFolder(day), args[2], lines)) {
        message(QStringLiteral("Нет такого файла"));
        return;
    }
    QObject* grid = target(args[1], "TStringGrid");
    if (!grid) {
        message(QStringLiteral("Нет такой таблицы"));
        return;
    }
    const QString header = lines.value(0);
    // Column 0 holds each row's time, so the grid gets one column more than the header has titles;
    // titles go into row 0 from column 1.
    const int columns = HeaderColumnCount(header) + 1;
    // The header line counts as a row, so the data rows land in rows 1 and on.
    grid->setProperty("RowCount", int(lines.size()));
    grid->setProperty("ColCount", columns);
    auto put = [grid](int col, int row, const QString& text) {
        // The cell is set through the grid's invokable setCell, looked up by name.
        QMetaObject::invokeMethod(grid, "setCell", Q_ARG(int, col), Q_ARG(int, row), Q_ARG(QString, text));
    };
    const QStringList titles = HeaderTitles(header);
    for (int i = 0; i < titles.size() && i + 1 < columns; ++i)
        put(i + 1, 0, titles[i]);
    for (int r = 1; r < lines.size(); ++r) {
        const QStringList fields = lines[r].split(QLatin1Char(';'));
        // Text after the last ";" is no field; surplus fields are left out.
        for (int c = 0; c + 1 < fields.size() && c < columns; ++c)
            put(c, r, fields[c]);
    }
}

DayFiles::ChartData DayFiles::ReadChartData(const QStringList& lines)
{
    ChartData d;
    const QString header = lines.value(0);
    d.seriesCount = HeaderColumnCount(header);
    d.titles = HeaderTitles(header);
    for (int r = 1; r < lines.size(); ++r) {
        const QStringList fields = lines[r].split(QLatin1Char(';'));
        ChartData::Row row;
        row.label = fields.value(0);
        // Text after the last ";" is no field.
        for (int j = 1; j + 1 < fields.size() && j <= d.seriesCount; ++j) {
            double v = 0;
            row.values << (kvx::TryStrToFloat(fields[j], v) ? v : 0.0);
        }
        d.rows << row;
    }
    return d;
}

void DayFiles::FileToChart(const QStringList& args, bool pickerDay)
{
    if (args.size() < 3)
        return;
    // Today's file unless the day comes from the picker.
    QDate day = now().date();
    if (pickerDay && !pickerDate(day))
        return;
    QStringList lines;
    if (!readDayLines(DayFolder(day), args[2], lines)) {
        // Without the picker a missing file is passed over silently.
        if (pickerDay)
            message(QStringLiteral("Нет такого файла"));
        return;
    }
    // With no FillChart hook the chart counts as missing and the message is shown.
    QObject* chart = FillChart ? target(args[1], "TChart") : nullptr;
    if (!chart) {
        message(pickerDay ? QStringLiteral("Нет такой таблицы") : QStringLiteral("Нет такой таблицы ") + args[1]);
        return;
    }
    FillChart(chart, ReadChartData(lines));
}

// ---- the DataToFil timer ----

void DayFiles::PrepareArchiveList()
{
    const QStringList& names = m_rt.FileArchiveNames;
    // The list serves as ArchiveByTimeDir arguments: index 1 the file, then the variables. Names
    // that already start with "1" are taken as they are; names A, B become "1", FileArchiveTarget,
    // A, B.
    if (names.isEmpty())
        m_rt.ArchiveToFileList.clear();
    else if (names.first() == QLatin1String("1"))
        m_rt.ArchiveToFileList = names;
    else
        m_rt.ArchiveToFileList = QStringList{QStringLiteral("1"), m_rt.FileArchiveTarget} + names;
}

void DayFiles::DataToFilTimer()
{
    // The active window's values are logged before the archive line is written.
    if (LogActiveWindowValues)
        LogActiveWindowValues();
    if (!m_rt.ArchiveToFileList.isEmpty())
        ArchiveByTimeDir(m_rt.ArchiveToFileList);
}

void DayFiles::install(ScriptEngine& e)
{
    using A = const QStringList&;
    using C = const QString&;
    e.registerProcedure(ScriptProc::JournalMessage, [this](A a, C) { WriteJournalMessage(a); });
    // This is the only procedure that uses the engine's context text.
    e.registerProcedure(ScriptProc::ArchiveByTimeToJournal, [this](A a, C c) { ArchiveByTimeToJournal(a, c); });
    e.registerProcedure(ScriptProc::ArchiveToCsv, [this](A a, C) { ArchiveToCsv(a); });
    e.registerProcedure(ScriptProc::ArchiveByTime, [this](A a, C) { ArchiveByTime(a); });
    e.registerProcedure(ScriptProc::ArchiveByTimeDir, [this](A a, C) { ArchiveByTimeDir(a); });
    e.registerProcedure(ScriptProc::SaveCsv, [this](A a, C) { SaveCsv(a); });
    e.registerProcedure(ScriptProc::ShowJournal, [this](A a, C) { ShowJournal(a); });
    e.registerProcedure(ScriptProc::FileToTableByTimeDir, [this](A a, C) { FileToTable(a); });
    e.registerProcedure(ScriptProc::FileToChartByTimeDir, [this](A a, C) { FileToChart(a, true); });
    e.registerProcedure(ScriptProc::FileToChartToday, [this](A a, C) { FileToChart(a, false); });
}
