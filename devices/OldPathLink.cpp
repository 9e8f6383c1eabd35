/*
 * Connects the runtime's variable table to the polling thread of the old-path Modbus lines and
 * meters. start() builds the thread's configuration and sinks from the runtime tables, and stop()
 * tears it down. The sinks hand each line poll, meter answer and write outcome back to the main
 * thread as queued calls, where they are copied into variables and drawn elements. Stale polls are
 * dropped by a generation number. Writes from the scan cycle and from variable writes go through
 * the shared queue; when an issuer waits, a ticket in m_unfinished makes sure its callback is
 * called at most once: with the thread's outcome, or with a "not sent" or "unknown" result when
 * the thread is stopped.
 */
#include "OldPathLink.h"

#include "ChangePipeline.h"
#include "EventJournal.h"
#include "FailureWords.h"
#include "Iec61107.h"
#include "RunMode.h"
#include "ScanCycle.h"
#include "ValueKnown.h"
#include "platform/Formats.h"
#include "platform/WriteValue.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QHash>
#include <QSet>

// QtWarningMsg as the default means that only warnings and worse from this category are shown
// unless logging rules enable more.
Q_LOGGING_CATEGORY(lcOldPath, "korvex.oldpath", QtWarningMsg)

namespace kvx::oldpath {

namespace {

// Register values a single write can carry: a word, or a negative number
// sent as its two's complement.
constexpr int MinRegisterValue = -32768;
constexpr int MaxRegisterValue = 65535;

// Gives the text that names a write in refusals, outcomes and the journal: its kind, address,
// value, line number and the line's device name.
QString describe(const PostedWrite& w, const QString& lineName)
{
    return QStringLiteral("%1 %2 = %3 линии %4 «%5»")
        .arg(w.coil ? QStringLiteral("катушка") : QStringLiteral("регистр"))
        .arg(w.address)
        .arg(w.value)
        .arg(w.line)
        .arg(lineName);
}

// The meter thread's outcome of a write as its issuer gets it.
// `what` names the register and its line.
WriteResult outcomeOf(const WriteOutcome& o, const QString& what)
{
    // Anything the thread did not report as taken keeps its kind, and its text gets `what` as a
    // prefix so the issuer knows which register it was.
    if (o.kind == WriteResult::Kind::Taken)
        return WriteResult::ok();
    return WriteResult::notTaken(o.kind, what + QStringLiteral(": ") + kvx::afterColon(o.text));
}

} // namespace

// Only these four spellings count as the link-state variable; other spellings such as all capitals
// are treated as ordinary variables.
bool isLinkVariableName(const QString& name)
{
    return name == QLatin1String("Commfile") || name == QLatin1String("CommFile")
        || name == QLatin1String("commFile") || name == QLatin1String("commfile");
}

// Picks the block by the first character of the address text. For coils ('0') and inputs ('1') the
// index is zero-based from the block's start; for registers ('4') it is one-based. For example,
// with RegisterStart 100 the address 104 reads registers[5]. Any error flag for the block, or an
// index outside the count or the array, gives no value.
std::optional<int> polledValue(const LinePoll& poll, const TModBusThreadLine& line, const QString& addressText,
                               int address)
{
    const QString t = addressText.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    auto bit = [&](bool error, const QVector<int>& bits, int start, int count) -> std::optional<int> {
        const int k = address - start;
        if (error || k < 0 || k >= count || k >= bits.size())
            return std::nullopt;
        return bits[k];
    };
    switch (t.front().unicode()) {
    case '0':
        return bit(poll.coilError, poll.coils, line.CoilStart, line.CoilCount);
    case '1':
        return bit(poll.inputError, poll.inputs, line.InputStart, line.InputCount);
    case '4': {
        const int k = address - line.RegisterStart + 1;
        if (poll.registerError || k < 1 || k > line.RegisterCount || k >= poll.registers.size())
            return std::nullopt;
        return poll.registers[k];
    }
    default:
        return std::nullopt;
    }
}

void CopyPolledModbusValues(Runtime& rt, const LinePoll& poll, IOldPathDisplay* display)
{
    // Lines are numbered from 1, and slot 0 is never a real line.
    if (poll.line < 1 || poll.line >= int(rt.OldPathLines.size()))
        return;
    const QString device = rt.OldPathLines[size_t(poll.line)].DeviceName;
    const TModBusThreadLine& line = rt.ThreadLines[size_t(poll.line)];
    VariableTable& vars = rt.vars();
    bool changed = false;
    // The first variable of the line that reads each register: by the first
    // character of its address text and its number.
    QHash<QPair<QChar, int>, int> variableOf;
    // The variable table is indexed from 1 up to count().
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        // The poll counter goes to every variable named WD, whatever its device.
        if (v.Perem == QLatin1String("WD")) {
            v.ValueStr = QString::number(poll.counter);
            continue;
        }
        // 1 when the last reply of this line failed, 0 otherwise, for the link variable of this
        // line's device only.
        if (isLinkVariableName(v.Perem) && v.AppName == device) {
            v.ValueStr = poll.lastReplyFailed ? QStringLiteral("1") : QStringLiteral("0");
            continue;
        }
        if (v.slot != VarType::OldPathModbus || v.TopicName.isEmpty() || v.AppName != device)
            continue;
        qint64 a = 0;
        // The address must parse as a number, be non-zero and fit an int.
        if (!kvx::TryStrToInt(v.ItemName.trimmed(), a) || a == 0 || a < INT_MIN || a > INT_MAX)
            continue;
        const QChar kind = v.TopicName.front();
        if (kind != QLatin1Char('0') && kind != QLatin1Char('1') && kind != QLatin1Char('4'))
            continue;
        // Only the first variable for a register is recorded, so drawn elements follow that one
        // even when later variables read the same register.
        if (!variableOf.contains({kind, int(a)}))
            variableOf.insert({kind, int(a)}, i);
        const std::optional<int> value = polledValue(poll, line, v.TopicName, int(a));
        const QString text = value ? QString::number(*value) : QStringLiteral("???");
        // The polled value enters by the change operation, as every
        // source's does: the screen, the journal, alarms, formulas, the web
        // pages, the slave and the IEC 104 station see one value and
        // whether it is known. A register converted by a formula is taken
        // whenever its raw text is not the converted value last passed on.
        const QString name = v.Perem;
        // The comparison with the previous value is made before the change operation runs.
        const bool differs = !Runtime::sameValueText(text, vars.prevValue(i));
        rt.SetVariableFromSource(name, i, text);
        changed = changed || differs;
    }
    if (display) {
        // A drawn element shows what the variable that reads its register
        // holds after the change operation (its conversion, a substituted
        // value), known or not by the one answer, so that the two never
        // disagree; one that no variable reads shows the polled value.
        const LinePoll& p = poll;
        // Gives the element's state: nothing when the value is unknown, 0 for off, 1 for 0 or -1
        // taken as on... rather, 1 for a value of 1 or -1, and 2 for any other number. It falls
        // back to the polled value when no variable reads the register, or when the recorded index
        // is no longer valid or now belongs to another device.
        auto shown = [&p, &line, &rt, &variableOf, device](const QString& text, int address) -> std::optional<int> {
            const QString t = text.trimmed();
            const auto found = t.isEmpty() ? variableOf.cend() : variableOf.constFind({t.front(), address});
            if (found == variableOf.cend() || !rt.vars().validIndex(*found))
                return polledValue(p, line, text, address);
            const Tx2& v = rt.vars().at(*found);
            if (v.slot != VarType::OldPathModbus || v.AppName != device)
                return polledValue(p, line, text, address);
            const ValueKnowledge k = valueknown::judge(v, v.ValueStr);
            if (!k.isNumber)
                return std::nullopt;
            if (k.number == 0)
                return 0;
            if (k.number == 1 || k.number == -1)
                return 1;
            return 2; // neither off nor on: the state stays as it was
        };
        const bool drawn = display->updateDrawnElements(device, shown, poll.lastReplyFailed);
        // The target is repainted only when a variable's value changed or the display reports that
        // a drawn element changed.
        if (changed || drawn)
            display->repaintTarget();
    }
}

