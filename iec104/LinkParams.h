#pragma once
#include <QString>
#include <QtGlobal>

// Settings of one IEC 60870-5-104 link. Copied as a whole.
struct TIecLinkParams {
    static constexpr int kMaxText = 32;

    static constexpr int kDefaultPort = 2404;
    static constexpr int kDefaultT0 = 30000;
    static constexpr int kDefaultT1 = 15000;
    static constexpr int kDefaultT2 = 10000;
    static constexpr int kDefaultT3 = 20000;
    static constexpr int kDefaultK = 12;
    static constexpr int kDefaultW = 8;
    // Window sizes the 15-bit sequence numbers allow (k at most 32767).
    static constexpr int kMaxK = 32767;

    QString name;                       // at most 32 characters
    QString host;                       // at most 32 characters
    qint32 port = 0;
    qint32 t0 = 0;                      // ms
    qint32 t1 = 0;                      // ms
    qint32 t2 = 0;                      // ms
    qint32 t3 = 0;                      // ms
    qint32 k = 0;
    qint32 w = 0;
    qint32 receiveBufferLength = 0;
    qint32 originatorAddress = 0;
    qint32 linkAddressSize = 0;
    qint32 confirmationTimeout = 0;     // ms
    qint32 terminationTimeout = 0;      // ms
    qint32 retryCount = 0;
    qint32 retryDelay = 0;              // ms
    qint32 commonAddress = 0;
    qint32 commonAddressSize = 0;       // 1 or 2
    qint32 objectAddressSize = 0;       // 1 to 3
    qint32 causeSize = 0;               // 1, or 2 with the originator octet
    bool clockSyncOn = false;
    qint32 clockSyncPeriod = 0;         // minutes

    bool operator==(const TIecLinkParams&) const = default;

    // The values in force: a stored 0 (or a value out of range) means the
    // default of the protocol.
    int EffectivePort() const { return (port > 0 && port <= 65535) ? port : kDefaultPort; }
    int EffectiveT1() const { return t1 > 0 ? t1 : kDefaultT1; }
    int EffectiveT2() const { return t2 > 0 ? t2 : kDefaultT2; }
    int EffectiveT3() const { return t3 > 0 ? t3 : kDefaultT3; }
    int EffectiveK() const { return (k > 0 && k <= kMaxK) ? k : kDefaultK; }
    int EffectiveW() const { return (w > 0 && w <= kMaxK) ? w : kDefaultW; }
    // Field sizes of the ASDU, kept to what the frame layout can carry.
    int EffectiveCauseSize() const { return causeSize == 1 ? 1 : 2; }
    int EffectiveCommonAddressSize() const { return commonAddressSize == 1 ? 1 : 2; }
    int EffectiveObjectAddressSize() const
    {
        return (objectAddressSize >= 1 && objectAddressSize <= 3) ? objectAddressSize : 3;
    }
};

// Fills the record: kind 104 writes the defaults of a 104 link with the given
// host (cut to 32 characters), port, k and w; any other kind the defaults of
// a 101 master and leaves host, port, t0..t3, k and w as they were.
void FillLinkParams(TIecLinkParams& p, int kind, const QString& host, int port, int k, int w);
