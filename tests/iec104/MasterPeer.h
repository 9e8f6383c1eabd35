#pragma once
// A controlling station for in-process tests of the controlled station: a
// socket on 127.0.0.1 that sends U, S and I frames with its own numbering and
// cuts what the station sends into frames, read as plain octets.
#include "IecTestSupport.h"
#include "PeerProcess.h"

#include <QTcpSocket>

// The bound of a wait for something the station is to send: generous, so
// that a busy machine only makes a test slower, never makes it fail.
constexpr int kStationWaitMs = 30000;

// One received I frame, decoded the way a control centre reads it (cause
// size 2, common address size 2, object address size 3).
struct PeerAsdu {
    QByteArray frame;
    int ns = 0, nr = 0;
    int type = 0, count = 0, cause = 0, ca = 0, firstIoa = 0;
    bool sequence = false;
    bool negative() const { return cause & 0x40; }
    int causeCode() const { return cause & 0x3F; }
    QByteArray body() const { return frame.mid(15); } // after the first object address
};

class MasterPeer {
public:
    bool connect(quint16 port, int ms = kStationWaitMs)
    {
        m_s.connectToHost(QHostAddress::LocalHost, port);
        return waitFor([&] { return m_s.state() == QAbstractSocket::ConnectedState; }, ms);
    }
    bool connected() const { return m_s.state() == QAbstractSocket::ConnectedState; }
    // True when the station closed the connection within the time.
    bool waitClosed(int ms)
    {
        return waitFor([&] { pull(); return m_s.state() == QAbstractSocket::UnconnectedState; }, ms);
    }
    void close() { m_s.abort(); }

    void sendRaw(const QByteArray& b)
    {
        m_s.write(b);
        m_s.flush();
    }
    void startDt() { sendRaw(hexBytes(QStringLiteral("68 04 07 00 00 00"))); }
    void stopDt() { sendRaw(hexBytes(QStringLiteral("68 04 13 00 00 00"))); }
    void ack() { sendRaw(T104APDU::MakeS(m_vr).toByteArray()); m_acked = m_vr; }
    // An I frame with the next N(S) and the current N(R), built to be sent
    // (alone or with others in one segment).
    QByteArray iFrame(const QByteArray& asdu)
    {
        m_acked = m_vr;
        return iFrameWithNr(asdu, m_vr);
    }
    // The same, acknowledging no more than the last acknowledgement did (a
    // control centre that holds its acknowledgements back).
    QByteArray iFrameHoldingAck(const QByteArray& asdu) { return iFrameWithNr(asdu, m_acked); }
    void sendAsdu(const QByteArray& asdu) { sendRaw(iFrame(asdu)); }
    // type, cause, common address, object address, then the element octets.
    static QByteArray commandAsdu(int type, int cause, int ca, int ioa, const QByteArray& element)
    {
        QByteArray a;
        a.append(char(type)).append(char(1)).append(char(cause)).append(char(0));
        a.append(char(ca & 0xFF)).append(char((ca >> 8) & 0xFF));
        a.append(char(ioa & 0xFF)).append(char((ioa >> 8) & 0xFF)).append(char((ioa >> 16) & 0xFF));
        return a + element;
    }
    void sendCommand(int type, int cause, int ca, int ioa, const QByteArray& element)
    {
        sendAsdu(commandAsdu(type, cause, ca, ioa, element));
    }
    static QByteArray interrogationAsdu(int ca = 1, int cause = 6, int qoi = 20, int ioa = 0)
    {
        return commandAsdu(100, cause, ca, ioa, QByteArray(1, char(qoi)));
    }
    void interrogate(int ca = 1, int cause = 6, int qoi = 20, int ioa = 0)
    {
        sendAsdu(interrogationAsdu(ca, cause, qoi, ioa));
    }

    // Frames received so far (U, S and I), in order.
    QList<QByteArray>& frames() { pull(); return m_frames; }
    QList<PeerAsdu> asdus()
    {
        QList<PeerAsdu> out;
        for (const QByteArray& f : frames())
            if (f.size() >= 15 && (quint8(f[2]) & 1) == 0)
                out.append(decode(f));
        return out;
    }
    int iCount() { return int(asdus().size()); }
    bool waitI(int n, int ms) { return waitFor([&] { return iCount() >= n; }, ms); }
    bool waitFrame(const QByteArray& f, int ms) { return waitFor([&] { return frames().contains(f); }, ms); }
    void clear() { pull(); m_frames.clear(); }
    // Acknowledge every I frame at once (as a fast control centre does).
    bool autoAck = false;
    // Answer the station's test frames (t3), as every control centre does,
    // so that a connection outlives any pause of a slow test.
    bool answerTests = true;
    int vr() const { return m_vr; }

    static PeerAsdu decode(const QByteArray& f)
    {
        PeerAsdu a;
        a.frame = f;
        a.ns = (quint8(f[2]) | (quint8(f[3]) << 8)) >> 1;
        a.nr = (quint8(f[4]) | (quint8(f[5]) << 8)) >> 1;
        a.type = quint8(f[6]);
        a.count = quint8(f[7]) & 0x7F;
        a.sequence = quint8(f[7]) & 0x80;
        a.cause = quint8(f[8]);
        a.ca = quint8(f[10]) | (quint8(f[11]) << 8);
        a.firstIoa = quint8(f[12]) | (quint8(f[13]) << 8) | (quint8(f[14]) << 16);
        return a;
    }

private:
    QByteArray iFrameWithNr(const QByteArray& asdu, int nr)
    {
        QByteArray f;
        f.append(char(0x68)).append(char(asdu.size() + 4));
        f.append(char((m_vs << 1) & 0xFF)).append(char((m_vs >> 7) & 0xFF));
        f.append(char((nr << 1) & 0xFF)).append(char((nr >> 7) & 0xFF));
        m_vs = (m_vs + 1) & 0x7FFF;
        return f + asdu;
    }
    void pull()
    {
        m_buf += m_s.readAll();
        int got = 0;
        while (m_buf.size() >= 2 && m_buf.size() >= quint8(m_buf[1]) + 2) {
            const QByteArray f = m_buf.left(quint8(m_buf[1]) + 2);
            m_buf.remove(0, f.size());
            m_frames.append(f);
            if (answerTests && f == QByteArray::fromHex("680443000000"))
                sendRaw(QByteArray::fromHex("680483000000"));
            if (f.size() >= 6 && (quint8(f[2]) & 1) == 0) {
                m_vr = (m_vr + 1) & 0x7FFF;
                ++got;
            }
        }
        if (autoAck && got > 0)
            ack();
    }

    QTcpSocket m_s;
    QByteArray m_buf;
    QList<QByteArray> m_frames;
    int m_vs = 0, m_vr = 0, m_acked = 0;
};
