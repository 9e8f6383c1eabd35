#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kvx::dmz {

// The sender's thread: keeps one TCP connection to the receiver and writes
// to it what the main thread hands over, at most once every 100 ms. It never
// touches the variable table: the text comes ready-made through
// appendPending(). When the receiver cannot be reached or a write fails, the
// text is kept (up to MaxUnsent bytes, newest kept) and the connection made
// again after a short back-off.
class TTh_for_DMZ {
public:
    struct Options {
        int connectTimeoutMs = 10000;
        int writeTimeoutMs = 6000;
        int periodMs = 100;        // between two looks at the pending text
        int backoffFirstMs = 200;  // after a failed connect, doubled up to backoffMaxMs
        int backoffMaxMs = 2000;
        qsizetype maxUnsent = 4 * 1024 * 1024;
    };
    TTh_for_DMZ(QString host, quint16 port, Options options);
    TTh_for_DMZ(QString host, quint16 port) : TTh_for_DMZ(std::move(host), port, Options{}) {}
    ~TTh_for_DMZ(); // Terminate()
    TTh_for_DMZ(const TTh_for_DMZ&) = delete;
    TTh_for_DMZ& operator=(const TTh_for_DMZ&) = delete;

    void Start();
    // Tells the loop to end, cuts its waits short and joins it.
    void Terminate();

    // Appends whole records to the pending text (any thread).
    void appendPending(const QByteArray& text);
    // True once after every connection made after the first one (the
    // receiver came back and has lost its values).
    bool takeReconnected() { return m_reconnected.exchange(false); }
    bool isConnected() const { return m_connected.load(); }

    struct Counters {
        std::atomic<quint64> connects{0};
        std::atomic<quint64> connectFailures{0};
        std::atomic<quint64> writeFailures{0};
        std::atomic<quint64> bytesSent{0};
        std::atomic<quint64> droppedBytes{0}; // unsent text given up at the bound
    };
    const Counters& counters() const { return m_counters; }

private:
    void Execute();
    bool waitStop(int ms); // true when told to stop

    const QString m_host;
    const quint16 m_port;
    const Options m_options;
    std::thread m_thread;
    std::mutex m_mutex; // guards m_pending and m_stop's wake-ups
    std::condition_variable m_wake;
    QByteArray m_pending;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reconnected{false};
    std::atomic<bool> m_connected{false};
    Counters m_counters;
};

} // namespace kvx::dmz
