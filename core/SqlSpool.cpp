/*
 * Writes the SQL spool for the script procedures and the event journal. Measurement blocks are
 * appended to one spool file, and each block is followed by an attempt to hand that file over by
 * renaming it. Event records and UPDATE statements each get a new file through writeNewFile. Every
 * failure goes through failed(), which logs and reports a kind only once until succeeded() clears
 * it, and then returns false to the caller. Name updates share a counter, either its own or one
 * set from outside, capped at three times the variable count. install wires the three procedures
 * and the change pipeline's hook to these methods.
 */
#include "SqlSpool.h"

#include "ChangePipeline.h"
#include "Cp1251.h"
#include "Formats.h"
#include "Paths.h"
#include "Runtime.h"
#include "ScriptEngine.h"
#include "TextFile.h"
#include "Tx2.h"
#include "ValueKnown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <cmath>

Q_LOGGING_CATEGORY(lcSpool, "korvex.sql")

namespace {

const char* const kSpoolFile = "TI.TI$";
const char* const kHandOverFile = "TI.TI2";

// Each line is encoded with toCp1251 and ended with CR LF, the last one too: {"a","b"} gives
// "a\r\nb\r\n".
QByteArray fileBytes(const QStringList& lines)
{
    QByteArray out;
    for (const QString& l : lines) {
        out += kvx::toCp1251(l);
        out += "\r\n";
    }
    return out;
}

// A field of a spool file is one line: line breaks become blanks.
QString oneLine(QString text)
{
    // The CR LF pair is replaced first, so it becomes one blank, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

SqlSpool::SqlSpool(Runtime& rt)
    : m_rt(rt)
{
}

QString SqlSpool::spoolFolder() const
{
    // An empty program folder falls back to the executable's folder.
    return QDir(m_programDir.isEmpty() ? kvx::executableDir() : m_programDir).filePath(QStringLiteral("SQL"));
}

quint32 SqlSpool::draw(quint32 bound) const
{
    // "% bound" keeps an injected generator's answer in 0..bound-1: 250 with bound 90 gives 70.
    return random ? random(bound) % bound : QRandomGenerator::global()->bounded(bound);
}

QString SqlSpool::CleanSqlName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        switch (c.unicode()) {
        // These characters are dropped and '-' becomes '_': "P-1.A [2]" gives "P_1A2".
        case ' ': case '"': case '\'': case ',': case '.': case '/': case ':': case '[': case ']':
            break;
        case '-':
            out += QLatin1Char('_');
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString SqlSpool::QuotedSqlText(const QString& text)
{
    QString t = oneLine(text);
    // Apostrophes are doubled after line breaks are blanked: "it's" gives "it''s".
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return t;
}

QString SqlSpool::MeasurementValueText(const QString& valueText)
{
    QString t = valueText;
    // The decimal comma becomes a point before filtering, and then only ASCII digits, '-', '.' and
    // '?' are kept: "12,345 kV" becomes "12.345".
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    QString kept;
    for (QChar c : t)
        if (c.isDigit() && c.unicode() < 128)
            kept += c;
        else if (c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('?'))
            kept += c;
    double v = 0;
    if (!kvx::TryStrToFloat(kept, v) || !std::isfinite(v))
        return QStringLiteral("NULL");
    // Fixed notation with two decimals of the value taken to 11 significant digits.
    if (std::fabs(v) >= 1e11)
        return kvx::FloatToStrG(v, 11);
    // Below 1e11 the value is first rounded to 11 significant digits and then fixed to two
    // decimals: 1234.5678 gives "1234.57".
    return kvx::FormatFixed(QString::number(v, 'g', 11).toDouble(), 2);
}

bool SqlSpool::failed(const QString& kind, const QString& what, const QString& why)
{
    // Only the first failure of a kind since its last success is logged and reported. The method
    // always returns false, so callers can return its result directly.
    if (!m_failing.contains(kind)) {
        m_failing << kind;
        qCWarning(lcSpool, "%s: %s", qUtf8Printable(what), qUtf8Printable(why));
        if (ReportFailure)
            ReportFailure(what, why);
    }
    return false;
}

void SqlSpool::succeeded(const QString& kind)
{
    // Removing the kind lets its next failure be reported again.
    m_failing.removeAll(kind);
}

bool SqlSpool::writeNewFile(const std::function<QString()>& drawName, const QStringList& lines)
{
    const QDir folder(spoolFolder());
    if (!QDir().mkpath(folder.path()))
        return failed(QStringLiteral("folder"), folder.path(), QStringLiteral("Не удалось создать папку"));
    const QByteArray bytes = fileBytes(lines);
    // Bounded: a folder that holds every name drawn is reported, not waited on.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString name = drawName();
        const QString target = folder.filePath(name);
        // A name already taken is drawn again, for at most 64 draws.
        if (QFileInfo::exists(target))
            continue;
        const QString part = target + QStringLiteral(".part");
        QFile f(part);
        // A failed open or write returns at once, without trying another name.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return failed(QStringLiteral("file"), part, f.errorString());
        // The write counts only when every byte was written and the flush succeeded. Otherwise the
        // partial ".part" file is removed.
        const bool written = f.write(bytes) == bytes.size() && f.flush();
        f.close();
        if (!written) {
            QFile::remove(part);
            return failed(QStringLiteral("file"), part, QStringLiteral("Не удалось записать файл"));
        }
        // rename() of QFile never replaces a file that appeared meanwhile.
        if (QFile::rename(part, target)) {
            succeeded(QStringLiteral("file"));
            return true;
        }
        // When the rename fails, the ".part" file is removed and the loop draws another name.
        QFile::remove(part);
    }
    return failed(QStringLiteral("file"), folder.path(), QStringLiteral("Нет свободного имени файла"));
}

bool SqlSpool::WriteSqlMeasurementBlock(const QString& table, const QStringList& args)
{
    const QDateTime t = now();
    // The block holds the table line, a count placeholder at index 1 (filled in after the loop)
    // and the timestamp, then three lines per name: the name, the value and "0".
    QStringList block{QStringLiteral("TI1min_") + oneLine(table),
                      QString(),
                      kvx::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), t)};
    int m = 0;
    // args[0] is the condition and args[1] the table, so the names start at index 2.
    for (int i = 2; i < args.size(); ++i) {
        TFind_Val v;
        m_rt.FindVariableValue(args[i], v);
        // A value the program does not know ("1,0" or "abc" from a value
        // file) is no figure, as on every other output.
        const bool known = v.VarIndex <= 0 || valueknown::judge(m_rt.vars().at(v.VarIndex), v.ValueText).known;
        block << oneLine(args[i]) << (known ? MeasurementValueText(v.ValueText) : QStringLiteral("NULL"))
              << QStringLiteral("0");
        ++m;
        QString rus;
        // indexOf gives 0 for an unknown name, which leaves the descriptive name empty.
        if (const int idx = m_rt.vars().indexOf(args[i]))
            rus = m_rt.vars().at(idx).Rus_name;
        // Every name also asks for a name update. That update counts against the cap and writes
        // nothing without CanArch.
        WriteSqlNameUpdate(table, args[i], rus);
    }
    // The count is the number of names: six args give 4.
    block[1] = QString::number(m);

