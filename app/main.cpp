// The process entry: hands control to the application loop with AppDelegate
// as the application's delegate, and exits with the status it returns.
//
// `--device DIR` names the simulated device to run on and `--run-for 30s`
// how long to run (else until SIGINT or SIGTERM); see application_main.h.
#include <cstdlib>

#include "app/app_delegate.h"
#include "platform/uikit/application_main.h"

int main(int argc, char* argv[]) {
  std::exit(platform::UIApplicationMain(argc, argv, nullptr, AppDelegate::kRuntimeClassName));
}
