#include "platform/uikit/runtime_class.h"

#include "platform/foundation/log.h"
#include "platform/uikit/application.h"

namespace platform {

RuntimeClass::RuntimeClass(std::string name, Factory factory, ClassMethods classMethods)
    : name_(std::move(name)),
      factory_(std::move(factory)),
      classMethods_(std::move(classMethods)) {}

bool RuntimeClass::respondsToClassSelector(std::string_view selector) const {
  return classMethods_.find(selector) != classMethods_.end();
}

RuntimeObjectPtr RuntimeClass::performClassSelector(std::string_view selector) const {
  auto it = classMethods_.find(selector);
  if (it == classMethods_.end() || !it->second) return nullptr;
  return it->second();
}

RuntimeObjectPtr RuntimeClass::createInstance() const { return factory_ ? factory_() : nullptr; }

ClassRegistry& ClassRegistry::shared() {
  // Never destroyed: registrations run during static initialisation and
  // lookups may come from threads still running while the process exits.
  static ClassRegistry* const registry = new ClassRegistry;
  return *registry;
}

ClassRegistry::ClassRegistry() {
  // Registered here rather than by a static object in application.cpp, which
  // a program that only looks the class up by name would not link.
  classes_.emplace("UIApplication",
                   std::make_shared<const RuntimeClass>(
                       "UIApplication", nullptr,
                       RuntimeClass::ClassMethods{
                           {"sharedApplication",
                            [] { return RuntimeObjectPtr(UIApplication::sharedApplication()); }},
                       }));
}

bool ClassRegistry::registerClass(RuntimeClass runtimeClass) {
  std::string name = runtimeClass.name();
  {
    std::lock_guard lock(mutex_);
    if (!classes_.contains(name)) {
      classes_.emplace(name, std::make_shared<const RuntimeClass>(std::move(runtimeClass)));
      return true;
    }
  }
  log("ClassRegistry: a class named %@ is already registered; the new one is ignored", Value(name));
  return false;
}

RuntimeClassPtr ClassRegistry::classNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second;
}

ClassRegistration::ClassRegistration(RuntimeClass runtimeClass) {
  ClassRegistry::shared().registerClass(std::move(runtimeClass));
}

}  // namespace platform
