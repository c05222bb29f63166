// `sim`: the command-line tool over a device directory (see sim_tool.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/device/sim_tool.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return platform::device::runSim(arguments, std::cout, std::cerr);
}
