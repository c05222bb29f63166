// UIResponder: the base of the objects that take part in the application's
// event handling (the application, its delegate, windows).
//
// Threads: main thread, like everything in UIKit.
#pragma once

#include <memory>

#include "platform/uikit/runtime_class.h"

namespace platform {

class UIResponder : public RuntimeObject {
 public:
  ~UIResponder() override = default;

  // The next object in the responder chain; none unless a subclass says so.
  virtual std::shared_ptr<UIResponder> nextResponder() const { return nullptr; }

 protected:
  UIResponder() = default;
};

}  // namespace platform
