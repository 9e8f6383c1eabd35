#include "HistoryArchive.h"

#include "Alarms.h"
#include "ChangePipeline.h"
#include "Cp1251.h"
#include "Formats.h"
#include "OutsideLibraries.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

Q_LOGGING_CATEGORY(lcArchive, "korvex.archive")

QString HistoryBaseFolder(const QString& projectPath)
{
    if (projectPath.isEmpty())
        return QDir::currentPath();
    return QFileInfo(projectPath).absolutePath();
}

QString HistoryDayFolder(const QString& baseFolder, const QDate& day)
{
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
    n.replace(QLatin1Char('/'), QLatin1Char('_'));
    n.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return n + QStringLiteral(".dtx");
}

TrendFileData ReadTrendFile(const QString& path)
{
    TrendFileData d;
    QFile f(path);
    if (!f.exists())
        return d;
    d.exists = true;
    if (!f.open(QIODevice::ReadOnly)) {
        d.error = f.errorString();
        return d;
    }
    const QByteArray bytes = f.readAll();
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
        QDir().mkpath(folder); // a failure shows as a failed open
    return path;
}

void HistoryArchive::failed(const QString& path, const QString& message)
{
    ++m_counters.failedWrites;
    if (m_failing.contains(path))
        return;
    m_failing.insert(path);
    qCWarning(lcArchive, "%s: %s", qUtf8Printable(path), qUtf8Printable(message));
    if (ReportWriteFailure)
        ReportWriteFailure(path, message);
}

void HistoryArchive::succeeded(const QString& path)
{
    if (!m_failing.isEmpty())
        m_failing.remove(path);
}

const Tx2* HistoryArchive::variable(const QString& name, int index) const
{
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

    char record[24] = {};
    const double stamp = kvx::DateTimeToDays(t);
    qToLittleEndian(stamp, record);
    qToLittleEndian(value, record + 8);
    record[16] = valid ? 1 : 0;

    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) {
        failed(path, QStringLiteral("Не удалось открыть файл архива: %1").arg(f.errorString()));
        return;
    }
    const qint64 size = f.size();
    if (size % 24 != 0) {
        // A record cut short (a crash during a write): the new one takes its place.
        ++m_counters.partialRecords;
        qCWarning(lcArchive, "%s ends in part of a record (%lld bytes); it is overwritten", qUtf8Printable(path),
                  size);
    }
    if (!f.seek(size / 24 * 24) || f.write(record, sizeof record) != qint64(sizeof record)) {
        failed(path, QStringLiteral("Не удалось записать файл архива: %1").arg(f.errorString()));
        return;
    }
    f.close();
    ++m_counters.trendRecords;
    succeeded(path);
    if (TrendRecordWritten)
        TrendRecordWritten(name, t, value);
}

QString HistoryArchive::JournalText(const Tx2* var, const QString& varName, bool plain, const QString& text,
                                    const QString& value)
{
    if (plain)
        return text;
    QString line;
    if (var)
        line = var->Obj_Rus_Name + QLatin1Char(' ') + (var->Rus_name.isEmpty() ? var->Perem : var->Rus_name);
    else
        line = QLatin1Char(' ') + varName;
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
    const QString line = kvx::FormatDateTime(QStringLiteral("hh:nn:ss "), t)
                         + JournalText(plain ? nullptr : variable(varName, varIndex), varName, plain, text, value);
    if (!kvx::appendTextLine(path, line)) {
        failed(path, QStringLiteral("Не удалось записать журнал событий"));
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
    if (m_next)
        m_next->WriteSqlEventRecord(tablePrefix, action, element, time, objectName, objectKey);
    else
        qCInfo(lcArchive, "sql %s: %s %s (no spool installed)", qUtf8Printable(tablePrefix), qUtf8Printable(action),
               qUtf8Printable(element));
}

void HistoryArchive::WriteJournalMessage(const QString& journalName, const QString& text, const QString& value)
{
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
    const QDateTime t = now();
    const QString path = prepareFile(t, QLatin1String(MeasurementFileName));
    const VariableTable& vars = m_rt.vars();
    QString text;
    const bool create = !QFileInfo::exists(path);
    if (create) {
        for (int i = 1; i <= vars.count(); ++i) {
            const Tx2& v = vars.at(i);
            if (v.ArchInterval)
                text += QLatin1Char('"') + (v.Rus_name.isEmpty() ? v.Perem : v.Rus_name) + QStringLiteral("\",");
        }
        text += QStringLiteral("\r\n");
    }
    text += MeasurementTimeText(t) + QLatin1Char(';');
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.ArchInterval)
            text += v.ValueStr + QLatin1Char(';');
    }
    text += QStringLiteral("\r\n");

    QFile f(path);
    const QByteArray bytes = kvx::toCp1251(text);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size()) {
        failed(path, QStringLiteral("Не удалось записать таблицу измерений: %1").arg(f.errorString()));
        return;
    }
    f.close();
    ++m_counters.measurementRows;
    succeeded(path);
}

void HistoryArchive::UpdateMeasurementTableFlag()
{
    const VariableTable& vars = m_rt.vars();
    MeasurementTableFlag = false;
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).ArchInterval) {
            MeasurementTableFlag = true;
            break;
        }
}

void HistoryArchive::MeasurementTick()
{
    if (!MeasurementTableFlag)
        return;
    if (MeasurePeriod == 0)
        MeasurePeriod = 10;
    const QDateTime t = now();
    int part = 0;
    qint64 periodSecs = 1;
    switch (MeasurePeriodUnit) {
    case 0: part = t.time().second(); periodSecs = 1; break;
    case 1: part = t.time().minute(); periodSecs = 60; break;
    case 2: part = t.time().hour(); periodSecs = 3600; break;
    default: return;
    }
    if (part % MeasurePeriod != 0)
        return;
    // Once per qualifying second, minute or hour.
    const qint64 key = (qint64(t.date().toJulianDay()) * 86400 + t.time().msecsSinceStartOfDay() / 1000) / periodSecs;
    if (key == m_lastPeriodKey)
        return;
    m_lastPeriodKey = key;
    WriteMeasurementRow();
}

void InstallHistoryAndAlarms(Runtime& rt)
{
    HistoryArchive* archive = &rt.archive();
    rt.pipeline().WriteTrendRecord = [archive](const QString& name, int, bool valid, double value) {
        archive->WriteTrendRecord(name, valid, value);
    };
    archive->JournalLineWritten = [&rt](const QString& line) { PassJournalLine(rt, line); };
    AlarmTable* alarms = &rt.alarms();
    rt.scan().EvaluateAlarms = [alarms] { alarms->EvaluateAlarms(); };
}
