/*
 * Holds the three 65536-entry slave tables and, beside them, one mark vector per table for entries
 * whose value is unknown. The setters check the address, store the value and clear the marks they
 * cover through setRead. markUnread sets marks and anyUnread tests a range. m_unreadCount counts
 * the marks over all three tables, so setRead, anyUnread and clear skip their scans while it is 0.
 * Callers name tables by the mapping codes 0, 1 and 4, which unreadSlot maps to slots 0..2, while
 * the setters pass slots directly.
 */
#include "SlaveImages.h"

#include "ValueNumbers.h"
#include "RegisterTypes.h"

#include <algorithm>
#include <cmath>

SlaveImages::SlaveImages()
    : CoilImage(Size, 0)
    , InputImage(Size, 0)
    , RegisterImage(Size, 0)
{
    for (std::vector<quint8>& marks : m_unread)
        marks.assign(Size, 0);
}

bool SlaveImages::isOnValue(const QString& text)
{
    if (text == QLatin1String("True"))
        return true;
    double d = 0;
    if (!valuenum::parse(text, d))
        return false;
    // Only exactly 1 or -1 switches on: "2", "0.5" or a text that does not parse leaves the entry
    // off.
    return d == 1 || d == -1;
}

bool SlaveImages::setCoil(int address, bool on)
{
    if (address < 0 || address >= Size)
        return false;
    CoilImage[size_t(address)] = on ? 1 : 0;
    setRead(0, address, 1);
    return true;
}

bool SlaveImages::setInput(int address, bool on)
{
    if (address < 0 || address >= Size)
        return false;
    InputImage[size_t(address)] = on ? 1 : 0;
    setRead(1, address, 1);
    return true;
}

bool SlaveImages::setRegister(int address, int format, double value)
{
    const auto type = kvx::modbus::dataTypeFromCode(format);
    if (!type)
        return false;
    const int n = kvx::modbus::dataTypeRegisters(*type);
    // n is the register count of the format, so the value must fit wholly: with n = 2 the highest
    // address accepted is 65534.
    if (address < 0 || address > Size - n)
        return false;
    if (!std::isfinite(value))
        value = 0;
    // The slave image keeps the low bits of integers that do not fit the
    // format, and an infinity for a float beyond the single range.
    const kvx::modbus::Encoded e = kvx::modbus::encodeValue(*type, value, kvx::modbus::EncodeMode::Wrap);
    for (int k = 0; k < n; ++k)
        RegisterImage[size_t(address + k)] = e.registers[size_t(k)];
    // Slot 2 holds the register marks (table code 4); each of the n written words loses its mark.
    setRead(2, address, n);
    return true;
}

quint16 SlaveImages::registerWord(int address) const
{
    if (address < 0 || address >= Size)
        return 0;
    return quint16(RegisterImage[size_t(address)]);
}

void SlaveImages::clear()
{
    std::fill(CoilImage.begin(), CoilImage.end(), 0);
    std::fill(InputImage.begin(), InputImage.end(), 0);
    std::fill(RegisterImage.begin(), RegisterImage.end(), 0);
    // With no mark set, the three 64K passes over the mark vectors are skipped.
    if (m_unreadCount > 0) {
        for (std::vector<quint8>& marks : m_unread)
            std::fill(marks.begin(), marks.end(), 0);
        m_unreadCount = 0;
    }
}

int SlaveImages::unreadSlot(int table)
{
    switch (table) {
    case 0: return 0;
    case 1: return 1;
    case 4: return 2;
    default: return -1;
    }
}

void SlaveImages::setRead(int slot, int address, int count)
{
    if (m_unreadCount == 0)
        return;
    std::vector<quint8>& marks = m_unread[slot];
    for (int a = address; a < address + count; ++a)
        if (marks[size_t(a)]) {
            marks[size_t(a)] = 0;
            --m_unreadCount;
        }
}

void SlaveImages::markUnread(int table, int address, int count)
{
    const int slot = unreadSlot(table);
    if (slot < 0)
        return;
    std::vector<quint8>& marks = m_unread[slot];
    // The range is clipped to the image: address -2 with count 5 marks 0..2. A mark already set is
    // not counted again, so m_unreadCount stays equal to the number of set marks.
    for (int a = std::max(address, 0); a < address + count && a < Size; ++a)
        if (!marks[size_t(a)]) {
            marks[size_t(a)] = 1;
            ++m_unreadCount;
        }
}

bool SlaveImages::anyUnread(int table, int address, int count) const
{
    const int slot = unreadSlot(table);
    if (m_unreadCount == 0 || slot < 0)
        return false;
    const std::vector<quint8>& marks = m_unread[slot];
    const int from = std::max(address, 0);
    const int to = std::min(address + count, int(Size));
    // A range that is empty or lies wholly outside the image gives false.
    return from < to && std::any_of(marks.cbegin() + from, marks.cbegin() + to, [](quint8 m) { return m != 0; });
}
