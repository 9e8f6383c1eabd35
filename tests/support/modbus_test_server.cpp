// The libmodbus server that the Modbus master, Modbus window and Teskar tests
// poll as an independent field device: a TCP server on 127.0.0.1 taking any
// number of clients, or an RTU slave on a serial device (one end of a socat
// pseudo-terminal pair).
//
//   modbus_test_server [options] tcp <port>                 (port 0: any free port)
//   modbus_test_server [options] rtu <device> <baud> [unit] (unit 1 when left out)
//
// Options:
//   --image fixed   holding registers 0..10 hold one value of every data type,
//                   coils i%3==0, discrete inputs i%5==1, input registers 100+i
//                   (the default)
//   --image blank   every register and bit 0
//   --image ramp    2000 of each: coils i%3==0, discrete inputs i%2,
//                   holding registers 1000+7i, input registers 50000-i
//   --commands      read commands on standard input, one per line, each
//                   answered with "SET" (addresses are wire addresses):
//                     H <address> <value>  holding register
//                     I <address> <value>  input register
//                     C <address> <0|1>    coil
//                     D <address> <0|1>    discrete input
//                     P <ms>               answer nothing for <ms> (a paused
//                                          device); "PAUSE" is printed as it
//                                          starts, "RESUME" as it ends
//   --log requests  one line per write request, "W <function> <address> <value>..."
//                   (the default)
//   --log reads     as requests, and one line per read request too,
//                   "R <function> <address> <quantity>"
//   --log image     one line per written register or coil as it stands after
//                   the reply: "COIL <address> <0|1>", "REG <address> <value>"
//   --reply badcrc  every reply carries the image's data but a spoiled CRC (RTU)
//   --reply badaddr every reply carries another unit address (RTU)
//   --write-exception  every write request (functions 5, 6, 15, 16) is answered
//                   with exception 4 and changes nothing; logged "E <function> <address>"
//   --write-exception-at <address>:<code>  (repeatable) a write to that wire
//                   address is answered with exception <code> and changes
//                   nothing; logged "E <function> <address> <code>"
//   --write-delay <ms> every write is taken, but answered only after <ms>
//   --write-reply never    every write is taken (logged "W ...") and never answered
//   --write-reply garbage  every write is taken and answered with a frame that
//                   carries the request's transaction id but no valid reply
//   --write-reply drop     every write is taken, then the connection is closed
//                   without an answer (TCP)
//   --read-delay <ms>  every read (functions 1 to 4) is answered only after <ms>
//
// Prints "PORT <n>" once listening (TCP) or "READY" once the line is open (RTU);
// every line is flushed at once.
#include <modbus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

enum class Log { Requests, Reads, Image };
enum class Reply { Ok, BadCrc, BadAddress };
enum class WriteReply { Ok, Never, Garbage, Drop };

struct Options {
    std::string image = "fixed";
    bool commands = false;
    Log log = Log::Requests;
    Reply reply = Reply::Ok;
    bool writeException = false;
    int writeDelayMs = 0;
    int readDelayMs = 0;
    WriteReply writeReply = WriteReply::Ok;
    std::vector<std::pair<int, int>> exceptionAt; // wire address, exception code
};

bool isWrite(int fn) { return fn == 5 || fn == 6 || fn == 15 || fn == 16; }

modbus_mapping_t* g_map = nullptr;
int g_size = 0;

modbus_mapping_t* makeImage(const std::string& kind)
{
    g_size = kind == "ramp" ? 2000 : 400;
    modbus_mapping_t* m = modbus_mapping_new(g_size, g_size, g_size, g_size);
    if (!m || kind == "blank")
        return m;
    if (kind == "ramp") {
        for (int i = 0; i < g_size; ++i) {
            m->tab_bits[i] = i % 3 == 0;
            m->tab_input_bits[i] = i % 2;
            m->tab_registers[i] = static_cast<uint16_t>(1000 + 7 * i);
            m->tab_input_registers[i] = static_cast<uint16_t>(50000 - i);
        }
        return m;
    }
    if (kind != "fixed") {
        modbus_mapping_free(m);
        return nullptr;
    }
    for (int i = 0; i < g_size; ++i) {
        m->tab_bits[i] = (i % 3) == 0;
        m->tab_input_bits[i] = (i % 5) == 1;
        m->tab_input_registers[i] = static_cast<uint16_t>(100 + i);
    }
    // holding registers: one value of every data type, low word first
    m->tab_registers[0] = 40000;                         // UINT16
    m->tab_registers[1] = static_cast<uint16_t>(-1234);  // INT16
    m->tab_registers[2] = 0x5E00;                        // UINT32 3000000000
    m->tab_registers[3] = 0xB2D0;
    m->tab_registers[4] = 0x32EB;                        // INT32 -123456789
    m->tab_registers[5] = 0xF8A4;
    m->tab_registers[6] = 32668;                         // "16O" -100
    m->tab_registers[7] = 0x0000;                        // FLOAT32 3.5
    m->tab_registers[8] = 0x4060;
    m->tab_registers[9] = 0x0000;                        // FLOAT32 NaN
    m->tab_registers[10] = 0x7FC0;
    return m;
}

