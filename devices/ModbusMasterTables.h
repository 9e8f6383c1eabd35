#pragma once
// Device table of the Modbus master: devices, register groups, phone numbers,
// the common time-out and repeat count, and the running numbers that key every
// polled register. The tables are global and 1-based like the rest of the
// system's configuration; they belong to the main thread. Polling threads work
// on copies made when polling starts.

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <array>

// ---- records ---------------------------------------------------------------

// One register group, read with one request (longer groups with several).
struct TREG_MB {
    QString name;        // prefix of the register names
    int start = 1;       // first register number, 1-based; wire address = start - 1
    int length = 120;    // registers or bits
    int regType = 4;     // 0 coils, 1 discrete inputs, 3 input registers (fn 4),
                         // 4 holding registers (fn 3), 5 holding registers read as boolean
    int firstNo = 0;     // running number of the first register (not saved)
    int lastNo = 0;      // running number of the last register (not saved)
    int dataType = 0;    // 0 UINT16, 1 INT16, 2 UINT32, 3 INT32, 4 "16O", 5 FLOAT32
};

constexpr int ModbusMaxGroups = 45;

// One Modbus master device.
struct TModBus_dev {
    QString name;
    std::array<TREG_MB, ModbusMaxGroups + 1> groups{}; // 1-based
    int groupCount = 0;
    QString port = QStringLiteral("\\\\.\\COM1"); // "\\.\COM1" as opened
    int reservedNumber = 0;
    int baudRate = 9600;
    quint16 reservedWord = 0;
    int spare = 0;
    int dataBits = 8;
    quint8 stopBits = 1;
    QString parity = QStringLiteral("E");
    int address = 1;          // unit address; the low byte goes on the wire
    int registerTotal = 0;
    int deviceIndex = 0;      // in a polling thread's copy: index in the table
    int deviceNo = 0;         // running number of the device (not saved)
    int valueTrue = 1;        // written by function 16 to a 5xxxx register for non-zero
    int valueFalse = 0;
    int protocol = 0;         // 0 "ModBus-RTU", 1 "ModBus-TCP"
    int tcpPort = 502;
    QString ipAddress;

    bool isTcp() const { return protocol == 1; }
};

struct TNomerTelefona {
    QString number;
    quint32 reserved = 0;
};

// Identity of one running number.
struct TIndent {
    QString name;          // "Alarm" at a device's number, group name + "_" + register at a register
    int varIndex = 0;      // bound variable, 0 none
    QString spare;
    int status = 0;        // 0 good, 1 bad, 5 never polled
    int device = 0;
    quint16 valueType = 0; // 5 number, 11 coil/input/5xxxx/"Alarm"
};

// A second text pair per running number, kept for the project's layout.
struct TValueParam {
    QString first;
    QString second;
};

// Where a running number points.
struct ModbusRegisterMapEntry {
    int deviceIndex = 0; // 1-based, 0 = unused number
    int groupIndex = 0;  // 1-based
    int offset = 0;      // 1-based within the group
    int registerNo = 0;  // start + offset - 1
    int regType = 0;
    int dataType = 0;
};

// ---- limits ----------------------------------------------------------------

constexpr int ModbusMaxDevices = 200;
constexpr int ModbusMaxRunningNo = 80000;   // running numbers 0..80000
constexpr int ModbusMaxThreads = 20;
constexpr int ModbusMaxTcpClients = 60;
constexpr int ModbusMaxGroupLength = 2000;  // bits; register groups are read in parts of 125
constexpr int ModbusWriteQueueCapacity = 99999;

// ---- global tables (main thread) -------------------------------------------

extern int ModbusDeviceCount;                                    // 0..200
extern std::array<TModBus_dev, ModbusMaxDevices + 1> ModbusDevices; // 1-based
extern std::array<TNomerTelefona, ModbusMaxDevices + 1> Nomer_telef; // same index
extern int MbTimeout;    // response time-out of all devices, ms
extern int RepeatCount;  // further attempts of a failed group request
extern bool ModbusTraceExchange; // "Сохранять обмен в файл (Только для тестирования!)"

// ---- operations ------------------------------------------------------------

struct ModbusNumbering {
    QVector<ModbusRegisterMapEntry> map; // 0..80000
    int lastNo = 0;                      // highest running number given
    // Devices refused for a damaged group (a length outside 0..ModbusMaxGroupLength),
    // a number that cannot go on the wire (ModbusDeviceWireProblem) or registers
    // that do not fit below the running-number limit: they get no numbers and
    // are not polled; one text per device says why.
    QVector<int> refusedDevices;
    QStringList refusals;
};

// Why device `d` cannot be polled as it stands, naming the field (an address
// above one byte, a 5xxxx value or a register above 16 bits, a TCP port that
// does not exist); empty when every number fits its place in the frame. The
// device dialog refuses OK with it, the numbering leaves such a device out.
QString ModbusDeviceWireProblem(const TModBus_dev& d);

// Gives every device and register of `devices[1..count]` its running number
// (first device 101, its registers from 102, two numbers between devices),
// writes firstNo/lastNo/deviceNo into the records and returns the map.
// A device whose numbers would pass 80000 is refused whole (no numbers, a
// text in `refusals`); the devices after it that still fit are numbered.
ModbusNumbering NumberModbusRegisters(TModBus_dev* devices, int count);

// The global table.
ModbusNumbering NumberModbusRegisters();

// Adds a device at the end of the global table; false with a message when the
// table is full. An empty name becomes "Modbus" + index.
bool AddModbusDevice(const TModBus_dev& device, const TNomerTelefona& phone, QString* error = nullptr);

// Register numbers as the register map shows them.
namespace kvx::modbusmaster {
// Number of registers (or bits) one request of this group type may carry.
int maxPerRequest(int regType);
// Modbus function used to read a group type (1, 2, 3 or 4), 0 for an unknown type.
int readFunction(int regType);
bool isBitGroup(int regType);
}
