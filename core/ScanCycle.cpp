#include "ScanCycle.h"

#include "ChangePipeline.h"
#include "Cp1251.h"
#include "ExceptionLog.h"
#include "FailureWords.h"
#include "HistoryArchive.h"
#include "Formats.h"
#include "Paths.h"
#include "Runtime.h"
#include "FileCallPool.h"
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
#include <algorithm>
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
    exchangeFiles();
    m_valuesTakenAt = m_rt.archive().now();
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

// The lines `lineNos` (1-based, ascending, each once) of a text file, one
// text each: empty for a line past the file's end. False, with the cause in
// `why`, when the file cannot be opened or read, or what lies in its place
// is no regular file (a pipe, a device, a socket, a folder): nothing here
// ever waits for a writer.
//
// Read through a small buffer on the stack, unbuffered, and only as far as
// the last line asked for: every scan reads these files again, so nothing
// the size of a line's limit is ever reserved for a line of a few bytes. A
// line longer than the limit keeps its first kMaxLine bytes; the rest of it
// is skipped, not counted as further lines.
bool readLinesOfFile(const QString& path, const std::vector<int>& lineNos, std::vector<QString>& texts, QString& why)
{
    constexpr qsizetype kMaxLine = (1 << 20) - 1;
    const int fd = kvx::openRegularFileForReading(path, &why);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<QByteArray> lines(lineNos.size());
    size_t want = 0; // the next line asked for
    int n = 1;       // the line the next byte belongs to
    char buf[4096];
    while (want < lineNos.size()) {
        const qint64 got = kvx::readSome(fd, buf, sizeof buf);
        if (got < 0) {
            why = kvx::fileErrorText(errno);
            return false;
        }
        if (got == 0)
            break;
        const char* p = buf;
        const char* const end = buf + got;
        while (p < end && want < lineNos.size()) {
            const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
            const char* stop = nl ? nl : end;
            if (n == lineNos[want]) {
                QByteArray& line = lines[want];
                const qsizetype room = kMaxLine - line.size();
                line.append(p, qMin<qsizetype>(room, stop - p));
            }
            if (!nl)
                break;
            if (n == lineNos[want])
                ++want;
            ++n;
            p = nl + 1;
        }
    }
    texts.assign(lineNos.size(), QString());
    for (size_t k = 0; k < lineNos.size(); ++k) {
        QByteArray& line = lines[k];
        if (n < lineNos[k]) // the file ended before it
            continue;
        while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r')))
            line.chop(1);
        texts[k] = kvx::fromCp1251(line);
    }
    return true;
}

// Why a file gave nothing within the scan's bound.
QString noAnswerText(kvx::FileCallPool::Outcome outcome)
{
    if (outcome == kvx::FileCallPool::Outcome::NoThread)
        return QStringLiteral("файл не прочитан: все потоки чтения ждут файлов, которые не отвечают");
    return QStringLiteral("файл не отвечает");
}

// A stored path against the base folder as text only, for a message about
// a file that did not answer: looking it up in its folder might wait too.
QString pathAsStored(const QString& stored, const QString& base)
{
    QString p = stored.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(p.startsWith(QLatin1Char('/')) ? p : QDir(base).filePath(p));
}

} // namespace

// One value file as a thread of the file pool reads it: what it is asked
// (copied in), what it answers (read by the scan only once it is done).
struct ScanCycle::ValueFileRead {
    QString stored, base, found; // `found`: where it was found last time, if it was
    std::vector<int> lineNos;
    QString path; // where it was read, or looked for
    bool read = false;
    QString why;
    std::vector<QString> texts;

    void run()
    {
        const bool known = !found.isEmpty();
        path = known ? found : kvx::resolveStoredPath(stored, base);
        read = readLinesOfFile(path, lineNos, texts, why);
        if (!read && known) { // gone from there: looked for afresh
            path = kvx::resolveStoredPath(stored, base);
            read = readLinesOfFile(path, lineNos, texts, why);
        }
    }
};

// One set-point file as a thread of the file pool writes it.
struct ScanCycle::SetPointWrite {
    QString stored, base, text;
    QString path; // where it was written
    bool written = false;
    QString error;

    void run()
    {
        // Written through a temporary file, so a reader never sees half a line.
        path = kvx::resolveStoredPath(stored, base);
        written = kvx::writeTextLines(path, {text}, &error);
    }
};

