#pragma once
#include "iec104/Apdu.h"
#include "iec104/Foundation.h"
#include "iec104/MessBuff.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// "68 04 07 00 00 00" -> bytes.
inline QByteArray hexBytes(const QString& text)
{
    return QByteArray::fromHex(QString(text).remove(QLatin1Char(' ')).toLatin1());
}

inline QString spacedHex(const QByteArray& b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

// Cuts a stream of well-formed frames into frames.
inline QList<QByteArray> splitFrames(const QByteArray& stream)
{
    QList<QByteArray> out;
    int pos = 0;
    while (pos + 1 < stream.size()) {
        const int len = quint8(stream[pos + 1]) + 2;
        out.append(stream.mid(pos, len));
        pos += len;
    }
    return out;
}

// Every test program of the station: the message ring exists and a fatal
// stop is recorded instead of ending the program.
struct IecHaltRecorder {
    static int& count()
    {
        static int n = 0;
        return n;
    }
};

class IecEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetHaltExitFunction([](int) { ++IecHaltRecorder::count(); });
        CreateMessBuff(1000);
    }
};
