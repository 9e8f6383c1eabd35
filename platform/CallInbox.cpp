/*
 * Carries posted calls as events of a type that is registered once per process. Each event owns
 * its std::function and is delivered to event() on the inbox's thread, where the call runs. Under
 * ThreadSanitizer, the macros mark creating an event as a release on its address, and delivering
 * or destroying it as an acquire.
 */
#include "CallInbox.h"

#include <QCoreApplication>
#include <QEvent>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define KVX_HANDOVER_RELEASE(p) __tsan_release(p)
#define KVX_HANDOVER_ACQUIRE(p) __tsan_acquire(p)
#else
#define KVX_HANDOVER_RELEASE(p) ((void)0)
#define KVX_HANDOVER_ACQUIRE(p) ((void)0)
#endif

namespace kvx {

namespace {

const QEvent::Type CallEventType = QEvent::Type(QEvent::registerEventType());

class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> f) : QEvent(CallEventType), call(std::move(f))
    {
        KVX_HANDOVER_RELEASE(this);
    }
    // Also reached for a call that is dropped undelivered.
    ~CallEvent() override { KVX_HANDOVER_ACQUIRE(this); }
    std::function<void()> call;
};

} // namespace

CallInbox::CallInbox(QObject* parent) : QObject(parent) {}

void CallInbox::post(std::function<void()> call)
{
    QCoreApplication::postEvent(this, new CallEvent(std::move(call)));
}

bool CallInbox::event(QEvent* e)
{
    KVX_HANDOVER_ACQUIRE(e); // before the first look at it
    // Any other event goes to QObject's normal handling.
    if (e->type() != CallEventType)
        return QObject::event(e);
    auto* c = static_cast<CallEvent*>(e);
    // An empty function is skipped rather than called.
    if (c->call)
        c->call();
    return true;
}

} // namespace kvx
