// Random identifiers in the platform's UUID string form.
//
// Threads: any; each thread draws from its own generator.
#pragma once

#include <string>

namespace platform {

// A random (version 4, RFC 4122 variant) UUID as 36 characters: upper-case
// hexadecimal in groups of 8-4-4-4-12 separated by hyphens.
std::string uuidString();

}  // namespace platform
