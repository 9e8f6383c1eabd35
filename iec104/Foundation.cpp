/*
 * Implements the shared helpers: bit operations on a 32-bit flag word, a halt routine that shows
 * an error box and then calls an installable exit function, and hex and fixed-width text
 * formatting. The exit function is kept in a function-local static, so one installed by
 * SetHaltExitFunction is used by every later halt.
 */
#include "iec104/Foundation.h"

#include "platform/Dialogs.h"

#include <cstdio>
#include <cstdlib>

bool TFLAG::Op(int op, int bit)
{
    // Only the low five bits of the bit number count, so bit 33 addresses bit 1.
    const quint32 mask = quint32(1) << (bit & 0x1F);
    switch (op & 0x7F) {
    case 0: m_word |= mask; return false;
    case 1: m_word &= ~mask; return false;
    case 2: return (m_word & mask) != 0;
    case 3: return (m_word & mask) == 0;
    case 4: m_word = 0; return false;
    default: return false;
    }
}

QString TFLAG::AsText() const
{
    // Example: word 0x2A gives "(002Ah)". rightJustified pads but never cuts, so a word above
    // 0xFFFF keeps all its digits.
    return QStringLiteral("(") + QString::number(m_word, 16).toUpper().rightJustified(4, QLatin1Char('0'))
        + QStringLiteral("h)");
}

namespace {
HaltExitFunction& haltExit()
{
    static HaltExitFunction fn;
    return fn;
}
} // namespace

void SetHaltExitFunction(HaltExitFunction fn)
{
    haltExit() = std::move(fn);
}

void HaltWithMessage(const QString& text)
{
    kvx::dialogs().messageBox(text + QStringLiteral("\rВыполняется Halt()!!!"), QString(), kvx::MsgIcon::Error,
                              kvx::MbOk);
    if (haltExit()) {
        haltExit()(1);
        return;
    }
    // std::_Exit skips atexit handlers and static destructors, so buffered stdio output is flushed
    // first or it would be lost.
    std::fflush(nullptr);
    std::_Exit(1);
}

QString BytesToHex(const quint8* bytes, int count, const QString& prefix)
{
    static const char digits[] = "0123456789ABCDEF";
    QString s = prefix;
    if (!bytes || count <= 0)
        return s;
    s.reserve(prefix.size() + count * 3);
    for (int i = 0; i < count; ++i) {
        // High nibble first, then low: byte 0x3C gives "3C ". Every byte, the last included, is
        // followed by a blank.
        s += QLatin1Char(digits[bytes[i] >> 4]);
        s += QLatin1Char(digits[bytes[i] & 0x0F]);
        s += QLatin1Char(' ');
    }
    return s;
}

QString BytesToHex(const QByteArray& bytes, const QString& prefix)
{
    return BytesToHex(reinterpret_cast<const quint8*>(bytes.constData()), int(bytes.size()), prefix);
}

QString PadOrCut(const QString& text, int width)
{
    if (width < 0)
        width = 0;
    if (text.size() <= width)
        return text.leftJustified(width, QLatin1Char(' '));
    // Example: "abcdef" with width 5 gives "ab...", with width 3 it gives "abc".
    if (width < 4)
        return text.left(width);
    return text.left(width - 3) + QStringLiteral("...");
}
