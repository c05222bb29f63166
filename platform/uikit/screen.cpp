/*
 * Keeps one main screen whose size and scale sit behind a mutex, so the device can set them while
 * UIKit reads them.
 */
#include "platform/uikit/screen.h"

namespace platform {

UIScreen& UIScreen::mainScreen() {
  static UIScreen* const screen = new UIScreen;
  return *screen;
}

CGRect UIScreen::bounds() const {
  std::lock_guard lock(mutex_);
  return CGRect{{0, 0}, size_};
}

double UIScreen::scale() const {
  std::lock_guard lock(mutex_);
  return scale_;
}

void UIScreen::setSize(CGSize size) {
  // The negated comparisons also refuse NaN.
  if (!(size.width > 0) || !(size.height > 0)) return;
  std::lock_guard lock(mutex_);
  size_ = size;
}

void UIScreen::setScale(double scale) {
  if (!(scale > 0)) return;
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

}  // namespace platform
