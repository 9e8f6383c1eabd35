/*
 * Ties configured Modbus-device variables to the running register numbers the hub assigns, and
 * turns write requests on those variables into hub writes or refusals. BindModbusMasterVariables
 * rebuilds the mapping from scratch and reports unmatched and duplicate variables. The report's
 * refused-device list feeds MarkRefusedDeviceVariables. connectModbusToRuntime carries hub signals
 * into the runtime. ModbusWriteThrough sits in a chain of writers: it handles Modbus variables
 * itself and passes every other type to m_next.
 */
#include "ModbusBinding.h"

#include "core/EventJournal.h"
#include "core/VariableTable.h"
#include "platform/Dialogs.h"
#include "platform/FailureWords.h"
#include "platform/Formats.h"
#include "platform/ValueTexts.h"

#include <QHash>
#include <QSet>
#include <optional>

namespace kvx::modbusmaster {

// Register types 3 and 4 with data types 2, 3 or 5 take two registers per value.
bool isTwoRegisterType(int regType, int dataType)
{
    return (regType == 3 || regType == 4) && (dataType == 2 || dataType == 3 || dataType == 5);
}

// The number is start + j - 1; type 0 gives a five-digit padded form. Example: type 4, start 1, j
// 1 gives 400001, or "400001_400002" for a two-register type. For two-register types, even j is
// the second half and gets an empty text, which callers skip.
QString registerNumberText(const TREG_MB& g, int j)
{
    const qint64 n = qint64(g.start) + j - 1;
    if (g.regType == 0)
        return QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0'));
    const qint64 wide = qint64(g.regType) * 100000 + n;
    if (isTwoRegisterType(g.regType, g.dataType)) {
        if (j % 2 == 0)
            return QString();
        return QString::number(wide) + QLatin1Char('_') + QString::number(wide + 1);
    }
    return QString::number(wide);
}

QString registerName(const TREG_MB& g, int j)
{
    const QString number = registerNumberText(g, j);
    if (number.isEmpty())
        return QString();
    return g.name + QLatin1Char('_') + number;
}

QStringList DeviceNames()
{
    QStringList out;
    for (int i = 1; i <= ModbusDeviceCount && i <= ModbusMaxDevices; ++i)
        out << ModbusDevices[size_t(i)].name;
    return out;
}

// With several devices of the same name, the last one wins. "Alarm" always leads the list.
QStringList DeviceTagNames(const QString& deviceName, bool* found)
{
    const TModBus_dev* dev = nullptr;
    for (int i = 1; i <= ModbusDeviceCount && i <= ModbusMaxDevices; ++i)
        if (ModbusDevices[size_t(i)].name == deviceName)
            dev = &ModbusDevices[size_t(i)];
    if (found)
        *found = dev != nullptr;
    if (!dev)
        return {};
    QStringList out{QStringLiteral("Alarm")};
    for (int g = 1; g <= dev->groupCount && g <= ModbusMaxGroups; ++g) {
        const TREG_MB& group = dev->groups[size_t(g)];
        for (int k = 1; k <= group.length; ++k) {
            const QString name = registerName(group, k);
            if (!name.isEmpty())
                out << name;
        }
    }
    return out;
}

// Registers of types 3 and 4 get value type 5; every other type gets 11.
quint16 registerValueType(int regType) { return (regType == 3 || regType == 4) ? 5 : 11; }

QStringList ModbusBindingReport::messages() const
{
    QStringList out;
    for (const QString& u : unmatched)
        out << QStringLiteral("Переменная %1 не привязана: нет такого устройства или регистра").arg(u);
    for (const QString& d : duplicates)
        out << QStringLiteral("Переменная %1 не привязана: регистр уже привязан к другой переменной").arg(d);
    return out;
}

namespace {
// The 0x1F separator keeps device "A" with address "BC" apart from device "AB" with address "C".
QString key(const QString& device, const QString& address) { return device + QChar(0x1F) + address; }
}

ModbusBindingReport BindModbusMasterVariables(VariableTable& vars, ModbusMasterHub& hub)
{
    ModbusBindingReport report;
    // Numbering must come first: deviceNo, firstNo and lastNo below are the values it assigns.
    hub.NumberModbusRegisters();

    // Earlier bindings go: the running numbers may have moved since.
    QVector<TIndent>& ids = hub.indents();
    for (TIndent& id : ids) {
        id.varIndex = 0;
        id.name.clear();
    }
    QHash<QString, int> first;            // device + address -> first variable
    QHash<QString, QList<int>> further;   // the others with the same texts
    // Only the first variable per device and address can be bound; later ones go to further and
    // are reported as duplicates.
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        if (v.slot != VarType::ModbusDevice)
            continue;
        v.RegisterNo = 0;
        const QString k = key(v.AppName, v.TopicName);
        if (!first.contains(k))
            first.insert(k, i);
        else
            further[k] << i;
    }
    QSet<QString> used;

