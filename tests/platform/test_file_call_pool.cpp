// The pool of threads that makes the scan's file calls: a call the kernel
// holds (here a read of an empty pipe, as a dead network mount holds a
// stat, an open or a read) is given up at the bound and not asked again
// while it is held, other files go on being read, the threads stay within
// their cap, results come back whole, and the pool's end never waits for a
// held thread. A seeded model of holds, releases and batches checks every
// outcome against what the rules say must come out.
#include "FileCallPool.h"
#include "WaitFor.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <thread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using Outcome = kvx::FileCallPool::Outcome;
using Request = kvx::FileCallPool::Request;

constexpr int kBoundMs = 100;
constexpr int kLongMs = 20000; // far above anything on a busy machine

// A place the kernel holds a reader in until it is let go.
struct Hold {
    int fds[2] = {-1, -1};
    Hold() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Hold()
    {
        release();
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
    // Lets every reader go, now and later (the pipe ends).
    void release()
    {
        if (fds[1] >= 0) {
            ::close(fds[1]);
            fds[1] = -1;
        }
    }
    // A call held by it; `asked` counts its starts.
    std::function<void()> call(std::shared_ptr<std::atomic<int>> asked) const
    {
        const int fd = fds[0];
        return [fd, asked] {
            ++*asked;
            char c;
            while (::read(fd, &c, 1) > 0) {
            }
        };
    }
};

// A call that answers at once with `size` bytes of a pattern of `seed`.
struct Bytes {
    QByteArray got;
    static QByteArray pattern(int size, int seed)
    {
        QByteArray b(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            b[i] = char((i * 131 + seed * 7) & 0xff);
        return b;
    }
};
std::pair<std::shared_ptr<Bytes>, std::function<void()>> bytesCall(int size, int seed)
{
    auto r = std::make_shared<Bytes>();
    return {r, [r, size, seed] { r->got = Bytes::pattern(size, seed); }};
}

} // namespace

TEST(FileCallPool, AHeldCallIsGivenUpAtTheBoundAndNotAskedAgainWhileOtherFilesAreRead)
{
    kvx::FileCallPool pool(4);
    Hold hold;
    auto asked = std::make_shared<std::atomic<int>>(0);

    QElapsedTimer t;
    t.start();
    auto [a, callA] = bytesCall(100000, 1);
    auto [b, callB] = bytesCall(7, 2);
    std::vector<Outcome> out = pool.runAll({{"held", hold.call(asked)}, {"a", callA}, {"b", callB}}, kBoundMs);
    const qint64 took = t.elapsed();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], Outcome::Late);
    EXPECT_EQ(out[1], Outcome::Done);
    EXPECT_EQ(out[2], Outcome::Done);
    EXPECT_GE(took, kBoundMs - 5) << "waited the bound for the held call";
    EXPECT_LT(took, kLongMs);
    EXPECT_EQ(a->got, Bytes::pattern(100000, 1));
    EXPECT_EQ(b->got, Bytes::pattern(7, 2));
    EXPECT_TRUE(pool.stillAsked(QStringLiteral("held")));

    // 50 scans while it is held: never asked again, the others read every time.
    for (int k = 0; k < 50; ++k) {
        auto [c, callC] = bytesCall(1000 + k, k);
        out = pool.runAll({{"held", hold.call(asked)}, {"c", callC}}, kBoundMs);
        EXPECT_EQ(out[0], Outcome::StillAsked);
        EXPECT_EQ(out[1], Outcome::Done);
        EXPECT_EQ(c->got, Bytes::pattern(1000 + k, k));
    }
    EXPECT_EQ(*asked, 1);
    EXPECT_LE(pool.threads(), 4);
    EXPECT_EQ(pool.busyThreads(), 1);

    // The kernel lets it go: the key is free, and the next batch asks it.
    hold.release();
    ASSERT_TRUE(waitFor([&] { return !pool.stillAsked(QStringLiteral("held")); }, kLongMs));
    out = pool.runAll({{"held", hold.call(asked)}}, kBoundMs);
    EXPECT_EQ(out[0], Outcome::Done);
    EXPECT_EQ(*asked, 2);
    EXPECT_EQ(pool.busyThreads(), 0);
}

// Two requests of one key in a batch: one call.
TEST(FileCallPool, OneKeyIsAskedOncePerBatch)
{
    kvx::FileCallPool pool(4);
    auto [a, callA] = bytesCall(10, 1);
    auto [b, callB] = bytesCall(10, 2);
    const std::vector<Outcome> out = pool.runAll({{"x", callA}, {"x", callB}}, kBoundMs);
    EXPECT_EQ(out, (std::vector<Outcome>{Outcome::Done, Outcome::StillAsked}));
    EXPECT_EQ(a->got, Bytes::pattern(10, 1));
    EXPECT_TRUE(b->got.isEmpty());
}

