#pragma once
// Fields shared by the Modbus device dialogs.
#include <QComboBox>
#include <QSpinBox>
#include <QString>

namespace kvx::modbusgui {

inline QSpinBox* spin(int lo, int hi, int value)
{
    auto* s = new QSpinBox;
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
}

// The port list "\\.\COM1" to "\\.\COM38"; a device path such as /dev/ttyUSB0
// may be typed too.
inline QComboBox* portCombo()
{
    auto* c = new QComboBox;
    c->setEditable(true);
    for (int i = 1; i <= 38; ++i)
        c->addItem(QStringLiteral("\\\\.\\COM%1").arg(i));
    return c;
}

} // namespace kvx::modbusgui
