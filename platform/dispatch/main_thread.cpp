#include "platform/dispatch/main_thread.h"

#include <unistd.h>

namespace platform::dispatch {

bool isMainThread() {
  // On Linux the initial thread's id is the process id. Asking on every call
  // keeps the answer right in a child made by fork(), whose one thread is its
  // initial thread.
  return gettid() == getpid();
}

}  // namespace platform::dispatch
