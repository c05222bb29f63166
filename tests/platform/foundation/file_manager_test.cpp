/*
 * Exercises the file manager and the durable-write helpers against a scratch directory owned by
 * each test, checking return values, error codes and exactly what is left on disk. Every test uses
 * the shared default manager. The caches test shows that manager resolving its standard
 * directories inside the fixture's device, so listings of the device root hold only what a test
 * made. File errors go through one helper that checks domain, code, path key and description
 * together. Durable writes are driven into failure by errors injected per directory, a manual
 * clock, and an flock held on a temporary file.
 */
#include "platform/foundation/file_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "tests/support/temp_device.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using calm::test::TempDevice;

class FileManagerTest : public ::testing::Test {
 protected:
  // The tests rely on this process-wide manager resolving its standard directories inside the
  // device declared next.
  FileManager& files = FileManager::defaultManager();
  // A bare directory: the tests list what it holds.
  TempDevice device{TempDevice::Permission::NotAsked};
};

// ASSERT_TRUE here only returns from this void helper, so the calling test goes on; it still keeps
// the later checks from reading a null error.
void expectFileError(const ErrorPtr& error, int code, const fs::path& path) {
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error->code(), code);
  // The offending path must appear both under the file path key and inside the human-readable
  // description.
  EXPECT_EQ(error->userInfo()[file_error::kFilePathKey].string(), path.string());
  EXPECT_NE(error->localizedDescription().find(path.string()), std::string::npos)
      << error->localizedDescription();
}

