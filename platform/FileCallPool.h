#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kvx {

// Runs file-system calls that may wait in the kernel for good (a file on a
// network mount that stopped answering: its stat, open or read never
// returns, and no open flag helps) on threads of its own, so that the
// caller, the scan on the main thread, waits for them a bounded time only.
//
// A call is a function that works on nothing but what it captured (a path,
// its own result object) and never touches the caller's state; the caller
// reads that result only after the call is Done. Each call is keyed by the
// file it concerns: while a call of a key is still under way (not answered
// within its bound), the key is not asked again, and its thread stays with
// it until the kernel lets it go; then its late result is dropped and the
// key is free for the next batch.
//
// Threads: one takes a batch's calls in turn; another is made only while
// calls wait and no thread is free, at most `maxThreads`, each kept for the
// next batch. A thread caught by a call that does not return is not free,
// so the calls of other files go to another thread (a new one while fewer
// than the cap exist). Only when every thread of the
// cap is held by a file that does not answer do the other calls wait
// (NoThread), never more than their bound. The pool never waits for a
// thread on its end: a thread held in the kernel is left to end alone.
class FileCallPool {
public:
    enum class Outcome {
        Done,      // answered within the bound: its result is whole
        Late,      // asked, not answered within the bound: still under way
        StillAsked, // its key's earlier call is still under way: not asked again
        NoThread,  // every thread is held by a call that does not answer: not asked
    };

    struct Request {
        QString key;
        std::function<void()> call;
    };

    explicit FileCallPool(int maxThreads = 8);
    ~FileCallPool();
    FileCallPool(const FileCallPool&) = delete;
    FileCallPool& operator=(const FileCallPool&) = delete;

    // Starts every call of the batch at once and waits until all are
    // answered or `boundMs` has passed since the start; the outcome of each,
    // in the order given. A call whose thread still makes way by then (a
    // busy machine: not yet started while a thread comes for it, ready to
    // run, in an uninterruptible wait (a busy disk), or seen to run within
    // the last 100 ms though it waits in between) is no file that does not
    // answer: it is waited for while that lasts, up to LongestWaitMs since
    // the start. A call held in the kernel otherwise (its thread has not run
    // for 100 ms past the bound), or one that no thread can take, is given
    // up then; a call held in an uninterruptible wait (a hard network mount)
    // at LongestWaitMs, once: its file is not asked again while it is held. Two requests of one key in a batch: the second is
    // StillAsked.
    std::vector<Outcome> runAll(std::vector<Request> requests, int boundMs);

    // Whether a call of `key` is still under way.
    bool stillAsked(const QString& key) const;
    // Threads made (held or free) and threads held by a call at this moment.
    int threads() const;
    int busyThreads() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The bound the scan waits for its file calls, in milliseconds: far above
// what a local file takes on a machine four times past its processors,
// well under the shortest scan period.
constexpr int ScanFileBoundMs = 250;
// The longest any batch is waited for, however busy the machine.
constexpr int LongestWaitMs = 2000;

} // namespace kvx