// The cap: as many held calls as threads leave no thread for another file,
// which is told at the bound (NoThread), not waited for; one held call let
// go frees a thread for the others.
TEST(FileCallPool, ThreadsStayWithinTheirCap)
{
    kvx::FileCallPool pool(3);
    Hold holds[3];
    auto asked = std::make_shared<std::atomic<int>>(0);
    for (int k = 0; k < 3; ++k) {
        auto [c, callC] = bytesCall(5, k);
        const std::vector<Outcome> out =
            pool.runAll({{QStringLiteral("held%1").arg(k), holds[k].call(asked)}, {"c", callC}}, kBoundMs);
        // The last thread held leaves none for "c".
        EXPECT_EQ(out, (std::vector<Outcome>{Outcome::Late, k < 2 ? Outcome::Done : Outcome::NoThread})) << k;
    }
    EXPECT_EQ(pool.threads(), 3);
    EXPECT_EQ(pool.busyThreads(), 3);
    auto [c, callC] = bytesCall(5, 9);
    EXPECT_EQ(pool.runAll({{"c", callC}}, kBoundMs), std::vector<Outcome>{Outcome::NoThread});
    EXPECT_FALSE(pool.stillAsked(QStringLiteral("c"))) << "taken back, nothing left queued";
    EXPECT_TRUE(c->got.isEmpty());
    holds[1].release();
    ASSERT_TRUE(waitFor([&] { return pool.busyThreads() == 2; }, kLongMs));
    auto [d, callD] = bytesCall(5, 10);
    EXPECT_EQ(pool.runAll({{"c", callD}}, kBoundMs), std::vector<Outcome>{Outcome::Done});
    EXPECT_EQ(d->got, Bytes::pattern(5, 10));
    EXPECT_EQ(pool.threads(), 3);
    for (Hold& h : holds)
        h.release();
    EXPECT_TRUE(waitFor([&] { return pool.busyThreads() == 0; }, kLongMs));
}

// A call that only waits for a processor (it computes, or its thread has
// not run yet on a busy machine) is no file that does not answer: it is
// waited for past the bound, up to the longest wait.
TEST(FileCallPool, ACallThatOnlyWaitsForAProcessorIsNotGivenUpAtTheBound)
{
    kvx::FileCallPool pool(2);
    auto spin = [](int ms) {
        return [ms] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            volatile unsigned x = 0;
            while (std::chrono::steady_clock::now() < until)
                x = x + 1;
        };
    };
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(pool.runAll({{"short", spin(4 * kBoundMs)}}, kBoundMs), std::vector<Outcome>{Outcome::Done});
    t.restart();
    EXPECT_EQ(pool.runAll({{"long", spin(kvx::LongestWaitMs + 1000)}}, kBoundMs), std::vector<Outcome>{Outcome::Late});
    EXPECT_GE(t.elapsed(), kvx::LongestWaitMs - 5);
    EXPECT_LT(t.elapsed(), kLongMs);
    ASSERT_TRUE(waitFor([&] { return !pool.stillAsked(QStringLiteral("long")); }, kLongMs));
}

// A call whose thread waits again and again for short spells (a page, a
// lock, a local disk on a busy machine) but runs in between makes way: it
// is waited for past the bound, though a look at the bound finds it
// waiting; only a thread that has not run for a while is held.
TEST(FileCallPool, ACallThatWaitsInShortSpellsIsNotGivenUpAtTheBound)
{
    kvx::FileCallPool pool(2);
    auto naps = [](int ms) {
        return [ms] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
        };
    };
    EXPECT_EQ(pool.runAll({{"naps", naps(6 * kBoundMs)}}, kBoundMs), std::vector<Outcome>{Outcome::Done});
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(pool.runAll({{"long", naps(kvx::LongestWaitMs + 1000)}}, kBoundMs), std::vector<Outcome>{Outcome::Late});
    EXPECT_GE(t.elapsed(), kvx::LongestWaitMs - 5);
    ASSERT_TRUE(waitFor([&] { return !pool.stillAsked(QStringLiteral("long")); }, kLongMs));
}

