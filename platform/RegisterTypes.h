#pragma once
// The register data types of Modbus registers, one table for the Modbus
// master, the Modbus slave image and Teskar: codes 0..5 (UINT16, INT16,
// UINT32, INT32, "16O", FLOAT32), 32-bit types low word first (a register
// holds the word; its bytes go high first on the wire, see ModbusFrame).

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <array>
#include <optional>

namespace kvx::modbus {

// ---- register data types -------------------------------------------------
enum class DataType : int {
    UInt16 = 0,
    Int16 = 1,
    UInt32 = 2,
    Int32 = 3,
    Offset16 = 4,  // "16O": the register holds value + 32768
    Float32 = 5,
};
constexpr int DataTypeCount = 6;

QString dataTypeName(DataType type);       // "UINT16" .. "FLOAT32"
QString slaveDataTypeName(DataType type);  // "Unsigned integer 16" .. "float32 (Real32)"
std::optional<DataType> dataTypeFromCode(int code);
int dataTypeRegisters(DataType type);      // 1 or 2

// Value of a register (pair); r2 is the second register (the high word for
// the 32-bit types). FLOAT32 patterns that are no number (NaN, infinity)
// give nothing.
std::optional<double> decodeRegisters(DataType type, quint16 r1, quint16 r2 = 0);
// Value starting at registers[index]; nothing when a register it needs is
// missing.
std::optional<double> decodeAt(DataType type, const QVector<quint16>& registers, int index);

enum class EncodeMode {
    Strict,  // values outside the type's range are refused
    Wrap,    // integer types keep the low bits (the slave register image)
};
enum class EncodeStatus { Ok, NotFinite, OutOfRange };
struct Encoded {
    EncodeStatus status = EncodeStatus::Ok;
    std::array<quint16, 2> registers{0, 0};  // first register first
    int count = 0;
    bool ok() const { return status == EncodeStatus::Ok; }
    QVector<quint16> toVector() const;
};
// Integer types take the nearest integer (halves to even). Strict ranges:
// UINT16 0..65535, INT16 and "16O" -32768..32767, UINT32 0..4294967295,
// INT32 -2^31..2^31-1, FLOAT32 finite and within the single range. Wrap keeps
// the low 16/32 bits, and for UINT32 takes the magnitude of the value first
// (what the slave register image has always stored); FLOAT32 beyond the
// single range becomes an infinity there.
Encoded encodeValue(DataType type, double value, EncodeMode mode = EncodeMode::Strict);
// The accepted range of a type in Strict mode.
void dataTypeRange(DataType type, double& minimum, double& maximum);

} // namespace kvx::modbus