    const QDir folder(spoolFolder());
    if (!QDir().mkpath(folder.path()))
        return failed(QStringLiteral("folder"), folder.path(), QStringLiteral("Не удалось создать папку"));
    const QString path = folder.filePath(QLatin1String(kSpoolFile));
    // Appended as the journals are: a pipe in the spool's place is refused
    // at once, never waited on.
    QString error;
    if (!kvx::appendToLineFile(path, QByteArray(), fileBytes(block), &error))
        return failed(QStringLiteral("block"), path, QStringLiteral("Не удалось записать блок: %1").arg(error));
    succeeded(QStringLiteral("block"));
    return true;
}

bool SqlSpool::HandOverMeasurementSpool()
{
    const QDir folder(spoolFolder());
    const QString from = folder.filePath(QLatin1String(kSpoolFile));
    const QString to = folder.filePath(QLatin1String(kHandOverFile));
    // The spool is handed over only when the loader has already taken the previous "TI.TI2" and a
    // spool exists; otherwise the method returns false.
    if (QFileInfo::exists(to) || !QFileInfo::exists(from))
        return false;
    // An error here is tried again with the next block.
    return QFile::rename(from, to);
}

bool SqlSpool::WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                                   const QString& objectName)
{
    const QDateTime t = now();
    // An empty prefix becomes "REG". The table name is the prefix, the month and the year joined
    // by '_'.
    const QString prefix = tablePrefix.isEmpty() ? QStringLiteral("REG") : tablePrefix;
    QStringList lines{oneLine(prefix) + QLatin1Char('_') + QString::number(t.date().month()) + QLatin1Char('_')
                          + QString::number(t.date().year()),
                      QString::number(element.isEmpty() ? 6 : 7),
                      QStringLiteral("timereg"), kvx::FormatDateTime(QStringLiteral("hh:nn:ss"), t), QStringLiteral("s"),
                      QStringLiteral("podst"), oneLine(objectName), QStringLiteral("s"),
                      QStringLiteral("deistv"), oneLine(action), QStringLiteral("s")};
    if (!element.isEmpty())
        lines << QStringLiteral("element") << oneLine(element) << QStringLiteral("s");
    lines << QStringLiteral("types") << QStringLiteral("2") << QStringLiteral("i")
          << QStringLiteral("Tip") << QStringLiteral("2") << QStringLiteral("i")
          << QStringLiteral("DTa") << kvx::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), t)
          << QStringLiteral("d");
    // The stamp goes down to milliseconds and a draw below 90 is added to it. writeNewFile redraws
    // a name that is already taken.
    const QString stamp = kvx::FormatDateTime(QStringLiteral("dd_mm_yyyy_hh_nn_ss_zzz"), t);
    const bool record = writeNewFile(
        [&] { return QStringLiteral("reg") + stamp + QString::number(draw(90)) + QStringLiteral(".Rg"); }, lines);
    // The status file is written even when the record file failed. The result is true only when
    // both files were written.
    const bool status = writeNewFile(
        [&] { return QStringLiteral("ts_tek") + QString::number(draw(123456)) + QStringLiteral(".kwt"); },
        {QStringLiteral("UPDATE TS"), QStringLiteral("SET val='deistv'"), QStringLiteral("WHERE (NameEL='element');")});
    return record && status;
}

