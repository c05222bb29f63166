// UIScreen: the device's display. Its bounds are a device setting (390 x 844
// points, scale 3, unless the device says otherwise).
//
// Threads: any; the device sets the bounds at start-up, UIKit code reads them
// on the main thread.
#pragma once

#include <mutex>

#include "platform/uikit/geometry.h"

namespace platform {

class UIScreen {
 public:
  static constexpr double kDefaultWidth = 390;
  static constexpr double kDefaultHeight = 844;
  static constexpr double kDefaultScale = 3;

  static UIScreen& mainScreen();

  UIScreen(const UIScreen&) = delete;
  UIScreen& operator=(const UIScreen&) = delete;

  // Origin (0, 0), the size in points.
  CGRect bounds() const;
  // Pixels per point.
  double scale() const;

  // The device's settings. A size or scale that is not positive is ignored.
  void setSize(CGSize size);
  void setScale(double scale);

 private:
  UIScreen() = default;

  mutable std::mutex mutex_;
  CGSize size_{kDefaultWidth, kDefaultHeight};
  double scale_ = kDefaultScale;
};

}  // namespace platform