// Makes one request per distinct pair of meter and requested parameter. Duplicates are skipped
// before the limit check, so they never count as dropped; `over` counts only distinct pairs past
// MaxMeterRequests.
QVector<MeterRequest> BuildMeterRequestList(const VariableTable& vars, int* dropped)
{
    QVector<MeterRequest> out;
    QSet<QPair<QString, QString>> seen;
    int over = 0;
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.slot != VarType::Meter)
            continue;
        if (v.ItemName.isEmpty() || v.ItemName == QLatin1String("INT_ERR") || v.ItemName == QLatin1String("STR_ERR"))
            continue;
        // Two item names that map to the same parameter share one request.
        const MeterRequest r{v.TopicName, kvx::iec61107::requestedParameter(v.ItemName)};
        if (seen.contains({r.meter, r.parameter}))
            continue;
        seen.insert({r.meter, r.parameter});
        if (out.size() >= MaxMeterRequests) {
            ++over;
            continue;
        }
        out.append(r);
    }
    if (dropped)
        *dropped = over;
    return out;
}

// Each answer line has the form "name=value". When a name repeats, the first occurrence wins;
// lines without '=' or starting with it are ignored. A variable whose item name got no value, or
// an empty one, keeps its text. For example, "P1=12.5" sets "12.5" on this meter's variable with
// item name "P1".
void StoreMeterValues(VariableTable& vars, const QString& meter, const QStringList& lines)
{
    QHash<QString, QString> answers;
    for (const QString& l : lines) {
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (eq > 0 && !answers.contains(l.left(eq)))
            answers.insert(l.left(eq), l.mid(eq + 1));
    }
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        if (v.slot != VarType::Meter || v.TopicName != meter)
            continue;
        const QString value = answers.value(v.ItemName);
        if (!value.isEmpty())
            v.ValueStr = value; // the decimal separator is "." already
    }
}

