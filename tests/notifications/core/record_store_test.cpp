/*
 * Exercises the store that keeps rolling trigger records under one defaults key: records go in
 * through the setter and come back through the getter, after a relaunch too, and both paths
 * sanitise them. A manual clock set in SetUp supplies the default creation time. A temporary
 * device with injectable write failures lets the tests check that each writer reports a full disk
 * and leaves the stored value as it was. The helpers read and write the raw defaults value past
 * the store, so tests can plant malformed data and inspect exactly what got written.
 */
#include "notifications/core/record_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/temp_device.h"

namespace ChimelyCoreUtil {
namespace {

using platform::Value;

// Fixed clock reading in milliseconds. SetUp passes it to the clock in seconds, so a defaulted
// createdAtMs and rollingCurrentTimestampMs both come out as exactly this value.
constexpr std::int64_t kNowMs = 1'800'000'000'000;

// A trigger the sanitiser keeps. Tests make a record unusable by setting repeatFrequency to -1 or
// by removing it.
Value rollingTrigger() {
  return Value::dict({{"type", 0}, {"timestamp", 1'700'000'000'000}, {"repeatFrequency", 1}});
}

// Baseline record holding the six fields a sanitised record keeps. Tests change one field of it,
// so any difference in the read-back comes from that field.
Value record(const char* publicId) {
  return Value::dict({{"publicId", publicId},
                      {"notification", Value::dict({{"id", publicId}, {"title", "Wake"}})},
                      {"trigger", rollingTrigger()},
                      {"scheduledIds", Value::list({"__chimely_rolling__a__1"})},
                      {"createdAtMs", 1000},
                      {"lastScheduledOccurrenceMs", 2000}});
}

class RecordStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Freezes time at kNowMs, given in seconds, so defaulted creation times can be predicted.
    platform::environment::setClock(std::make_shared<platform::ManualClock>(kNowMs / 1000.0));
  }
  void TearDown() override {
    // Lifts any injected write failure before the device goes away, so a test that stops partway
    // cannot leave later writes failing.
    platform::setWriteFailureForTesting(device_.root(), 0);
    platform::environment::setClock(nullptr);
  }

  // Raw value under the key, without the getter's sanitising.
  static Value stored() {
    return platform::UserDefaults::standard()->objectForKey(kRollingTimestampTriggersKey);
  }
  static void store(Value v) {
    platform::UserDefaults::standard()->setObject(std::move(v), kRollingTimestampTriggersKey);
  }
  static Value storedData(const std::string& text) {
    return Value::data(platform::Bytes(text.begin(), text.end()));
  }
  // Parses the stored bytes as JSON, so it is meaningful only after a write has stored data.
  static Value storedDocument() { return platform::json::read(stored().bytes()); }

  // Its root is the directory that setWriteFailureForTesting makes refuse writes.
  calm::test::TempDevice device_;
};

TEST_F(RecordStore, WritesCompactJsonDataThatSurvivesARelaunch) {
  setRollingTimestampTriggers(Value::dict({{"a", record("a")}}));
  ASSERT_TRUE(stored().isData());
  // Compact output has no spaces or newlines anywhere, including inside the record's own strings.
  const std::string text(stored().bytes().begin(), stored().bytes().end());
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // Dropping the cached defaults makes the next read come from the file, as a relaunch would.
  platform::UserDefaults::resetStandardForTesting();
  const Value back = getRollingTimestampTriggers();
  ASSERT_EQ(back.count(), 1u);
  EXPECT_EQ(back["a"], record("a"));
}

