/*
 * Names, sizes, decoding and encoding of the Modbus register data types. decodeRegisters and
 * encodeValue share one layout: a 32-bit value is split into a low-word register followed by a
 * high-word register, and the one-register types use only the first. decodeAt and
 * Encoded::toVector adapt the pair to register vectors. dataTypeRange supplies the bounds that
 * Strict encoding checks.
 */
#include "RegisterTypes.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kvx::modbus {

// ---- data types ------------------------------------------------------------------

QString dataTypeName(DataType type)
{
    switch (type) {
    case DataType::UInt16: return QStringLiteral("UINT16");
    case DataType::Int16: return QStringLiteral("INT16");
    case DataType::UInt32: return QStringLiteral("UINT32");
    case DataType::Int32: return QStringLiteral("INT32");
    case DataType::Offset16: return QStringLiteral("16O");
    case DataType::Float32: return QStringLiteral("FLOAT32");
    }
    return QString();
}

QString slaveDataTypeName(DataType type)
{
    switch (type) {
    case DataType::UInt16: return QStringLiteral("Unsigned integer 16");
    case DataType::Int16: return QStringLiteral("integer 16");
    case DataType::UInt32: return QStringLiteral("Unsigned integer 32");
    case DataType::Int32: return QStringLiteral("integer 32");
    case DataType::Offset16: return QStringLiteral("16O");
    case DataType::Float32: return QStringLiteral("float32 (Real32)");
    }
    return QString();
}

std::optional<DataType> dataTypeFromCode(int code)
{
    // Codes follow the enum's numbering, so 3 gives Int32 while 6 or -1 give nothing.
    if (code < 0 || code >= DataTypeCount)
        return std::nullopt;
    return static_cast<DataType>(code);
}

int dataTypeRegisters(DataType type)
{
    switch (type) {
    case DataType::UInt32:
    case DataType::Int32:
    case DataType::Float32:
        return 2;
    default:
        return 1;
    }
}

std::optional<double> decodeRegisters(DataType type, quint16 r1, quint16 r2)
{
    // Example: r1 = 0x0000 and r2 = 0x3F80 make 0x3F800000, which reads as 1.0 for FLOAT32.
    const quint32 pair = (quint32(r2) << 16) | r1;
    switch (type) {
    case DataType::UInt16: return double(r1);
    case DataType::Int16: return double(static_cast<qint16>(r1));
    case DataType::UInt32: return double(pair);
    case DataType::Int32: return double(static_cast<qint32>(pair));
    // Offset16 stores value + 32768, so a register of 0 reads as -32768 and a register of 32768
    // reads as 0.
    case DataType::Offset16: return double(int(r1) - 32768);
    case DataType::Float32: {
        float f;
        std::memcpy(&f, &pair, sizeof f);
        if (!std::isfinite(f))
            return std::nullopt;
        return double(f);
    }
    }
    return std::nullopt;
}

std::optional<double> decodeAt(DataType type, const QVector<quint16>& registers, int index)
{
    const int need = dataTypeRegisters(type);
    if (index < 0 || index + need > registers.size())
        return std::nullopt;
    // For a one-register type the second register is neither read nor required, so the vector's
    // last index is still valid.
    return decodeRegisters(type, registers[index], need == 2 ? registers[index + 1] : 0);
}

QVector<quint16> Encoded::toVector() const
{
    QVector<quint16> v;
    for (int i = 0; i < count; ++i)
        v.append(registers[static_cast<size_t>(i)]);
    return v;
}

void dataTypeRange(DataType type, double& minimum, double& maximum)
{
    switch (type) {
    case DataType::UInt16: minimum = 0; maximum = 65535; break;
    case DataType::Int16:
    case DataType::Offset16: minimum = -32768; maximum = 32767; break;
    case DataType::UInt32: minimum = 0; maximum = 4294967295.0; break;
    case DataType::Int32: minimum = -2147483648.0; maximum = 2147483647.0; break;
    case DataType::Float32: minimum = -double(FLT_MAX); maximum = double(FLT_MAX); break;
    }
}

Encoded encodeValue(DataType type, double value, EncodeMode mode)
{
    Encoded e;
    e.count = dataTypeRegisters(type);
    // A NaN or infinite input is refused in both modes, with no registers.
    if (!std::isfinite(value)) {
        e.status = EncodeStatus::NotFinite;
        e.count = 0;
        return e;
    }
    if (type == DataType::Float32) {
        float f;
        if (std::fabs(value) > double(FLT_MAX)) {
            if (mode == EncodeMode::Strict) {
                e.status = EncodeStatus::OutOfRange;
                e.count = 0;
                return e;
            }
            f = value > 0 ? INFINITY : -INFINITY;
        } else {
            f = static_cast<float>(value);
        }
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        e.registers = {static_cast<quint16>(bits & 0xFFFF), static_cast<quint16>(bits >> 16)};
        return e;
    }
    double n = std::nearbyint(value);  // default rounding: halves to even
    // Wrap mode stores the magnitude for UINT32, so -5 is encoded as 5.
    if (type == DataType::UInt32 && mode == EncodeMode::Wrap)
        n = std::fabs(n);
    if (mode == EncodeMode::Strict) {
        double lo, hi;
        dataTypeRange(type, lo, hi);
        if (n < lo || n > hi) {
            e.status = EncodeStatus::OutOfRange;
            e.count = 0;
            return e;
        }
    }
    // Low 32 bits of the integer, two's complement.
    double m = std::fmod(n, 4294967296.0);
    // fmod keeps the sign of n, so a negative remainder is raised by 2^32; -1 becomes 4294967295,
    // the 0xFFFF/0xFFFF pattern.
    if (m < 0)
        m += 4294967296.0;
    quint32 u = static_cast<quint32>(m);
    // Adding the offset and masking to 16 bits makes -32768 encode as 0 and 32767 as 0xFFFF.
    if (type == DataType::Offset16)
        u = (u + 32768u) & 0xFFFFu;
    e.registers = {static_cast<quint16>(u & 0xFFFF), static_cast<quint16>(u >> 16)};
    // One-register types clear the second word, which would otherwise hold the high half of the
    // wrapped value.
    if (e.count == 1)
        e.registers[1] = 0;
    return e;
}

} // namespace kvx::modbus