OldPathLink::OldPathLink(Runtime& rt, QObject* parent)
    : QObject(parent), m_rt(rt), m_shared(std::make_shared<OldPathShared>())
{
    // Registers both types with Qt's meta-type system.
    qRegisterMetaType<LinePoll>();
    qRegisterMetaType<WriteOutcome>();
}

// Pending write callbacks in m_unfinished are not called here.
OldPathLink::~OldPathLink()
{
    // Only the thread: the tables may be gone already.
    if (m_thread) {
        m_thread->stop();
        m_thread->wait();
    }
}

void OldPathLink::install(RunModeSequence& rm)
{
    // ResetMeterFlags clears pause and busy in the state shared with the thread.
    rm.setAction(QStringLiteral("ResetMeterFlags"), [this] {
        m_shared->pause = false;
        m_shared->busy = false;
    });
    rm.setAction(QStringLiteral("StartMeterThread"), [this] { start(); });
    rm.setAction(QStringLiteral("StopMeterThread"), [this] { stop(); });
    ScanCycle& scan = m_rt.scan();
    // The scan cycle's write hooks are routed into this object, which queues the writes for the
    // thread.
    scan.PostModbusCoilWrite = [this](int address, int value, WriteDone done) {
        PostModbusCoilWrite(address, value, std::move(done));
    };
    scan.PostModbusRegisterWrite = [this](int address, int value, WriteDone done) {
        PostModbusRegisterWrite(address, value, std::move(done));
    };
}

