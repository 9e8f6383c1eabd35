/*
 * Keeps the Modbus devices, their phone numbers, the GSM modems and the repeat count in the
 * project text, in numbered blocks 41 to 47. `write` emits the globals block by block. `read`
 * parses the same layout into `m_staged` and leaves the globals untouched. `apply` then copies the
 * staged values into the 1-based global arrays, so a read must be followed by apply to take
 * effect. The field order in `write` and `read` must stay identical, because the reader takes
 * values positionally.
 */
#include "ProjectDevices.h"

#include <QRegularExpression>

using project::ProjectTextReader;
using project::ProjectTextWriter;

// Only the form "Com" plus a single digit 1 to 9 plus ":" is rewritten; for example, "Com3:"
// becomes \\.\COM3. "Com10:" or "COM3:" (the match is case-sensitive) and all other texts come
// back unchanged.
QString ProjectDevicesSection::normalisePort(const QString& port)
{
    static const QRegularExpression re(QStringLiteral("^Com([1-9]):$"));
    const auto m = re.match(port);
    return m.hasMatch() ? QStringLiteral("\\\\.\\COM") + m.captured(1) : port;
}

void ProjectDevicesSection::write(ProjectTextWriter& w)
{
    // Block 41 holds only the device count, and block 42 holds one record per device with its
    // groups.
    w.setBlock(41);
    w.integer(ModbusDeviceCount);
    w.setBlock(42);
    for (int i = 1; i <= ModbusDeviceCount; ++i) {
        const TModBus_dev& d = ModbusDevices[size_t(i)];
        w.text(d.name);
        w.integer(d.groupCount);
        w.text(d.port);
        w.integer(d.reservedNumber);
        w.integer(d.reservedWord);
        // The single global `MbTimeout` is written into every device record, and `read` keeps the
        // last value it meets.
        w.integer(MbTimeout);
        w.integer(d.baudRate);
        w.integer(d.dataBits);
        w.integer(d.stopBits);
        w.text(d.parity);
        w.integer(d.address);
        w.integer(d.registerTotal);
        // Bounded by both `groupCount` and `ModbusMaxGroups`. Group slots start at 1.
        for (int g = 1; g <= d.groupCount && g <= ModbusMaxGroups; ++g) {
            const TREG_MB& r = d.groups[size_t(g)];
            w.text(r.name);
            w.integer(r.start);
            w.integer(r.length);
            w.integer(r.regType);
            w.integer(r.dataType);
        }
    }
    w.setBlock(43);
    // Block 43 is parallel to block 42: one record per device in the same order, with the phone
    // number taken from `Nomer_telef` at the same index.
    for (int i = 1; i <= ModbusDeviceCount; ++i) {
        const TModBus_dev& d = ModbusDevices[size_t(i)];
        w.text(Nomer_telef[size_t(i)].number);
        w.integer(d.valueTrue);
        w.integer(d.valueFalse);
        w.integer(d.protocol);
        w.integer(d.tcpPort);
        w.text(d.ipAddress);
    }
    w.setBlock(44);
    w.integer(GsmModemCount);
    w.setBlock(45);
    for (int i = 1; i <= GsmModemCount; ++i) {
        const TGSMmodem& m = GSMmodems[size_t(i)];
        w.text(m.name);
        w.text(m.port);
        w.integer(m.type);
        w.integer(m.gatewayPort);
        w.text(m.phone);
        w.flag(m.hangUpAfterPoll);
        w.integer(m.dialAttempts);
        w.integer(m.attemptPause);
        w.integer(m.gatewaySpeed);
        w.flag(m.exchangeType);
        w.integer(m.packetSkipTimeout);
        w.integer(m.endOfPacketPause);
        w.integer(m.pollInterval);
        w.text(m.initString);
        w.integer(m.answerTimeout);
    }
    w.setBlock(46);
    // One flag per modem, in the same order as the records of block 45.
    for (int i = 1; i <= GsmModemCount; ++i)
        w.flag(GSMmodems[size_t(i)].callSeveralNumbers);
    w.setBlock(47);
    w.integer(RepeatCount);
}

