/*
 * Reads the cloud settings file from the main bundle once and keeps the project and app
 * identifiers in a process-wide State. configure() marks itself called under the mutex, then reads
 * the file without holding it, then stores the result. isConfigured and defaultOptions only read
 * what was stored. A failed read leaves the options empty, and configure still counts as called.
 */
#include "platform/cloud/cloud_app.h"

#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"

namespace platform::cloud {
namespace {

struct State {
  std::mutex mutex;
  bool configureCalled = false;
  std::optional<CloudApp::Options> options;
};

State& state() {
  // Allocated once and never freed, so the state is never destroyed during static teardown.
  static State* const s = new State;
  return *s;
}

std::optional<CloudApp::Options> readSettings() {
  const auto path = Bundle::main().pathForResource(CloudApp::kSettingsResourceName,
                                                   CloudApp::kSettingsResourceType);
  // Each failing step logs which step failed and returns nullopt. None of them stops the
  // application.
  if (!path) {
    log("CloudApp: no %s.%s in the main bundle; the cloud services stay unconfigured",
        CloudApp::kSettingsResourceName, CloudApp::kSettingsResourceType);
    return std::nullopt;
  }
  ErrorPtr error;
  const std::optional<Bytes> bytes = FileManager::defaultManager().contentsAtPath(*path, &error);
  if (!bytes) {
    log("CloudApp: cannot read %s.%s (%@); the cloud services stay unconfigured",
        CloudApp::kSettingsResourceName, CloudApp::kSettingsResourceType,
        error ? error->localizedDescription() : std::string("unknown error"));
    return std::nullopt;
  }
  // A parse failure shows as a nil value. The log falls back to "unknown error" when the parser
  // filled in no error.
  const Value settings = json::read(*bytes, &error);
  if (settings.isNil()) {
    log("CloudApp: %s.%s is not JSON (%@); the cloud services stay unconfigured",
        CloudApp::kSettingsResourceName, CloudApp::kSettingsResourceType,
        error ? error->localizedDescription() : std::string("unknown error"));
    return std::nullopt;
  }
  const Value& projectId = settings["PROJECT_ID"];
  const Value& appId = settings["APP_ID"];
  // Both identifiers must be non-empty strings. A missing key, a non-string value or an empty
  // string leaves the suite unconfigured.
  if (!projectId.isNonEmptyString() || !appId.isNonEmptyString()) {
    log("CloudApp: %s.%s lacks PROJECT_ID or APP_ID; the cloud services stay unconfigured",
        CloudApp::kSettingsResourceName, CloudApp::kSettingsResourceType);
    return std::nullopt;
  }
  return CloudApp::Options{projectId.string(), appId.string()};
}

}  // namespace

void CloudApp::configure() {
  {
    std::lock_guard lock(state().mutex);
    // The flag is set before the file is read, so a second call made during a slow first read is
    // also turned away instead of reading twice.
    if (state().configureCalled) {
      log("CloudApp: configure was called again; the default app is already made");
      return;
    }
    state().configureCalled = true;
  }
  // The file is read with the lock released, so isConfigured and defaultOptions are not blocked
  // meanwhile; until the store below they report unconfigured.
  std::optional<Options> options = readSettings();
  if (options) log("CloudApp: configured for project %@", Value(options->projectId));
  std::lock_guard lock(state().mutex);
  state().options = std::move(options);
}

bool CloudApp::isConfigured() {
  std::lock_guard lock(state().mutex);
  return state().options.has_value();
}

// Clearing configureCalled as well as the options lets the next configure() read the file again.
void CloudApp::resetForTesting() {
  std::lock_guard lock(state().mutex);
  state().configureCalled = false;
  state().options.reset();
}

std::optional<CloudApp::Options> CloudApp::defaultOptions() {
  std::lock_guard lock(state().mutex);
  return state().options;
}

}  // namespace platform::cloud
