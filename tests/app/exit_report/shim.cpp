// Plays a sanitizer that reports at the end of a process, for the jsrun
// tests. Preloaded into jsrun, it lets the process that runs a file (the one
// with --jsrun-child) finish its tests and write its result; then, as that
// process exits, it prints a leak report and changes the exit status, as
// LeakSanitizer does. jsrun itself is left alone.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

bool runsAFile() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string arguments((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  return arguments.find("--jsrun-child") != std::string::npos;
}

void reportAtExit() {
  static const char kReport[] =
      "==1==ERROR: LeakSanitizer: detected memory leaks\n"
      "SUMMARY: AddressSanitizer: 858 byte(s) leaked in 3 allocation(s).\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kReport, sizeof kReport - 1);
  ::_exit(23);
}

// Registered before the program's own exit work, so it runs after all of it.
[[gnu::constructor]] void install() {
  if (runsAFile()) ::atexit(reportAtExit);
}

}  // namespace
