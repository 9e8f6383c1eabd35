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
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

static modbus_mapping_t* g_map;
static char g_line[256];
static size_t g_len;

static void log_write(const uint8_t* q, int hl)
{
    int fn = q[hl];
    int addr = (q[hl + 1] << 8) | q[hl + 2];
    if (fn == 5 || fn == 6) {
        printf("W %d %d %d\n", fn, addr, (q[hl + 3] << 8) | q[hl + 4]);
    } else if (fn == 16) {
        int n = (q[hl + 3] << 8) | q[hl + 4];
        printf("W %d %d", fn, addr);
        for (int i = 0; i < n && i < 123; ++i)
            printf(" %d", (q[hl + 6 + 2 * i] << 8) | q[hl + 7 + 2 * i]);
        printf("\n");
    } else {
        return;
    }
    fflush(stdout);
}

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

/* Reads what standard input has; returns 0 at its end. */
static int read_commands(void)
{
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0)
        return 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            g_line[g_len] = 0;
            command(g_line);
            g_len = 0;
        } else if (g_len + 1 < sizeof g_line) {
            g_line[g_len++] = buf[i];
        }
    }
    return 1;
}

static int run_rtu(const char* device, int baud, int unit)
{
    modbus_t* ctx = modbus_new_rtu(device, baud, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        fprintf(stderr, "rtu: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, unit);
    printf("READY\n");
    fflush(stdout);
    int fd = modbus_get_socket(ctx);
    uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
    int input = 1;
    for (;;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        if (input)
            FD_SET(0, &rd);
        if (select(fd + 1, &rd, NULL, NULL, NULL) < 0)
            continue;
        if (input && FD_ISSET(0, &rd))
            input = read_commands();
        if (!FD_ISSET(fd, &rd))
            continue;
        int rc = modbus_receive(ctx, q);
        if (rc > 0) {
            log_write(q, modbus_get_header_length(ctx));
            modbus_reply(ctx, q, rc, g_map);
        } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA) {
            usleep(1000);
        }
    }
}

static int run_tcp(int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    int server = modbus_tcp_listen(ctx, 8);
    if (server < 0) {
        fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(server, (struct sockaddr*)&sa, &len);
    printf("PORT %d\n", ntohs(sa.sin_port));
    fflush(stdout);
    fd_set all;
    FD_ZERO(&all);
    FD_SET(server, &all);
    FD_SET(0, &all);
    int maxfd = server;
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set rd = all;
        if (select(maxfd + 1, &rd, NULL, NULL, NULL) < 0)
            continue;
        for (int fd = 0; fd <= maxfd; ++fd) {
            if (!FD_ISSET(fd, &rd))
                continue;
            if (fd == 0) {
                if (!read_commands())
                    FD_CLR(0, &all);
                continue;
            }
            if (fd == server) {
                int c = accept(server, NULL, NULL);
                if (c >= 0) {
                    FD_SET(c, &all);
                    if (c > maxfd)
                        maxfd = c;
                }
                continue;
            }
            modbus_set_socket(ctx, fd);
            int rc = modbus_receive(ctx, q);
            if (rc > 0) {
                log_write(q, modbus_get_header_length(ctx));
                modbus_reply(ctx, q, rc, g_map);
            } else if (rc == -1) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    g_map = modbus_mapping_new(400, 400, 400, 400);
    if (!g_map)
        return 1;
    if (argc >= 3 && strcmp(argv[1], "tcp") == 0)
        return run_tcp(atoi(argv[2]));
    if (argc >= 5 && strcmp(argv[1], "rtu") == 0)
        return run_rtu(argv[2], atoi(argv[3]), atoi(argv[4]));
    fprintf(stderr, "usage: %s tcp <port> | rtu <device> <baud> <unit>\n", argv[0]);
    return 2;
}
