/*
 * Runs the exchange thread's polling loop and the calls the window uses to steer it. The settings,
 * the one waiting write and the stop flag are all guarded by a single mutex, and a condition
 * variable lets stop() and requestWrite() cut a rest short. Each cycle reads the three blocks in
 * order, runs a waiting write before each block and once more at the end, and posts each result
 * through the inbox, so exchangeDone is emitted on the thread that owns this object.
 */
#include "ThreadModB.h"

#include <chrono>

namespace kvx::monitor {

namespace {

bool polled(const MonitorSettings& s, Block b)
{
    switch (b) {
    case Block::Coils: return s.pollCoils;
    case Block::Inputs: return s.pollInputs;
    case Block::Registers: return s.pollRegisters;
    default: return false;
    }
}

constexpr int PortRetryMs = 1000;  // port missing or busy: try again after this
constexpr int IdleMs = 200;        // nothing to poll

} // namespace

ThreadModB::ThreadModB(const MonitorSettings& settings, LinkFactory factory, QObject* parent)
    : QThread(parent), m_settings(settings), m_factory(std::move(factory))
{
    // Registering the type lets ExchangeResult travel through queued signal connections.
    qRegisterMetaType<kvx::monitor::ExchangeResult>();
}

ThreadModB::~ThreadModB()
{
    // stop() must come first; otherwise the loop never ends and wait() does not return.
    stop();
    wait();
}

void ThreadModB::setSettings(const MonitorSettings& settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

MonitorSettings ThreadModB::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

bool ThreadModB::requestWrite(const WriteCommand& command)
{
    std::lock_guard lock(m_mutex);
    // Only one write waits at a time; a second request is refused rather than queued or allowed to
    // replace the first.
    if (m_write)
        return false;
    m_write = command;
    m_wake.notify_all();
    return true;
}

bool ThreadModB::writePending() const
{
    std::lock_guard lock(m_mutex);
    return m_write.has_value();
}

void ThreadModB::stop()
{
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_wake.notify_all();
}

bool ThreadModB::stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void ThreadModB::rest(int ms)
{
    std::unique_lock lock(m_mutex);
    if (ms > 0)
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_write.has_value(); });
}

void ThreadModB::runPendingWrite(MonitorExchange& exchange)
{
    WriteCommand command;
    MonitorSettings s;
    {
        std::lock_guard lock(m_mutex);
        // The command and settings are copied under the lock, so the slow exchange runs unlocked
        // while the window keeps calling in.
        if (!m_write || m_stop)
            return;
        command = *m_write;
        s = m_settings;
    }
    const ExchangeResult r = exchange.write(s, command);
    {
        std::lock_guard lock(m_mutex);
        // The slot is cleared only after the exchange, so requestWrite() and writePending() see it
        // as busy for the whole write.
        m_write.reset();
    }
    m_results->post([this, r] { emit exchangeDone(r); });
}

void ThreadModB::run()
{
    // The link is created on the loop's thread and is closed there too.
    std::unique_ptr<ISerialLink> link = m_factory ? m_factory() : std::make_unique<SerialPortLink>();
    // Closing the window must not wait out a long reply time-out.
    link->setAbortFlag([this] { return stopping(); });
    MonitorExchange exchange(*link);
    while (!stopping()) {
        bool any = false;
        bool portFailed = false;
        int pause = IdleMs;
        for (Block b : {Block::Coils, Block::Inputs, Block::Registers}) {
            runPendingWrite(exchange);
            if (stopping())
                break;
            const MonitorSettings s = settings();  // changes count from the next block
            pause = s.cyclePauseMs;
            if (!polled(s, b))
                continue;
            // any is set before the read, so a failed read still counts as polled.
            any = true;
            try {
                const ExchangeResult r = exchange.readBlock(s, b);
                m_results->post([this, r] { emit exchangeDone(r); });
                // A failed read with the port left closed ends the cycle early, and the rest then
                // lasts PortRetryMs.
                if (!r.error.isEmpty() && !link->isOpen()) {
                    portFailed = true;
                    break;
                }
            } catch (...) {
                // An unexpected failure abandons the rest of this cycle only.
                link->close();
                portFailed = true;
                break;
            }
        }
        runPendingWrite(exchange);
        if (!any && !writePending())
            link->close();  // nothing to poll: the port is free for other programs
        // Example: no port failure, registers polled and cyclePauseMs 500 gives a 500 ms rest; if
        // nothing is polled, the rest is IdleMs, 200 ms.
        rest(portFailed ? PortRetryMs : (any ? pause : IdleMs));
    }
    link->close();
}

} // namespace kvx::monitor
