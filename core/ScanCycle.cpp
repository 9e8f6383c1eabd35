#include "ScanCycle.h"

#include "ChangePipeline.h"
#include "Cp1251.h"
#include "ExceptionLog.h"
#include "FailureWords.h"
#include "Formats.h"
#include "Paths.h"
#include "Runtime.h"
#include "TextFile.h"
#include "ValueNumbers.h"
#include "ValueTexts.h"
#include "WriteValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <cmath>
#include <cstring>
#include <exception>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcScan, "korvex.scan", QtWarningMsg)

ScanCycle::ScanCycle(Runtime& rt, ChangePipeline& pipeline)
    : m_rt(rt)
    , m_pipeline(pipeline)
{
}

QString ScanCycle::baseDir() const
{
    if (m_rt.ProjectPath.isEmpty())
        return QDir::currentPath();
    if (m_rt.ProjectPath != m_baseOf) {
        m_base = QFileInfo(m_rt.ProjectPath).absolutePath();
        m_baseOf = m_rt.ProjectPath;
    }
    return m_base;
}

void ScanCycle::reportException(const QString& message, const QString& className)
{
    ++m_counters.exceptions;
    if (ReportException)
        ReportException(message, className);
    else
        qCWarning(lcScan, "scan: %s (%s)", qUtf8Printable(message), qUtf8Printable(className));
}

void ScanCycle::queueDmzWhenDue(const QDateTime& now)
{
    const IMonoClock& mono = monoClock ? *monoClock : SteadyClock();
    if (m_dmzRunStart != m_rt.ProcessStart) {
        // A new run: its start on the steady clock, from the time already
        // gone by since the wall-clock start.
        m_dmzRunStart = m_rt.ProcessStart;
        m_dmzRunStartMs = mono.nowMs() - qMax<qint64>(0, m_rt.ProcessStart.msecsTo(now));
        m_dmzQueued = 0;
    }
    const qint64 elapsed = mono.nowMs() - m_dmzRunStartMs;
    if (elapsed < 2000 + 60000 * m_dmzQueued)
        return;
    m_dmzQueued = (elapsed - 2000) / 60000 + 1;
    if (QueueAllVariablesForDmz)
        QueueAllVariablesForDmz();
}

void ScanCycle::Timer1Timer()
{
    if (!m_rt.ProcessMode) {
        if (m_timer)
            m_timer->stop();
        return;
    }
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    const qint64 seconds = (m_rt.ProcessStart.msecsTo(now) / 1000) % 60;
    if (seconds > 10)
        m_rt.StartupFlag = false;
    queueDmzWhenDue(now);

    if (m_timer)
        m_timer->stop();
    if (m_rt.ScanFree) {
        m_rt.ScanFree = false;
        try {
            ScanVariables();
        } catch (const std::exception& e) {
            reportException(kvx::exceptionMessage(e), kvx::exceptionClassName(e));
        } catch (...) {
            reportException(QStringLiteral("unknown exception"), QStringLiteral("?"));
        }
        if (processEvents)
            processEvents();
        else
            QCoreApplication::processEvents();
        m_rt.ScanFree = true;
    }
    // The scan timer runs again whatever happened, unless run mode ended
    // while the scan was under way.
    if (m_timer && m_rt.ProcessMode)
        m_timer->start();

    if (EvaluateAlarms)
        EvaluateAlarms();
    if ((m_pipeline.UseIec104 || m_pipeline.UseMbRtuSlave || m_pipeline.UseMbTcpSlave) && RefreshIecSubstitutionGrid)
        RefreshIecSubstitutionGrid();
    if (PublishWebSnapshot)
        PublishWebSnapshot();
}

void ScanCycle::ScanVariables()
{
    ++m_counters.scans;
    // One time stamp for the IEC 104 values of the whole scan: reading the
    // local clock costs more than a change.
    ChangePipeline::ScanTimeScope stamp(m_pipeline);
    if (SampleGraphValues)
        SampleGraphValues();
    gatherKinds();
    readTextFileVariables();
    writeSetPointFiles();
    calcFormulas(m_formulas);
    applyValueBlocking();
    detectChanges();
}

