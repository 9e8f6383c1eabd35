/* A Modbus server built on libmodbus, used as an independent peer by the
 * Modbus master tests and the benchmark.
 *   modbus_peer_server tcp <port>          (port 0: any free port)
 *   modbus_peer_server rtu <device> <baud>
 * Prints "PORT <n>" once listening (TCP) or "READY" (RTU), then one line per
 * write request: "W <function> <address> <value>..." (flushed at once).
 * Register contents are fixed so that tests know what to expect. */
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
    return m;
}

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
    } else if (fn == 15) {
        printf("W %d %d %d\n", fn, addr, (q[hl + 3] << 8) | q[hl + 4]);
    } else {
        return;
    }
    fflush(stdout);
}

static int run_rtu(const char* device, int baud)
{
    modbus_t* ctx = modbus_new_rtu(device, baud, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        fprintf(stderr, "rtu: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, 1);
    modbus_mapping_t* m = make_mapping();
    printf("READY\n");
    fflush(stdout);
    uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        int rc = modbus_receive(ctx, q);
        if (rc > 0) {
            log_write(q, modbus_get_header_length(ctx));
            modbus_reply(ctx, q, rc, m);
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
    modbus_mapping_t* m = make_mapping();
    fd_set all;
    FD_ZERO(&all);
    FD_SET(server, &all);
    int maxfd = server;
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set rd = all;
        if (select(maxfd + 1, &rd, NULL, NULL, NULL) < 0)
            continue;
        for (int fd = 0; fd <= maxfd; ++fd) {
            if (!FD_ISSET(fd, &rd))
                continue;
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
                modbus_reply(ctx, q, rc, m);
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
    if (argc >= 3 && strcmp(argv[1], "tcp") == 0)
        return run_tcp(atoi(argv[2]));
    if (argc >= 4 && strcmp(argv[1], "rtu") == 0)
        return run_rtu(argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: %s tcp <port> | rtu <device> <baud>\n", argv[0]);
    return 2;
}
