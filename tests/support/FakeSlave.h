/*
 * Answers Modbus RTU requests from four 2000-entry tables (coils, discrete inputs, holding and
 * input registers) and serves them through FakeLink, the ISerialLink the code under test opens.
 * Each exchange goes straight to the shared image's answer under its mutex. The image logs every
 * request, counts opens and exchanges, can refuse opening, and passes each reply through damage
 * when one is set. Links hold the image by reference, so it must outlive them.
 */
#pragma once
// An in-memory serial line for the exchange tests: a small Modbus slave image
// answers each request, and a damage step may spoil the reply.

#include "SerialLink.h"

#include <QMutex>
#include <atomic>
#include <functional>

namespace kvx::monitor::test {

struct FakeImage {
    QMutex mutex;
    QVector<quint8> coils = QVector<quint8>(2000);
    QVector<quint8> inputs = QVector<quint8>(2000);
    QVector<quint16> holding = QVector<quint16>(2000);
    QVector<quint16> input = QVector<quint16>(2000);
    QList<QByteArray> requests;
    std::function<QByteArray(QByteArray)> damage;  // applied to every reply
    bool openFails = false;
    std::atomic<int> opens{0};
    std::atomic<int> exchanges{0};

    // Predictable patterns: at address 10 the holding register is 1000 + 7*10 = 1070 and the input
    // register 50000 - 10 = 49990. Coils are set at every third address, inputs at odd ones.
    FakeImage()
    {
        for (int i = 0; i < 2000; ++i) {
            coils[i] = i % 3 == 0;
            inputs[i] = i % 2;
            holding[i] = static_cast<quint16>(1000 + 7 * i);
            input[i] = static_cast<quint16>(50000 - i);
        }
    }

    QByteArray answer(const QByteArray& req)
    {
        using namespace kvx::modbus;
        QMutexLocker lock(&mutex);
        requests.append(req);
        // A request too short for unit, function, address, count and CRC, or one with a bad CRC,
        // gets an empty reply, though it is already logged.
        if (req.size() < 8 || !ModbusCheckCrc(req))
            return QByteArray();
        const quint8 unit = static_cast<quint8>(req[0]);
        const quint8 fn = static_cast<quint8>(req[1]);
        const int addr = (quint8(req[2]) << 8) | quint8(req[3]);
        const int qty = (quint8(req[4]) << 8) | quint8(req[5]);
        QByteArray pdu;
        pdu.append(char(fn));
        switch (fn) {
        case 1:
        case 2: {
            const auto& img = fn == 1 ? coils : inputs;
            const QByteArray data = packBits(img.mid(addr, qty));
            pdu.append(char(data.size()));
            pdu.append(data);
            break;
        }
        case 3:
        case 4: {
            const auto& img = fn == 3 ? holding : input;
            pdu.append(char(2 * qty));
            pdu.append(registerBytes(img.mid(addr, qty)));
            break;
        }
        case 5:
            // For write single coil the count field holds the value: 0xFF00 sets the coil,
            // anything else clears it.
            coils[addr] = qty == 0xFF00;
            pdu = req.mid(1, 5);
            break;
        case 16:
            // Register values start at byte 7, after the byte count, high byte first.
            for (int i = 0; i < qty; ++i)
                holding[addr + i] = static_cast<quint16>((quint8(req[7 + 2 * i]) << 8) | quint8(req[8 + 2 * i]));
            pdu = req.mid(1, 5);
            break;
        default:
            pdu = QByteArray(1, char(fn | 0x80)) + QByteArray(1, char(1));
        }
        QByteArray reply = withCrc(QByteArray(1, char(unit)) + pdu);
        return damage ? damage(reply) : reply;
    }
};

class FakeLink : public ISerialLink {
public:
    explicit FakeLink(FakeImage& image) : m_image(image) {}
    bool open(const MonitorSettings&, QString* error) override
    {
        ++m_image.opens;
        if (m_image.openFails) {
            if (error)
                *error = QStringLiteral("Порт занят");
            m_open = false;
            return false;
        }
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QByteArray exchange(const QByteArray& request, int, int, int) override
    {
        ++m_image.exchanges;
        return m_image.answer(request);
    }

private:
    FakeImage& m_image;
    bool m_open = false;
};

} // namespace kvx::monitor::test
