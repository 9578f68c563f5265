// Resource identifiers of station.exe (station.rc).
#pragma once

#define IDI_STATION 1
#define IDB_CONTROLLER 101
#define IDB_HIGHLIGHT 102
#define IDB_HEADSET 103
