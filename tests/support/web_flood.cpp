// A flood of HTTP clients in a process of its own (see FloodProcess in
// LoopbackClients.h): web_flood port connections first addresses
// bytesPerSecond seconds dripEveryMs requestHex, the request given in hex
// with an "h" after it (empty: silent clients). Its counts go to its output
// ten times a second, "opened answered unanswered endedFirst", and once more
// when it ends: after its seconds, or at SIGTERM.
#include "LoopbackClients.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {
std::atomic<bool> g_stop{false};
void onTerm(int)
{
    g_stop = true;
}
void print(const loopback_clients::FloodCounts& n)
{
    std::printf("%d %d %d %d\n", n.opened.load(), n.answered.load(), n.unanswered.load(), n.endedFirst.load());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s port connections first addresses bytesPerSecond seconds dripEveryMs requestHex\n",
                     argv[0]);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    loopback_clients::FloodOptions o;
    o.port = std::atoi(argv[1]);
    o.connections = std::atoi(argv[2]);
    o.first = std::atoi(argv[3]);
    o.addresses = std::atoi(argv[4]);
    o.bytesPerSecond = std::atoi(argv[5]);
    o.seconds = std::atoi(argv[6]);
    o.dripEveryMs = std::atoi(argv[7]);
    QByteArray hex(argv[8]);
    hex.chop(1); // the "h" that keeps an empty request an argument
    o.request = QByteArray::fromHex(hex);
    loopback_clients::FloodCounts counts;
    std::thread flood([&] {
        loopback_clients::FloodLoop(o, counts, g_stop).run();
        g_stop = true;
    });
    while (!g_stop) {
        print(counts);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flood.join();
    print(counts);
    return 0;
}
