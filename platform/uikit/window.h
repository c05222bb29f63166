// UIWindow: the application's window, a frame on the screen and the root of
// what it shows. There is no drawing; the script runtime puts its root view
// controller here and makes the window visible.
//
// Threads: main thread.
#pragma once

#include <memory>

#include "platform/uikit/geometry.h"
#include "platform/uikit/responder.h"

namespace platform {

class UIWindow : public UIResponder {
 public:
  explicit UIWindow(CGRect frame = CGRect{}) : frame_(frame) {}

  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }

  // What the window shows; any responder (a view controller in UIKit terms).
  std::shared_ptr<UIResponder> rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<UIResponder> controller) {
    rootViewController_ = std::move(controller);
  }

  bool isHidden() const { return hidden_; }
  bool isKeyWindow() const { return key_; }
  // Shows the window and makes it the one that takes input.
  void makeKeyAndVisible() {
    hidden_ = false;
    key_ = true;
  }

 private:
  CGRect frame_;
  std::shared_ptr<UIResponder> rootViewController_;
  bool hidden_ = true;
  bool key_ = false;
};

}  // namespace platform
