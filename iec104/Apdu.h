#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <vector>

class TIEC_ASDUt;

// One IEC 60870-5-104 frame as it travels on the TCP stream.
enum class ApduFormat { I, S, U };

enum : int {
    kStartByte = 0x68,
    kMinApduLength = 4,                 // length octet of S and U frames
    kMaxApduLength = 253,               // longest length octet: a frame of 255 octets
    kMaxFrame = kMaxApduLength + 2,
};

// U functions (first control octet without the two format bits).
enum : quint8 {
    kUStartAct = 0x04, kUStartCon = 0x08, kUStopAct = 0x10, kUStopCon = 0x20, kUTestAct = 0x40, kUTestCon = 0x80,
};

class T104APDU {
public:
    T104APDU() { buf.fill(0); }

    // Copies a whole frame; the frame stays empty when length is 0 or more
    // than 255 octets.
    static T104APDU CreateFromOctets(const quint8* octets, int length);
    static T104APDU CreateFromOctets(const QByteArray& octets)
    {
        return CreateFromOctets(reinterpret_cast<const quint8*>(octets.constData()), int(octets.size()));
    }

    // Builds an I frame without its control field from an ASDU: start octet,
    // length, type, qualifier, cause, originator (cause size 2), common
    // address, first object address, data. False (frame empty) when the ASDU
    // does not fit into one frame.
    static bool CreateFromAsdu(const TIEC_ASDUt& asdu, T104APDU& out);

    static T104APDU MakeU(quint8 function);
    static T104APDU MakeS(int nr);

    // Format by the first control octet: bit 0 clear I, 01 S, 11 U.
    ApduFormat Format() const;
    void SetControlI(int ns, int nr);
    void SetControlS(int nr);
    void SetControlU(quint8 function);

    QString AsHex(const QString& prefix = QString()) const;
    QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char*>(buf.data()), length); }
    bool isEmpty() const { return length == 0; }

    int length = 0;
    std::array<quint8, 256> buf;
    qint64 sentAtMs = 0;                // when an I frame last left (send queue)
};

// N(S) and N(R) of an I frame, N(R) of an S frame (N(S) 0).
void GetSequenceNumbers(const T104APDU& frame, ApduFormat format, int& ns, int& nr);

// 15-bit sequence arithmetic.
int NextSeq(int n);
// a - b; a negative difference below -100 wraps by 32768.
int SeqDiff(int a, int b);
// (a - b) modulo 32768, always 0..32767.
inline int SeqDistance(int a, int b) { return ((a - b) % 32768 + 32768) % 32768; }

// Bounded queue of frames. `cursor` frames have been taken (sent, or handled).
class TBufferAPDU {
public:
    explicit TBufferAPDU(int capacity) : m_capacity(qMax(0, capacity)) {}

    bool IsFull() const { return Count() >= m_capacity; }
    bool IsEmpty() const { return Count() == 0; }
    int Count() const { return int(m_frames.size()); }
    int Capacity() const { return m_capacity; }
    int Cursor() const { return m_cursor; }

    // False (and nothing stored) when full.
    bool Push(const T104APDU& frame);
    // The frame at the cursor, advancing it; null at the end.
    T104APDU* Next();
    T104APDU* At(int i) { return (i >= 0 && i < Count()) ? m_frames[size_t(i)].get() : nullptr; }
    void Rewind() { m_cursor = 0; }
    // Frees the taken frames (all: every frame) and returns the count left.
    int ReleaseTaken(bool all);
    // Frees the first n taken frames; the cursor moves back by n.
    int ReleaseFirst(int n);

private:
    int m_capacity;
    int m_cursor = 0;
    std::vector<std::unique_ptr<T104APDU>> m_frames;
};
