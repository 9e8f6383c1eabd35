#include "ModbusSlave.h"

#include "ChangePipeline.h"
#include "Formats.h"
#include "ModbusFrame.h"
#include "Runtime.h"

#include <QPointer>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace kvx::modbusslave {

namespace {

class RuntimeVariables final : public ISlaveVariables {
public:
    explicit RuntimeVariables(Runtime& rt) : m_rt(rt) {}
    // A write the master was told at once was done: whatever became of it
    // that was not taken is the journal's to tell, every time. The image of
    // a device variable never held what the master wrote; a write not taken
    // puts the variable's own value (or, while it is not known, nothing to
    // serve) back into the image.
    void WriteVariableByName(const QString& name, const QString& value) override
    {
        QPointer<Runtime> rt(&m_rt);
        const int index = m_rt.vars().indexOf(name);
        m_rt.WriteVariableByName(name, value, [rt, name, index, value](const WriteResult& r) {
            if (!rt)
                return;
            rt->ReportBackgroundWrite(name, index, value, r, WriteIssuer::ToldDone);
            if (!r.taken())
                rt->pipeline().RewriteSlaveImage(index);
        });
    }
    void SetVariableFromSource(const QString& name, int index, const QString& value) override
    {
        m_rt.SetVariableFromSource(name, index, value);
    }

private:
    Runtime& m_rt;
};

constexpr int KindCoil = 0;
constexpr int KindInput = 1;
constexpr int KindRegister = 4;
// "Gateway target device failed to respond": what a variable whose value is
// not known is served with.
constexpr quint8 TargetSilent = 11;

} // namespace

ModbusSlave::ModbusSlave(Runtime& rt, ISlaveVariables* variables)
    : m_rt(rt)
    , m_variables(variables)
{
}

quint8 ModbusSlave::unitAddress() const
{
    const int a = m_rt.pipeline().SlaveUnitAddress;
    return quint8(std::clamp(a, 1, 255));
}

modbus::SlaveImageView ModbusSlave::images()
{
    SlaveImages& im = m_rt.pipeline().Images;
    return {std::span<quint8>(im.CoilImage), std::span<const quint8>(im.InputImage),
            std::span<qint32>(im.RegisterImage)};
}

namespace {

// The words (or the coil) that a write request may change, as they stood
// before it: what goes back where the request is refused, or where a
// device's value is served.
struct Before {
    quint8 function = 0;
    int start = 0;
    std::array<qint32, modbus::MaxWriteRegisters> registers{};
    int count = 0;
    quint8 coil = 0;
};

void keepBefore(QByteArrayView adu, const SlaveImages& im, Before& b)
{
    if (adu.size() < 6)
        return;
    b.function = quint8(adu[1]);
    b.start = (quint8(adu[2]) << 8) | quint8(adu[3]);
    switch (b.function) {
    case modbus::WriteSingleCoil:
        b.coil = im.CoilImage[size_t(b.start)];
        break;
    case modbus::WriteSingleRegister:
    case modbus::WriteMultipleRegisters: {
        const int asked = b.function == modbus::WriteSingleRegister ? 1 : (quint8(adu[4]) << 8) | quint8(adu[5]);
        b.count = std::clamp(std::min(asked, SlaveImages::Size - b.start), 0, modbus::MaxWriteRegisters);
        for (int k = 0; k < b.count; ++k)
            b.registers[size_t(k)] = im.RegisterImage[size_t(b.start + k)];
        break;
    }
    default:
        break;
    }
}

// Puts back the coil or the registers [from, to] of a write as they stood.
void putBack(const Before& b, SlaveImages& im, int from, int to)
{
    if (b.function == modbus::WriteSingleCoil) {
        if (from <= b.start && b.start <= to)
            im.CoilImage[size_t(b.start)] = b.coil;
        return;
    }
    for (int a = std::max(from, b.start); a <= to && a < b.start + b.count; ++a)
        im.RegisterImage[size_t(a)] = b.registers[size_t(a - b.start)];
}

} // namespace

namespace {

// A read of the images that touches an entry of a value not known.
bool readsUnread(QByteArrayView adu, const modbus::SlaveReply& r, const SlaveImages& im)
{
    if (r.exception || r.written != modbus::SlaveWrite::None || adu.size() < 6)
        return false;
    int table = 0;
    switch (quint8(adu[1])) {
    case modbus::ReadCoils: table = KindCoil; break;
    case modbus::ReadDiscreteInputs: table = KindInput; break;
    case modbus::ReadHoldingRegisters:
    case modbus::ReadInputRegisters: table = KindRegister; break;
    default: return false;
    }
    const int start = (quint8(adu[2]) << 8) | quint8(adu[3]);
    const int count = (quint8(adu[4]) << 8) | quint8(adu[5]);
    return im.anyUnread(table, start, count);
}

modbus::SlaveReply exceptionReply(const modbus::SlaveReply& r, quint8 code)
{
    const quint8 fc = quint8(r.pdu.isEmpty() ? 0 : r.pdu[0]);
    modbus::SlaveReply e;
    e.exception = code;
    e.pdu.append(char(fc | 0x80));
    e.pdu.append(char(code));
    return e;
}

} // namespace

