/*
 * Writes a fixed set of link defaults into a parameter record, choosing the 104 layout or the 101
 * master layout by the kind number.
 */
#include "iec104/LinkParams.h"

void FillLinkParams(TIecLinkParams& p, int kind, const QString& host, int port, int k, int w)
{
    // the same for both kinds of link
    p.originatorAddress = 0;
    p.confirmationTimeout = 5000;
    p.terminationTimeout = 30000;
    p.retryCount = 3;
    p.commonAddress = 3;
    p.clockSyncOn = false;
    p.clockSyncPeriod = 30;
    // Only kind 104 takes the caller's host, port, k and w and the protocol's default timers; the
    // host is cut to kMaxText characters.
    if (kind == 104) {
        p.name = QStringLiteral("Client104");
        p.host = host.left(TIecLinkParams::kMaxText);
        p.port = port;
        p.t0 = TIecLinkParams::kDefaultT0;
        p.t1 = TIecLinkParams::kDefaultT1;
        p.t2 = TIecLinkParams::kDefaultT2;
        p.t3 = TIecLinkParams::kDefaultT3;
        p.k = k;
        p.w = w;
        p.receiveBufferLength = 100;
        p.linkAddressSize = 0;
        p.retryDelay = 20000;
        p.commonAddressSize = 2;
        p.objectAddressSize = 3;
        p.causeSize = 2;
    } else {
        p.name = QStringLiteral("Master101");
        p.linkAddressSize = 1;
        p.retryDelay = 2000;
        p.commonAddressSize = 1;
        p.objectAddressSize = 2;
        p.causeSize = 1;
    }
}