void ScanCycle::gatherKinds()
{
    m_textFiles.clear();
    m_setPoints.clear();
    m_formulas.clear();
    m_blocked.clear();
    const VariableTable& vars = m_rt.vars();
    const int n = vars.count();
    for (int i = 1; i <= n; ++i) {
        if (i + 8 <= n) {
            __builtin_prefetch(&vars.at(i + 8).slot);
            __builtin_prefetch(&vars.at(i + 8).ValueBlocked);
        }
        const Tx2& v = vars.at(i);
        switch (v.slot) {
        case VarType::TextFile:
            if (!v.Path.isEmpty() && v.LineNo > 0)
                m_textFiles.push_back(i);
            break;
        case VarType::SetPoint:
            if (!v.Path.isEmpty() && v.Visible)
                m_setPoints.push_back(i);
            break;
        case VarType::Formula:
            m_formulas.push_back(i);
            break;
        default:
            break;
        }
        if (v.ValueBlocked)
            m_blocked.push_back(i);
    }
}

namespace {

// Line `lineNo` (1-based) of a text file: empty when the file has fewer
// lines. False, with the cause in `why`, when the file cannot be opened or
// read, or what lies in its place is no regular file (a pipe, a device, a
// socket, a folder): nothing here ever waits for a writer.
//
// Read through a small buffer on the stack, unbuffered, and only as far as
// the line asked for: every scan reads these files again, so nothing the
// size of a line's limit is ever reserved for a line of a few bytes. A line
// longer than the limit keeps its first kMaxLine bytes; the rest of it is
// skipped, not counted as further lines.
bool readLineOfFile(const QString& path, int lineNo, QString& text, QString& why)
{
    constexpr qsizetype kMaxLine = (1 << 20) - 1;
    const int fd = kvx::openRegularFileForReading(path, &why);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (lineNo <= 0) {
        text.clear();
        return true;
    }
    QByteArray line;
    int n = 1; // the line the next byte belongs to
    bool done = false;
    char buf[4096];
    while (!done) {
        const qint64 got = kvx::readSome(fd, buf, sizeof buf);
        if (got < 0) {
            why = kvx::fileErrorText(errno);
            return false;
        }
        if (got == 0)
            break;
        const char* p = buf;
        const char* const end = buf + got;
        while (p < end) {
            const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
            const char* stop = nl ? nl : end;
            if (n == lineNo) {
                const qsizetype room = kMaxLine - line.size();
                line.append(p, qMin<qsizetype>(room, stop - p));
            }
            if (!nl)
                break;
            if (n == lineNo) {
                done = true;
                break;
            }
            ++n;
            p = nl + 1;
        }
    }
    if (n < lineNo)
        line.clear();
    while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r')))
        line.chop(1);
    text = kvx::fromCp1251(line);
    return true;
}

} // namespace

void ScanCycle::readTextFileVariables()
{
    VariableTable& vars = m_rt.vars();
    if (m_textFiles.empty())
        return;
    const QString base = baseDir();
    for (int i : m_textFiles) {
        Tx2& v = vars.at(i);
        QString text, why;
        FoundFile& found = m_foundFiles[i];
        const bool known = !found.path.isEmpty() && found.stored == v.Path && found.base == base;
        auto lookFor = [&] {
            found.stored = v.Path;
            found.base = base;
            found.path = kvx::resolveStoredPath(v.Path, base);
        };
        if (!known)
            lookFor();
        bool read = readLineOfFile(found.path, v.LineNo, text, why);
        if (!read && known) { // gone from there: looked for afresh
            lookFor();
            read = readLineOfFile(found.path, v.LineNo, text, why);
        }
        if (read) {
            if (!valuenum::sameText(text, v.ValueStr))
                v.ValueStr = text;
            if (found.failing) {
                found.failing = false;
                found.why.clear();
            }
            continue;
        }
        // A file that cannot be read gives no value: what it held before is
        // not what it holds now.
        const QString path = found.path;
        found.path.clear();
        ++m_counters.fileReadFailures;
        if (v.ValueStr != ValueText::Missing)
            v.ValueStr = ValueText::Missing;
        if (found.failing && found.why == why)
            continue;
        found.failing = true;
        found.why = why;
        if (ReportReadFailure)
            ReportReadFailure(path, QStringLiteral("Значение %1 неизвестно: файл не читается: %2").arg(v.Perem, why));
        else
            qCWarning(lcScan, "%s: %s (%s)", qUtf8Printable(v.Perem), qUtf8Printable(why), qUtf8Printable(path));
    }
}

