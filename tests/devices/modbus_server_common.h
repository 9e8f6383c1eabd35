/* The serving loops shared by the libmodbus test servers: one RTU slave on a
 * serial device, or a TCP server on 127.0.0.1 taking any number of clients.
 * Each write request is logged on standard output as
 * "W <function> <address> <value>..." (flushed at once). Where the server takes
 * commands, standard input is watched too and each line is handed over. */
#pragma once
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

struct server_options {
    modbus_mapping_t* map;
    int log_coil_writes;               /* also log function 15 as "W 15 <address> <count>" */
    void (*command)(const char* line); /* NULL: standard input is not read */
};

static void log_write(const server_options* o, const uint8_t* q, int hl)
{
    int fn = q[hl];
    int addr = (q[hl + 1] << 8) | q[hl + 2];
    if (fn == 5 || fn == 6 || (fn == 15 && o->log_coil_writes)) {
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

/* Reads what standard input has and hands over each whole line; returns 0 at
 * its end. */
static int read_commands(const server_options* o)
{
    static char line[256];
    static size_t len;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0)
        return 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            line[len] = 0;
            o->command(line);
            len = 0;
        } else if (len + 1 < sizeof line) {
            line[len++] = buf[i];
        }
    }
    return 1;
}

static int serve_rtu(const server_options* o, const char* device, int baud, int unit)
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
    int input = o->command != NULL;
    for (;;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        if (input)
            FD_SET(0, &rd);
        if (select(fd + 1, &rd, NULL, NULL, NULL) < 0)
            continue;
        if (input && FD_ISSET(0, &rd))
            input = read_commands(o);
        if (!FD_ISSET(fd, &rd))
            continue;
        int rc = modbus_receive(ctx, q);
        if (rc > 0) {
            log_write(o, q, modbus_get_header_length(ctx));
            modbus_reply(ctx, q, rc, o->map);
        } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA) {
            usleep(1000);
        }
    }
}

static int serve_tcp(const server_options* o, int port)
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
    if (o->command)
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
            if (fd == 0 && o->command) {
                if (!read_commands(o))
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
                log_write(o, q, modbus_get_header_length(ctx));
                modbus_reply(ctx, q, rc, o->map);
            } else if (rc == -1) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}