QByteArray ModbusSlave::answer(QByteArrayView adu)
{
    SlaveImages& im = m_rt.pipeline().Images;
    Before before;
    keepBefore(adu, im, before);
    modbus::SlaveReply r = modbus::BuildModbusReply(adu, images());
    ++m_counters.requests;
    // A device variable that no read has given a value: the slave has
    // nothing of the device's to serve.
    if (readsUnread(adu, r, im))
        r = exceptionReply(r, TargetSilent);
    if (r.written != modbus::SlaveWrite::None) {
        std::vector<VariableWrite> writes = variableWrites(r);
        const bool whole = std::none_of(writes.cbegin(), writes.cend(),
                                        [](const VariableWrite& w) { return w.unreachable; });
        // What the program would refuse to send of it (a link flag, a value
        // the device's register cannot hold): the write-through's own rules.
        bool refused = false;
        if (whole)
            if (IWriteThrough* chain = m_rt.writeThrough())
                for (VariableWrite& w : writes)
                    if (w.fromDevice && !w.straight && m_rt.vars().validIndex(w.index)) {
                        w.refusal = chain->RefusalBeforeSending(m_rt.vars().at(w.index).slot, w.index, w.name, w.text);
                        refused = refused || !w.refusal.isEmpty();
                    }
        if (!whole || refused) {
            // A device variable would get a value that is not whole (one
            // word of two) or no number, or a write the program would not
            // send: nothing of the request is done.
            putBack(before, im, 0, SlaveImages::Size - 1);
            r = exceptionReply(r, modbus::IllegalDataValue);
            ++m_counters.writesRefused;
            // The journal says why, as for a write that went its way.
            for (const VariableWrite& w : writes)
                if (!w.refusal.isEmpty())
                    m_rt.ReportBackgroundWrite(w.name, w.index, w.text, WriteResult::refused(w.refusal));
        } else {
            // What the slave serves for a device variable is the device's
            // value: the image follows once the device took the write.
            for (const VariableWrite& w : writes)
                if (w.fromDevice)
                    putBack(before, im, w.address, w.address + w.words - 1);
            sendWrites(writes);
        }
    }
    if (r.exception)
        ++m_counters.exceptions;
    return r.pdu;
}

std::vector<ModbusSlave::VariableWrite> ModbusSlave::variableWrites(const modbus::SlaveReply& reply) const
{
    std::vector<VariableWrite> out;
    if (reply.written == modbus::SlaveWrite::None)
        return out;
    const auto& coils = m_rt.pipeline().Images.CoilImage;
    const auto& regs = m_rt.pipeline().Images.RegisterImage;
    const int first = reply.start;
    const int last = reply.start + reply.count - 1;
    const bool coil = reply.written == modbus::SlaveWrite::Coil;
    const int kind = coil ? KindCoil : KindRegister;
    auto word = [&](int address) { return quint16(regs[size_t(address)]); };

    // The variables mapped into the written range, by address, then by index.
    const VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.SlaveTable != kind)
            continue;
        const auto type = coil ? std::optional<modbus::DataType>() : modbus::dataTypeFromCode(v.SlaveFormat);
        if (!coil && !type)
            continue;
        const int words = coil ? 1 : modbus::dataTypeRegisters(*type);
        if (v.SlaveAddress + words - 1 < first || v.SlaveAddress > last)
            continue;
        VariableWrite w;
        w.address = v.SlaveAddress;
        w.words = words;
        w.index = i;
        w.name = v.Perem;
        w.fromDevice = isDeviceVariableType(v.slot);
        if (coil) {
            w.text = coils[size_t(v.SlaveAddress)] ? QStringLiteral("True") : QStringLiteral("False");
            out.push_back(w);
            continue;
        }
        // A two-register value is written only when the request held both
        // words (never by function 6, which writes one), and a float only
        // when its pattern is a number. A device variable cannot take
        // part of a value: such a request is refused.
        std::optional<double> value;
        if (v.SlaveAddress >= first && v.SlaveAddress + words - 1 <= last)
            value = modbus::decodeRegisters(*type, word(v.SlaveAddress), words == 2 ? word(v.SlaveAddress + 1) : 0);
        if (!value) {
            if (w.fromDevice) {
                w.unreachable = true;
                out.push_back(w);
            }
            continue;
        }
        w.text = *type == modbus::DataType::Float32 ? kvx::FloatToStr(*value) : QString::number(qint64(*value));
        // Function 6 sets a 16-bit integer variable straight; a variable
        // whose value comes from a device takes it only once its device
        // did, as every other write of a master.
        w.straight = reply.written == modbus::SlaveWrite::SingleRegister
            && (*type == modbus::DataType::UInt16 || *type == modbus::DataType::Int16) && !w.fromDevice;
        out.push_back(w);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const VariableWrite& a, const VariableWrite& b) { return a.address < b.address; });
    return out;
}

void ModbusSlave::sendWrites(const std::vector<VariableWrite>& writes)
{
    RuntimeVariables own(m_rt);
    ISlaveVariables& out = m_variables ? *m_variables : static_cast<ISlaveVariables&>(own);
    for (const VariableWrite& w : writes) {
        if (w.unreachable)
            continue;
        if (w.straight)
            out.SetVariableFromSource(w.name, w.index, w.text);
        else
            out.WriteVariableByName(w.name, w.text);
    }
}

void ModbusSlave::writeVariables(const modbus::SlaveReply& reply)
{
    sendWrites(variableWrites(reply));
}

} // namespace kvx::modbusslave