    // The indent's value type and device are set even when no variable matches. k outside the
    // indent table is ignored.
    auto bind = [&](const QString& device, const QString& name, int k, quint16 valueType, int deviceIndex) {
        if (k <= 0 || k >= ids.size())
            return;
        TIndent& id = ids[k];
        id.valueType = valueType;
        id.device = deviceIndex;
        const QString kk = key(device, name);
        const auto it = first.constFind(kk);
        if (it == first.constEnd() || used.contains(kk))
            return;
        used.insert(kk);
        Tx2& v = vars.at(*it);
        v.RegisterNo = k;
        id.name = v.Perem;
        id.varIndex = *it;
        ++report.bound;
    };

    const int count = qBound(0, ModbusDeviceCount, ModbusMaxDevices);
    for (int d = 1; d <= count; ++d) {
        const TModBus_dev& dev = ModbusDevices[d];
        if (dev.deviceNo <= 0)
            continue; // left without numbers
        bind(dev.name, QStringLiteral("Alarm"), dev.deviceNo, 11, d);
        const int groups = qBound(0, dev.groupCount, ModbusMaxGroups);
        for (int g = 1; g <= groups; ++g) {
            const TREG_MB& grp = dev.groups[g];
            if (grp.firstNo <= 0)
                continue;
            // Second halves of two-register values get no name and are skipped, yet their running
            // numbers stay taken.
            for (int j = 1; j <= grp.lastNo - grp.firstNo + 1; ++j) {
                const QString name = registerName(grp, j);
                if (name.isEmpty())
                    continue;
                bind(dev.name, name, grp.firstNo + j - 1, registerValueType(grp.regType), d);
            }
        }
    }

    QSet<QString> refused;
    for (int d : hub.numbering().refusedDevices)
        if (d >= 1 && d <= count)
            refused.insert(ModbusDevices[d].name);
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).slot == VarType::ModbusDevice && refused.contains(vars.at(i).AppName))
            report.onRefusedDevices << i;
    // Variables on refused devices are not listed as unmatched; they are marked missing instead.
    for (auto it = first.constBegin(); it != first.constEnd(); ++it) {
        const Tx2& v = vars.at(it.value());
        const QString label = QStringLiteral("%1 (%2, %3)").arg(v.Perem, v.AppName, v.TopicName);
        if (!used.contains(it.key()) && !refused.contains(v.AppName))
            report.unmatched << label;
    }
    // Duplicates are reported only when their key was bound; otherwise the first variable already
    // appears as unmatched.
    for (auto it = further.constBegin(); it != further.constEnd(); ++it) {
        if (!used.contains(it.key()))
            continue;
        for (int i : it.value()) {
            const Tx2& v = vars.at(i);
            report.duplicates << QStringLiteral("%1 (%2, %3)").arg(v.Perem, v.AppName, v.TopicName);
        }
    }
    // QHash iteration order is arbitrary, so sorting gives a stable message order.
    report.unmatched.sort();
    report.duplicates.sort();
    return report;
}

namespace {

// The refusals of a write of variable `index` before its register is asked:
// the text for the issuer and the line for the Modbus window's list (empty:
// none); nothing when the variable has a register (`k`).
struct VariableRefusal {
    QString text;
    QString spoken;
};
// k receives the variable's RegisterNo as an out parameter and is meaningful only when nullopt is
// returned. An invalid index has an empty spoken line, so nothing is emitted for it.
std::optional<VariableRefusal> variableRefusal(const VariableTable& vars, const ModbusMasterHub& hub, int index, int& k)
{
    if (!vars.validIndex(index))
        return VariableRefusal{QStringLiteral("Запись — не выполнена: нет переменной номер %1").arg(index), QString()};
    const Tx2& v = vars.at(index);
    k = v.RegisterNo;
    if (k > 0 && v.TopicName == QLatin1String("Alarm")) {
        // The device's link flag: what polling learns, no register of it.
        const QString text = QStringLiteral("Запись — не выполнена: флаг связи с устройством \"%1\" задаёт опрос, "
                                            "он не записывается").arg(v.AppName);
        return VariableRefusal{text, QStringLiteral("%1: %2").arg(v.Perem, kvx::afterColon(text))};
    }
    if (k <= 0) {
        const QString text =
            hub.isDeviceRefused(v.AppName)
                ? QStringLiteral("Запись в переменную %1 — не выполнена: устройство \"%2\" не опрашивается").arg(v.Perem, v.AppName)
                : QStringLiteral("Запись в переменную %1 — не выполнена: она не привязана к регистру устройства (%2, %3)")
                      .arg(v.Perem, v.AppName, v.TopicName);
        return VariableRefusal{text, text};
    }
    return std::nullopt;
}

} // namespace