void SqlSpool::WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                                   const QDateTime&, const QString& objectName, const QString&)
{
    // The journal's time and object key are not used; the record takes its time from now().
    WriteSqlEventRecord(tablePrefix, action, element, objectName);
}

bool SqlSpool::nameUpdateAllowed() const
{
    // With 100 variables, name updates are allowed while the counter is 300 or less.
    return *m_counter <= 3 * m_rt.vars().count();
}

bool SqlSpool::WriteSqlNameUpdate(const QString& table, const QString& name, const QString& descriptiveName)
{
    if (!m_rt.CanArch)
        return false;
    // The counter rises before the check, so refused calls still count. Without CanArch the method
    // returns before counting.
    ++*m_counter;
    if (!nameUpdateAllowed())
        return false;
    // The table name becomes part of the file name, so it must be a plain file name.
    if (!kvx::isPlainFileName(table))
        return failed(QStringLiteral("table"), table, QStringLiteral("Имя таблицы не годится для имени файла"));
    // An empty descriptive name falls back to the variable's name.
    const QString rus = descriptiveName.isEmpty() ? name : descriptiveName;
    return writeNewFile(
        [&] { return QStringLiteral("sootv") + QString::number(draw(96222)) + table + QStringLiteral(".kwt"); },
        {QStringLiteral("UPDATE TI"), QStringLiteral("SET rusname='") + QuotedSqlText(rus) + QLatin1Char('\''),
         QStringLiteral("WHERE (NamePS='") + QuotedSqlText(table) + QStringLiteral("') AND (NameTI = '")
             + QuotedSqlText(CleanSqlName(name)) + QStringLiteral("');")});
}

