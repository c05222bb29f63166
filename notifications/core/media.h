// Turning a medium string of the script layer into a local URL:
// "http://" or "https://" (exactly, in lower case) downloads into the caches
// directory, "/" names a file path, anything else names a resource of the
// main bundle (the whole string is the resource name, extension included).
//
// Bundle lookups refuse any name that would leave the bundle (a separator,
// "." or ".."), so a string such as "HTTP://host/x" or "../x" finds nothing.
// Downloaded files are named by a new UUID plus the extension of the
// server's suggested file name, in the caches directory, and are never
// deleted once handed on.
//
// Threads: any; a web address blocks the calling thread while it downloads
// (up to 25 seconds). Nothing here holds state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

namespace ChimelyCoreUtil {

using platform::Value;

// A file URL for downloads and paths, the bundle resource's URL otherwise;
// nullopt when nothing resolves or `string` is not a string.
std::optional<platform::Url> getURLFromString(const Value& string);

// The file URL of the downloaded file, or nullopt (logged).
std::optional<platform::Url> downloadMediaSynchronously(const std::string& string);

// A new UUID string; the length is not used.
std::string generateCachedFileName(std::int64_t length);

}  // namespace ChimelyCoreUtil