void OldPathLink::start()
{
    // Any running thread is stopped and its writes settled before a new configuration is built.
    stop();
    // Nothing is known of the lines' devices until they are polled.
    if (m_display)
        m_display->markDrawnElementsUnread();
    int dropped = 0;
    m_requests = BuildMeterRequestList(m_rt.vars(), &dropped);
    if (dropped > 0) {
        const QString text = QStringLiteral("Счётчики: запрошено больше %1 параметров; %2 не будут опрашиваться")
                                 .arg(MaxMeterRequests)
                                 .arg(dropped);
        qCWarning(lcOldPath, "%s", qUtf8Printable(text));
        if (warn)
            warn(text);
    }
    TModBusThread::Config config;
    // Every start, even one that ends without a thread, raises the generation, so polls that still
    // carry an older one are dropped.
    config.generation = ++m_generation;
    // qBound turns a negative count into 0 and caps it at the usable number.
    const int lines = qBound(0, m_rt.OldPathLineCount, OldPathLinesUsable);
    // A blank entry at index 0 keeps the thread's lines and meters numbered from 1, as in the
    // runtime tables.
    config.lines.append(TModBusThreadLine{});
    for (int i = 1; i <= lines; ++i)
        config.lines.append(m_rt.ThreadLines[size_t(i)]);
    const int meters = qBound(0, m_rt.MeterCount, MeterSlots);
    config.meters.append(Tce6850Pr{});
    for (int k = 1; k <= meters; ++k)
        config.meters.append(m_rt.Meters[size_t(k)]);
    config.requests = m_requests;
    // Without anything to poll no thread is started, so every later write is refused as not
    // started.
    if (lines == 0 && meters == 0)
        return;

    TModBusThread::Sinks sinks;
    const int generation = m_generation;
    sinks.handOver = [this](const LinePoll& p) {
        QMetaObject::invokeMethod(this, [this, p] {
            // Polls carry their own generation; meter answers are checked against the generation
            // captured when this start ran.
            if (p.generation != m_generation || !m_thread)
                return;
            ++m_counters.handOvers;
            CopyPolledModbusValues(m_rt, p, m_display);
        }, Qt::QueuedConnection);
    };
    sinks.meterValues = [this, generation](const QString& meter, const QStringList& lines) {
        QMetaObject::invokeMethod(this, [this, generation, meter, lines] {
            if (generation != m_generation || !m_thread)
                return;
            ++m_counters.meterAnswers;
            StoreMeterValues(m_rt.vars(), meter, lines);
        }, Qt::QueuedConnection);
    };
    // Outcomes are not checked against the generation: the outcome of an old thread's write must
    // still resolve its ticket.
    sinks.writeDone = [this](const WriteOutcome& o) {
        QMetaObject::invokeMethod(this, [this, o] {
            if (!o.ok())
                ++m_counters.writesFailed;
            // A non-zero ticket means an issuer waits for this write. Without one, only failures
            // are journaled, and a missing reply is marked as an unknown result.
            if (o.write.ticket != 0) {
                // Its issuer hears and reports it.
                resolve(o.write.ticket, outcomeOf(o, describe(o.write, lineName(o.write.line))));
                return;
            }
            if (o.ok())
                return;
            journal(o.write, o.text, o.kind == WriteResult::Kind::Unknown);
        }, Qt::QueuedConnection);
    };
    // The flags are reset before the thread is created, so that the new thread does not see the
    // stop request of the last one.
    m_shared->stop = false;
    m_shared->pause = false;
    m_shared->busy = false;
    m_thread = std::make_unique<TModBusThread>(std::move(config), m_shared, std::move(sinks));
    m_thread->start(QThread::LowPriority);
}

// The order matters. The thread is joined first, so it posts nothing more. Then the generation is
// raised, so its queued polls are dropped. Then the queued outcomes are delivered, so that writes
// it finished get their real result. Only then are queued writes settled as not sent, and the
// remaining tickets as unknown.
void OldPathLink::stop()
{
    if (!m_thread)
        return;
    m_thread->stop();
    m_thread->wait();
    m_thread.reset();
    ++m_generation; // hand-overs still on their way are dropped
    // The outcomes of the writes the thread did are on their way: they are
    // given now, while their issuers still wait.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Writes the thread did not get to are lost: say so.
    while (const std::optional<PostedWrite> w = m_shared->take()) {
        if (w->ticket != 0)
            resolve(w->ticket, WriteResult::notSent(QStringLiteral("опрос линий остановлен до отправки записи")));
        else
            refuse(*w, QStringLiteral("опрос линий остановлен"));
    }
    // A write the thread took and never answered for.
    const QList<quint64> left = m_unfinished.keys();
    for (const quint64 ticket : left)
        resolve(ticket, WriteResult::unknown(QStringLiteral("опрос линий остановлен")));
    m_shared->busy = false;
}

// The entry is erased before the callback runs, so a ticket is answered at most once. A repeated
// or unknown ticket is ignored, and a callback that posts a new write finds a consistent table.
void OldPathLink::resolve(quint64 ticket, const WriteResult& result)
{
    const auto it = m_unfinished.find(ticket);
    if (it == m_unfinished.end())
        return;
    const WriteDone done = std::move(it->done);
    m_unfinished.erase(it);
    if (done)
        done(result);
}

