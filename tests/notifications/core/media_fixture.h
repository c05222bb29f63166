// Shared set-up of the tests that resolve attachment media: a fresh device
// (its caches directory and main bundle), a loopback HTTP server, captured
// log lines, and bodies that the attachment stand-in recognises.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_device.h"

namespace calm::test {

// `size` bytes that begin like a JPEG file.
inline std::string jpegBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  if (size >= 3) body.replace(0, 3, "\xFF\xD8\xFF");
  return body;
}

inline std::string pngBody() { return std::string("\x89PNG\r\n\x1A\n", 8) + "pixels"; }

// A server route serving `body` under a declared Content-Length.
inline HttpRoute mediaRoute(std::string body) {
  HttpRoute route;
  route.body = std::move(body);
  return route;
}

// A route that declares `length` bytes and then sends nothing.
inline HttpRoute stalledRoute(std::uint64_t length) {
  HttpRoute route;
  route.declaredLength = length;
  route.stallAfterBytes = 0;
  return route;
}

// True for the platform's 36-character UUID form (upper-case hexadecimal).
inline bool isUuidString(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

class MediaTest : public ::testing::Test {
 protected:
  std::filesystem::path caches() {
    return platform::FileManager::defaultManager().cachesDirectory();
  }
  std::vector<std::string> cachedFiles() {
    return platform::FileManager::defaultManager().contentsOfDirectory(caches()).value_or(
        std::vector<std::string>{});
  }
  std::string contentsOf(const std::filesystem::path& path) {
    const auto bytes = platform::FileManager::defaultManager().contentsAtPath(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  // Installs a file in the main bundle.
  std::filesystem::path bundleFile(const std::string& name, const std::string& contents) {
    return device.writeFile(std::filesystem::path("Calmtidebell.app") / name, contents);
  }

  TempDevice device;
  LoopbackHttpServer server;
  platform::LogCapture logs;
};

}  // namespace calm::test
