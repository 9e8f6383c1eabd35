#pragma once
// Calls that worker threads hand to the thread of a QObject (normally the
// main thread): post() may be called from any thread, the call runs later in
// the inbox's own thread. Calls still waiting when the inbox goes are
// dropped, never run.
//
// The call travels in an event of our own, so that the hand-over is visible
// to ThreadSanitizer too: Qt's event queue is guarded inside Qt's library,
// where an instrumented build cannot see it.

#include <QObject>
#include <functional>

namespace kvx {

class CallInbox : public QObject {
    Q_OBJECT
public:
    explicit CallInbox(QObject* parent = nullptr);

    // Thread-safe.
    void post(std::function<void()> call);

protected:
    bool event(QEvent* e) override;
};

} // namespace kvx
