// The bare IEC 104 station of the benches as a program of its own, so that
// its processor time is its own:
//   iec104_bare_station <single points> [<measured values>]
// Single points at object addresses 1.., measured values at 20001..; common
// address 1; listens on 127.0.0.1 on a free port, prints the port on a line
// and serves one control centre after another until it is ended.
#include "Iec104BenchPeers.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: iec104_bare_station <single points> [<measured values>]\n");
        return 2;
    }
    const int single = std::atoi(argv[1]);
    const int measured = argc > 2 ? std::atoi(argv[2]) : 0;
    bench104::BareStation station(single, 1, measured, 20001);
    if (station.port() == 0)
        return 1;
    std::printf("%u\n", unsigned(station.port()));
    std::fflush(stdout);
    station.serve();
    return 0;
}