void pause(int ms)
{
    std::printf("PAUSE\n");
    std::fflush(stdout);
    usleep(static_cast<useconds_t>(ms) * 1000);
    std::printf("RESUME\n");
    std::fflush(stdout);
}

void command(const char* s)
{
    char kind;
    int addr, value;
    int ms;
    if (std::sscanf(s, " P %d", &ms) == 1) {
        pause(ms);
        return;
    }
    if (std::sscanf(s, " %c %d %d", &kind, &addr, &value) != 3 || addr < 0 || addr >= g_size)
        return;
    switch (kind) {
    case 'H': g_map->tab_registers[addr] = static_cast<uint16_t>(value); break;
    case 'I': g_map->tab_input_registers[addr] = static_cast<uint16_t>(value); break;
    case 'C': g_map->tab_bits[addr] = value ? 1 : 0; break;
    case 'D': g_map->tab_input_bits[addr] = value ? 1 : 0; break;
    default: return;
    }
    std::printf("SET\n");
    std::fflush(stdout);
}

// Reads what standard input has and hands over each whole line; false at its end.
bool readCommands()
{
    static char line[256];
    static size_t len;
    char buf[256];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0)
        return false;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            line[len] = 0;
            command(line);
            len = 0;
        } else if (len + 1 < sizeof line) {
            line[len++] = buf[i];
        }
    }
    return true;
}

void logRequest(const uint8_t* q, int hl, bool reads)
{
    const int fn = q[hl];
    const int addr = (q[hl + 1] << 8) | q[hl + 2];
    if (fn >= 1 && fn <= 4 && reads) {
        std::printf("R %d %d %d\n", fn, addr, (q[hl + 3] << 8) | q[hl + 4]);
    } else if (fn == 5 || fn == 6 || fn == 15) {
        std::printf("W %d %d %d\n", fn, addr, (q[hl + 3] << 8) | q[hl + 4]);
    } else if (fn == 16) {
        const int n = (q[hl + 3] << 8) | q[hl + 4];
        std::printf("W %d %d", fn, addr);
        for (int i = 0; i < n && i < 123; ++i)
            std::printf(" %d", (q[hl + 6 + 2 * i] << 8) | q[hl + 7 + 2 * i]);
        std::printf("\n");
    } else {
        return;
    }
    std::fflush(stdout);
}

void logImage(const uint8_t* q, int hl)
{
    const int fn = q[hl];
    const int addr = (q[hl + 1] << 8) | q[hl + 2];
    const int qty = (q[hl + 3] << 8) | q[hl + 4];
    if (fn == 5 && addr < g_size)
        std::printf("COIL %d %d\n", addr, g_map->tab_bits[addr]);
    if (fn == 6 && addr < g_size)
        std::printf("REG %d %d\n", addr, g_map->tab_registers[addr]);
    if (fn == 16)
        for (int i = 0; i < qty && addr + i < g_size; ++i)
            std::printf("REG %d %d\n", addr + i, g_map->tab_registers[addr + i]);
    std::fflush(stdout);
}

