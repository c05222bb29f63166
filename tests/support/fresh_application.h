// The application object and the main screen are the process's own and live
// as long as it does; a device installed by one test points the application's
// badge and device token at itself and stays behind when the test ends. A
// program whose tests use the application registers putTheApplicationBack()
// to run after each of its tests, so that each finds the application as a
// process of its own would. Only the registration for remote notifications,
// which nothing can undo, stays; a test of that first state runs in a fresh
// process.
//
// Threads: main thread only (between tests).
#pragma once

namespace calm::test {

// State inactive, badge 0 kept by the application itself, no delegate, no
// device-token provider, the default screen.
void putTheApplicationBack();

// Makes putTheApplicationBack() run after every test of this program; the
// value is only there so that a namespace-scope constant can make the call.
bool putTheApplicationBackAfterEachTest();

}  // namespace calm::test
