#pragma once
// libmodbus's own Modbus TCP server (modbus_tcp_listen, modbus_receive,
// modbus_reply) on 127.0.0.1 in a thread of the benchmark process: the peer
// the benchmarks measure against.
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class LibmodbusTcpServer {
public:
    LibmodbusTcpServer(int registers, const std::function<quint16(int)>& value)
    {
        m_ctx = modbus_new_tcp("127.0.0.1", 0);
        m_listen = modbus_tcp_listen(m_ctx, 8);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        m_map = modbus_mapping_new(0, 0, registers, 0);
        for (int i = 0; i < registers; ++i)
            m_map->tab_registers[i] = value(i);
        m_thread = std::thread([this] { run(); });
    }
    ~LibmodbusTcpServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
        modbus_mapping_free(m_map);
        modbus_free(m_ctx);
    }
    int port = 0;

private:
    void run()
    {
        fd_set all;
        FD_ZERO(&all);
        FD_SET(m_listen, &all);
        int maxfd = m_listen;
        uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!m_stop) {
            fd_set rd = all;
            timeval tv{0, 50000};
            if (select(maxfd + 1, &rd, nullptr, nullptr, &tv) <= 0)
                continue;
            for (int fd = 0; fd <= maxfd; ++fd) {
                if (!FD_ISSET(fd, &rd))
                    continue;
                if (fd == m_listen) {
                    const int c = accept(m_listen, nullptr, nullptr);
                    if (c >= 0) {
                        FD_SET(c, &all);
                        maxfd = std::max(maxfd, c);
                    }
                    continue;
                }
                modbus_set_socket(m_ctx, fd);
                const int rc = modbus_receive(m_ctx, q);
                if (rc > 0) {
                    modbus_reply(m_ctx, q, rc, m_map);
                } else if (rc == -1) {
                    close(fd);
                    FD_CLR(fd, &all);
                }
            }
        }
        for (int fd = 0; fd <= maxfd; ++fd)
            if (fd != m_listen && FD_ISSET(fd, &all))
                close(fd);
    }
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// libmodbus's client on 127.0.0.1:`port`: every iteration reads `count`
// registers from address 0 (function 3); `expectLast` (>= 0) is the value
// the last of them must hold. A read that fails (on a loaded machine the
// reply may come after libmodbus's time-out) or reads another value is
// counted in "failed_reads" and the run goes on: the client connects
// afresh, so a late reply is never taken for the next one. A repetition is
// never skipped with an error: Google Benchmark 1.7.1 ends the process
// (SIGSEGV in its statistics) when the last of repeated runs is.
// `failFirstRead`: the first read of the run asks registers the server does
// not have, so it fails (a check of that path).
inline void libmodbusReadLoop(benchmark::State& state, int port, int count, int expectLast = -1,
                              bool failFirstRead = false)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    if (port <= 0 || modbus_connect(ctx) != 0) {
        state.SkipWithError("connect failed");
        modbus_free(ctx);
        return;
    }
    bool connected = true;
    bool forcing = failFirstRead;
    int64_t failed = 0;
    uint16_t regs[MODBUS_MAX_READ_REGISTERS];
    for (auto _ : state) {
        // Without a connection the rest of the run is counted as failed at
        // once: the iterations the run asked for are never left undone.
        const int address = forcing ? 0x10000 - count : 0; // past any server's registers
        forcing = false;
        const bool ok = connected && modbus_read_registers(ctx, address, count, regs) == count
                        && (expectLast < 0 || regs[count - 1] == expectLast);
        if (ok) {
            benchmark::DoNotOptimize(regs[count - 1]);
            continue;
        }
        ++failed;
        if (connected) {
            modbus_close(ctx);
            connected = modbus_connect(ctx) == 0;
        }
    }
    state.SetItemsProcessed(state.iterations() - failed);
    state.counters["failed_reads"] = benchmark::Counter(double(failed));
    modbus_close(ctx);
    modbus_free(ctx);
}
