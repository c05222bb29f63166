// The small part of an object runtime that the code above needs: classes
// found by their runtime name, asked whether they answer a class method,
// sent that class method, and instantiated.
//
// Classes are registered by name, normally by a static ClassRegistration in
// the class's own translation unit, which plays the part of a class that is
// loaded into the process. UIApplication is registered by the registry itself,
// so a lookup of "UIApplication" works in any program that links UIKit.
//
// Threads: every method on any thread. A class method and a factory run on
// the caller's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// The root of the objects a runtime class can make or answer with.
class RuntimeObject {
 public:
  virtual ~RuntimeObject() = default;
};

using RuntimeObjectPtr = std::shared_ptr<RuntimeObject>;

class RuntimeClass {
 public:
  // Makes a new instance ("alloc" then "init").
  using Factory = std::function<RuntimeObjectPtr()>;
  // A class method that takes no argument and answers an object (or null).
  using ClassMethod = std::function<RuntimeObjectPtr()>;
  using ClassMethods = std::map<std::string, ClassMethod, std::less<>>;

  // A class without a factory cannot be instantiated by name.
  RuntimeClass(std::string name, Factory factory, ClassMethods classMethods = {});

  // A class whose instances are made by T's default constructor.
  template <typename T>
  static RuntimeClass of(std::string name, ClassMethods classMethods = {}) {
    return RuntimeClass(
        std::move(name), [] { return RuntimeObjectPtr(std::make_shared<T>()); },
        std::move(classMethods));
  }

  const std::string& name() const { return name_; }
  bool respondsToClassSelector(std::string_view selector) const;
  // The class method's answer; null when the class does not answer it.
  RuntimeObjectPtr performClassSelector(std::string_view selector) const;
  bool canInstantiate() const { return static_cast<bool>(factory_); }
  // A new instance; null when the class has no factory.
  RuntimeObjectPtr createInstance() const;

 private:
  std::string name_;
  Factory factory_;
  ClassMethods classMethods_;
};

using RuntimeClassPtr = std::shared_ptr<const RuntimeClass>;

class ClassRegistry {
 public:
  static ClassRegistry& shared();

  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

  // The first class registered under a name keeps it; a second one is
  // refused (and logged) so a lookup never changes its answer.
  bool registerClass(RuntimeClass runtimeClass);
  // Null when no class has that name.
  RuntimeClassPtr classNamed(std::string_view name) const;

 private:
  ClassRegistry();

  mutable std::mutex mutex_;
  std::map<std::string, RuntimeClassPtr, std::less<>> classes_;
};

// The runtime's lookup of a class by name.
inline RuntimeClassPtr NSClassFromString(std::string_view name) {
  return ClassRegistry::shared().classNamed(name);
}

// Registers a class when its translation unit is loaded:
//   static const platform::ClassRegistration kRegistration(
//       platform::RuntimeClass::of<AppDelegate>("Calmtidebell.AppDelegate"));
// A static library drops a translation unit nothing refers to, so the target
// that holds a registration must be linked whole (an OBJECT library or
// whole-archive).
class ClassRegistration {
 public:
  explicit ClassRegistration(RuntimeClass runtimeClass);
};

}  // namespace platform