TEST_F(RecordStore, UnreadableStoredValuesReadAsEmptyAndStayUntilTheNextWrite) {
  // Covers JSON that does not parse, JSON whose top level is an array or a string, and stored
  // values that are neither data nor a dictionary.
  const Value unreadable[] = {storedData("not json"), storedData("[1,2]"), storedData("\"x\""),
                              Value("a string"), Value(5), Value::list({record("a")})};
  for (const Value& bad : unreadable) {
    SCOPED_TRACE(bad.description());
    store(bad);
    const Value map = getRollingTimestampTriggers();
    EXPECT_TRUE(map.isDictionary());
    EXPECT_EQ(map.count(), 0u);
    // Reading never rewrites the key, so the bad value stays until a write replaces it.
    EXPECT_EQ(stored(), bad);
  }
  setRollingTimestampTriggers(Value::dict({{"a", record("a")}}));
  EXPECT_TRUE(stored().isData());
}

// The getter also accepts a dictionary stored as is, not only JSON data.
TEST_F(RecordStore, ADictionaryStoredDirectlyIsRead) {
  store(Value::dict({{"a", record("a")}}));
  EXPECT_EQ(getRollingTimestampTriggers()["a"], record("a"));
}

TEST_F(RecordStore, ReadSanitisesEachRecord) {
  Value misnamed = record("b");
  Value ids = record("c");
  // Only non-empty strings survive, and duplicates are kept, so this becomes ["x", "x"].
  ids.set("scheduledIds", Value::list({"x", 5, "", "x", Value::null()}));
  Value badCreated[] = {record("d1"), record("d2"), record("d3"), record("d4")};
  // A string, a zero, a bool and a missing value all get defaulted to kNowMs as an integer.
  badCreated[0].set("createdAtMs", "1000");
  badCreated[1].set("createdAtMs", 0);
  badCreated[2].set("createdAtMs", true);
  badCreated[3].remove("createdAtMs");
  Value zeroLast = record("e");
  // A zero last occurrence is dropped on its own, and createdAtMs stays 1000.
  zeroLast.set("lastScheduledOccurrenceMs", 0);
  Value extra = record("f");
  // Fields outside the six are dropped, so f reads back with exactly 6 entries.
  extra.set("quota", 3);
  extra.set("desiredIds", Value::list({"y"}));
  Value notRepeating = record("g");
  Value trigger = rollingTrigger();
  trigger.set("repeatFrequency", -1);
  notRepeating.set("trigger", trigger);
  Value noFrequency = record("h");
  // Reuses g's trigger, so h's trigger has no repeatFrequency at all. That also drops the record.
  trigger.remove("repeatFrequency");
  noFrequency.set("trigger", trigger);
  Value idsNotArray = record("i");
  // A scheduledIds that is not an array reads as an empty list.
  idsNotArray.set("scheduledIds", "x");

  // The entry at "a" holds a record whose publicId is "b", and the read gives it publicId "a", so
  // the map key wins. The record under the empty key is dropped rather than filed under its own
  // publicId, and the count of 9 is a, c, d1 to d4, e, f and i.
  Value map = Value::dict({{"a", misnamed},
                           {"c", ids},
                           {"d1", badCreated[0]},
                           {"d2", badCreated[1]},
                           {"d3", badCreated[2]},
                           {"d4", badCreated[3]},
                           {"e", zeroLast},
                           {"f", extra},
                           {"g", notRepeating},
                           {"h", noFrequency},
                           {"i", idsNotArray},
                           {"", record("empty")},
                           {"j", "not a record"}});
  // Stored as JSON data, so the read goes through parsing and then sanitising.
  const std::string text = *platform::json::write(map);
  store(storedData(text));

  const Value got = getRollingTimestampTriggers();
  EXPECT_EQ(got["a"]["publicId"], Value("a"));
  EXPECT_EQ(got["c"]["scheduledIds"], Value::list({"x", "x"}));
  for (const char* id : {"d1", "d2", "d3", "d4"}) {
    EXPECT_EQ(got[id]["createdAtMs"], Value(kNowMs)) << id;
    EXPECT_TRUE(got[id]["createdAtMs"].isInteger()) << id;
  }
  EXPECT_TRUE(got["e"]["lastScheduledOccurrenceMs"].isNil());
  EXPECT_EQ(got["e"]["createdAtMs"], Value(1000));
  EXPECT_EQ(got["f"].count(), 6u);
  EXPECT_TRUE(got["f"]["quota"].isNil());
  EXPECT_TRUE(got["g"].isNil());
  EXPECT_TRUE(got["h"].isNil());
  EXPECT_EQ(got["i"]["scheduledIds"], Value::list({}));
  EXPECT_TRUE(got[""].isNil());
  EXPECT_TRUE(got["j"].isNil());
  EXPECT_EQ(got.count(), 9u);

  // The next write carries the sanitised form into the store.
  setRollingTimestampTriggers(got);
  // Confirms the written document carries the sanitised form: f without quota, and g absent.
  const Value document = storedDocument();
  EXPECT_TRUE(document["f"]["quota"].isNil());
  EXPECT_FALSE(document.dictionary().contains("g"));
}