// Refusals found before the hub is asked are reported here; every later check belongs to
// QueueModbusWrite.
bool QueueModbusVariableWrite(const VariableTable& vars, ModbusMasterHub& hub, int index, const QString& valueText,
                              QString* refusal, ModbusMasterHub::WriteDone done)
{
    int k = 0;
    if (const std::optional<VariableRefusal> r = variableRefusal(vars, hub, index, k)) {
        if (refusal)
            *refusal = r->text;
        if (!r->spoken.isEmpty())
            emit hub.pollingMessage(r->spoken);
        return false;
    }
    return hub.QueueModbusWrite(k, valueText, refusal, std::move(done));
}

QString ModbusVariableWriteRefusal(const VariableTable& vars, const ModbusMasterHub& hub, int index,
                                   const QString& valueText)
{
    int k = 0;
    if (const std::optional<VariableRefusal> r = variableRefusal(vars, hub, index, k))
        return r->text;
    return hub.writeRefusal(k, valueText);
}

void MarkRefusedDeviceVariables(Runtime& runtime, const ModbusBindingReport& report)
{
    for (int i : std::as_const(report.onRefusedDevices))
        if (runtime.vars().validIndex(i))
            runtime.SetVariableFromSource(runtime.vars().at(i).Perem, i, ValueText::Missing);
}

void MarkDeviceVariablesMissing(Runtime& runtime, const QStringList& deviceNames)
{
    const QSet<QString> names(deviceNames.cbegin(), deviceNames.cend());
    VariableTable& vars = runtime.vars();
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.validIndex(i) && vars.at(i).slot == VarType::ModbusDevice && names.contains(vars.at(i).AppName))
            runtime.SetVariableFromSource(vars.at(i).Perem, i, ValueText::Missing);
}

// Runtime is the context object, so every lambda is dropped when it is destroyed. Only the value
// connection is returned.
QMetaObject::Connection connectModbusToRuntime(ModbusMasterHub& hub, Runtime& runtime)
{
    QObject::connect(&hub, &ModbusMasterHub::devicesRefused, &runtime,
                     [&runtime](const QStringList& deviceNames, const QStringList& texts) {
                         for (const QString& text : texts)
                             eventJournal().WriteEventJournal(QString(), 0, true, text, QString());
                         MarkDeviceVariablesMissing(runtime, deviceNames);
                         kvx::warnFromEventLoop(texts.join(QLatin1Char('\n')),
                                                QStringLiteral("Опрос устройств Modbus"), &runtime);
                     });
    // Polling starts anew: a failure of a background write is news again.
    QObject::connect(&hub, &ModbusMasterHub::pollingStarted, &runtime, [&runtime] { runtime.EndWriteFailureEpisodes(); });
    return QObject::connect(&hub, &ModbusMasterHub::boundVariableValue, &runtime,
                            [&runtime](int varIndex, const QString& name, const QString& text) {
                                runtime.SetVariableFromSource(name, varIndex, text);
                            });
}

void ModbusWriteThrough::WriteIniVariable(const QString& name, const QString& value)
{
    if (m_next)
        m_next->WriteIniVariable(name, value);
}

void ModbusWriteThrough::WriteToDevice(quint8 type, int index, const QString& name, const QString& value,
                                       WriteDone done)
{
    if (type != VarType::ModbusDevice) {
        if (m_next)
            m_next->WriteToDevice(type, index, name, value, std::move(done));
        else if (done)
            done(WriteResult::refused(QStringLiteral("запись не передана устройству")));
        return;
    }
    QString refusal;
    // The hub keeps `done` only when it took the write.
    WriteDone held = done;
    if (!QueueModbusVariableWrite(m_runtime.vars(), m_hub, index, value, &refusal, std::move(held)) && done)
        done(WriteResult::refused(refusal.isEmpty() ? QStringLiteral("запись не передана устройству") : refusal));
}

// An empty string means no refusal; other types ask the next writer, or get empty when there is
// none.
QString ModbusWriteThrough::RefusalBeforeSending(quint8 type, int index, const QString& name, const QString& value)
{
    if (type != VarType::ModbusDevice)
        return m_next ? m_next->RefusalBeforeSending(type, index, name, value) : QString();
    return ModbusVariableWriteRefusal(m_runtime.vars(), m_hub, index, value);
}

} // namespace kvx::modbusmaster
