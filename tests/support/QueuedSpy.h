#pragma once
// A signal spy for signals emitted on a worker thread. QSignalSpy connects
// directly, so it would record on the worker thread while the test reads it;
// this one takes each value by a queued connection on the test's thread.
#include "WaitFor.h"

#include <QList>
#include <QObject>

template <typename T>
class QueuedSpy {
public:
    template <typename Sender, typename Signal>
    QueuedSpy(const Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_context, [this](const T& v) { m_values.append(v); },
                         Qt::QueuedConnection);
    }
    QueuedSpy(const QueuedSpy&) = delete;

    // Waits (running the event loop) for one more value.
    bool wait(int ms)
    {
        const qsizetype before = m_values.size();
        return waitFor([&] { return m_values.size() > before; }, ms);
    }
    qsizetype size() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }
    const T& at(qsizetype i) const { return m_values.at(i); }
    const T& first() const { return m_values.first(); }
    void clear() { m_values.clear(); }
    auto begin() const { return m_values.begin(); }
    auto end() const { return m_values.end(); }

private:
    QObject m_context;
    QList<T> m_values;
};
