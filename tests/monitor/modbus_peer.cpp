// A Modbus RTU slave for Teskar's tests, built on libmodbus.
//   modbus_peer <device> <unit> [ok|badcrc|badaddr]
// ok: libmodbus answers every request from its image and prints each write
// ("COIL <address> <0|1>", "REG <address> <value>"). badcrc / badaddr: the
// reply carries the image's data but a spoiled CRC or another unit address.
// Prints "READY" once the line is open.
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Modbus CRC-16: the start value is 0xFFFF, each byte is shifted LSB first and the reflected
// polynomial is 0xA001. The frame carries the result low byte first.
unsigned crc16(const unsigned char* p, int n)
{
    unsigned crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Builds a reply by hand from the image instead of through libmodbus, so that exactly one part is
// wrong. With `badCrc`, the unit address stays right and the CRC high byte is flipped by 0x5A.
// Otherwise the unit address is one higher and the CRC matches it.
void sendDamaged(modbus_t* ctx, modbus_mapping_t* mb, const unsigned char* q, bool badCrc)
{
    const int fn = q[1];
    const int addr = (q[2] << 8) | q[3];
    const int qty = (q[4] << 8) | q[5];
    std::vector<unsigned char> r;
    r.push_back(static_cast<unsigned char>(badCrc ? q[0] : q[0] + 1));
    r.push_back(static_cast<unsigned char>(fn));
    if (fn == 1 || fn == 2) {
        const uint8_t* bits = fn == 1 ? mb->tab_bits : mb->tab_input_bits;
        // Coils are packed eight to a byte, LSB first; for example, 17 coils take (17 + 7) / 8 = 3
        // bytes.
        const int n = (qty + 7) / 8;
        r.push_back(static_cast<unsigned char>(n));
        for (int i = 0; i < n; ++i) {
            unsigned char byte = 0;
            for (int j = 0; j < 8 && i * 8 + j < qty; ++j)
                if (bits[addr + i * 8 + j])
                    byte |= static_cast<unsigned char>(1 << j);
            r.push_back(byte);
        }
    } else if (fn == 3 || fn == 4) {
        // Registers go out big-endian, and the byte count is twice the quantity.
        const uint16_t* regs = fn == 3 ? mb->tab_registers : mb->tab_input_registers;
        r.push_back(static_cast<unsigned char>(2 * qty));
        for (int i = 0; i < qty; ++i) {
            r.push_back(static_cast<unsigned char>(regs[addr + i] >> 8));
            r.push_back(static_cast<unsigned char>(regs[addr + i] & 0xFF));
        }
    } else {
        // Function codes other than reads get the echo form of a write reply: the address and the
        // value or quantity from the request.
        for (int i = 2; i < 6; ++i)
            r.push_back(q[i]);
    }
    const unsigned crc = crc16(r.data(), static_cast<int>(r.size()));
    r.push_back(static_cast<unsigned char>(crc & 0xFF));
    r.push_back(static_cast<unsigned char>((crc >> 8) ^ (badCrc ? 0x5A : 0)));
    // Written straight to the line's descriptor, so that libmodbus does not recompute or check the
    // frame.
    const ssize_t w = write(modbus_get_socket(ctx), r.data(), r.size());
    (void)w;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: modbus_peer <device> <unit> [ok|badcrc|badaddr]\n");
        return 2;
    }
    // Without a third argument the peer answers normally.
    const char* mode = argc > 3 ? argv[3] : "ok";
    modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (!ctx)
        return 1;
    modbus_set_slave(ctx, std::atoi(argv[2]));
    if (modbus_connect(ctx) == -1) {
        std::fprintf(stderr, "connect: %s\n", modbus_strerror(errno));
        return 1;
    }
    // Each of the four tables holds 2000 entries, filled with patterns computed from the address.
    // This lets a test predict any value: coils are set at every third address, input bits at odd
    // ones, holding registers are 1000 + 7·i and input registers are 50000 − i.
    modbus_mapping_t* mb = modbus_mapping_new(2000, 2000, 2000, 2000);
    for (int i = 0; i < 2000; ++i) {
        mb->tab_bits[i] = i % 3 == 0;
        mb->tab_input_bits[i] = i % 2;
        mb->tab_registers[i] = static_cast<uint16_t>(1000 + 7 * i);
        mb->tab_input_registers[i] = static_cast<uint16_t>(50000 - i);
    }
    // Flushed at once, so that a waiting test sees READY as soon as the line is open.
    std::printf("READY\n");
    std::fflush(stdout);
    unsigned char q[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        // libmodbus returns 0 for a frame addressed to another unit. After a CRC error, a time-out
        // or bad data, the loop listens again at once. Other errors pause 10 ms so that a failing
        // line does not spin the processor.
        const int rc = modbus_receive(ctx, q);
        if (rc <= 0) {
            if (rc == -1 && errno != EMBBADCRC && errno != ETIMEDOUT && errno != EMBBADDATA)
                usleep(10000);
            continue;
        }
        // Every mode other than "ok" takes the damaged path. Only "badcrc" spoils the CRC; any
        // other such mode sends a wrong unit address.
        if (std::strcmp(mode, "ok") != 0) {
            sendDamaged(ctx, mb, q, std::strcmp(mode, "badcrc") == 0);
            continue;
        }
        // The reply is made first, so the values printed below are those the write has already
        // stored.
        modbus_reply(ctx, q, rc, mb);
        const int fn = q[1];
        const int addr = (q[2] << 8) | q[3];
        const int qty = (q[4] << 8) | q[5];
        // Function 5 writes one coil, 6 one register and 16 several registers; only addresses
        // inside the 2000-entry image are printed.
        if (fn == 5 && addr < 2000)
            std::printf("COIL %d %d\n", addr, mb->tab_bits[addr]);
        if (fn == 6 && addr < 2000)
            std::printf("REG %d %d\n", addr, mb->tab_registers[addr]);
        if (fn == 16)
            for (int i = 0; i < qty && addr + i < 2000; ++i)
                std::printf("REG %d %d\n", addr + i, mb->tab_registers[addr + i]);
        // Flushed after each request, so that the test reading the output sees each write line
        // without delay.
        std::fflush(stdout);
    }
}