unsigned crc16(const unsigned char* p, size_t n)
{
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// An RTU reply with the image's data but a spoiled CRC or another unit address.
void sendSpoiled(modbus_t* ctx, const unsigned char* q, Reply how)
{
    const int fn = q[1];
    const int addr = (q[2] << 8) | q[3];
    const int qty = (q[4] << 8) | q[5];
    std::vector<unsigned char> r;
    r.push_back(static_cast<unsigned char>(how == Reply::BadCrc ? q[0] : q[0] + 1));
    r.push_back(static_cast<unsigned char>(fn));
    if ((fn == 1 || fn == 2) && addr + qty <= g_size) {
        const uint8_t* bits = fn == 1 ? g_map->tab_bits : g_map->tab_input_bits;
        const int n = (qty + 7) / 8;
        r.push_back(static_cast<unsigned char>(n));
        for (int i = 0; i < n; ++i) {
            unsigned char byte = 0;
            for (int j = 0; j < 8 && i * 8 + j < qty; ++j)
                if (bits[addr + i * 8 + j])
                    byte |= static_cast<unsigned char>(1 << j);
            r.push_back(byte);
        }
    } else if ((fn == 3 || fn == 4) && addr + qty <= g_size) {
        const uint16_t* regs = fn == 3 ? g_map->tab_registers : g_map->tab_input_registers;
        r.push_back(static_cast<unsigned char>(2 * qty));
        for (int i = 0; i < qty; ++i) {
            r.push_back(static_cast<unsigned char>(regs[addr + i] >> 8));
            r.push_back(static_cast<unsigned char>(regs[addr + i] & 0xFF));
        }
    } else {
        for (int i = 2; i < 6; ++i)
            r.push_back(q[i]);
    }
    const unsigned crc = crc16(r.data(), r.size());
    r.push_back(static_cast<unsigned char>(crc & 0xFF));
    r.push_back(static_cast<unsigned char>((crc >> 8) ^ (how == Reply::BadCrc ? 0x5A : 0)));
    const ssize_t w = write(modbus_get_socket(ctx), r.data(), r.size());
    (void)w;
}

// Takes a write into the image without answering it.
void applyWrite(const uint8_t* q, int hl)
{
    const int fn = q[hl];
    const int addr = (q[hl + 1] << 8) | q[hl + 2];
    const int v = (q[hl + 3] << 8) | q[hl + 4];
    if (fn == 5 && addr < g_size)
        g_map->tab_bits[addr] = v == 0xFF00 ? 1 : 0;
    else if (fn == 6 && addr < g_size)
        g_map->tab_registers[addr] = static_cast<uint16_t>(v);
    else if (fn == 16)
        for (int i = 0; i < v && i < 123 && addr + i < g_size; ++i)
            g_map->tab_registers[addr + i] = static_cast<uint16_t>((q[hl + 6 + 2 * i] << 8) | q[hl + 7 + 2 * i]);
}

// Answers one request; false when the connection is to be closed.
bool answer(const Options& o, modbus_t* ctx, const uint8_t* q, int rc)
{
    const int hl = modbus_get_header_length(ctx);
    if (o.reply != Reply::Ok) {
        sendSpoiled(ctx, q, o.reply);
        return true;
    }
    if (o.writeException && isWrite(q[hl])) {
        std::printf("E %d %d\n", q[hl], (q[hl + 1] << 8) | q[hl + 2]);
        std::fflush(stdout);
        modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        return true;
    }
    if (isWrite(q[hl])) {
        const int addr = (q[hl + 1] << 8) | q[hl + 2];
        for (const auto& [at, code] : o.exceptionAt) {
            if (at != addr)
                continue;
            std::printf("E %d %d %d\n", q[hl], addr, code);
            std::fflush(stdout);
            modbus_reply_exception(ctx, q, static_cast<unsigned int>(code));
            return true;
        }
    }
    if (o.log == Log::Requests || o.log == Log::Reads)
        logRequest(q, hl, o.log == Log::Reads);
    if (o.writeReply != WriteReply::Ok && isWrite(q[hl])) {
        applyWrite(q, hl);
        if (o.writeReply == WriteReply::Garbage) {
            // The request's MBAP header (or unit address), then a reply PDU
            // of the right function that is too short to be one.
            std::vector<unsigned char> r(q, q + hl);
            r.push_back(q[hl]);
            r.push_back(0xFF);
            if (hl == 7) {
                r[4] = 0;
                r[5] = 3;
            } else {
                const unsigned crc = crc16(r.data(), r.size());
                r.push_back(static_cast<unsigned char>(crc & 0xFF));
                r.push_back(static_cast<unsigned char>(crc >> 8));
            }
            const ssize_t w = write(modbus_get_socket(ctx), r.data(), r.size());
            (void)w;
        }
        return o.writeReply != WriteReply::Drop;
    }
    if (o.writeDelayMs > 0 && isWrite(q[hl]))
        usleep(static_cast<useconds_t>(o.writeDelayMs) * 1000);
    if (o.readDelayMs > 0 && q[hl] >= 1 && q[hl] <= 4)
        usleep(static_cast<useconds_t>(o.readDelayMs) * 1000);
    modbus_reply(ctx, q, rc, g_map);
    if (o.log == Log::Image)
        logImage(q, hl);
    return true;
}

int serveRtu(const Options& o, const char* device, int baud, int unit)
{
    modbus_t* ctx = modbus_new_rtu(device, baud, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "rtu: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, unit);
    std::printf("READY\n");
    std::fflush(stdout);
    const int fd = modbus_get_socket(ctx);
    uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
    bool input = o.commands;
    for (;;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        if (input)
            FD_SET(0, &rd);
        if (select(fd + 1, &rd, nullptr, nullptr, nullptr) < 0)
            continue;
        if (input && FD_ISSET(0, &rd))
            input = readCommands();
        if (!FD_ISSET(fd, &rd))
            continue;
        const int rc = modbus_receive(ctx, q);
        if (rc > 0)
            answer(o, ctx, q, rc);
        else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA && errno != ETIMEDOUT)
            usleep(1000);
    }
}

int serveTcp(const Options& o, int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    const int server = modbus_tcp_listen(ctx, 64);   // room for many clients connecting at once
    if (server < 0) {
        std::fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    sockaddr_in sa {};
    socklen_t len = sizeof sa;
    getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
    std::printf("PORT %d\n", ntohs(sa.sin_port));
    std::fflush(stdout);
    fd_set all;
    FD_ZERO(&all);
    FD_SET(server, &all);
    if (o.commands)
        FD_SET(0, &all);
    int maxfd = server;
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set rd = all;
        if (select(maxfd + 1, &rd, nullptr, nullptr, nullptr) < 0)
            continue;
        for (int fd = 0; fd <= maxfd; ++fd) {
            if (!FD_ISSET(fd, &rd))
                continue;
            if (fd == 0 && o.commands) {
                if (!readCommands())
                    FD_CLR(0, &all);
                continue;
            }
            if (fd == server) {
                const int c = accept(server, nullptr, nullptr);
                if (c >= 0) {
                    FD_SET(c, &all);
                    if (c > maxfd)
                        maxfd = c;
                }
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int rc = modbus_receive(ctx, q);
            if (rc > 0 && answer(o, ctx, q, rc))
                continue;
            if (rc != 0) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}

int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [--image fixed|blank|ramp] [--commands] [--log requests|reads|image]"
                 " [--reply ok|badcrc|badaddr] [--write-exception] [--write-exception-at <address>:<code>] [--write-delay <ms>] [--write-reply ok|never|garbage|drop]"
                 " [--read-delay <ms>] tcp <port> | rtu <device> <baud> [unit]\n",
                 self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    Options o;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string opt = argv[i];
        if (opt == "--write-exception") {
            o.writeException = true;
            continue;
        }
        if (opt == "--commands") {
            o.commands = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage(argv[0]);
        const std::string value = argv[++i];
        int at = 0, code = 0;
        if (opt == "--write-exception-at" && std::sscanf(value.c_str(), "%d:%d", &at, &code) == 2)
            o.exceptionAt.emplace_back(at, code);
        else if (opt == "--write-delay")
            o.writeDelayMs = std::atoi(value.c_str());
        else if (opt == "--write-reply" && (value == "ok" || value == "never" || value == "garbage" || value == "drop"))
            o.writeReply = value == "never" ? WriteReply::Never : value == "garbage" ? WriteReply::Garbage
                : value == "drop"           ? WriteReply::Drop
                                            : WriteReply::Ok;
        else if (opt == "--read-delay")
            o.readDelayMs = std::atoi(value.c_str());
        else if (opt == "--image")
            o.image = value;
        else if (opt == "--log" && (value == "requests" || value == "reads" || value == "image"))
            o.log = value == "image" ? Log::Image : value == "reads" ? Log::Reads : Log::Requests;
        else if (opt == "--reply" && (value == "ok" || value == "badcrc" || value == "badaddr"))
            o.reply = value == "ok" ? Reply::Ok : value == "badcrc" ? Reply::BadCrc : Reply::BadAddress;
        else
            return usage(argv[0]);
    }
    g_map = makeImage(o.image);
    if (!g_map)
        return usage(argv[0]);
    const int left = argc - i;
    if (left >= 2 && std::strcmp(argv[i], "tcp") == 0 && o.reply == Reply::Ok)
        return serveTcp(o, std::atoi(argv[i + 1]));
    if (left >= 3 && std::strcmp(argv[i], "rtu") == 0)
        return serveRtu(o, argv[i + 1], std::atoi(argv[i + 2]), left >= 4 ? std::atoi(argv[i + 3]) : 1);
    return usage(argv[0]);
}