bool SqlSpool::WriteSqlObjectNameUpdate(const QString& table, const QString& descriptiveObjectName)
{
    // This method ignores CanArch and does not raise the counter; it only reads it.
    if (!nameUpdateAllowed())
        return false;
    if (!kvx::isPlainFileName(table))
        return failed(QStringLiteral("table"), table, QStringLiteral("Имя таблицы не годится для имени файла"));
    return writeNewFile(
        [&] { return QStringLiteral("sootven_ru") + QString::number(draw(96222)) + table + QStringLiteral(".kwt"); },
        {QStringLiteral("UPDATE TI"), QStringLiteral("SET rusnameps='") + QuotedSqlText(descriptiveObjectName) + QLatin1Char('\''),
         QStringLiteral("WHERE (NamePS='") + QuotedSqlText(table) + QStringLiteral("');")});
}

void SqlSpool::ArchiveToDatabase(const QStringList& args)
{
    // A call needs the condition, the table and at least one name.
    if (args.size() < 3)
        return;
    WriteSqlMeasurementBlock(args[1], args);
    // A handover is tried after every block, even one that failed.
    HandOverMeasurementSpool();
}

void SqlSpool::TSGurnaltoSQL(const QStringList& args)
{
    // args[1] is the table prefix, args[2] must not be empty, and args[3] is the object name.
    if (args.size() < 4 || args[2].isEmpty())
        return;
    QString action;
    const QString& now = m_rt.CurVarNew;
    // Only "1"/"True" (switching on) and "0"/"False" (switching off) give an action. Any other new
    // value writes nothing.
    if (now == QLatin1String("1") || now == QLatin1String("True"))
        action = QStringLiteral("Включение");
    else if (now == QLatin1String("0") || now == QLatin1String("False"))
        action = QStringLiteral("Отключение");
    const QString& old = m_rt.CurVarOld;
    if (action.isEmpty() || old.isEmpty() || old == QLatin1String("??") || old == QLatin1String("???"))
        return;
    QString element;
    if (m_rt.vars().validIndex(m_rt.CurVarIndex)) {
        const Tx2& v = m_rt.vars().at(m_rt.CurVarIndex);
        // The element is the variable's Rus_name, or its name when Rus_name is empty. An invalid
        // current index leaves the element empty, which gives the 6-field record.
        element = v.Rus_name.isEmpty() ? v.Perem : v.Rus_name;
    }
    WriteSqlEventRecord(args[1], action, element, args[3]);
}

void SqlSpool::TablesMatch(const QStringList& args)
{
    if (args.size() < 3 || args[2].isEmpty())
        return;
    WriteSqlObjectNameUpdate(args[1], args[2]);
}

void SqlSpool::install(ScriptEngine& engine)
{
    using A = const QStringList&;
    using C = const QString&;
    // The procedures ignore their second argument.
    engine.registerProcedure(ScriptProc::ArchiveToDatabase, [this](A a, C) { ArchiveToDatabase(a); });
    engine.registerProcedure(ScriptProc::JournalToSql, [this](A a, C) { TSGurnaltoSQL(a); });
    engine.registerProcedure(ScriptProc::TablesMatch, [this](A a, C) { TablesMatch(a); });
    // The change pipeline's hook calls the same method as the script procedure.
    m_rt.pipeline().TSGurnaltoSQL = [this](const QStringList& a) { TSGurnaltoSQL(a); };
}
