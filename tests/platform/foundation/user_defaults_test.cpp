/*
 * Tests UserDefaults, which keeps its values in one JSON file under Library/Preferences of a
 * TempDevice. standard() hands out a shared instance; resetStandardForTesting followed by
 * standard() models a relaunch that reads the file again. The cases cover values of every kind
 * surviving the file, and corrupt files being moved aside while unreadable ones are left alone and
 * block changes. They also cover failed writes changing nothing, depth limits and crash leftovers.
 * Read and write failures are injected per path with setReadFailureForTesting and
 * setWriteFailureForTesting.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "tests/support/temp_device.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using calm::test::TempDevice;

// Corrupt copies and temporary files are named by adding a suffix to this name.
constexpr const char* kFileName = "app.calmtidebell.plist.json";
const fs::path kPreferences = "Library/Preferences";

// TearDown clears any injected write failure so it cannot reach later tests; read failures are
// cleared inside the test that sets them.
class UserDefaultsTest : public ::testing::Test {
 protected:
  void TearDown() override { setWriteFailureForTesting(device.path(kPreferences), 0); }

  // What a relaunch would see.
  std::shared_ptr<UserDefaults> relaunched() {
    // Dropping the shared instance makes the next standard() build a new one from the file.
    UserDefaults::resetStandardForTesting();
    return UserDefaults::standard();
  }

  // Yields an empty list when the directory does not exist.
  std::vector<std::string> preferencesFiles() {
    return FileManager::defaultManager()
        .contentsOfDirectory(device.path(kPreferences))
        .value_or(std::vector<std::string>{});
  }

  // standard() follows the current device directory, so each test gets its own empty preferences.
  TempDevice device;
};

// Wraps the leaf in depth one-element lists: nested(2) is [["leaf"]], and nested(0) is the leaf
// itself.
Value nested(int depth, Value leaf = "leaf") {
  Value v = std::move(leaf);
  for (int i = 0; i < depth; ++i) v = Value::list({v});
  return v;
}

// Both the live instance and a relaunched one must return each value equal and of the same kind.
// The kind check catches 3.0 coming back as an integer.
TEST_F(UserDefaultsTest, EveryKindSurvivesTheFile) {
  Bytes allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
  // Dictionaries holding "$data", "$date" or other '$' keys must come back as plain dictionaries,
  // not as tagged values.
  const std::pair<std::string, Value> stored[] = {
      {"true", true},
      {"false", false},
      {"integer", 42},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"negative", -7},
      {"real", 2.5},
      {"wholeReal", 3.0},
      {"string", "tide \"bell\" \xE2\x9B\xB5"},
      {"empty string", ""},
      {"null", Value::null()},
      {"data", Value::data(allBytes)},
      {"one byte", Value::data({0x41})},
      {"empty data", Value::data({})},
      {"date", Value::date(1700000000.25)},
      {"nested", Value::dict({{"list", Value::list({1, "two", Value::date(3), Value::data({4})})},
                              {"inner", Value::dict({{"flag", true}})}})},
      {"looks like tags", Value::dict({{"$data", "not base64!"}})},
      {"looks like a date", Value::dict({{"$date", 5}})},
      {"dollars", Value::dict({{"$", 1}, {"$$x", 2}, {"$$$data", 3}, {"plain", 4}})},
      {"$top", "top-level keys are not escaped"},
      {"deep", nested(100)},
  };
  auto defaults = UserDefaults::standard();
  for (const auto& [key, value] : stored) ASSERT_TRUE(defaults->setObject(value, key)) << key;

  for (auto reader : {defaults, relaunched()}) {
    for (const auto& [key, value] : stored) {
      SCOPED_TRACE(key);
      Value read = reader->objectForKey(key);
      EXPECT_EQ(read, value);
      EXPECT_EQ(read.kind(), value.kind());
    }
    // The count includes "null": a stored null is kept as a key, unlike Value(), which removes it.
    EXPECT_EQ(reader->dictionaryRepresentation().count(), std::size(stored));
  }
  Value reread = relaunched()->objectForKey("nested");
  EXPECT_TRUE(reread["inner"]["flag"].isBoolean());
  EXPECT_TRUE(reread["list"].at(2).isDate());
  EXPECT_TRUE(reread["list"].at(3).isData());
  EXPECT_TRUE(relaunched()->objectForKey("wholeReal").isReal());
  EXPECT_TRUE(relaunched()->boolForKey("true"));
  EXPECT_EQ(relaunched()->integerForKey("integer"), 42);
  // stringForKey does not convert an integer; it gives "".
  EXPECT_EQ(relaunched()->stringForKey("integer"), "");
}

// The file and its directory appear only with the first write.
TEST_F(UserDefaultsTest, OneFileNamedAfterTheBundleAndNoTemporaryFiles) {
  auto defaults = UserDefaults::standard();
  EXPECT_EQ(defaults->filePath(), device.path(kPreferences / kFileName));
  EXPECT_FALSE(fs::exists(device.path(kPreferences)));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(defaults->setObject(i, "counter"));
  ASSERT_TRUE(defaults->setObject(Value::data({1, 2}), "blob"));
  // After 21 writes only the defaults file is left: no temporary file stays behind.
  EXPECT_EQ(preferencesFiles(), std::vector<std::string>{kFileName});

  ErrorPtr error;
  Value file = json::read(device.readFile(kPreferences / kFileName), &error);
  ASSERT_FALSE(error);
  // Data is stored as a {"$data": base64} object, here the base64 of the bytes 1 and 2.
  EXPECT_EQ(file, Value::dict({{"counter", 19}, {"blob", Value::dict({{"$data", "AQI="}})}}));
}

TEST_F(UserDefaultsTest, NilAndRemoveDeleteTheKey) {
  auto defaults = UserDefaults::standard();
  ASSERT_TRUE(defaults->setObject("a", "one"));
  ASSERT_TRUE(defaults->setObject("b", "two"));
  // Setting the nil Value removes the key, and removing a key that was never there still succeeds.
  ASSERT_TRUE(defaults->setObject(Value(), "one"));
  ASSERT_TRUE(defaults->removeObject("two"));
  ASSERT_TRUE(defaults->removeObject("never there"));
  EXPECT_TRUE(defaults->objectForKey("one").isNil());
  EXPECT_EQ(relaunched()->dictionaryRepresentation(), Value::dict());
}

// The clock is fixed at 1700000000.75, so the aside name carries the whole seconds, 1700000000.
// The contents cover text that is not JSON, an empty file, a top level that is not an object, and
// bad tag payloads.
TEST_F(UserDefaultsTest, ACorruptFileIsMovedAsideAndDefaultsStartEmpty) {
  environment::setClock(std::make_shared<ManualClock>(1700000000.75));
  const std::string contents[] = {
      "not json",
      "",
      "[1, 2]",
      "\"fragment\"",
      R"({"k": {"$data": "!!!!"}})",
      R"({"k": {"$date": "tomorrow"}})",
  };
  for (const auto& text : contents) {
    SCOPED_TRACE(text);
    // Each case starts from an empty directory, so the aside copy is the only file left after
    // opening.
    fs::remove_all(device.path(kPreferences));
    device.writeFile(kPreferences / kFileName, text);
    LogCapture capture;
    auto defaults = relaunched();
    EXPECT_EQ(defaults->dictionaryRepresentation(), Value::dict());
    const std::string aside = std::string(kFileName) + ".corrupt-1700000000";
    EXPECT_EQ(preferencesFiles(), std::vector<std::string>{aside});
    EXPECT_EQ(device.readFile(kPreferences / aside), text);
    EXPECT_EQ(capture.countContaining("is corrupt"), 1u);
    EXPECT_EQ(capture.countContaining(aside), 1u);

    // Once the file is set aside, writes work again and survive a relaunch.
    ASSERT_TRUE(defaults->setObject(1, "fresh"));
    EXPECT_EQ(relaunched()->objectForKey("fresh"), Value(1));
  }

  // A second unreadable file in the same second keeps the first one aside.
  device.writeFile(kPreferences / kFileName, "garbage again");
  // Opening alone moves the file aside. The name with the plain seconds is taken by the previous
  // case's copy, so this one gets "-2".
  relaunched();
  EXPECT_EQ(preferencesFiles(),
            (std::vector<std::string>{std::string(kFileName) + ".corrupt-1700000000",
                                      std::string(kFileName) + ".corrupt-1700000000-2"}));
  // Puts the system clock back for later tests.
  environment::setClock(std::make_shared<SystemClock>());
}

// Not corrupt, perhaps whole: the file is neither set aside nor written over,
// and the defaults take it up again once it can be read.
TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsLeftAloneAndEveryChangeFails) {
  // cause is the text the error description must contain for each failure.
  const struct {
    const char* name;
    int injected;  // 0: a directory stands where the file should be
    const char* cause;
  } cases[] = {
      {"a directory in its place", 0, "Is a directory"},
      {"no permission", EACCES, "Permission denied"},
      {"an I/O error", EIO, "Input/output error"},
  };
  const fs::path file = device.path(kPreferences / kFileName);
  const std::string stored = R"({"rolling":1})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(device.path(kPreferences));
    // Injected cases keep a real file holding stored; the directory case puts a file inside a
    // directory named like the defaults file.
    if (c.injected) {
      device.writeFile(kPreferences / kFileName, stored);
      setReadFailureForTesting(file, c.injected);
    } else {
      device.writeFile(kPreferences / kFileName / "inside", "kept");
    }
    LogCapture capture;
    auto defaults = relaunched();
    EXPECT_EQ(defaults->dictionaryRepresentation(), Value::dict());
    // readError names the file and the cause, and the failure is logged exactly once.
    const ErrorPtr readError = defaults->readError();
    ASSERT_TRUE(readError);
    const std::string said = readError->localizedDescription();
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.cause), std::string::npos) << said;
    EXPECT_EQ(capture.countContaining("cannot be read"), 1u);
    EXPECT_EQ(capture.countContaining(file.string()), 1u);

    ErrorPtr error;
    // Each change fails with the read error itself. This keeps empty defaults from being written
    // over a file that still holds "rolling".
    EXPECT_FALSE(defaults->setObject(2, "k", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), said);
    EXPECT_FALSE(defaults->removeObject("rolling"));
    EXPECT_EQ(preferencesFiles(), std::vector<std::string>{kFileName});
    if (c.injected) {
      EXPECT_EQ(device.readFile(kPreferences / kFileName), stored);
      // Clear the injection, or replace the directory with a readable file, so the next change can
      // read it.
      setReadFailureForTesting(file, 0);
    } else {
      EXPECT_EQ(device.readFile(kPreferences / kFileName / "inside"), "kept");
      fs::remove_all(file);
      device.writeFile(kPreferences / kFileName, stored);
    }

    // Readable again: the next change goes on from what the file holds.
    EXPECT_TRUE(defaults->setObject(2, "k"));
    // A successful read clears readError.
    EXPECT_FALSE(defaults->readError());
    EXPECT_EQ(relaunched()->dictionaryRepresentation(), Value::dict({{"rolling", 1}, {"k", 2}}));
  }
}

TEST_F(UserDefaultsTest, FailedWriteChangesNothingAndIsLogged) {
  auto defaults = UserDefaults::standard();
  ASSERT_TRUE(defaults->setObject(1, "k"));
  const std::string onDisk = device.readFile(kPreferences / kFileName);

  // ENOSPC on the directory surfaces as NSCocoaErrorDomain with kWriteOutOfSpace. Three failing
  // calls give three log lines.
  setWriteFailureForTesting(device.path(kPreferences), ENOSPC);
  LogCapture capture;
  ErrorPtr error;
  EXPECT_FALSE(defaults->setObject(2, "k", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error->code(), file_error::kWriteOutOfSpace);
  EXPECT_FALSE(defaults->setObject("new", "other"));
  EXPECT_FALSE(defaults->removeObject("k"));
  EXPECT_EQ(capture.countContaining("UserDefaults: could not store"), 3u);

  // Memory and file bytes are unchanged, and no temporary file is left.
  EXPECT_EQ(defaults->objectForKey("k"), Value(1));
  EXPECT_TRUE(defaults->objectForKey("other").isNil());
  EXPECT_EQ(device.readFile(kPreferences / kFileName), onDisk);
  EXPECT_EQ(preferencesFiles(), std::vector<std::string>{kFileName});

  setWriteFailureForTesting(device.path(kPreferences), 0);
  EXPECT_EQ(relaunched()->dictionaryRepresentation(), Value::dict({{"k", 1}}));
  EXPECT_TRUE(UserDefaults::standard()->setObject(3, "k"));
  EXPECT_EQ(relaunched()->objectForKey("k"), Value(3));
}

// The file took the change before its flush failed: the change is reported
// as failed, and what a reader sees is still what the file holds.
TEST_F(UserDefaultsTest, AChangeWhoseFileIsInPlaceButNotFlushedIsWhatTheDefaultsHold) {
  auto defaults = UserDefaults::standard();
  ASSERT_TRUE(defaults->setObject(1, "k"));
  // Each change lands in the file but is reported failed. Traced: the file goes from {k:2} to {}
  // to {other:"v"}, and memory follows the file, not the reports.
  setWriteFailureForTesting(device.path(kPreferences), EIO, WriteFailureAt::AfterRename);
  ErrorPtr error;
  EXPECT_FALSE(defaults->setObject(2, "k", &error));
  ASSERT_TRUE(error);
  EXPECT_FALSE(defaults->removeObject("k"));
  EXPECT_FALSE(defaults->setObject("v", "other"));
  setWriteFailureForTesting(device.path(kPreferences), 0);

  EXPECT_EQ(defaults->dictionaryRepresentation(), Value::dict({{"other", "v"}}));
  EXPECT_EQ(relaunched()->dictionaryRepresentation(), Value::dict({{"other", "v"}}));
}

TEST_F(UserDefaultsTest, WriteFailsWhenThePreferencesDirectoryCannotBeMade) {
  // A regular file at Library/Preferences keeps the directory from being made.
  device.writeFile(kPreferences, "a file where the directory should be");
  auto defaults = UserDefaults::standard();
  LogCapture capture;
  ErrorPtr error;
  EXPECT_FALSE(defaults->setObject(1, "k", &error));
  EXPECT_TRUE(error);
  // A write that failed leaves nothing in memory either.
  EXPECT_TRUE(defaults->objectForKey("k").isNil());
  EXPECT_EQ(capture.countContaining("could not store"), 1u);
}

TEST_F(UserDefaultsTest, ValuesTheFileCannotHoldAreRefused) {
  auto defaults = UserDefaults::standard();
  ASSERT_TRUE(defaults->setObject("kept", "k"));
  // The refused values are NaN, infinity, an infinite date, a non-string key, a null key nested in
  // a list and a dictionary, and a value past the depth limit. Each refusal is logged once and "k"
  // keeps "kept".
  const Value refused[] = {
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      Value::date(std::numeric_limits<double>::infinity()),
      Value::dict({{1, "integer key"}}),
      Value::list({Value::dict({{"ok", Value::dict({{Value::null(), 1}})}})}),
      nested(json::kMaxJsonDepth + 10),
  };
  LogCapture capture;
  for (const auto& value : refused) {
    ErrorPtr error;
    EXPECT_FALSE(defaults->setObject(value, "k", &error));
    EXPECT_TRUE(error);
  }
  EXPECT_EQ(capture.countContaining("could not store"), std::size(refused));
  EXPECT_EQ(defaults->objectForKey("k"), Value("kept"));
  EXPECT_EQ(relaunched()->objectForKey("k"), Value("kept"));
}

// The file wraps every value in its top-level object, so a value may nest one
// level less than a JSON document; a date's tag is a level of its own.
TEST_F(UserDefaultsTest, TheDeepestValueTheFileHoldsIsStoredAndOneDeeperIsRefused) {
  // The top-level object takes one level. nested(deepest) is deepest lists plus that object, which
  // is kMaxJsonDepth. A date becomes a {"$date"} object, so it needs one list fewer. A literal
  // {"$date": 1} dictionary is also one level and comes back as a dictionary.
  const int deepest = json::kMaxJsonDepth - 1;
  const struct {
    Value value;
    bool stored;
  } cases[] = {
      {nested(deepest), true},
      {nested(deepest + 1), false},
      {nested(deepest - 1, Value::date(5)), true},
      {nested(deepest, Value::date(5)), false},
      {nested(deepest - 1, Value::dict({{"$date", 1}})), true},
  };
  auto defaults = UserDefaults::standard();
  for (const auto& c : cases) {
    EXPECT_EQ(defaults->setObject(c.value, "k"), c.stored);
    if (c.stored) {
      EXPECT_EQ(relaunched()->objectForKey("k"), c.value);
      // Takes the new shared instance, so later cases write through the one a relaunch created.
      defaults = UserDefaults::standard();
    }
  }
}

// A file that reads is a file that can be written back: a key nested as deep
// as the file allows never blocks the writes of the other keys.
TEST_F(UserDefaultsTest, AKeyNestedAsDeepAsTheFileAllowsLetsEveryOtherKeyBeWritten) {
  // The text is built by hand, not through setObject: kMaxJsonDepth - 1 brackets inside the top
  // object put "deep" exactly at the limit.
  std::string deep = "\"leaf\"";
  for (int i = 0; i < json::kMaxJsonDepth - 1; ++i) deep = "[" + deep + "]";
  device.writeFile(kPreferences / kFileName, R"({"deep":)" + deep + R"(,"other":1})");

  auto defaults = relaunched();
  EXPECT_EQ(defaults->objectForKey("deep"), nested(json::kMaxJsonDepth - 1));
  // Writing back the whole file must accept the deep key again each time.
  EXPECT_TRUE(defaults->setObject(2, "other"));
  EXPECT_TRUE(defaults->setObject("new", "fresh"));
  EXPECT_TRUE(defaults->removeObject("missing"));

  defaults = relaunched();
  EXPECT_EQ(defaults->objectForKey("other"), Value(2));
  EXPECT_EQ(defaults->objectForKey("fresh"), Value("new"));
  EXPECT_EQ(defaults->objectForKey("deep"), nested(json::kMaxJsonDepth - 1));
}

// A write cut off by a crash leaves its temporary file behind; the next open
// clears those of the defaults file and nothing else.
TEST_F(UserDefaultsTest, OpeningClearsTemporaryFilesThatACrashLeftBehind) {
  // Only ".tmp-" plus exactly six characters is cleared. A five-character tail, a ".bak" ending, a
  // corrupt copy and another file's temporary all stay.
  const std::string leftBehind[] = {std::string(kFileName) + ".tmp-Ab12Cd",
                                    std::string(kFileName) + ".tmp-zzzzzz"};
  const std::string kept[] = {
      std::string(kFileName) + ".tmp-short",
      std::string(kFileName) + ".tmp-Ab12Cd.bak",
      std::string(kFileName) + ".corrupt-1700000000",
      "other.plist.json.tmp-Ab12Cd",
  };
  device.writeFile(kPreferences / kFileName, R"({"k":1})");
  for (const auto& name : leftBehind) device.writeFile(kPreferences / name, "{\"torn");
  for (const auto& name : kept) device.writeFile(kPreferences / name, "keep");

  auto defaults = relaunched();
  EXPECT_EQ(defaults->objectForKey("k"), Value(1));
  // Both lists are sorted because directory order is not fixed.
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back(kFileName);
  std::sort(expected.begin(), expected.end());
  auto files = preferencesFiles();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, expected);
}

TEST_F(UserDefaultsTest, StandardFollowsTheDeviceDirectory) {
  ASSERT_TRUE(UserDefaults::standard()->setObject("first", "device"));
  {
    // While the inner device exists, standard() uses its file. Once it is gone, standard() returns
    // to the first device's file and value.
    TempDevice other;
    EXPECT_TRUE(UserDefaults::standard()->objectForKey("device").isNil());
    EXPECT_EQ(UserDefaults::standard()->filePath(), other.path(kPreferences / kFileName));
    ASSERT_TRUE(UserDefaults::standard()->setObject("second", "device"));
  }
  EXPECT_EQ(UserDefaults::standard()->objectForKey("device"), Value("first"));
}

}  // namespace
}  // namespace platform