TEST_F(RecordStore, NotificationKeepsWhatJsonCanHold) {
  Value r = record("a");
  r.set("notification",
        Value::dict({{"title", "t"},
                     {"when", Value::date(5)},
                     {"list", Value::list({1, std::nan(""), "x", Value::data({1})})},
                     {"data", Value::dict({{Value(1), "numeric key"}, {"k", "v"}})}}));
  // Dates, non-finite numbers, raw data and non-string keys are removed, and the
  // JSON-representable rest is kept.
  setRollingTimestampTriggers(Value::dict({{"a", r}}));
  const Value notification = getRollingTimestampTriggers()["a"]["notification"];
  EXPECT_EQ(notification, Value::dict({{"title", "t"},
                                       {"list", Value::list({1, "x"})},
                                       {"data", Value::dict({{"k", "v"}})}}));
}

TEST_F(RecordStore, RecordWithoutUsableNotificationOrTriggerIsDropped) {
  Value noNotification = record("a");
  noNotification.remove("notification");
  Value listNotification = record("b");
  listNotification.set("notification", Value::list({}));
  // A record with no notification, or one whose notification is not a dictionary, is unusable, and
  // so is a record that is not a dictionary.
  EXPECT_TRUE(rollingSanitizedTimestampTriggerRecord(noNotification, "a", true).isNil());
  EXPECT_TRUE(rollingSanitizedTimestampTriggerRecord(listNotification, "b", true).isNil());
  EXPECT_TRUE(rollingSanitizedTimestampTriggerRecord(Value(5), "c", true).isNil());
  // Without a usable key the record's own public id serves; without either, nothing.
  EXPECT_EQ(rollingSanitizedTimestampTriggerRecord(record("own"), Value(5), true)["publicId"],
            Value("own"));
  Value anonymous = record("x");
  anonymous.remove("publicId");
  // An empty key together with a missing publicId gives nil.
  EXPECT_TRUE(rollingSanitizedTimestampTriggerRecord(anonymous, "", true).isNil());
  // Not defaulting the creation time leaves a bad one out.
  Value noCreated = record("y");
  noCreated.set("createdAtMs", -1);
  // When the last argument is false, a negative createdAtMs is left out rather than replaced by
  // the current time.
  EXPECT_TRUE(rollingSanitizedTimestampTriggerRecord(noCreated, "y", false)["createdAtMs"].isNil());
  // The plural form still returns a dictionary when given a list.
  EXPECT_TRUE(rollingSanitizedTimestampTriggerRecords(Value::list({record("z")}), true).isDictionary());
}

TEST_F(RecordStore, WritingNothingUsableRemovesTheKey) {
  setRollingTimestampTriggers(Value::dict({{"a", record("a")}}));
  // Confirms the key holds a value before the empty write.
  ASSERT_TRUE(stored());
  setRollingTimestampTriggers(Value::dict());
  EXPECT_TRUE(stored().isNil());

  setRollingTimestampTriggers(Value::dict({{"a", record("a")}}));
  Value bad = record("b");
  bad.remove("trigger");
  // Replacing the map with one whose only record is unusable leaves nothing to store, so the
  // earlier "a" goes with the key.
  setRollingTimestampTriggers(Value::dict({{"b", bad}}));
  EXPECT_TRUE(stored().isNil());
  // A non-dictionary argument is treated as nothing usable and removes the key.
  setRollingTimestampTriggers(Value("not a map"));
  EXPECT_TRUE(stored().isNil());
}