TEST_F(FileManagerTest, StandardDirectoriesAreMadeInTheDevice) {
  bool isDirectory = false;
  EXPECT_EQ(files.cachesDirectory(), device.path("Library/Caches"));
  EXPECT_TRUE(files.fileExists(device.path("Library/Caches"), &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(files.temporaryDirectory(), device.path("tmp"));
  EXPECT_TRUE(files.fileExists(device.path("tmp"), &isDirectory));
  EXPECT_TRUE(isDirectory);

  // With a plain file where the caches directory belongs, the accessor fails with an empty path
  // and an error, and does not replace the file.
  fs::remove_all(device.path("Library/Caches"));
  device.writeFile("Library/Caches", "a file in the way");
  ErrorPtr error;
  EXPECT_EQ(files.cachesDirectory(&error), fs::path());
  EXPECT_TRUE(error);
}

TEST_F(FileManagerTest, CreateDirectory) {
  ErrorPtr error;
  fs::path nested = device.path("a/b/c");
  // Without intermediates, a missing parent is a no-such-file error naming the full requested
  // path.
  EXPECT_FALSE(files.createDirectory(nested, false, &error));
  expectFileError(error, file_error::kNoSuchFile, nested);

  EXPECT_TRUE(files.createDirectory(nested, true, &error));
  EXPECT_TRUE(fs::is_directory(nested));
  // With intermediates, a directory that already exists counts as success.
  EXPECT_TRUE(files.createDirectory(nested, true, &error));

  // Cleared so the next check proves this call sets a fresh error.
  error.reset();
  EXPECT_FALSE(files.createDirectory(nested, false, &error));
  expectFileError(error, file_error::kWriteFileExists, nested);

  fs::path file = device.writeFile("plain", "x");
  // A regular file at the path, or as one of its parents, fails even with intermediates allowed.
  EXPECT_FALSE(files.createDirectory(file, true));
  EXPECT_FALSE(files.createDirectory(file / "below", true));
}

TEST_F(FileManagerTest, MoveNeverReplacesTheDestination) {
  fs::path from = device.writeFile("from.txt", "new");
  fs::path to = device.writeFile("to.txt", "old");
  ErrorPtr error;
  // An existing destination is refused, and both files keep their contents.
  EXPECT_FALSE(files.moveItem(from, to, &error));
  expectFileError(error, file_error::kWriteFileExists, to);
  EXPECT_EQ(device.readFile("from.txt"), "new");
  EXPECT_EQ(device.readFile("to.txt"), "old");

  fs::create_directory(device.path("dir"));
  // An existing directory as destination is refused too; the source is not moved into it.
  EXPECT_FALSE(files.moveItem(from, device.path("dir")));
  EXPECT_TRUE(fs::exists(from));
}

TEST_F(FileManagerTest, MoveFilesAndDirectories) {
  fs::path from = device.writeFile("tree/sub/leaf.txt", "leaf");
  ASSERT_TRUE(files.moveItem(device.path("tree"), device.path("moved")));
  EXPECT_FALSE(fs::exists(device.path("tree")));
  EXPECT_EQ(device.readFile("moved/sub/leaf.txt"), "leaf");

  // File URLs are accepted, including a name with a space.
  ASSERT_TRUE(files.moveItem(Url::fileURL(device.path("moved/sub/leaf.txt")),
                             Url::fileURL(device.path("leaf copy.txt"))));
  EXPECT_EQ(device.readFile("leaf copy.txt"), "leaf");
}

TEST_F(FileManagerTest, MoveFailures) {
  ErrorPtr error;
  fs::path missing = device.path("missing");
  EXPECT_FALSE(files.moveItem(missing, device.path("x"), &error));
  expectFileError(error, file_error::kNoSuchFile, missing);

  fs::path from = device.writeFile("f", "x");
  fs::path nowhere = device.path("no/such/dir/f");
  // With a missing destination parent, the error names the destination rather than the source.
  EXPECT_FALSE(files.moveItem(from, nowhere, &error));
  expectFileError(error, file_error::kNoSuchFile, nowhere);

  // The same error object is reused; checking the code proves this call overwrote it.
  EXPECT_FALSE(
      files.moveItem(*Url::fromString("https://h/f"), Url::fileURL(device.path("g")), &error));
  EXPECT_EQ(error->code(), file_error::kWriteUnsupportedScheme);
  EXPECT_TRUE(fs::exists(from));
}

// /dev/shm is a file system of its own on most machines: the move copies.
TEST_F(FileManagerTest, MoveAcrossFileSystems) {
  // Skipped unless the device root and /dev/shm report different st_dev values, so the move cannot
  // be a plain rename.
  struct stat tmp, shm;
  if (::stat(device.root().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      tmp.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  fs::path from = device.writeFile("cross/inner.txt", "payload");
  // The name comes from the device root folder, so each device gets its own entry in /dev/shm.
  fs::path to = fs::path("/dev/shm") / ("calm-move-" + device.root().filename().string());
  ASSERT_TRUE(files.moveItem(device.path("cross"), to));
  EXPECT_FALSE(fs::exists(device.path("cross")));
  // 7 is the length of "payload", so the bytes crossed intact.
  EXPECT_EQ(files.fileSize(to / "inner.txt"), 7u);

  fs::path back = device.writeFile("cross", "x");
  // The cross-device move also refuses an existing destination and leaves the source tree in
  // place.
  EXPECT_FALSE(files.moveItem(to, back));
  EXPECT_TRUE(fs::exists(to / "inner.txt"));
  // /dev/shm lies outside the device, so the test must remove it itself.
  fs::remove_all(to);
}

TEST_F(FileManagerTest, RemoveItem) {
  device.writeFile("tree/a/b.txt", "b");
  fs::path target = device.writeFile("target.txt", "kept");
  fs::create_symlink(target, device.path("link"));

  EXPECT_TRUE(files.removeItem(device.path("tree")));
  EXPECT_FALSE(fs::exists(device.path("tree")));
  // Removing a symlink deletes only the link; its target keeps its contents.
  EXPECT_TRUE(files.removeItem(Url::fileURL(device.path("link"))));
  EXPECT_FALSE(fs::is_symlink(device.path("link")));
  EXPECT_EQ(device.readFile("target.txt"), "kept");

  ErrorPtr error;
  EXPECT_FALSE(files.removeItem(device.path("tree"), &error));
  expectFileError(error, file_error::kNoSuchFile, device.path("tree"));
}

TEST_F(FileManagerTest, ExistsAndSize) {
  fs::path file = device.writeFile("f.bin", "12345");
  // Seeded true so the next check proves fileExists writes false for a regular file.
  bool isDirectory = true;
  EXPECT_TRUE(files.fileExists(file, &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(files.fileExists(device.root(), &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_FALSE(files.fileExists(device.path("none")));
  EXPECT_FALSE(files.fileExists(fs::path()));
  fs::create_symlink(device.path("none"), device.path("dangling"));
  // A dangling symlink reports missing, so existence follows the link.
  EXPECT_FALSE(files.fileExists(device.path("dangling")));

  EXPECT_EQ(files.fileSize(file), 5u);
  ErrorPtr error;
  EXPECT_FALSE(files.fileSize(device.path("none"), &error));
  // A failed size lookup uses the read-side no-such-file code.
  expectFileError(error, file_error::kReadNoSuchFile, device.path("none"));
  EXPECT_FALSE(files.fileSize(device.root(), &error));
}

TEST_F(FileManagerTest, CreateFileAndReadItBack) {
  fs::path file = device.path("new.bin");
  // Includes 0 and 255 so binary bytes must survive the round trip.
  Bytes contents{0, 1, 2, 255};
  ASSERT_TRUE(files.createFile(file, contents));
  EXPECT_EQ(files.contentsAtPath(file), contents);

  ErrorPtr error;
  // createFile never overwrites; the original contents stay.
  EXPECT_FALSE(files.createFile(file, Bytes{9}, &error));
  expectFileError(error, file_error::kWriteFileExists, file);
  EXPECT_EQ(files.contentsAtPath(file), contents);

  EXPECT_FALSE(files.contentsAtPath(device.path("none"), &error));
  EXPECT_EQ(error->code(), file_error::kReadNoSuchFile);
  // Listings hold bare names, not full paths.
  EXPECT_EQ(files.contentsOfDirectory(device.root()), (std::vector<std::string>{"new.bin"}));
}

TEST_F(FileManagerTest, DurableWriteReplacesWholeAndLeavesNoTemporaryFile) {
  // Old contents longer than the new ones prove the write replaces the file rather than overlaying
  // it.
  fs::path file = device.writeFile("state.json", "old contents that are longer");
  ASSERT_TRUE(writeFileDurably(file, "new"));
  EXPECT_EQ(device.readFile("state.json"), "new");
  // A single entry shows no temporary file remains.
  EXPECT_EQ(files.contentsOfDirectory(device.root()), (std::vector<std::string>{"state.json"}));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  ErrorPtr error;
  // A missing parent directory fails with the same no-such-file code as createDirectory.
  EXPECT_FALSE(writeFileDurably(device.path("no/dir/state.json"), "x", &error));
  EXPECT_EQ(error->code(), file_error::kNoSuchFile);

  // A directory in the way of the rename: the failure removes the temporary file.
  fs::create_directories(device.path("blocked.json/inside"));
  EXPECT_FALSE(writeFileDurably(device.path("blocked.json"), "x", &error));
  // Only the two real entries remain, so the temporary file written before the failed rename was
  // removed.
  EXPECT_EQ(files.contentsOfDirectory(device.root()),
            (std::vector<std::string>{"blocked.json", "state.json"}));
}

// An injected failure stands for a full disk under a directory: the write
// fails with that cause, names the file, and leaves the old contents.
TEST_F(FileManagerTest, AnInjectedWriteFailureHoldsForEveryFileUnderItsPath) {
  fs::path file = device.writeFile("system/state.json", "old");
  // An injection on a directory covers every file below it; ENOSPC surfaces as the out-of-space
  // code.
  setWriteFailureForTesting(device.path("system"), ENOSPC);
  ErrorPtr error;
  EXPECT_FALSE(writeFileDurably(file, "new", &error));
  expectFileError(error, file_error::kWriteOutOfSpace, file);
  EXPECT_EQ(device.readFile("system/state.json"), "old");
  // A path outside the injected directory writes normally.
  EXPECT_TRUE(writeFileDurably(device.path("elsewhere.json"), "x"));

  // Passing 0 clears the injection.
  setWriteFailureForTesting(device.path("system"), 0);
  EXPECT_TRUE(writeFileDurably(file, "new"));
  EXPECT_EQ(device.readFile("system/state.json"), "new");
}

// Once the rename has put the new file in place, a failure to flush it is
// still reported, but the file holds the new contents and the call says so.
TEST_F(FileManagerTest, ADurableWriteSaysWhetherItReplacedTheFile) {
  const struct {
    const char* name;
    WriteFailureAt at;
    bool replaced;
    const char* holds;
  } cases[] = {
      {"a full disk", WriteFailureAt::BeforeWriting, false, "old"},
      {"a flush that fails after the rename", WriteFailureAt::AfterRename, true, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = device.writeFile("system/state.json", "old");
    setWriteFailureForTesting(device.path("system"), EIO, c.at);
    ErrorPtr error;
    // Seeded with the opposite value so the check proves the call always writes the flag.
    bool replaced = !c.replaced;
    EXPECT_FALSE(writeFileDurably(file, "new", &error, &replaced));
    ASSERT_TRUE(error);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(device.readFile("system/state.json"), c.holds);
    // In both cases no temporary file is left beside the target.
    EXPECT_EQ(files.contentsOfDirectory(device.path("system")),
              std::vector<std::string>{"state.json"});
    setWriteFailureForTesting(device.path("system"), 0);
    // After clearing the injection, a normal write reports replaced as true.
    EXPECT_TRUE(writeFileDurably(file, "newer", &error, &replaced));
    EXPECT_TRUE(replaced);
  }
}

// Collects names containing ".corrupt-" and sorts them, so comparisons don't depend on directory
// iteration order.
std::vector<std::string> copiesAsideIn(const fs::path& directory) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".corrupt-") != std::string::npos) copies.push_back(name);
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// Each process that finds a file it cannot read whole keeps a copy before
// its write; a write that fails leaves the file for the next one. One copy
// of a given content is enough, however it was made.
TEST_F(FileManagerTest, ACopyAsideIsKeptOnceForAGivenContent) {
  // The clock is global; it is restored at the end, which an earlier ASSERT failure would skip.
  const auto previousClock = environment::clock();
  environment::setClock(std::make_shared<ManualClock>(1700000000));
  fs::path file = device.writeFile("system/state.json", "holds an entry left out");
  // keepCopyAside returns the copy's path; a second call on unchanged content returns that same
  // path instead of adding another copy.
  const auto first = keepCopyAside(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(keepCopyAside(file), first) << "a second link is the same content";

  // A copy of the bytes, as where no second link can be made.
  fs::remove(*first);
  device.writeFile("system/state.json.corrupt-1699999999", "holds an entry left out");
  // A byte-for-byte copy with another suffix is recognised by content and reused rather than
  // duplicated.
  EXPECT_EQ(keepCopyAside(file), device.path("system/state.json.corrupt-1699999999"));
  EXPECT_EQ(copiesAsideIn(device.path("system")),
            std::vector<std::string>{"state.json.corrupt-1699999999"});

  // Another content, or a file of another name, gets a copy of its own.
  device.writeFile("system/state.json", "holds another entry left out");
  device.writeFile("system/other.json", "holds an entry left out");
  // New content gets a new copy whose suffix is the current clock reading, 1700000000.
  EXPECT_EQ(keepCopyAside(file), device.path("system/state.json.corrupt-1700000000"));
  EXPECT_EQ(keepCopyAside(device.path("system/other.json")),
            device.path("system/other.json.corrupt-1700000000"));

  // A corrupt file whose content is kept aside already goes without another.
  device.writeFile("system/state.json", "holds an entry left out");
  // The corrupt file is removed and the existing copy of its content is returned; the listing
  // below shows no new copy.
  EXPECT_EQ(moveCorruptFileAside(file), device.path("system/state.json.corrupt-1699999999"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(
      copiesAsideIn(device.path("system")),
      (std::vector<std::string>{"other.json.corrupt-1700000000", "state.json.corrupt-1699999999",
                                "state.json.corrupt-1700000000"}));
  environment::setClock(previousClock);
}

// A writer holds a lock on its temporary file until the rename, so clearing
// takes only what no live writer owns, even one in another process.
TEST_F(FileManagerTest, ClearingTemporaryFilesSparesThoseOfALiveWriter) {
  fs::path file = device.writeFile("state.json", "{}");
  device.writeFile("state.json.tmp-dead01", "torn");
  fs::path live = device.writeFile("state.json.tmp-live01", "being written");
  const int fd = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An exclusive non-blocking flock stands in for a writer still working on this temporary file.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  // Only the unlocked temporary file is removed, so the count is 1.
  EXPECT_EQ(removeStaleTemporaryFiles(file), 1u);
  EXPECT_EQ(files.contentsOfDirectory(device.root()),
            (std::vector<std::string>{"state.json", "state.json.tmp-live01"}));
  ::close(fd);
  // Once the descriptor is closed the lock is gone, and the other file goes too.
  EXPECT_EQ(removeStaleTemporaryFiles(file), 1u);
  EXPECT_EQ(files.contentsOfDirectory(device.root()), (std::vector<std::string>{"state.json"}));
  // A missing directory yields 0 rather than an error.
  EXPECT_EQ(removeStaleTemporaryFiles(device.path("missing/state.json")), 0u);
}

}  // namespace
}  // namespace platform
