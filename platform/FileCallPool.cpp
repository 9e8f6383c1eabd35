#include "FileCallPool.h"

#include <QHash>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace kvx {

namespace {

struct QStringHash {
    size_t operator()(const QString& s) const noexcept { return qHash(s); }
};

struct Job {
    QString key;
    std::function<void()> call;
    bool started = false;
    bool done = false;
};

} // namespace

// Everything the threads share, under `mutex`; kept alive by every thread,
// so that a thread the pool left behind finds it still there.
struct FileCallPool::State {
    std::mutex mutex;
    std::condition_variable work;     // a call waits, or the pool ends
    std::condition_variable answered; // a call returned
    std::deque<std::shared_ptr<Job>> queue;
    std::unordered_set<QString, QStringHash> underWay; // queued or running
    int maxThreads = 8;
    int threads = 0;
    int free = 0; // threads waiting for a call
    int busy = 0; // threads inside a call
    bool closing = false;

    static void serve(const std::shared_ptr<State>& self)
    {
        State& s = *self;
        std::unique_lock lock(s.mutex);
        for (;;) {
            ++s.free;
            s.work.wait(lock, [&] { return s.closing || !s.queue.empty(); });
            --s.free;
            if (s.closing)
                break;
            std::shared_ptr<Job> job = std::move(s.queue.front());
            s.queue.pop_front();
            job->started = true;
            ++s.busy;
            lock.unlock();
            try {
                job->call();
            } catch (...) {
                // The call's result says what went wrong; the thread goes on.
            }
            // The call (and what it captured) goes here, on this thread.
            std::function<void()>().swap(job->call);
            lock.lock();
            --s.busy;
            job->done = true;
            s.underWay.erase(job->key);
            s.answered.notify_all();
        }
        --s.threads;
    }
};

FileCallPool::FileCallPool(int maxThreads)
    : m_state(std::make_shared<State>())
{
    m_state->maxThreads = maxThreads < 1 ? 1 : maxThreads;
}

FileCallPool::~FileCallPool()
{
    // Free threads end now; a thread held in the kernel ends when its call
    // returns, if ever, and is never waited for.
    std::lock_guard lock(m_state->mutex);
    m_state->closing = true;
    for (const auto& job : m_state->queue)
        m_state->underWay.erase(job->key);
    m_state->queue.clear();
    m_state->work.notify_all();
}

std::vector<FileCallPool::Outcome> FileCallPool::runAll(std::vector<Request> requests, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs < 0 ? 0 : boundMs);
    State& s = *m_state;
    std::vector<Outcome> out(requests.size(), Outcome::StillAsked);
    std::vector<std::shared_ptr<Job>> jobs(requests.size());
    std::unique_lock lock(s.mutex);
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!s.underWay.insert(requests[i].key).second)
            continue; // asked before, not answered yet
        auto job = std::make_shared<Job>();
        job->key = std::move(requests[i].key);
        job->call = std::move(requests[i].call);
        jobs[i] = job;
        s.queue.push_back(std::move(job));
    }
    // A thread for every call that no free thread will take, up to the cap.
    const int wanting = int(s.queue.size()) - s.free;
    for (int k = 0; k < wanting && s.threads < s.maxThreads; ++k) {
        ++s.threads;
        std::thread([self = m_state] { State::serve(self); }).detach();
    }
    s.work.notify_all();
    auto allAnswered = [&] {
        for (const auto& job : jobs)
            if (job && !job->done)
                return false;
        return true;
    };
    s.answered.wait_until(lock, deadline, allAnswered);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto& job = jobs[i];
        if (!job)
            continue;
        if (job->done) {
            out[i] = Outcome::Done;
        } else if (job->started) {
            out[i] = Outcome::Late; // its thread drops the result when it returns
        } else {
            // Never taken by a thread: taken back, so nothing is left queued.
            for (auto it = s.queue.begin(); it != s.queue.end(); ++it)
                if (*it == job) {
                    s.queue.erase(it);
                    break;
                }
            s.underWay.erase(job->key);
            out[i] = Outcome::NoThread;
        }
    }
    lock.unlock();
    // Calls not taken go out here, on the caller's thread, with what they
    // captured.
    jobs.clear();
    return out;
}

bool FileCallPool::stillAsked(const QString& key) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->underWay.count(key) != 0;
}

int FileCallPool::threads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

int FileCallPool::busyThreads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->busy;
}

} // namespace kvx
