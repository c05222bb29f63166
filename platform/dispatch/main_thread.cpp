#include "platform/dispatch/main_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform::dispatch {
namespace {

// The question is asked on every hop to the main queue and every script
// call, so each thread answers it from what it learned the first time: the
// initial thread's id is the process id. A child made by fork() has only the
// thread that called fork, and that thread is its initial one whatever it
// was in the parent: each fork bumps the count, and a thread whose answer
// is older than the last fork asks again.
std::atomic<unsigned> gForks{0};

struct Answer {
  unsigned forks = 0;
  bool known = false;
  bool main = false;
};
thread_local Answer tAnswer;

[[maybe_unused]] const int kForkHandler =
    pthread_atfork(nullptr, nullptr, [] { gForks.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

bool isMainThread() {
  const unsigned forks = gForks.load(std::memory_order_relaxed);
  if (!tAnswer.known || tAnswer.forks != forks) {
    tAnswer = {forks, true, gettid() == getpid()};
  }
  return tAnswer.main;
}

}  // namespace platform::dispatch
