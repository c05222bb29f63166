// CloudApp: the cloud-services client suite as the host meets it, one
// configure call at start-up.
//
// configure() reads the suite's settings from the main bundle
// ("CloudServices-Info.json": the project and application identifiers) and
// makes the default app that the suite's clients share. Without that file, or
// with one that cannot be read, is not JSON or lacks an identifier, the suite
// stays unconfigured and the log says which; the application goes on.
// Nothing here reaches the network: the clients that would are not part of
// this build.
//
// Threads: configure() on the main thread, once per process (a second call
// is logged and ignored); the readers on any thread.
#pragma once

#include <optional>
#include <string>

namespace platform::cloud {

class CloudApp {
 public:
  static constexpr const char* kSettingsResourceName = "CloudServices-Info";
  static constexpr const char* kSettingsResourceType = "json";

  struct Options {
    std::string projectId;
    std::string appId;
  };

  static void configure();
  static bool isConfigured();
  // The default app's options; none while unconfigured.
  static std::optional<Options> defaultOptions();

  // Forgets the default app, so that a test in a process shared with others
  // configures afresh.
  static void resetForTesting();
};

}  // namespace platform::cloud
