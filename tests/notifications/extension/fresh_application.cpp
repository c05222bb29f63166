// Every test of this program finds the application object as a process of
// its own would: a device installed by one test leaves the application's
// badge pointing at that device (tests/support/fresh_application.h).
#include "tests/support/fresh_application.h"

namespace {

const bool kPutsTheApplicationBack = calm::test::putTheApplicationBackAfterEachTest();

}  // namespace
