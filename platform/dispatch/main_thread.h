// The main thread: the process's initial thread. Its run loop serves the main
// queue (see run_loop.h).
//
// Threads: any.
#pragma once

namespace platform::dispatch {

bool isMainThread();

}  // namespace platform::dispatch
