#pragma once
// Waiting until the station has nothing left to send: every changed tag
// flagged, every connection in data transfer, every flagged point,
// interrogation and reply sent, and every sent frame acknowledged. A test takes this as
// its clean start instead of guessing how long the values pushed at the
// start of run mode take to arrive (or whether they come to a connection
// made after they were flagged).
#include "MasterPeer.h"

#include "iec104/station/IecStation.h"

inline bool stationIdle(IecStation& st)
{
    TIecPUServ* s = st.server();
    if (!s)
        return true;
    for (int i = 0; i < st.tags().Count(); ++i)
        if (st.tags().Item(i)->changed())
            return false;
    for (int j = 0; j < TIecPUServ::kConnections; ++j) {
        T104Server& c = s->connection(j);
        if (!c.IsConnected())
            continue;
        // A control centre whose STARTDT is still on its way is not caught up.
        if (!c.DataTransferStarted())
            return false;
        if (s->InterrogationRunning(j) || s->BacklogCount(j) > 0 || c.SendQueue().Count() > 0)
            return false;
        for (int sig = 0; sig < st.armSignals().Count(); ++sig)
            if (s->Mask(sig) & (1u << j))
                return false;
    }
    return true;
}

// The peer must acknowledge what it reads (autoAck); what it has read so far
// is dropped.
inline bool settle(IecStation& st, MasterPeer& m, int ms = kStationWaitMs)
{
    const bool idle = waitFor([&] {
        m.frames();
        return stationIdle(st);
    }, ms);
    m.clear();
    return idle;
}
