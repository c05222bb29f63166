// Bundle: a directory of installed resources. The main bundle is the
// application's, <device>/Calmtidebell.app, and follows the device directory
// (and environment::mainBundleDirectory(), where a test puts an app
// extension's bundle).
//
// Resource lookups take names from outside (the script layer passes sound and
// image names), so a name can never reach outside the bundle: a name or
// extension that is empty (the name), ".", "..", or holds "/", "\" or a NUL
// byte finds nothing, and so does a subdirectory with such a component. A
// lookup finds only a regular file (symbolic links inside the installed
// bundle are followed) whose file name is exactly name + "." + extension, or
// the name alone when the extension is empty.
//
// Threads: a plain value type; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/url.h"

namespace platform {

class Bundle {
 public:
  // The main bundle's identifier; the standard user defaults are named after it.
  static constexpr const char* kMainBundleIdentifier = "app.calmtidebell";
  // Name of the main bundle's directory inside the device directory.
  static constexpr const char* kMainBundleDirectoryName = "Calmtidebell.app";

  static Bundle main();

  Bundle(std::filesystem::path path, std::string identifier);

  const std::filesystem::path& bundlePath() const { return path_; }
  Url bundleURL() const { return Url::fileURL(path_); }
  const std::string& bundleIdentifier() const { return identifier_; }

  // `subdirectory` is relative to the bundle, components separated by "/";
  // empty means the bundle's top level.
  std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                       std::string_view extension,
                                                       std::string_view subdirectory = {}) const;
  std::optional<Url> urlForResource(std::string_view name, std::string_view extension,
                                    std::string_view subdirectory = {}) const;

 private:
  std::filesystem::path path_;
  std::string identifier_;
};

// Whether this process is an app extension: the main bundle's path ends with
// ".appex" (exact and case-sensitive). The main bundle is asked at every call.
// The one test for the whole process: the script runtime and the
// notification core both ask it.
bool isRunningInAppExtension();

}  // namespace platform
