#include "SlaveImages.h"

#include "ValueNumbers.h"
#include "RegisterTypes.h"

#include <cmath>

SlaveImages::SlaveImages()
    : CoilImage(Size, 0)
    , InputImage(Size, 0)
    , RegisterImage(Size, 0)
{
}

bool SlaveImages::isOnValue(const QString& text)
{
    if (text == QLatin1String("True"))
        return true;
    double d = 0;
    if (!valuenum::parse(text, d))
        return false;
    return d == 1 || d == -1;
}

bool SlaveImages::setCoil(int address, bool on)
{
    if (address < 0 || address >= Size)
        return false;
    CoilImage[size_t(address)] = on ? 1 : 0;
    return true;
}

bool SlaveImages::setInput(int address, bool on)
{
    if (address < 0 || address >= Size)
        return false;
    InputImage[size_t(address)] = on ? 1 : 0;
    return true;
}

bool SlaveImages::setRegister(int address, int format, double value)
{
    const auto type = kvx::modbus::dataTypeFromCode(format);
    if (!type)
        return false;
    const int n = kvx::modbus::dataTypeRegisters(*type);
    if (address < 0 || address > Size - n)
        return false;
    if (!std::isfinite(value))
        value = 0;
    // The slave image keeps the low bits of integers that do not fit the
    // format, and an infinity for a float beyond the single range.
    const kvx::modbus::Encoded e = kvx::modbus::encodeValue(*type, value, kvx::modbus::EncodeMode::Wrap);
    for (int k = 0; k < n; ++k)
        RegisterImage[size_t(address + k)] = e.registers[size_t(k)];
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
}
