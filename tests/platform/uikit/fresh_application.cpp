// Every test of this program finds the application object and the screen as
// a process of its own would (tests/support/fresh_application.h).
#include "tests/support/fresh_application.h"

namespace {

const bool kPutsTheApplicationBack = calm::test::putTheApplicationBackAfterEachTest();

}  // namespace