TEST_F(RecordStore, RemovalRewritesAndRemovingTheLastRemovesTheKey) {
  Value withQuota = record("b");
  withQuota.set("quota", 4);
  // Planted directly with an extra field, to show that a removal rewrites the sanitised form.
  store(storedData(*platform::json::write(Value::dict({{"a", record("a")}, {"b", withQuota}}))));

  // Removing an id that is not there still rewrites the store, which strips quota.
  removeRollingTimestampTriggerRecordForPublicId("missing");
  EXPECT_EQ(storedDocument().count(), 2u);
  EXPECT_TRUE(storedDocument()["b"]["quota"].isNil());

  // A non-string id or an empty id removes nothing.
  removeRollingTimestampTriggerRecordForPublicId(Value(5));
  removeRollingTimestampTriggerRecordForPublicId("");
  EXPECT_EQ(storedDocument().count(), 2u);

  removeRollingTimestampTriggerRecordForPublicId("a");
  EXPECT_EQ(storedDocument().dictionary().keys(), std::vector<Value>{Value("b")});
  removeRollingTimestampTriggerRecordForPublicId("b");
  EXPECT_TRUE(stored().isNil());
}

TEST_F(RecordStore, ClearRemovesTheKey) {
  setRollingTimestampTriggers(Value::dict({{"a", record("a")}}));
  clearRollingTimestampTriggerRecords();
  EXPECT_TRUE(stored().isNil());
  EXPECT_EQ(getRollingTimestampTriggers().count(), 0u);
}

TEST_F(RecordStore, JsonSafeForm) {
  // Infinity is kept as a double so the table can put it in lists and dictionaries.
  const double inf = INFINITY;
  struct Case {
    Value input;
    Value expected;
  } cases[] = {
      {Value(), Value::null()},
      {Value::null(), Value::null()},
      {Value("s"), Value("s")},
      {Value(true), Value(true)},
      {Value(2.5), Value(2.5)},
      {Value(inf), Value()},
      {Value(std::nan("")), Value()},
      {Value::date(1), Value()},
      {Value::data({1}), Value()},
      {Value::list({1, inf, Value::list({Value::date(0)})}), Value::list({1, Value::list({})})},
      {Value::dict({{Value(1), 1}, {"a", inf}, {"b", 2}}), Value::dict({{"b", 2}})},
      // Text JSON cannot carry: a string or a key that is not UTF-8.
      {Value("\xff"), Value()},
      {Value("caf\xc3"), Value()},
      {Value("caf\xc3\xa9"), Value("caf\xc3\xa9")},
      {Value::list({"ok", "\xed\xa0\x80"}), Value::list({"ok"})},
      {Value::dict({{"\xc0\xaf", 1}, {"b", "\x80"}, {"c", 3}}), Value::dict({{"c", 3}})},
  };
  for (const auto& c : cases) {
    const Value got = rollingJSONObjectFromObject(c.input);
    EXPECT_EQ(got, c.expected) << c.input.description();
    EXPECT_EQ(got.kind(), c.expected.kind()) << c.input.description();
  }
  // A bool stays a bool and is not turned into a number.
  EXPECT_TRUE(rollingJSONObjectFromObject(Value(true)).isBoolean());
}