// Counts the refusal either way. With a callback the issuer gets the reason; without one it goes
// to the journal.
void OldPathLink::refuse(const PostedWrite& w, const QString& why, const WriteDone& done)
{
    ++m_counters.writesRefused;
    if (done)
        done(WriteResult::refused(describe(w, lineName(w.line)) + QStringLiteral(": ") + why));
    else
        journal(w, why);
}

QString OldPathLink::lineName(int line) const
{
    // An out-of-range line gives an empty name.
    return line >= 1 && line < int(m_rt.OldPathLines.size()) ? m_rt.OldPathLines[size_t(line)].DeviceName : QString();
}

void OldPathLink::journal(const PostedWrite& w, const QString& why, bool unknown)
{
    const QString what = describe(w, lineName(w.line));
    // A write with no reply is journaled as having an unknown result; any other failure as not
    // done.
    const QString text = unknown
        ? QStringLiteral("Запись — результат неизвестен: нет ответа: %1 (%2)").arg(what, kvx::afterColon(why))
        : QStringLiteral("Запись — не выполнена: %1: %2").arg(what, kvx::afterColon(why));
    qCWarning(lcOldPath, "%s", qUtf8Printable(text));
    eventJournal().WriteEventJournal(QString(), 0, true, text, QString::number(w.value));
}

// The checks run in order: address 0, then the range 1..65536, then the thread. Address 0 is
// refused only to an issuer that waits; without a callback it is dropped without a journal entry.
void OldPathLink::post(PostedWrite w, WriteDone done)
{
    if (w.address == 0) {
        // No register named: nothing to write.
        if (done)
            refuse(w, QStringLiteral("номер регистра не задан"), done);
        return;
    }
    if (w.address < 0 || w.address > 65536)
        return refuse(w, QStringLiteral("неверный адрес"), done);
    if (!m_thread)
        return refuse(w, QStringLiteral("опрос линий не запущен"), done);
    // Tickets count up from 1, so ticket 0 always means that no issuer waits.
    if (done) {
        w.ticket = ++m_lastTicket;
        m_unfinished.insert(w.ticket, Unfinished{w, std::move(done)});
    }
    ++m_counters.writesPosted;
    m_shared->post(w);
}

void OldPathLink::PostModbusCoilWrite(int address, int value, WriteDone done)
{
    // The line is the one the scan cycle is currently working on.
    PostedWrite w{m_rt.scan().CurrentOldPathLine, true, address, value};
    // -1 is taken as on: the coil is sent as 1.
    if (value != 0 && value != 1 && value != -1)
        return refuse(w, QStringLiteral("катушка принимает только 0 и 1"), done);
    w.value = value != 0 ? 1 : 0;
    post(w, std::move(done));
}

void OldPathLink::PostModbusRegisterWrite(int address, int value, WriteDone done)
{
    // Register values are posted as given once they pass the bounds.
    const PostedWrite w{m_rt.scan().CurrentOldPathLine, false, address, value};
    if (value < MinRegisterValue || value > MaxRegisterValue)
        return refuse(w, QStringLiteral("значение вне пределов %1..%2").arg(MinRegisterValue).arg(MaxRegisterValue),
                      done);
    post(w, std::move(done));
}

