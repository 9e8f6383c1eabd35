#pragma once
#include <QString>
#include <QtGlobal>
#include <vector>

// The Modbus slave's images: coils and discrete inputs (one byte each, 1 on,
// 0 off) and holding registers, indexed by register address 0..65535. The
// change operation and the scheme windows write them; the Modbus RTU and TCP
// slaves answer from them.
//
// Each holding register holds the 16-bit word that the slave sends for that
// address (0..65535), so the slave never has to know the data format.
//
// An entry may be marked unread: it belongs to a variable whose value is
// not known (valueknown::judge: never read since the run began, its device
// silent, its file holding no figure, a formula over such a value). The
// slave then has nothing to serve there; setting the entry's value ends
// the mark.
class SlaveImages {
public:
    static constexpr int Size = 65536;

    SlaveImages();

    std::vector<quint8> CoilImage;     // [0..65535]
    std::vector<quint8> InputImage;    // [0..65535]
    std::vector<qint32> RegisterImage; // [0..65535]

    // A value text that switches a coil or input on: the number 1 or -1, or "True".
    static bool isOnValue(const QString& text);

    // Each returns false and writes nothing when the address (or, for the
    // two-register formats, the address + 1) lies outside the image, or the
    // format is unknown.
    bool setCoil(int address, bool on);
    bool setInput(int address, bool on);
    // `format` is a register data type code (RegisterTypes.h); `value` is the
    // number to store; a value that is no finite number stores 0.
    bool setRegister(int address, int format, double value);

    quint16 registerWord(int address) const;
    // Every entry 0 and none unread.
    void clear();

    // The tables by the mapping's code: 0 coils, 1 discrete inputs, 4
    // holding registers.
    // Marks `count` entries of `table` from `address` unread (those inside
    // the image).
    void markUnread(int table, int address, int count);
    // Whether any of `count` entries of `table` from `address` is unread.
    bool anyUnread(int table, int address, int count) const;

private:
    // The marks of `table` in m_unread, -1 for a table not served.
    static int unreadSlot(int table);
    void setRead(int slot, int address, int count);

    std::vector<quint8> m_unread[3]; // coils, inputs, registers
    int m_unreadCount = 0;           // marks set in all three
};