// Whatever sanitising keeps, the whole document can be written: nesting past
// what a document holds is cut off where it starts.
TEST_F(RecordStore, JsonSafeFormOfDeepNestingFitsADocument) {
  Value deep = "leaf";
  // Nests 50 lists deeper than a document may hold.
  for (int i = 0; i < platform::json::kMaxJsonDepth + 50; ++i) deep = Value::list({deep});
  const Value safe = rollingJSONObjectFromObject(deep);
  EXPECT_TRUE(platform::json::write(safe));

  Value r = record("a");
  // A record whose notification holds the deep list still gets written, and its shallow fields
  // read back.
  r.set("notification", Value::dict({{"title", "t"}, {"deep", deep}}));
  setRollingTimestampTriggers(Value::dict({{"a", r}}));
  EXPECT_EQ(getRollingTimestampTriggers()["a"]["notification"]["title"], Value("t"));
}

// Sanitised values always serialise: one bad string costs that string, never
// the records beside it.
TEST_F(RecordStore, TextThatIsNotUtf8CostsOnlyItself) {
  setRollingTimestampTriggers(Value::dict({{"a", record("a")}}));
  Value bad = record("b");
  bad.set("notification", Value::dict({{"id", "b"}, {"title", "\xff\xfe\xfd\xfc\xfb\xfa\xf9"}}));
  bad.set("scheduledIds", Value::list({"__chimely_rolling__b__1", "\xff"}));
  Value records = getRollingTimestampTriggers();
  records.set("b", bad);
  // A key that is not UTF-8 costs its whole record, so only a and b read back.
  records.set("\xff", record("c"));
  setRollingTimestampTriggers(records);

  const Value read = getRollingTimestampTriggers();
  EXPECT_EQ(read.dictionary().keys(), (std::vector<Value>{Value("a"), Value("b")}));
  EXPECT_EQ(read["a"], rollingSanitizedTimestampTriggerRecord(record("a"), "a", true));
  // The title that is not UTF-8 is removed, and the notification's id stays.
  EXPECT_EQ(read["b"]["notification"], Value::dict({{"id", "b"}}));
  EXPECT_EQ(read["b"]["scheduledIds"], Value::list({"__chimely_rolling__b__1"}));
}

// A full disk: every writer answers with the defaults' file error and leaves
// the store, in memory and on disk, as it was; once there is room the same
// call succeeds.
TEST_F(RecordStore, EachWriterReportsAWriteTheDiskRefusesAndKeepsTheRecords) {
  const struct {
    const char* name;
    std::function<bool(platform::ErrorPtr*)> write;
    std::vector<Value> keysAfter;
  } cases[] = {
      {"set", [](platform::ErrorPtr* e) {
         return setRollingTimestampTriggers(Value::dict({{"c", record("c")}}), e);
       }, {Value("c")}},
      {"set nothing", [](platform::ErrorPtr* e) {
         return setRollingTimestampTriggers(Value::dict(), e);
       }, {}},
      {"remove one", [](platform::ErrorPtr* e) {
         return removeRollingTimestampTriggerRecordForPublicId("a", e);
       }, {Value("b")}},
      {"remove several", [](platform::ErrorPtr* e) {
         // The non-string 5 is ignored, and removing "a" and "b" leaves the store empty.
         return removeRollingTimestampTriggerRecordsForPublicIds(Value::list({"b", 5, "a"}), e);
       }, {}},
      {"clear", [](platform::ErrorPtr* e) { return clearRollingTimestampTriggerRecords(e); }, {}},
  };
  // Path of the defaults file, which the error description is expected to name.
  const std::string file = platform::UserDefaults::standard()->filePath().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same two records, a and b.
    ASSERT_TRUE(setRollingTimestampTriggers(Value::dict({{"a", record("a")}, {"b", record("b")}})));
    const Value before = stored();

    // Makes writes under the device root fail with "no space left on device".
    platform::setWriteFailureForTesting(device_.root(), ENOSPC);
    platform::ErrorPtr error;
    EXPECT_FALSE(c.write(&error));
    // Lifted at once, so a failing assertion below cannot leave writes failing for the retry.
    platform::setWriteFailureForTesting(device_.root(), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), platform::file_error::kDomain);
    EXPECT_EQ(error->code(), platform::file_error::kWriteOutOfSpace);
    EXPECT_NE(error->localizedDescription().find(file), std::string::npos);
    EXPECT_NE(error->localizedDescription().find("No space left on device"), std::string::npos);
    EXPECT_EQ(stored(), before);
    // The unchanged value must hold both in memory and in the file.
    platform::UserDefaults::resetStandardForTesting();  // as a relaunch reads the file
    EXPECT_EQ(stored(), before);

    error = nullptr;
    // The identical call succeeds once writes are allowed again.
    EXPECT_TRUE(c.write(&error));
    EXPECT_EQ(error, nullptr);
    platform::UserDefaults::resetStandardForTesting();
    // Read after a relaunch, so the expected keys must also have reached the file.
    EXPECT_EQ(getRollingTimestampTriggers().dictionary().keys(), c.keysAfter);
  }
}

