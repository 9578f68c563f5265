// station-sim: the station on the simulated platform, driven by a script.
#include <iostream>

#include "platform/sim/scenario_runner.h"

int main(int argc, char** argv) { return station::sim::RunScenario(argc, argv, std::cerr); }