QString ScanCycle::readFailure(int index) const
{
    const auto it = m_foundFiles.constFind(index);
    return it != m_foundFiles.cend() && it->failing ? it->why : QString();
}

void ScanCycle::writeSetPointFiles()
{
    VariableTable& vars = m_rt.vars();
    if (m_setPoints.empty())
        return;
    const QString base = baseDir();
    for (int i : m_setPoints) {
        const Tx2& v = vars.at(i);
        // Written through a temporary file, so a reader never sees half a line.
        const QString path = kvx::resolveStoredPath(v.Path, base);
        QString error;
        if (kvx::writeTextLines(path, {v.ValueStr}, &error)) {
            m_failingFiles.remove(path);
            continue;
        }
        ++m_counters.fileWriteFailures;
        if (!m_failingFiles.contains(path)) {
            m_failingFiles.insert(path);
            if (ReportWriteFailure)
                ReportWriteFailure(path, QStringLiteral("Уставка %1: %2").arg(v.Perem, kvx::afterColon(error)));
        }
    }
}

void ScanCycle::CalcFormulaVariables()
{
    std::vector<int> formulas;
    const VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).slot == VarType::Formula)
            formulas.push_back(i);
    calcFormulas(formulas);
}

void ScanCycle::calcFormulas(const std::vector<int>& indexes)
{
    // Evaluating reads the table but never adds, removes or renames entries.
    VariableTable& vars = m_rt.vars();
    const size_t n = indexes.size();
    for (size_t k = 0; k < n; ++k) {
        // The entries lie far apart in memory: what the coming ones read is
        // asked for ahead, each step once the one before it has arrived.
        if (k + 24 < n) {
            const int j = indexes[k + 24];
            if (vars.validIndex(j)) {
                __builtin_prefetch(&vars.at(j).ValueStr);
                __builtin_prefetch(&vars.at(j).RunFormula);
            }
            m_pipeline.prefetchFormula(j, 0);
        }
        if (k + 16 < n)
            m_pipeline.prefetchFormula(indexes[k + 16], 1);
        if (k + 8 < n)
            m_pipeline.prefetchFormula(indexes[k + 8], 2);
        if (k + 4 < n)
            m_pipeline.prefetchFormula(indexes[k + 4], 3);
        const int i = indexes[k];
        Tx2& v = vars.at(i);
        m_rt.LookupErrorFlag = 0;
        const QString& text = m_pipeline.FormulaVariableText(i, v.RunFormula, v.Perem);
        if (!valuenum::sameText(text, v.ValueStr))
            v.ValueStr = text;
    }
}

void ScanCycle::applyValueBlocking()
{
    VariableTable& vars = m_rt.vars();
    for (int i : m_blocked) {
        Tx2& v = vars.at(i);
        QString text = valuenum::format(v.SubstValue);
        if (!valuenum::sameText(text, v.ValueStr))
            v.ValueStr = std::move(text);
    }
}

int ScanCycle::nextChanged(int i) const
{
    // Nothing runs between two comparisons of this walk, so it goes along
    // the two arrays without asking the table again for each entry.
    const VariableTable& vars = m_rt.vars();
    const int n = vars.count();
    if (i > n)
        return i;
    const Tx2* v = &vars.at(i);
    const QString* prev = &vars.prevValue(i);
    constexpr int Ahead = 16;
    for (; i <= n; ++i, ++v, ++prev) {
        if (i + Ahead <= n)
            __builtin_prefetch(&v[Ahead].ValueStr);
        if (!valuenum::sameText(v->ValueStr, *prev))
            return i;
    }
    return i;
}