// Returns the refusal text, or an empty string when the write can go; in that case `w` and `held`
// are filled in. The index must still name a variable called `name`. When several lines share the
// device name, the loop keeps the highest-numbered one. The thread check comes last, so the other
// reasons are reported first.
QString OldPathLink::judgeWrite(int index, const QString& name, const QString& value, PostedWrite& w,
                               QString& held) const
{
    const VariableTable& vars = m_rt.vars();
    if (!vars.validIndex(index) || vars.at(index).Perem != name)
        return QStringLiteral("Запись — не выполнена: нет переменной «%1»").arg(name);
    const Tx2& v = vars.at(index);
    const std::optional<double> number = kvx::deviceWriteValue(value);
    if (!number)
        return kvx::deviceWriteRefusal(name, value);
    int line = 0;
    for (int k = 1; k <= m_rt.OldPathLineCount && k < int(m_rt.OldPathLines.size()); ++k)
        if (m_rt.OldPathLines[size_t(k)].DeviceName == v.AppName)
            line = k;
    if (line == 0)
        return QStringLiteral("Запись в переменную %1 — не выполнена: нет линии «%2»").arg(name, v.AppName);
    qint64 address = 0;
    if (!kvx::TryStrToInt(v.ItemName.trimmed(), address) || address < 1 || address > 65536)
        return QStringLiteral("Запись в переменную %1 — не выполнена: неверный адрес «%2»").arg(name, v.ItemName);
    w = PostedWrite{line, false, int(address), 0};
    if (v.TopicName.startsWith(QLatin1Char('0'))) {
        if (*number != 0.0 && *number != 1.0 && *number != -1.0)
            return QStringLiteral("Запись в переменную %1 — не выполнена: катушка принимает только 0 и 1").arg(name);
        w.coil = true;
        w.value = *number != 0.0 ? 1 : 0;
        held = QString::number(w.value);
    } else if (v.TopicName.startsWith(QLatin1Char('4'))) {
        // The value is rounded only when its magnitude fits an int; larger numbers reach the
        // bounds check unchanged and fail it.
        const double rounded = std::fabs(*number) < 2147483647.0 ? double(kvx::BankersRound(*number)) : *number;
        if (rounded < MinRegisterValue || rounded > MaxRegisterValue)
            return QStringLiteral("Запись в переменную %1 — не выполнена: значение вне пределов %2..%3")
                .arg(name)
                .arg(MinRegisterValue)
                .arg(MaxRegisterValue);
        w.value = int(rounded);
        // A poll reads the register back as a word.
        held = QString::number(quint16(w.value & 0xFFFF));
    } else {
        return QStringLiteral("Запись в переменную %1 — не выполнена: адрес «%2» не задаёт катушку или регистр")
            .arg(name, v.TopicName);
    }
    if (!m_thread)
        return QStringLiteral("Запись в переменную %1 — не выполнена: линия «%2» не опрашивается").arg(name, v.AppName);
    return QString();
}

// Runs the same checks as WriteToDevice without posting anything, so a caller can learn the
// refusal before sending.
QString OldPathLink::writeRefusal(int index, const QString& name, const QString& value) const
{
    PostedWrite w;
    QString held;
    return judgeWrite(index, name, value, w, held);
}

// Unlike post(), this always takes a ticket, even without a callback. A taken write is reported as
// ok with the held text, so the issuer sees the value the next poll will read back.
void OldPathLink::WriteToDevice(int index, const QString& name, const QString& value, WriteDone done)
{
    PostedWrite w;
    QString held;
    if (const QString why = judgeWrite(index, name, value, w, held); !why.isEmpty()) {
        ++m_counters.writesRefused;
        if (done)
            done(WriteResult::refused(why));
        return;
    }
    w.ticket = ++m_lastTicket;
    m_unfinished.insert(w.ticket, Unfinished{w, [done = std::move(done), held](const WriteResult& r) {
                                               if (!done)
                                                   return;
                                               done(r.taken() ? WriteResult::ok(held) : r);
                                           }});
    ++m_counters.writesPosted;
    m_shared->post(w);
}

void OldPathWriteThrough::WriteIniVariable(const QString& name, const QString& value)
{
    // Only device writes of old-path Modbus variables are handled here; everything else passes to
    // the next handler.
    if (m_next)
        m_next->WriteIniVariable(name, value);
}

// Writes of old-path Modbus variables go to the link. Others go to the next handler, and with no
// next handler a waiting issuer is refused.
void OldPathWriteThrough::WriteToDevice(quint8 type, int index, const QString& name, const QString& value,
                                        WriteDone done)
{
    if (type == VarType::OldPathModbus)
        m_link.WriteToDevice(index, name, value, std::move(done));
    else if (m_next)
        m_next->WriteToDevice(type, index, name, value, std::move(done));
    else if (done)
        done(WriteResult::refused(QStringLiteral("запись не передана устройству")));
}

QString OldPathWriteThrough::RefusalBeforeSending(quint8 type, int index, const QString& name, const QString& value)
{
    if (type == VarType::OldPathModbus)
        return m_link.writeRefusal(index, name, value);
    // With no next handler no refusal is known, so the result is an empty string.
    return m_next ? m_next->RefusalBeforeSending(type, index, name, value) : QString();
}

} // namespace kvx::oldpath