// The pool's end never waits for a held thread; the thread ends by itself
// once the kernel lets it go, and what its call held goes with it.
TEST(FileCallPool, ItsEndNeverWaitsForAHeldThread)
{
    Hold hold;
    auto asked = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<std::atomic<int>> left = asked;
    QElapsedTimer t;
    {
        kvx::FileCallPool pool(2);
        EXPECT_EQ(pool.runAll({{"held", hold.call(asked)}}, kBoundMs), std::vector<Outcome>{Outcome::Late});
        asked.reset();
        t.start();
    }
    EXPECT_LT(t.elapsed(), kLongMs);
    EXPECT_FALSE(left.expired()) << "the held call is still under way";
    hold.release();
    EXPECT_TRUE(waitFor([&] { return left.expired(); }, kLongMs));
}

// A seeded model: keys are held (their next call waits in the kernel) and
// let go at random, batches of random keys come between. The rules, from
// what the scan needs: a key whose call is under way is not asked
// (StillAsked); a key asked is answered (Done) unless it is held (Late); a
// key that finds every thread held by a call under way is not asked
// (NoThread); at most the cap of threads; every result whole.
TEST(FileCallPool, ModelOfHoldsReleasesAndBatches)
{
    constexpr int kCap = 3, kKeys = 6, kSteps = 60;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 rnd(seed);
        kvx::FileCallPool pool(kCap);
        std::vector<std::unique_ptr<Hold>> holds(kKeys);
        std::vector<bool> holding(kKeys, false), underWay(kKeys, false);
        for (int step = 0; step < kSteps; ++step) {
            const int op = int(rnd() % 4);
            const int key = int(rnd() % kKeys);
            if (op == 0 && !holding[key]) {
                holds[size_t(key)] = std::make_unique<Hold>();
                holding[size_t(key)] = true;
                continue;
            }
            if (op == 1 && holding[size_t(key)]) {
                holds[size_t(key)]->release();
                holding[size_t(key)] = false;
                const QString name = QString::number(key);
                ASSERT_TRUE(waitFor([&] { return !pool.stillAsked(name); }, kLongMs)) << seed << "/" << step;
                underWay[size_t(key)] = false;
                holds[size_t(key)].reset();
                continue;
            }
            // A batch of up to 5 keys, some twice.
            const int n = 1 + int(rnd() % 5);
            std::vector<Request> requests;
            std::vector<int> keys;
            std::vector<std::shared_ptr<Bytes>> results;
            std::vector<int> sizes;
            auto asked = std::make_shared<std::atomic<int>>(0);
            for (int k = 0; k < n; ++k) {
                const int which = int(rnd() % kKeys);
                keys.push_back(which);
                if (holding[size_t(which)]) {
                    results.push_back(nullptr);
                    sizes.push_back(0);
                    requests.push_back({QString::number(which), holds[size_t(which)]->call(asked)});
                } else {
                    sizes.push_back(int(rnd() % 70000));
                    auto [r, call] = bytesCall(sizes.back(), int(seed) * 1000 + step * 10 + k);
                    results.push_back(r);
                    requests.push_back({QString::number(which), call});
                }
            }
            const std::vector<Outcome> out = pool.runAll(std::move(requests), kBoundMs);
            // The oracle.
            int held = int(std::count(underWay.begin(), underWay.end(), true));
            std::vector<bool> inBatch(kKeys, false);
            for (int k = 0; k < n; ++k) {
                const int which = keys[size_t(k)];
                Outcome want;
                if (underWay[size_t(which)] || inBatch[size_t(which)])
                    want = Outcome::StillAsked;
                else if (held >= kCap)
                    want = Outcome::NoThread;
                else if (holding[size_t(which)])
                    want = Outcome::Late;
                else
                    want = Outcome::Done;
                if (want != Outcome::StillAsked)
                    inBatch[size_t(which)] = true;
                if (want == Outcome::Late) {
                    underWay[size_t(which)] = true;
                    ++held;
                }
                EXPECT_EQ(int(out[size_t(k)]), int(want)) << "seed " << seed << " step " << step << " request " << k;
                if (want == Outcome::Done && out[size_t(k)] == Outcome::Done) {
                    EXPECT_EQ(results[size_t(k)]->got,
                              Bytes::pattern(sizes[size_t(k)], int(seed) * 1000 + step * 10 + k));
                }
            }
            EXPECT_LE(pool.threads(), kCap);
            EXPECT_EQ(pool.busyThreads(), held) << "seed " << seed << " step " << step;
        }
        for (auto& h : holds)
            if (h)
                h->release();
        EXPECT_TRUE(waitFor([&] { return pool.busyThreads() == 0; }, kLongMs)) << "seed " << seed;
    }
}
