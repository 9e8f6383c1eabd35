/*
 * Builds, reads and queues IEC 60870-5-104 frames, each held in a fixed 256-octet buffer. A frame
 * is copied whole from received octets, built from an ASDU with its control field left blank for
 * the sender to fill through SetControlI, or made as a control-only S or U frame. Format and
 * GetSequenceNumbers read the control field back, and NextSeq and SeqDiff do the 15-bit wraparound
 * arithmetic. TBufferAPDU keeps frames in order, with a cursor counting how many have been taken;
 * releasing frames from the front moves the cursor back, so it still points at the same frame.
 */
#include "iec104/Apdu.h"

#include "iec104/Asdu.h"
#include "iec104/Foundation.h"

#include <cstring>

T104APDU T104APDU::CreateFromOctets(const quint8* octets, int length)
{
    T104APDU f;
    // Input that is rejected leaves f with length 0, which isEmpty reports. At most 255 octets are
    // accepted, and the fixed buffer holds 256.
    if (octets && length > 0 && length <= kMaxFrame) {
        std::memcpy(f.buf.data(), octets, size_t(length));
        f.length = length;
    }
    return f;
}

bool T104APDU::CreateFromAsdu(const TIEC_ASDUt& a, T104APDU& out)
{
    out = T104APDU();
    // The six octets cover the start octet, the length octet and four control octets; the three
    // after them are type, qualifier and cause. With causeSize 2, commonAddressSize 2 and
    // objectAddressSize 3 this gives 6+3+1+2+3 = 15 octets before the data.
    const int header = 6 + 3 + (a.causeSize > 1 ? 1 : 0) + a.commonAddressSize + a.objectAddressSize;
    const int total = header + a.dataLength();
    if (total > kMaxFrame)
        return false;
    quint8* b = out.buf.data();
    int p = 0;
    b[p++] = kStartByte;
    b[p++] = 0;
    p += 4;                             // control field, written when sent
    // The type comes from the matched type row when there is one, otherwise from the ASDU's own
    // typeId.
    b[p++] = quint8(a.row ? a.row->typeId : a.typeId);
    b[p++] = quint8(a.qualifier);
    b[p++] = quint8(a.cause);
    if (a.causeSize > 1)
        b[p++] = quint8(a.originatorAddress);
    b[p++] = quint8(a.commonAddress);
    if (a.commonAddressSize > 1)
        b[p++] = quint8(a.commonAddress >> 8);
    for (int i = 0; i < a.objectAddressSize; ++i)
        b[p++] = quint8(a.objectAddress >> (8 * i));
    if (a.dataLength() > 0)
        std::memcpy(b + p, a.data.constData(), size_t(a.dataLength()));
    p += a.dataLength();
    out.length = p;
    // The length octet counts every octet after itself and the start octet. For example, 15 header
    // octets plus 4 data octets give p = 19 and a length octet of 17.
    b[1] = quint8(p - 2);
    return true;
}

namespace {
// A frame of the control field alone (S and U formats); the caller sets the field.
T104APDU controlOnlyFrame()
{
    T104APDU f;
    f.buf[0] = kStartByte;
    // A length octet of 4 covers the control field alone, so the whole frame is 6 octets.
    f.buf[1] = 4;
    f.length = 6;
    return f;
}
} // namespace

T104APDU T104APDU::MakeU(quint8 function)
{
    T104APDU f = controlOnlyFrame();
    f.SetControlU(function);
    return f;
}

T104APDU T104APDU::MakeS(int nr)
{
    T104APDU f = controlOnlyFrame();
    f.SetControlS(nr);
    return f;
}

ApduFormat T104APDU::Format() const
{
    // Only the two low bits of the first control octet matter here: 01 means S, 11 means U, and 00
    // or 10 (bit 0 clear) means I.
    switch (buf[2] & 3) {
    case 1: return ApduFormat::S;
    case 3: return ApduFormat::U;
    default: return ApduFormat::I;
    }
}

void T104APDU::SetControlI(int ns, int nr)
{
    buf[2] = quint8((ns * 2) & 0xFF);
    buf[3] = quint8((ns >> 7) & 0xFF);
    buf[4] = quint8((nr * 2) & 0xFF);
    buf[5] = quint8((nr >> 7) & 0xFF);
}

void T104APDU::SetControlS(int nr)
{
    // 0x01 in the low bits marks the S format, and the second octet is unused.
    buf[2] = 0x01;
    buf[3] = 0x00;
    buf[4] = quint8((nr * 2) & 0xFF);
    buf[5] = quint8((nr >> 7) & 0xFF);
}

void T104APDU::SetControlU(quint8 function)
{
    // OR-ing in 0x03 sets both format bits, so Format reports U whatever function bits are passed.
    buf[2] = quint8(function | 0x03);
    buf[3] = buf[4] = buf[5] = 0;
}

QString T104APDU::AsHex(const QString& prefix) const
{
    return BytesToHex(buf.data(), length, prefix);
}

void GetSequenceNumbers(const T104APDU& f, ApduFormat format, int& ns, int& nr)
{
    ns = 0;
    nr = 0;
    // U frames carry no sequence numbers, so both stay 0.
    if (format == ApduFormat::U)
        return;
    if (format == ApduFormat::I)
        ns = (f.buf[2] | (f.buf[3] << 8)) >> 1;
    nr = (f.buf[4] | (f.buf[5] << 8)) >> 1;
}

int NextSeq(int n)
{
    // 32767 is followed by 0, so numbers stay within 15 bits.
    return n + 1 > 32767 ? 0 : n + 1;
}

int SeqDiff(int a, int b)
{
    // For example, a=2 and b=32766 give d=-32764, which wraps to 4. A small negative difference,
    // down to -100, stays negative and means a lies behind b.
    int d = a - b;
    if (d < -100)
        d += 32768;
    return d;
}

bool TBufferAPDU::Push(const T104APDU& frame)
{
    if (IsFull())
        return false;
    // Each frame lives on the heap, so pointers returned by Next and At stay valid while the
    // vector grows, until that frame is released.
    m_frames.push_back(std::make_unique<T104APDU>(frame));
    return true;
}

T104APDU* TBufferAPDU::Next()
{
    if (m_cursor >= Count())
        return nullptr;
    return m_frames[size_t(m_cursor++)].get();
}

int TBufferAPDU::ReleaseTaken(bool all)
{
    // With nothing stored, only the cursor is reset.
    if (IsEmpty()) {
        m_cursor = 0;
        return 0;
    }
    if (all)
        m_cursor = Count();
    // Removing the taken frames leaves only untaken ones, which is why the cursor starts again at
    // 0.
    m_frames.erase(m_frames.begin(), m_frames.begin() + m_cursor);
    m_cursor = 0;
    return Count();
}

int TBufferAPDU::ReleaseFirst(int n)
{
    // n is clamped to the number of taken frames, so untaken frames are never dropped. For
    // example, cursor 5 and n=8 remove 5 frames and leave the cursor at 0.
    n = qBound(0, n, m_cursor);
    m_frames.erase(m_frames.begin(), m_frames.begin() + n);
    m_cursor -= n;
    return Count();
}
