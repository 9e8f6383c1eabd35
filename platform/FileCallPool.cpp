#include "FileCallPool.h"

#include <QHash>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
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
    pid_t thread = 0; // the thread inside the call, once started
    // After the bound: what the last look at its thread found, and when the
    // thread was last seen to run.
    unsigned long long switches = 0;
    bool looked = false;
    std::chrono::steady_clock::time_point lastRan;
};

// What a look at a thread of this process finds: whether it is ready to
// run (waits for nothing but a processor), and how often it has been taken
// off a processor so far; that count moves whenever the thread has run
// since the look before. A thread held in the kernel for good neither runs
// nor moves it.
struct ThreadLook {
    bool seen = false;
    bool runnable = false;
    bool onDisk = false; // in an uninterruptible wait: a disk's, most often
    unsigned long long switches = 0;
};

ThreadLook lookAt(pid_t tid)
{
    ThreadLook look;
    char name[64];
    char buf[2048];
    std::snprintf(name, sizeof name, "/proc/self/task/%d/stat", int(tid));
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return look;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return look;
    buf[n] = 0;
    // "tid (name) S ...": the state follows the name's last ')'.
    const char* close = std::strrchr(buf, ')');
    look.runnable = close && close[1] == ' ' && close[2] == 'R';
    look.onDisk = close && close[1] == ' ' && close[2] == 'D';
    std::snprintf(name, sizeof name, "/proc/self/task/%d/status", int(tid));
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return look;
    n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return look;
    buf[n] = 0;
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        const char* at = std::strstr(buf, key);
        if (!at)
            return look;
        look.switches += std::strtoull(at + std::strlen(key), nullptr, 10);
    }
    look.seen = true;
    return look;
}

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
    int starting = 0; // threads made that have not yet come to their first wait
    int free = 0;     // threads waiting for a call
    int busy = 0; // threads inside a call
    bool closing = false;

    static void serve(const std::shared_ptr<State>& self)
    {
        State& s = *self;
        std::unique_lock lock(s.mutex);
        --s.starting;
        for (;;) {
            ++s.free;
            s.work.wait(lock, [&] { return s.closing || !s.queue.empty(); });
            --s.free;
            if (s.closing)
                break;
            std::shared_ptr<Job> job = std::move(s.queue.front());
            s.queue.pop_front();
            job->started = true;
            job->thread = pid_t(::syscall(SYS_gettid));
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
            // The caller waits for its whole batch: it is woken once no
            // call is left for a thread to take.
            if (s.queue.empty())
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
    // One thread takes the calls one after the other: a free one, else a new
    // one. Another is made only while calls wait and no thread is free (the
    // one at work may be held by its file), up to the cap.
    auto aThreadFor = [&] {
        bool waits = false;
        for (const auto& job : jobs)
            if (job && !job->started)
                waits = true;
        if (!waits)
            return;
        if (s.free > 0) {
            s.work.notify_one();
        } else if (s.starting == 0 && s.threads < s.maxThreads) {
            ++s.threads;
            ++s.starting;
            std::thread([self = m_state] { State::serve(self); }).detach();
        }
    };
    auto allAnswered = [&] {
        for (const auto& job : jobs)
            if (job && !job->done)
                return false;
        return true;
    };
    // After the bound, a call not answered whose thread still makes way (a
    // busy machine: ready to run, in an uninterruptible wait (a busy disk
    // syncing a set-point file takes that long at one wait), or seen to run
    // within the last `StillWindow` though it waits in between, for a
    // processor, a page or a lock; or not yet taken while a thread is coming
    // for it) is waited for a while longer, up to the longest wait: only a
    // call the kernel holds otherwise (its thread has not run for a whole
    // window), or one no thread can take, is given up sooner.
    constexpr auto StillWindow = std::chrono::milliseconds(100);
    auto makesWay = [&](std::chrono::steady_clock::time_point now) {
        bool any = false;
        for (const auto& job : jobs) {
            if (!job || job->done)
                continue;
            if (!job->started) {
                if (s.free + s.starting > 0)
                    any = true;
                continue;
            }
            const ThreadLook look = lookAt(job->thread);
            if (!look.seen)
                continue;
            if (look.runnable || look.onDisk || !job->looked || look.switches != job->switches)
                job->lastRan = now;
            job->looked = true;
            job->switches = look.switches;
            if (now - job->lastRan < StillWindow)
                any = true;
        }
        return any;
    };
    const auto longest = deadline + std::chrono::milliseconds(LongestWaitMs - (boundMs < 0 ? 0 : boundMs));
    for (;;) {
        aThreadFor();
        const auto now = std::chrono::steady_clock::now();
        if (allAnswered() || now >= longest || (now >= deadline && !makesWay(now)))
            break;
        const auto slice = now + std::chrono::milliseconds(now < deadline ? 5 : 10);
        s.answered.wait_until(lock, std::min(now < deadline ? deadline : longest, slice), allAnswered);
    }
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
