/*
 * Finds the main bundle's directory and looks up resource files inside a bundle. main() puts the
 * environment's bundle directory, or the fixed directory name when that is empty, under the device
 * root. pathForResource() checks the name, the extension and each subdirectory component with
 * isPlainComponent(), builds the path under the bundle, and returns it only when stat() finds a
 * regular file; urlForResource() turns that path into a file URL.
 */
#include "platform/foundation/bundle.h"

#include <sys/stat.h>

#include "platform/foundation/environment.h"

namespace platform {
namespace {

// One file-name component that stays where it is put.
bool isPlainComponent(std::string_view name) {
  // The explicit length 3 keeps the NUL byte in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Bundle Bundle::main() {
  std::filesystem::path directory = environment::mainBundleDirectory();
  if (directory.empty()) directory = kMainBundleDirectoryName;
  return Bundle(environment::deviceRoot() / directory, kMainBundleIdentifier);
}

// The main bundle's path ends as its directory under the device does.
bool isRunningInAppExtension() { return environment::mainBundleIsAppExtension(); }

Bundle::Bundle(std::filesystem::path path, std::string identifier)
    : path_(std::move(path)), identifier_(std::move(identifier)) {}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name,
                                                             std::string_view extension,
                                                             std::string_view subdirectory) const {
  if (!isPlainComponent(name)) return std::nullopt;
  // An empty extension is allowed and means the file name is the name alone.
  if (!extension.empty() && !isPlainComponent(extension)) return std::nullopt;
  std::string fileName(name);
  if (!extension.empty()) fileName += "." + std::string(extension);

  std::filesystem::path directory = path_;
  // "a/b" yields "a", then "b", then stops; "a/" stops after "a".
  while (!subdirectory.empty()) {
    std::size_t slash = subdirectory.find('/');
    std::string_view component = subdirectory.substr(0, slash);
    if (!isPlainComponent(component)) return std::nullopt;
    directory /= std::string(component);
    // A single trailing '/' ("sounds/") ends the walk; "sounds//" meets an empty component.
    subdirectory =
        slash == std::string_view::npos ? std::string_view() : subdirectory.substr(slash + 1);
  }

  std::filesystem::path candidate = directory / fileName;
  struct stat st;
  // stat() follows symbolic links, so a link to a regular file is found, while a directory or a
  // missing path gives nullopt.
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return candidate;
}

std::optional<Url> Bundle::urlForResource(std::string_view name, std::string_view extension,
                                          std::string_view subdirectory) const {
  auto path = pathForResource(name, extension, subdirectory);
  if (!path) return std::nullopt;
  return Url::fileURL(*path);
}

}  // namespace platform
