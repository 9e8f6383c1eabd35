#pragma once
// Teskar's exchange thread: polls the coil, input and register blocks of one
// device without end, runs the writes the window hands it, and hands every
// result to the window by a queued call. It never touches a widget; the
// window reaches it only through the mutex-guarded calls below.

#include "CallInbox.h"
#include "MonitorExchange.h"

#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kvx::monitor {

class ThreadModB : public QThread {
    Q_OBJECT
public:
    using LinkFactory = std::function<std::unique_ptr<ISerialLink>()>;

    // The link is made inside the thread; by default a SerialPortLink.
    explicit ThreadModB(const MonitorSettings& settings, LinkFactory factory = {}, QObject* parent = nullptr);
    ~ThreadModB() override;  // stops and joins

    void setSettings(const MonitorSettings& settings);
    MonitorSettings settings() const;
    // False when a write is still waiting for its turn.
    bool requestWrite(const WriteCommand& command);
    bool writePending() const;
    // Tells the loop to end; wait() joins it.
    void stop();

signals:
    // One polled block (Coils, Inputs, Registers) or one write; emitted on
    // the thread that made this object (the window's), never on the loop's.
    void exchangeDone(const kvx::monitor::ExchangeResult& result);

protected:
    void run() override;

private:
    bool stopping() const;
    void runPendingWrite(MonitorExchange& exchange);
    void rest(int ms);

    // Standard types rather than QMutex/QWaitCondition: the wait unlocks the
    // mutex inside the C library, where ThreadSanitizer sees it.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    MonitorSettings m_settings;
    std::optional<WriteCommand> m_write;
    bool m_stop = false;
    LinkFactory m_factory;
    // The loop's results, handed to this object's own thread.
    CallInbox* m_results = new CallInbox(this);
};

} // namespace kvx::monitor
