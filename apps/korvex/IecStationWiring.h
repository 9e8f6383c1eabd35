#pragma once

class TMain;
class IecStation;
class Tiec104_vvod;

namespace korvex {

// The IEC 60870-5-104 station of the main window: its run-mode steps
// ("StartIecServer", "StopIecServer", "BuildGroupList"), the substitution
// window refreshed by the scan, the "Действие" menu commands, the script
// procedure "Show_IEC_MB_Slave" and the hidden client panel.
struct IecStationParts {
    IecStation* station = nullptr;
    Tiec104_vvod* window = nullptr;
};
IecStationParts installIecStation(TMain* main);

// The station parts of a main window wired by installIecStation.
IecStationParts iecStationOf(TMain* main);

} // namespace korvex
