#pragma once
// A byte line that answers every write through a script: what the script
// returns is what the next read gives.
#include "SerialLine.h"

#include <QByteArrayList>
#include <functional>

class FakeLine : public kvx::modbusmaster::ByteLine {
public:
    std::function<QByteArray(const QByteArray&)> respond;
    QByteArrayList written;
    QByteArray pending;
    int reads = 0;

    bool isOpen() const override { return true; }
    bool write(const QByteArray& bytes) override
    {
        written << bytes;
        if (respond)
            pending += respond(bytes);
        return true;
    }
    QByteArray read(int maxBytes, const kvx::modbusmaster::ReadComplete& = {}) override
    {
        ++reads;
        QByteArray out = pending.left(maxBytes);
        pending.remove(0, out.size());
        return out;
    }
    void flushInput() override { pending.clear(); }
};
