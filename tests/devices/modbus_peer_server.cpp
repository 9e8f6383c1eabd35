/* A Modbus server built on libmodbus, used as an independent peer by the
 * Modbus master tests and the benchmark.
 *   modbus_peer_server tcp <port>          (port 0: any free port)
 *   modbus_peer_server rtu <device> <baud>
 * Prints "PORT <n>" once listening (TCP) or "READY" (RTU), then one line per
 * write request: "W <function> <address> <value>..." (flushed at once).
 * Register contents are fixed so that tests know what to expect. */
#include "modbus_server_common.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

static modbus_mapping_t* make_mapping(void)
{
    modbus_mapping_t* m = modbus_mapping_new(400, 400, 400, 400);
    if (!m)
        return NULL;
    for (int i = 0; i < 400; ++i) {
        m->tab_bits[i] = (i % 3) == 0;
        m->tab_input_bits[i] = (i % 5) == 1;
        m->tab_input_registers[i] = (uint16_t)(100 + i);
    }
    /* holding registers: one value of every data type, low word first */
    m->tab_registers[0] = 40000;          /* UINT16 */
    m->tab_registers[1] = (uint16_t)-1234; /* INT16 */
    m->tab_registers[2] = 0x5E00;         /* UINT32 3000000000 */
    m->tab_registers[3] = 0xB2D0;
    m->tab_registers[4] = 0x32EB;         /* INT32 -123456789 */
    m->tab_registers[5] = 0xF8A4;
    m->tab_registers[6] = 32668;          /* "16O" -100 */
    m->tab_registers[7] = 0x0000;         /* FLOAT32 3.5 */
    m->tab_registers[8] = 0x4060;
    m->tab_registers[9] = 0x0000;         /* FLOAT32 NaN */
    m->tab_registers[10] = 0x7FC0;
    return m;
}

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    server_options o = {make_mapping(), 1, NULL};
    if (!o.map)
        return 1;
    if (argc >= 3 && strcmp(argv[1], "tcp") == 0)
        return serve_tcp(&o, atoi(argv[2]));
    if (argc >= 4 && strcmp(argv[1], "rtu") == 0)
        return serve_rtu(&o, argv[2], atoi(argv[3]), 1);
    fprintf(stderr, "usage: %s tcp <port> | rtu <device> <baud>\n", argv[0]);
    return 2;
}
