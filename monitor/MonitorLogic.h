#pragma once
// Teskar's exchange logic without widgets: the settings of the polled device,
// the requests of one block, how a reply is judged and shown (status texts,
// bit numbers, register cells in six number formats), the write value check
// and the exchange trace line.

#include "ModbusFrame.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <optional>

namespace kvx::monitor {

using kvx::modbus::DataType;
using kvx::modbus::ReplyStatus;

// Sizes of the window's blocks.
constexpr int MaxBits = 120;        // coils and discrete inputs shown
constexpr int MaxRegisters = 250;   // register cells
constexpr int MaxStart = 65536;     // 1-based number of the last Modbus address
constexpr int MaxTimeoutMs = 100000;

// One device on one serial line, as the window's controls give it.
struct MonitorSettings {
    QString portName = QStringLiteral("Com1:");
    int baud = 9600;
    QString parity = QStringLiteral("N");  // "E", "O", "N", "M" or "S"
    int dataBits = 8;
    int stopBits = 1;
    int address = 1;  // 1..255
    int inputStart = 1, inputCount = MaxBits;
    bool pollInputs = true;
    int registerStart = 1, registerCount = 120;
    bool pollRegisters = true;
    int coilStart = 1, coilCount = MaxBits;
    bool pollCoils = true;
    int registerFunction = 3;  // 3 or 4
    int timeoutMs = 20;
    bool trace = false;
    QString tracePath = QStringLiteral("TxRx.txt");
    int cyclePauseMs = 20;  // rest between polling cycles

    // True when the serial line itself differs (the port must be reopened).
    bool sameLine(const MonitorSettings& o) const;
};

// Block codes of the hand-over (the first three are the polled blocks).
enum class Block { None = -1, Coils = 0, Inputs = 1, Registers = 4, WriteRegister = 10, WriteCoil = 11 };

// One request of a block: at most what one Modbus frame allows.
struct PlannedRequest {
    quint8 function = 0;
    quint16 address = 0;  // wire address
    int quantity = 0;
    int offset = 0;       // index of its first value within the block
};

// The requests that read a block, or an error text when the block cannot be
// asked (start beyond the Modbus addresses, count out of range).
struct BlockPlan {
    QVector<PlannedRequest> requests;
    QString error;
};
BlockPlan planBlock(const MonitorSettings& s, Block block);

// A write handed from the window to the exchange thread.
struct WriteCommand {
    Block block = Block::None;  // WriteRegister or WriteCoil
    int number = 0;             // 1-based register or coil number
    QVector<quint16> registers; // WriteRegister: 1 or 2 registers
    bool on = false;            // WriteCoil
};

// What the thread hands to the window after one block or one write.
struct ExchangeResult {
    Block block = Block::None;
    ReplyStatus status = ReplyStatus::NoReply;
    quint8 function = 0;       // function byte of the reply
    quint8 exceptionCode = 0;
    QString error;             // port or request error (nothing was exchanged)
    int start = 1;             // 1-based number of the first value
    int count = 0;
    QVector<quint8> bits;      // Coils, Inputs: `count` values when ok
    QVector<quint16> registers;// Registers: `count` values when ok
    QByteArray request, reply; // the last frames exchanged
    quint64 exchanges = 0;     // counters of the thread at hand-over
    quint64 failures = 0;

    bool ok() const { return error.isEmpty() && status == ReplyStatus::Ok; }
};

// Status line for a result: empty when the exchange was good.
QString statusText(const ExchangeResult& r);

// "0" or "1" followed by the number padded to four digits: 0 + 0001 -> "00001".
QString bitNumberText(int leadingDigit, int number);

// Text of register cell `index` (0-based) of a block of `count` registers in
// the number format. The 32-bit formats show a value in every other cell (the
// pair starting there) and nothing when the pair's second register was not
// read. FLOAT32: "number" format with grouped thousands and 10 decimals
// (10 significant digits); a pattern that is no number gives nothing.
QString registerCellText(DataType format, const QVector<quint16>& registers, int index);
QString float32Text(double value);

// The write value typed by the operator for the number format. Returns the
// registers to write, or an error text (not a number, not an integer for an
// integer format, outside the format's range).
struct ParsedWrite {
    QVector<quint16> registers;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
ParsedWrite parseWriteValue(const QString& text, DataType format);

// Key filter of the write value: digits and "-" pass, "," and "." become "."
// unless the text already holds one; nothing else passes.
std::optional<QChar> filterValueKey(const QString& current, QChar key);

// One line of "TxRx.txt": time, " Tx: " or " Rx: ", then " XX" per byte.
QString traceLine(const QDateTime& when, bool transmit, const QByteArray& bytes);

// Read time-outs of the line: the first byte, then the gap between bytes.
int firstByteTimeoutMs(const MonitorSettings& s);
int interByteTimeoutMs(const MonitorSettings& s);

} // namespace kvx::monitor

Q_DECLARE_METATYPE(kvx::monitor::ExchangeResult)
Q_DECLARE_METATYPE(kvx::monitor::MonitorSettings)