void ScanCycle::exchangeFiles()
{
    if (m_textFiles.empty() && m_setPoints.empty())
        return;
    VariableTable& vars = m_rt.vars();
    const QString base = baseDir();
    // Every file of this scan is asked at once; the scan waits for them all
    // together, a bounded time. A file that does not answer within it gives
    // no value, and is not asked again while its call is under way.
    std::vector<kvx::FileCallPool::Request> requests;
    // Value files: one call per file, for every line its variables read.
    QHash<QString, int> fileOf; // key -> index into `reads`
    std::vector<std::shared_ptr<ValueFileRead>> reads;
    std::vector<QString> readKeys;
    std::vector<int> readOf(m_textFiles.size());
    for (size_t k = 0; k < m_textFiles.size(); ++k) {
        const Tx2& v = vars.at(m_textFiles[k]);
        const QString key = QStringLiteral("read\n") + v.Path + QLatin1Char('\n') + base;
        auto it = fileOf.constFind(key);
        if (it == fileOf.cend()) {
            auto r = std::make_shared<ValueFileRead>();
            r->stored = v.Path;
            r->base = base;
            r->found = m_foundPaths.value(key);
            it = fileOf.insert(key, int(reads.size()));
            reads.push_back(r);
            readKeys.push_back(key);
            requests.push_back({key, [r] { r->run(); }});
        }
        readOf[k] = *it;
        std::vector<int>& lines = reads[size_t(*it)]->lineNos;
        const auto at = std::lower_bound(lines.begin(), lines.end(), v.LineNo);
        if (at == lines.end() || *at != v.LineNo)
            lines.insert(at, v.LineNo);
    }
    const size_t firstWrite = requests.size();
    std::vector<std::shared_ptr<SetPointWrite>> writes;
    std::vector<QString> writeKeys;
    std::vector<int> writeVar; // the variable whose value the file gets
    QHash<QString, int> writeOf;
    for (int i : m_setPoints) {
        const Tx2& v = vars.at(i);
        const QString key = QStringLiteral("write\n") + v.Path + QLatin1Char('\n') + base;
        // Two set points of one file: the later one's value, as when each
        // was written in turn.
        if (const auto it = writeOf.constFind(key); it != writeOf.cend()) {
            writes[size_t(*it)]->text = v.ValueStr;
            writeVar[size_t(*it)] = i;
            continue;
        }
        auto w = std::make_shared<SetPointWrite>();
        w->stored = v.Path;
        w->base = base;
        w->text = v.ValueStr;
        writeOf.insert(key, int(writes.size()));
        writes.push_back(w);
        writeKeys.push_back(key);
        writeVar.push_back(i);
        requests.push_back({key, [w] { w->run(); }});
    }
    const std::vector<kvx::FileCallPool::Outcome> outcomes = m_files.runAll(std::move(requests), kvx::ScanFileBoundMs);

    // Value files.
    for (size_t k = 0; k < m_textFiles.size(); ++k) {
        const int i = m_textFiles[k];
        Tx2& v = vars.at(i);
        const ValueFileRead& r = *reads[size_t(readOf[k])];
        const QString& key = readKeys[size_t(readOf[k])];
        const kvx::FileCallPool::Outcome outcome = outcomes[size_t(readOf[k])];
        ReadState& state = m_readStates[i];
        QString why, path;
        if (outcome == kvx::FileCallPool::Outcome::Done && r.read) {
            m_foundPaths.insert(key, r.path);
            const size_t line = size_t(std::lower_bound(r.lineNos.begin(), r.lineNos.end(), v.LineNo) - r.lineNos.begin());
            const QString& text = r.texts[line];
            if (!valuenum::sameText(text, v.ValueStr))
                v.ValueStr = text;
            if (state.failing) {
                state.failing = false;
                state.why.clear();
            }
            continue;
        }
        if (outcome == kvx::FileCallPool::Outcome::Done) {
            why = r.why;
            path = r.path;
        } else {
            why = noAnswerText(outcome);
            path = m_foundPaths.value(key, pathAsStored(v.Path, base));
        }
        // A file that cannot be read gives no value: what it held before is
        // not what it holds now.
        m_foundPaths.remove(key);
        ++m_counters.fileReadFailures;
        if (v.ValueStr != ValueText::Missing)
            v.ValueStr = ValueText::Missing;
        if (state.failing && state.why == why)
            continue;
        state.failing = true;
        state.why = why;
        if (ReportReadFailure)
            ReportReadFailure(path, QStringLiteral("Значение %1 неизвестно: файл не читается: %2").arg(v.Perem, why));
        else
            qCWarning(lcScan, "%s: %s (%s)", qUtf8Printable(v.Perem), qUtf8Printable(why), qUtf8Printable(path));
    }

    // Set-point files.
    for (size_t k = 0; k < writes.size(); ++k) {
        const SetPointWrite& w = *writes[k];
        const kvx::FileCallPool::Outcome outcome = outcomes[firstWrite + k];
        const QString& key = writeKeys[k];
        if (outcome == kvx::FileCallPool::Outcome::Done && w.written) {
            m_failingFiles.remove(key);
            continue;
        }
        ++m_counters.fileWriteFailures;
        if (m_failingFiles.contains(key))
            continue;
        m_failingFiles.insert(key);
        const Tx2& v = vars.at(writeVar[k]);
        const bool done = outcome == kvx::FileCallPool::Outcome::Done;
        const QString why = done ? kvx::afterColon(w.error) : noAnswerText(outcome);
        if (ReportWriteFailure)
            ReportWriteFailure(done ? w.path : pathAsStored(v.Path, base), QStringLiteral("Уставка %1: %2").arg(v.Perem, why));
    }
}

QString ScanCycle::readFailure(int index) const
{
    const auto it = m_readStates.constFind(index);
    return it != m_readStates.cend() && it->failing ? it->why : QString();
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