// Nothing to write, nothing to refuse: clearing an empty store, removing
// nothing and writing what is stored already succeed on a full disk.
TEST_F(RecordStore, AWriteThatChangesNothingSucceedsOnAFullDisk) {
  // With the store already empty, clearing it and setting an empty map write nothing, so they
  // succeed.
  platform::setWriteFailureForTesting(device_.root(), ENOSPC);
  EXPECT_TRUE(clearRollingTimestampTriggerRecords());
  EXPECT_TRUE(setRollingTimestampTriggers(Value::dict()));
  platform::setWriteFailureForTesting(device_.root(), 0);

  ASSERT_TRUE(setRollingTimestampTriggers(Value::dict({{"a", record("a")}})));
  platform::setWriteFailureForTesting(device_.root(), ENOSPC);
  // Writing back exactly what was read matches what is stored, so nothing needs writing.
  EXPECT_TRUE(setRollingTimestampTriggers(getRollingTimestampTriggers()));
  // Neither id is usable, so nothing is removed and nothing is written.
  EXPECT_TRUE(removeRollingTimestampTriggerRecordsForPublicIds(Value::list({Value(5), ""})));
  EXPECT_TRUE(removeRollingTimestampTriggerRecordForPublicId("missing"));
  // A real change still reports the refused write.
  EXPECT_FALSE(setRollingTimestampTriggers(Value::dict({{"b", record("b")}})));
}

// Another key of the defaults nested as deep as the file allows does not stop
// the records from being written.
TEST_F(RecordStore, ADeepNeighbourInTheDefaultsDoesNotBlockTheRecords) {
  std::string deep = "1";
  // Builds kMaxJsonDepth - 1 nested arrays, which the file's top-level object then encloses.
  for (int i = 0; i < platform::json::kMaxJsonDepth - 1; ++i) deep = "[" + deep + "]";
  // Written straight into the defaults file, and picked up by the reset that follows.
  device_.writeFile("Library/Preferences/app.calmtidebell.plist.json", R"({"deep":)" + deep + "}");
  platform::UserDefaults::resetStandardForTesting();

  setRollingTimestampTriggers(Value::dict({{"a", record("a")}}));
  platform::UserDefaults::resetStandardForTesting();
  EXPECT_EQ(getRollingTimestampTriggers().count(), 1u);
  // The deep neighbour survives the records' write.
  EXPECT_TRUE(platform::UserDefaults::standard()->objectForKey("deep").isArray());
}

TEST_F(RecordStore, CurrentTimestampRoundsToMilliseconds) {
  EXPECT_EQ(rollingCurrentTimestampMs(), kNowMs);
  platform::environment::setClock(std::make_shared<platform::ManualClock>(1234.5678));
  // 1234.5678 seconds is 1234567.8 ms, which rounds to the nearest millisecond, 1234568, rather
  // than truncating.
  EXPECT_EQ(rollingCurrentTimestampMs(), 1234568);
}

}  // namespace
}  // namespace ChimelyCoreUtil