void ScanCycle::prefetchChange(int i) const
{
    const VariableTable& vars = m_rt.vars();
    if (!vars.validIndex(i))
        return;
    const Tx2& v = vars.at(i);
    const char* p = reinterpret_cast<const char*>(&v);
    for (size_t off = 0; off < sizeof(Tx2); off += 64)
        __builtin_prefetch(p + off);
    __builtin_prefetch(p + sizeof(Tx2) - 1);
    // The characters of the name and of the two texts compared and copied.
    __builtin_prefetch(v.Perem.constData());
    __builtin_prefetch(v.ValueStr.constData());
    __builtin_prefetch(vars.prevValue(i).constData());
    vars.prefetchNumber(i);
    m_pipeline.prefetchFormula(i, 0);
}

void ScanCycle::detectChanges()
{
    VariableTable& vars = m_rt.vars();
    // The entries are compared in index order; a change operation may edit
    // the table, so the walk goes on from the next entry as the table is then.
    for (int i = nextChanged(1); i <= vars.count(); i = nextChanged(i + 1)) {
        // What the change operation of the entry that looks next to change
        // reads is asked for now, while this one runs; which entry changes
        // next is found again afterwards.
        prefetchChange(nextChanged(i + 1));
        const QString name = vars.at(i).Perem;
        try {
            // What the change detection accepts is the value after the change
            // operation; it is stored right after, so a value that a thread
            // writes meanwhile is not taken as seen without being reported.
            const Tx2& v = vars.at(i);
            m_rt.ProcessVariableChange(name, i, v.Script, vars.prevValue(i), v.ValueStr);
            if (vars.validIndex(i) && vars.at(i).Perem == name && vars.at(i).WriteKind == 11)
                writeOldPath(i);
        } catch (const std::exception& e) {
            // One failing output must not hold back the other variables; the
            // value counts as seen, so the failure is not repeated every tick.
            reportException(name + QStringLiteral(": ") + kvx::exceptionMessage(e), kvx::exceptionClassName(e));
        } catch (...) {
            reportException(name + QStringLiteral(": unknown exception"), QStringLiteral("?"));
        }
        if (vars.validIndex(i))
            vars.prevValue(i) = vars.at(i).ValueStr;
    }
}

void ScanCycle::writeOldPath(int index)
{
    const Tx2& v = m_rt.vars().at(index);
    qint64 reg = 0;
    if (!kvx::TryStrToInt(v.ItemName.trimmed(), reg))
        reg = 0;
    const QString topic = v.TopicName;
    const QString appName = v.AppName;
    const QString text = v.ValueStr;

    // The value to write: the nearest integer of what the device write rule
    // gives. A text that is no value ("???", "??", "abc") writes nothing: a
    // lost link must not set the device to 0.
    const std::optional<double> d = kvx::deviceWriteValue(text);
    if (!d || std::fabs(*d) >= 2147483647.0) {
        ++m_counters.oldPathSkipped;
        qCWarning(lcScan, "%s", qUtf8Printable(kvx::deviceWriteRefusal(v.Perem, text)));
        return;
    }
    const int value = int(kvx::BankersRound(*d));

    // A line of that name; without one the write would go to whatever line
    // was selected before, so it is skipped.
    int line = 0;
    for (int k = 1; k <= m_rt.OldPathLineCount && k < int(m_rt.OldPathLines.size()); ++k)
        if (m_rt.OldPathLines[size_t(k)].DeviceName == appName)
            line = k;
    if (line == 0) {
        ++m_counters.oldPathSkipped;
        qCWarning(lcScan, "%s: no old-path Modbus line named %s, nothing written", qUtf8Printable(v.Perem),
                  qUtf8Printable(appName));
        return;
    }

    CurrentOldPathLine = line;
    if (reg == 0)
        return;
    if (topic.startsWith(QLatin1Char('0'))) {
        if (PostModbusCoilWrite)
            PostModbusCoilWrite(int(reg), value, {});
        ++m_counters.oldPathWrites;
    } else if (topic.startsWith(QLatin1Char('4'))) {
        if (PostModbusRegisterWrite)
            PostModbusRegisterWrite(int(reg), value, {});
        ++m_counters.oldPathWrites;
    }
}