void ProjectDevicesSection::read(ProjectTextReader& r)
{
    // Cleared first, so nothing left from an earlier read mixes into this one.
    m_staged = Staged{};
    r.setBlock(41);
    const int count = r.count(ModbusMaxDevices, "устройства ModBus");
    r.setBlock(42);
    for (int i = 0; i < count; ++i) {
        TModBus_dev d;
        d.name = r.text();
        const int groups = r.count(ModbusMaxGroups, "группы регистров");
        d.groupCount = groups;
        d.port = normalisePort(r.text());
        d.reservedNumber = r.integer();
        // The value must fit in 0..0xFFFF before it is narrowed to quint16; for example, 70000 is
        // reported through `fail`.
        const qint32 word = r.integer();
        if (word < 0 || word > 0xFFFF)
            r.fail(QStringLiteral("%1 не помещается в 16 бит").arg(word));
        d.reservedWord = quint16(word);
        // `timeoutRead` records that at least one device supplied a timeout. With zero devices,
        // `apply` leaves `MbTimeout` as it was.
        m_staged.timeout = r.integer(); // one value for all devices: the last one stands
        m_staged.timeoutRead = true;
        d.baudRate = r.integer();
        d.dataBits = r.integer();
        // Checked against 0..255 before it is narrowed to quint8.
        const qint32 stop = r.integer();
        if (stop < 0 || stop > 255)
            r.fail(QStringLiteral("стоповых битов %1").arg(stop));
        d.stopBits = quint8(stop);
        d.parity = r.text();
        d.address = r.integer();
        d.registerTotal = r.integer();
        for (int g = 1; g <= groups; ++g) {
            TREG_MB& reg = d.groups[size_t(g)];
            reg.name = r.text();
            reg.start = r.integer();
            reg.length = r.integer();
            reg.regType = r.integer();
            reg.dataType = r.integer();
        }
        m_staged.devices << d;
    }
    r.setBlock(43);
    // Block 43 has no count of its own. It is read once per device staged from block 42, and the
    // phones are appended in step so that index i matches device i.
    for (TModBus_dev& d : m_staged.devices) {
        TNomerTelefona phone;
        phone.number = r.text();
        m_staged.phones << phone;
        d.valueTrue = r.integer();
        d.valueFalse = r.integer();
        d.protocol = r.integer();
        d.tcpPort = r.integer();
        d.ipAddress = r.text();
    }
    r.setBlock(44);
    const int modems = r.count(GsmMaxModems, "GSM-модемы");
    r.setBlock(45);
    for (int i = 0; i < modems; ++i) {
        TGSMmodem m;
        m.name = r.text();
        m.port = r.text();
        m.type = r.integer();
        m.gatewayPort = r.integer();
        m.phone = r.text();
        m.hangUpAfterPoll = r.flag();
        m.dialAttempts = r.integer();
        m.attemptPause = r.integer();
        m.gatewaySpeed = r.integer();
        m.exchangeType = r.flag();
        m.packetSkipTimeout = r.integer();
        m.endOfPacketPause = r.integer();
        m.pollInterval = r.integer();
        m.initString = r.text();
        m.answerTimeout = r.integer();
        m_staged.modems << m;
    }
    r.setBlock(46);
    // One flag per staged modem, in record order. Block 46 likewise has no count of its own.
    for (TGSMmodem& m : m_staged.modems)
        m.callSeveralNumbers = r.flag();
    r.setBlock(47);
    m_staged.repeatCount = r.integer();
}

void ProjectDevicesSection::apply()
{
    // Staged entry i goes to global slot i+1. Slots above the new count are not cleared by this
    // loop.
    ModbusDeviceCount = int(m_staged.devices.size());
    for (int i = 0; i < m_staged.devices.size(); ++i) {
        ModbusDevices[size_t(i + 1)] = m_staged.devices[i];
        Nomer_telef[size_t(i + 1)] = m_staged.phones[i];
    }
    // Only overwritten when a device record supplied a timeout.
    if (m_staged.timeoutRead)
        MbTimeout = m_staged.timeout;
    GsmModemCount = int(m_staged.modems.size());
    for (int i = 0; i < m_staged.modems.size(); ++i)
        GSMmodems[size_t(i + 1)] = m_staged.modems[i];
    RepeatCount = m_staged.repeatCount;
    // The staging is emptied after copying, leaving the globals as the only copy.
    m_staged = Staged{};
}
