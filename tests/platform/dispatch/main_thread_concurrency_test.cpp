// The main-thread check is answered from what each thread learned once; a
// child made by fork has a new main thread, whichever thread forked it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/dispatch/main_thread.h"

namespace platform::dispatch {
namespace {

// Forks on the calling thread; the child answers whether its one thread
// is the main one. True when the child said so.
bool forkedChildIsOnItsMainThread() {
  const pid_t child = fork();
  if (child == 0) _exit(isMainThread() ? 0 : 1);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MainThread, AForkedChildsOnlyThreadIsItsMainThread) {
  ASSERT_TRUE(isMainThread());
  EXPECT_TRUE(forkedChildIsOnItsMainThread()) << "forked from the main thread";

  bool workerIsMain = true;
  bool childIsMain = false;
  bool workerStillNotMain = false;
  std::thread([&] {
    workerIsMain = isMainThread();  // what this thread learns first
    childIsMain = forkedChildIsOnItsMainThread();
    workerStillNotMain = !isMainThread();
  }).join();
  EXPECT_FALSE(workerIsMain);
  EXPECT_TRUE(childIsMain) << "forked from another thread";
  EXPECT_TRUE(workerStillNotMain) << "the parent's thread is what it was";
  EXPECT_TRUE(isMainThread());
}

}  // namespace
}  // namespace platform::dispatch
