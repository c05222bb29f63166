// Records the one answer of a completion that may run on any thread, and
// lets the test body wait for it while pumping the main run loop.
//
// Threads: callback() may be called on any thread; the rest on the test's
// main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "tests/support/main_loop.h"

namespace calm::test {

template <typename... Args>
class AnswerRecorder {
 public:
  std::function<void(Args...)> callback() {
    return [state = state_](Args... args) {
      std::lock_guard lock(state->mutex);
      ++state->calls;
      state->answer.emplace(std::move(args)...);
    };
  }

  bool answered() const { return calls() > 0; }
  int calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  // The answer, once it has come (a failed wait leaves default values).
  std::tuple<Args...> wait() {
    runMainUntil([this] { return answered(); });
    std::lock_guard lock(state_->mutex);
    if (!state_->answer) return {};
    return *state_->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    int calls = 0;
    std::optional<std::tuple<Args...>> answer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace calm::test
