/*
 * Routes core events to a weakly held delegate, or buffers them in pendingEvents_ until a delegate
 * that answers didReceiveChimelyCoreEvent is installed. setDelegate records whether the new
 * delegate answers, then swaps the buffer out under mutex_ and drains it to that delegate.
 * didReceiveChimelyCoreEvent tries a lock-free path on that flag first. Otherwise it rechecks the
 * flag under mutex_ before buffering. This closes the gap with setDelegate, which sets the flag
 * before it takes the lock to swap the buffer out.
 */
#include "notifications/observers/delegate_holder.h"

std::shared_ptr<ChimelyCoreDelegateHolder> ChimelyCoreDelegateHolder::instance() {
  static const std::shared_ptr<ChimelyCoreDelegateHolder> holder(new ChimelyCoreDelegateHolder);
  return holder;
}

void ChimelyCoreDelegateHolder::setDelegate(const std::shared_ptr<ChimelyCoreDelegate>& delegate) {
  const std::shared_ptr<ChimelyCoreDelegate> current = delegate_.load().lock();
  // Installing the same delegate again returns before the flag or buffer is touched. So does null
  // over an absent or expired one, because the expired weak pointer locks to null. Either way the
  // buffer is not flushed a second time.
  if (current == delegate) return;

  delegate_.store(delegate);
  const bool answers =
      delegate && delegate->respondsTo(ChimelyCoreDelegate::Method::DidReceiveChimelyCoreEvent);
  delegateRespondsToDidReceiveNotificationEvent_.store(answers);
  if (!answers) return;

  // The buffer is emptied under the lock but delivered after the lock is released, so the delegate
  // never runs under mutex_.
  platform::Array flush;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    flush.swap(pendingEvents_);
  }
  for (const platform::Value& event : flush) {
    // The delegate is looked up again for each event. If it expires partway, the remaining flushed
    // events are not put back in the buffer.
    if (auto target = delegate_.load().lock()) target->didReceiveChimelyCoreEvent(event);
  }
}

std::shared_ptr<ChimelyCoreDelegate> ChimelyCoreDelegateHolder::delegate() const {
  return delegate_.load().lock();
}

void ChimelyCoreDelegateHolder::didReceiveChimelyCoreEvent(const platform::Value& event) {
  if (delegateRespondsToDidReceiveNotificationEvent_.load()) {
    if (auto target = delegate_.load().lock()) {
      target->didReceiveChimelyCoreEvent(event);
      return;
    }
  }
  std::shared_ptr<ChimelyCoreDelegate> target;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The flag is read again under mutex_ because setDelegate may have set it since the first
    // check. Only when there is still no live delegate is the event buffered.
    if (delegateRespondsToDidReceiveNotificationEvent_.load()) target = delegate_.load().lock();
    if (!target) {
      pendingEvents_.push_back(event);
      return;
    }
  }
  target->didReceiveChimelyCoreEvent(event);
}

platform::Array ChimelyCoreDelegateHolder::pendingEvents() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pendingEvents_;
}

void ChimelyCoreDelegateHolder::setPendingEvents(platform::Array events) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pendingEvents_ = std::move(events);
}
