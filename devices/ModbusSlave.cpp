#include "ModbusSlave.h"

#include "ChangePipeline.h"
#include "Formats.h"
#include "ModbusFrame.h"
#include "Runtime.h"

#include <QPointer>
#include <algorithm>
#include <vector>

namespace kvx::modbusslave {

namespace {

class RuntimeVariables final : public ISlaveVariables {
public:
    explicit RuntimeVariables(Runtime& rt) : m_rt(rt) {}
    // A background write; what its device did not take leaves the image
    // with the variable's value, not with what the master wrote.
    void WriteVariableByName(const QString& name, const QString& value) override
    {
        QPointer<Runtime> rt(&m_rt);
        const int index = m_rt.vars().indexOf(name);
        m_rt.WriteVariableByName(name, value, [rt, name, index, value](const WriteResult& r) {
            if (!rt)
                return;
            rt->ReportBackgroundWrite(name, index, value, r);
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
constexpr int KindRegister = 4;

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

QByteArray ModbusSlave::answer(QByteArrayView adu)
{
    const modbus::SlaveReply r = modbus::BuildModbusReply(adu, images());
    ++m_counters.requests;
    if (r.exception)
        ++m_counters.exceptions;
    if (r.written != modbus::SlaveWrite::None)
        writeVariables(r);
    return r.pdu;
}

void ModbusSlave::writeVariables(const modbus::SlaveReply& reply)
{
    RuntimeVariables own(m_rt);
    ISlaveVariables& out = m_variables ? *m_variables : static_cast<ISlaveVariables&>(own);
    const auto& coils = m_rt.pipeline().Images.CoilImage;
    const auto& regs = m_rt.pipeline().Images.RegisterImage;
    const int first = reply.start;
    const int last = reply.start + reply.count - 1;
    const int kind = reply.written == modbus::SlaveWrite::Coil ? KindCoil : KindRegister;

    // The variables mapped into the written range, by address, then by index.
    struct Target { int address; int index; QString name; int format; bool fromDevice; };
    std::vector<Target> targets;
    const VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.SlaveTable == kind && v.SlaveAddress >= first && v.SlaveAddress <= last)
            targets.push_back({v.SlaveAddress, i, v.Perem, v.SlaveFormat, isDeviceVariableType(v.slot)});
    }
    std::stable_sort(targets.begin(), targets.end(),
                     [](const Target& a, const Target& b) { return a.address < b.address; });

    auto word = [&](int address) { return quint16(regs[size_t(address)]); };
    for (const Target& t : targets) {
        if (reply.written == modbus::SlaveWrite::Coil) {
            out.WriteVariableByName(t.name, coils[size_t(t.address)] ? QStringLiteral("True") : QStringLiteral("False"));
            continue;
        }
        const auto type = modbus::dataTypeFromCode(t.format);
        if (!type)
            continue;
        // A two-register value is written only when the request held both
        // words (never by function 6, which writes one).
        if (modbus::dataTypeRegisters(*type) == 2 && t.address + 1 > last)
            continue;
        const quint16 r2 = t.address + 1 <= last ? word(t.address + 1) : 0;
        const auto value = modbus::decodeRegisters(*type, word(t.address), r2);
        if (!value)
            continue; // a float pattern that is no number
        const QString text = *type == modbus::DataType::Float32 ? kvx::FloatToStr(*value)
                                                                 : QString::number(qint64(*value));
        // Function 6 sets a 16-bit integer variable straight; a variable
        // whose value comes from a device takes it only once its device
        // did, as every other write of a master (the image goes back when
        // the device does not take it).
        const bool straight = reply.written == modbus::SlaveWrite::SingleRegister
            && (*type == modbus::DataType::UInt16 || *type == modbus::DataType::Int16) && !t.fromDevice;
        if (straight)
            out.SetVariableFromSource(t.name, t.index, text);
        else
            out.WriteVariableByName(t.name, text);
    }
}

} // namespace kvx::modbusslave
