/* A Modbus server built on libmodbus whose registers a test can change while
 * it runs, as a field device's values change.
 *   modbus_settable_server tcp <port>                (port 0: any free port)
 *   modbus_settable_server rtu <device> <baud> <unit>
 * Prints "PORT <n>" (TCP) or "READY" (RTU) once serving, then one line per
 * write request: "W <function> <address> <value>...". Commands on standard
 * input, one per line, each answered with "SET":
 *   H <address> <value>   holding register      I <address> <value>  input register
 *   C <address> <0|1>     coil                  D <address> <0|1>    discrete input
 * Addresses are wire addresses (register number - 1). All registers start at 0. */
#include "modbus_server_common.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

static modbus_mapping_t* g_map;

static void command(const char* s)
{
    char kind;
    int addr, value;
    if (sscanf(s, " %c %d %d", &kind, &addr, &value) != 3 || addr < 0 || addr >= 400)
        return;
    switch (kind) {
    case 'H': g_map->tab_registers[addr] = (uint16_t)value; break;
    case 'I': g_map->tab_input_registers[addr] = (uint16_t)value; break;
    case 'C': g_map->tab_bits[addr] = value ? 1 : 0; break;
    case 'D': g_map->tab_input_bits[addr] = value ? 1 : 0; break;
    default: return;
    }
    printf("SET\n");
    fflush(stdout);
}

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    g_map = modbus_mapping_new(400, 400, 400, 400);
    if (!g_map)
        return 1;
    server_options o = {g_map, 0, command};
    if (argc >= 3 && strcmp(argv[1], "tcp") == 0)
        return serve_tcp(&o, atoi(argv[2]));
    if (argc >= 5 && strcmp(argv[1], "rtu") == 0)
        return serve_rtu(&o, argv[2], atoi(argv[3]), atoi(argv[4]));
    fprintf(stderr, "usage: %s tcp <port> | rtu <device> <baud> <unit>\n", argv[0]);
    return 2;
}
