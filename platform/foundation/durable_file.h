// Durable whole-file replacement: after writeFileDurably() returns true the new
// contents are on disk and a reader, or the next launch after a crash, finds
// either the old file or the new one, never a torn one.
//
// The contents go to a temporary file in the same directory ("<name>.tmp-XXXXXX"),
// which is flushed, renamed over the file, and then the directory is flushed
// so that the rename itself survives a power cut. On failure the temporary file
// is removed and the old file is untouched, with one exception: when only the
// final directory flush fails, the new file is in place but may not survive a
// power cut, and the call reports the failure.
//
// A write cut off by a crash leaves its temporary file behind. The writer holds
// an exclusive lock (flock) on its temporary file from creation to rename, and
// the kernel drops the lock when the process dies, so a temporary file whose
// lock can be taken belongs to no live writer: removeStaleTemporaryFiles()
// clears exactly those, whichever process left them.
//
// Threads: any. Two writers of the same file must serialise themselves: the
// last rename wins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/foundation/error.h"

namespace platform {

// The directory must exist. Errors are those of FileManager (NSCocoaErrorDomain).
bool writeFileDurably(const std::filesystem::path& file, std::string_view contents,
                      ErrorPtr* error = nullptr);

// Removes the temporary files of `file` ("<name>.tmp-" and six characters)
// that no live writer holds; answers how many. Call it when the file is opened.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& file);

}  // namespace platform
