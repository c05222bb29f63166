// Durable whole-file replacement: after writeFileDurably() returns true the new
// contents are on disk and a reader, or the next launch after a crash, finds
// either the old file or the new one, never a torn one.
//
// The contents go to a temporary file in the same directory ("<name>.tmp-XXXXXX"),
// which is flushed, renamed over the file, and then the directory is flushed
// so that the rename itself survives a power cut. On failure the temporary file
// is removed and the old file is untouched, with one exception: when the close
// or the directory flush after the rename fails, the new file is in place but
// may not survive a power cut. The call reports that failure too, and says
// that the file was replaced: from then on readers find the new contents, so
// a caller keeps in memory what it wrote, and only reports the error.
//
// A write cut off by a crash leaves its temporary file behind. The writer holds
// an exclusive lock (flock) on its temporary file from creation to rename, and
// the kernel drops the lock when the process dies, so a temporary file whose
// lock can be taken belongs to no live writer: removeStaleTemporaryFiles()
// clears exactly those, whichever process left them.
//
// Reading is where a missing file and a file that cannot be read part ways:
// a missing file holds nothing to lose, but a file that cannot be read
// (permission, an I/O error, a directory in its place) may hold everything,
// so its owner must neither replace it nor set it aside as corrupt.
//
// Threads: any. Two writers of the same file must serialise themselves: the
// last rename wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

// The directory must exist. Errors are those of FileManager (NSCocoaErrorDomain).
// *replaced, when given, says whether `contents` took the file's place: true
// on success, and on a failure after the rename (see above).
bool writeFileDurably(const std::filesystem::path& file, std::string_view contents,
                      ErrorPtr* error = nullptr, bool* replaced = nullptr);

enum class FileRead {
  Read,     // *contents holds the whole file
  Missing,  // nothing is at the path
  Failed,   // it is there but cannot be read; *error names the file and the cause
};
FileRead readWholeFile(const std::filesystem::path& file, Bytes* contents,
                       ErrorPtr* error = nullptr);
// From now on reading `file` through readWholeFile() fails as with the system
// error `errnoValue` (EACCES, EIO) although the file itself is untouched; 0
// lifts it. For tests, which may run as a user whom no permission stops.
void setReadFailureForTesting(const std::filesystem::path& file, int errnoValue);
// Where an injected write failure strikes: before anything is written (a
// full disk), or once the new file has been renamed into place (the flush of
// its directory fails, as an I/O error would have it).
enum class WriteFailureAt { BeforeWriting, AfterRename };
// From now on writeFileDurably() of `path`, or of any file under it when it
// is a directory, fails as with `errnoValue` (ENOSPC for a full disk, EIO) at
// `at`; 0 lifts it. The first `room` of those writes still succeed, as on a
// disk that fills between two of them. For tests, which have no full disk.
void setWriteFailureForTesting(const std::filesystem::path& path, int errnoValue,
                               WriteFailureAt at = WriteFailureAt::BeforeWriting,
                               std::size_t room = 0);

// Renames a corrupt `file` (one that was read whole and does not parse) to
// "<file>.corrupt-<seconds since 1970>", "-2", "-3"... added when that is
// taken, so that the next write cannot destroy what may still be rescued by
// hand. Never replaces anything. A copy kept aside already with the same
// contents stays the one copy: then `file` is removed instead, and that
// copy's path is answered. The path, or nullopt with *error set.
std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file,
                                                          ErrorPtr* error = nullptr);

// Keeps a copy of `file` under the name moveCorruptFileAside() would give it,
// leaving `file` where it is: for a file that was read but held entries that
// could not be decoded, before a write replaces it without them. The copy is
// a second link to the file where the file system allows it (no space
// needed, and a later rename over `file` leaves it alone), else a copy of
// the bytes. Each process that reads such a file keeps its copy before its
// first write, and a write that fails leaves the file as it was for the next
// one: so a copy of the same contents kept before is the copy, and no other
// is made. The copy's path, or nullopt with *error set.
std::optional<std::filesystem::path> keepCopyAside(const std::filesystem::path& file,
                                                   ErrorPtr* error = nullptr);
// What a writer calls before it replaces `file` when its reader left entries
// of it out (`leftOut` says which; empty for none): keeps a copy aside and
// logs where, as `owner` ("Device: "). True at once when nothing was left out
// or no file is there; false with *error set when the copy cannot be made,
// and then `file` must not be replaced.
bool keepLeftOutEntriesAside(const std::filesystem::path& file, std::string_view leftOut,
                             std::string_view owner, ErrorPtr* error = nullptr);

// Removes the temporary files of `file` ("<name>.tmp-" and six characters)
// that no live writer holds; answers how many. Call it when the file is opened.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& file);

// How many fsync calls (files and directories) this process has made through
// writeFileDurably(), for benchmarks that count what a change costs the disk.
std::uint64_t durableSyncCount();

}  // namespace platform
