#pragma once
// The polling thread of the Modbus master: one per serial port name (its
// devices share it) and one per Modbus TCP device. It loops over its devices
// and their groups until told to stop, executes the pending write between
// devices, and hands every result to the hub on the main thread through the
// callbacks it was given (queued calls); it never touches main-thread state.

#include "GsmModem.h"
#include "ModbusPoller.h"

#include <QThread>
#include <memory>

class TOpros_device : public QThread {
    Q_OBJECT
public:
    struct Config {
        int threadNo = 0;
        int generation = 0;
        QString portName;
        bool tcp = false;
        QVector<TModBus_dev> devices;     // 1-based copies, deviceIndex set
        QVector<TNomerTelefona> phones;   // same index
        std::shared_ptr<kvx::modbusmaster::ModbusTcpLink> link; // TCP: the client slot, may be null
        int gsmIndex = 0;                 // serial: modem serving the port, 0 none
        TGSMmodem gsm;                    // copy of that modem
        int repeatCount = 0;
        int timeoutMs = 0;                // response time-out of the serial line
        int tcpReplyTimeoutMs = 3000;
        bool trace = false;
    };
    struct Sinks {
        std::function<void(const kvx::modbusmaster::ModbusGroupResult&)> groupResult;
        std::function<void(const kvx::modbusmaster::ModbusWriteOutcome&)> writeDone;
        std::function<void(int modemIndex, const TGSMmodem&)> gsmStatus;
        std::function<void(const QString&)> message;
    };

    TOpros_device(Config config, kvx::modbusmaster::ModbusSharedState* shared, Sinks sinks, QObject* parent = nullptr);
    ~TOpros_device() override;

    int threadNo() const { return m_config.threadNo; }
    bool isTcp() const { return m_config.tcp; }
    QString portName() const { return m_config.portName; }
    int deviceCount() const { return int(m_config.devices.size()) - 1; }
    const QVector<TModBus_dev>& devices() const { return m_config.devices; }

protected:
    void run() override; // Execute

private:
    Config m_config;
    kvx::modbusmaster::ModbusSharedState* m_shared;
    Sinks m_sinks;
};
