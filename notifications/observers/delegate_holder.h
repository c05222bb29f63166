// ChimelyCoreDelegateHolder: the one way core events leave the core. Events go
// to the delegate as soon as there is one that takes them; until then they are
// buffered in order, without bound, and flushed when such a delegate arrives.
//
// Threads: every method on any thread. Emitters call from the main thread, the
// centre delegate's thread and the centre's completion threads. The delegate is
// never called under the holder's lock; with a delegate that takes events,
// delivery takes no lock and allocates nothing. Because the flush runs outside
// the lock, an event raised during a flush may overtake older buffered ones.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/foundation/value.h"

class ChimelyCoreDelegate {
 public:
  enum class Method { DidReceiveChimelyCoreEvent };

  virtual ~ChimelyCoreDelegate() = default;
  // Which optional methods this object really implements.
  virtual bool respondsTo(Method) const { return false; }
  virtual void didReceiveChimelyCoreEvent(const platform::Value& /*event*/) {}
};

class ChimelyCoreDelegateHolder {
 public:
  static std::shared_ptr<ChimelyCoreDelegateHolder> instance();

  // Installs `delegate` (held weakly; may be null). Installing the current
  // delegate again does nothing; a delegate that takes events receives the
  // buffer.
  void setDelegate(const std::shared_ptr<ChimelyCoreDelegate>& delegate);
  std::shared_ptr<ChimelyCoreDelegate> delegate() const;

  // Delivers `event` now, or buffers it.
  void didReceiveChimelyCoreEvent(const platform::Value& event);

  platform::Array pendingEvents() const;
  void setPendingEvents(platform::Array events);

 private:
  ChimelyCoreDelegateHolder() = default;

  // Whether the current delegate answers didReceiveChimelyCoreEvent.
  std::atomic<bool> delegateRespondsToDidReceiveNotificationEvent_{false};
  std::atomic<std::weak_ptr<ChimelyCoreDelegate>> delegate_;
  mutable std::recursive_mutex mutex_;
  platform::Array pendingEvents_;
};
