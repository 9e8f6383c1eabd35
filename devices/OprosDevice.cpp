/*
 * Runs one polling thread for the Modbus master. It builds a TCP or serial RTU transport and, for
 * a serial port served by a modem, a GSM session attached to that transport. It then hands both to
 * a ModbusPoller, whose hooks forward results, write outcomes and messages straight to the sinks.
 * Passes repeat until a stop is requested or polling is switched off, and the port is closed at
 * the end. The only state shared with other threads is read through `m_shared`'s atomic flags.
 */
#include "OprosDevice.h"

#include "FailureWords.h"

using namespace kvx::modbusmaster;

TOpros_device::TOpros_device(Config config, ModbusSharedState* shared, Sinks sinks, QObject* parent)
    : QThread(parent), m_config(std::move(config)), m_shared(shared), m_sinks(std::move(sinks))
{
}

TOpros_device::~TOpros_device()
{
    // Interruption makes `stopped` true, which ends the sliced sleeps and the loop. `wait` joins
    // the thread before the config and sinks it reads are destroyed.
    requestInterruption();
    wait();
}

void TOpros_device::run()
{
    ModbusSharedState* shared = m_shared;
    // The shared stop flag and the QThread interruption both count as a stop. This predicate goes
    // to the transports and, through `sleepSliced`, to the poller and the GSM session.
    auto stopped = [shared, this] { return shared->stopRequested.load() || isInterruptionRequested(); };
    auto on = [shared, stopped] { return shared->pollingOn.load() && !stopped(); };
    // Sleeps in slices of at most 20 ms and checks for a stop between them. A 100 ms wait is five
    // 20 ms steps, so a stop is noticed within about 20 ms.
    auto sleepSliced = [stopped](int ms) {
        while (ms > 0 && !stopped()) {
            const int step = qMin(ms, 20);
            QThread::msleep(quint32(step));
            ms -= step;
        }
    };

    std::unique_ptr<ModbusTransport> transport;
    // Stays null for TCP. `gsmLine` then yields null, and the GSM calls in the loop are skipped.
    RtuTransport* rtu = nullptr;
    if (m_config.tcp) {
        auto t = std::make_unique<TcpTransport>(m_config.link, m_config.threadNo, stopped);
        t->setTrace(m_config.trace);
        t->setReplyTimeoutMs(m_config.tcpReplyTimeoutMs);
        transport = std::move(t);
    } else {
        auto t = std::make_unique<RtuTransport>(m_config.portName, m_config.threadNo, stopped);
        t->setTrace(m_config.trace);
        t->setTimeoutMs(m_config.timeoutMs);
        rtu = t.get();
        transport = std::move(t);
    }

    std::unique_ptr<kvx::gsm::Session> gsm;
    // A modem index of 0 means no modem. The branch is serial only, so `rtu` is set when `setGsm`
    // is called.
    if (!m_config.tcp && m_config.gsmIndex != 0) {
        kvx::gsm::Environment env = kvx::gsm::defaultEnvironment();
        env.sleep = sleepSliced;
        env.pollingOn = on;
        env.trace = m_config.trace;
        const int index = m_config.gsmIndex;
        auto sink = m_sinks.gsmStatus;
        // Captures a copy of the sink and the index rather than `this`.
        env.publish = [sink, index](const TGSMmodem& m) {
            if (sink)
                sink(index, m);
        };
        gsm = std::make_unique<kvx::gsm::Session>(m_config.gsm, index, m_config.threadNo, env);
        rtu->setGsm(gsm.get());
    }

    ModbusPoller::Hooks hooks;
    hooks.groupResult = m_sinks.groupResult;
    hooks.writeDone = m_sinks.writeDone;
    hooks.message = m_sinks.message;
    hooks.sleep = sleepSliced;
    ModbusPoller poller(m_config.threadNo, m_config.generation, m_config.devices, m_config.phones, transport.get(),
                        shared, hooks);
    poller.setRepeatCount(m_config.repeatCount);
    poller.setGsm(gsm.get());

    // Open and set up the port once for the first device; failures show in the requests.
    if (poller.deviceCount() > 0) {
        QString error;
        if (!transport->prepare(poller.device(1), &error) && !error.isEmpty() && m_sinks.message)
            m_sinks.message(QStringLiteral("Поток %1: %2").arg(m_config.threadNo).arg(kvx::afterColon(error)));
    }

    // In several-numbers mode, each pass is made per phone group. The modem connects before each
    // group's pass and runs `afterPass` after it.
    const bool several = gsm && gsm->modem().callSeveralNumbers;
    const QStringList phones = several ? poller.phoneGroups() : QStringList();
    auto gsmLine = [&]() -> ByteLine* { return rtu ? rtu->line() : nullptr; };

    while (!stopped()) {
        bool answered = false;
        if (several) {
            for (const QString& phone : phones) {
                if (stopped())
                    break;
                if (ByteLine* l = gsmLine(); l && l->isOpen())
                    gsm->connect(*l, phone);
                poller.pass(phone);
                // ORed across groups, so one answering group is enough to skip the idle sleep.
                answered = answered || poller.answeredInLastPass();
                // Polling switched off skips `afterPass` and the remaining groups. The check at
                // the end of the loop then ends the thread.
                if (!shared->pollingOn.load())
                    break;
                if (ByteLine* l = gsmLine(); l && l->isOpen())
                    gsm->afterPass(*l);
            }
        } else {
            if (gsm) {
                if (ByteLine* l = gsmLine(); l && l->isOpen())
                    gsm->connect(*l, QString());
            }
            poller.pass();
            answered = poller.answeredInLastPass();
            if (shared->pollingOn.load() && gsm) {
                if (ByteLine* l = gsmLine(); l && l->isOpen())
                    gsm->afterPass(*l);
            }
        }
        // Polling off ends the thread entirely rather than pausing it.
        if (!shared->pollingOn.load())
            break;
        // Nothing answered in this pass (every device down or refused at
        // once): wait a little instead of spinning.
        if (!answered)
            sleepSliced(100);
    }
    // Reached on every way out of the loop, whether a stop or polling off.
    transport->close();
}
