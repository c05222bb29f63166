/*
 * Keeps the module registry and looks up methods of a typed interface. Registration and lookup
 * take the registry's mutex, entries are only appended, and a name belongs to the first class that
 * claimed it. The entries sit in a deque, whose push_back leaves earlier elements in place, so
 * pointers from entry() stay valid.
 */
#include "platform/runtime/native_module.h"

#include <algorithm>

#include "platform/foundation/log.h"

namespace platform::runtime {

ModuleBinding::ModuleBinding(ModuleBindingParams params, std::vector<Method> methods)
    : params_(std::move(params)), methods_(std::move(methods)) {}

// Linear search in declaration order; with two methods of one name, the first wins.
const ModuleBinding::Method* ModuleBinding::method(const std::string& name) const {
  auto it = std::find_if(methods_.begin(), methods_.end(),
                         [&](const Method& m) { return m.name == name; });
  return it == methods_.end() ? nullptr : &*it;
}

ModuleRegistry& ModuleRegistry::shared() {
  // Never destroyed: registrations run before main and lookups may come
  // during the process's exit.
  static ModuleRegistry* registry = new ModuleRegistry;
  return *registry;
}

bool ModuleRegistry::registerModuleClass(const std::string& className, Factory factory,
                                         const std::string& moduleName) {
  // With className "Clock" and an empty moduleName the class is registered as "Clock"; with
  // "SystemClock" it is found only as "SystemClock".
  const std::string name = moduleName.empty() ? className : moduleName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto taken = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.name == name; });
    // Refused when the name is taken, when it is empty (both arguments empty), or when the factory
    // is empty.
    if (taken == entries_.end() && !name.empty() && factory) {
      entries_.push_back(Entry{name, className, std::move(factory)});
      return true;
    }
  }
  log("ModuleRegistry: refused module class %@ under the name \"%@\"", className, name);
  return false;
}

const ModuleRegistry::Entry* ModuleRegistry::entry(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

std::vector<std::string> ModuleRegistry::moduleNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& e : entries_) names.push_back(e.name);
  return names;
}

}  // namespace platform::runtime
