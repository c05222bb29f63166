/*
 * Tests state_json, which turns the center's saved state into tagged JSON and reads it back.
 * Objects keyed $data, $date and $string stand for kinds plain JSON lacks, and long strings are
 * kept once in a top-level strings list, each use becoming a reference by index. The round-trip
 * tests write, read back, then compare both the value and the kind of every number. Other tests
 * give it values the format cannot hold and hand-written broken files, each expecting a refusal
 * with a reason in why. The last test checks that an ExpansionLimit bounds how far shared strings
 * may grow a file on reading.
 */
#include "platform/usernotifications/state_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/foundation/json.h"
#include "platform/foundation/tagged_json.h"

namespace platform {
namespace {

// Turns text into the Bytes that state_json::read takes.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Value equality compares numbers across kinds; the file must keep the kind.
void expectSameKinds(const Value& read, const Value& written, const std::string& where = "") {
  // Walks both trees together and builds where as a path like /scalars/3, so a failure names the
  // first element whose kind differs.
  ASSERT_EQ(read.kind(), written.kind()) << where;
  if (written.isArray()) {
    for (std::size_t i = 0; i < written.count(); ++i) {
      expectSameKinds(read.at(i), written.at(i), where + "/" + std::to_string(i));
    }
  } else if (written.isDictionary()) {
    for (const auto& [key, item] : written.dictionary()) {
      expectSameKinds(read[key], item, where + "/" + key.string());
    }
  }
}

// Wraps leaf in depth one-element lists, so nested(2, x) is [[x]]. The depth rows use it to reach
// the JSON depth limit exactly.
Value nested(int depth, Value leaf) {
  for (int i = 0; i < depth; ++i) leaf = Value::list({leaf});
  return leaf;
}

// The document gathers edge cases: the int64 extremes, negative zero and the smallest subnormal
// double; escapes and control characters in text; all 256 byte values as data; dictionaries whose
// keys only look like tags; and a user dictionary shaped like a shared-string reference. Each must
// read back unchanged.
TEST(StateJson, WhatIsWrittenReadsBackAsItWas) {
  Bytes allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
  std::string longText = "head \"quoted\" \\ back\n\t\x01 \xE2\x9B\xB5 ";
  while (longText.size() < 3000) longText += " and more";
  // One byte under kShareFrom and exactly kShareFrom, so the threshold is covered from both sides;
  // only the short one is checked to stay in place.
  const std::string justShort(state_json::kShareFrom - 1, 's');
  const std::string justLong(state_json::kShareFrom, 'l');
  const Value document = Value::dict({
      {"scalars",
       Value::list({Value::null(), true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), 3.0, 0.1, -0.0, 1e300, 5e-324,
                    -2.5e-8})},
      {"text", Value::list({"", "quote\" back\\ nl\n cr\r tab\t bs\b ff\f ctrl\x01\x1f del\x7f",
                            "\xE2\x9B\xB5 \xF0\x9F\x8C\x8A"})},
      {"tags",
       Value::list({Value::data(allBytes), Value::data({}), Value::date(12.5), Value::date(-1)})},
      {"dollars", Value::dict({{"$data", "not base64!"},
                               {"$date", "tomorrow"},
                               {"$string", 0},
                               {"$$x", 1},
                               {"$", 2}})},
      {"looksShared", Value::dict({{"$string", 0}})},
      {"long", Value::list({longText, longText, Value::dict({{"again", longText}}), justShort,
                            justLong, justLong})},
      {"$top", "a top-level key with a dollar"},
  });
  std::string why;
  const auto text = state_json::write(document, &why);
  ASSERT_TRUE(text) << why;
  const auto read = state_json::read(bytesOf(*text), &why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(*read, document);
  expectSameKinds(*read, document);
  // The long text once, however often it occurs; short text where it stands.
  std::size_t copies = 0;
  // Counts occurrences of "head", which only longText contains. longText is used three times in
  // the document, so finding one copy shows it was shared.
  for (std::size_t at = text->find("head"); at != std::string::npos;
       at = text->find("head", at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 1u);
  EXPECT_NE(text->find(justShort), std::string::npos);
}

// Without long strings the file is the tagged JSON the centre always wrote.
TEST(StateJson, WithoutLongStringsItIsPlainTaggedJson) {
  // The key $k and the tagged data and date make the writer escape and tag values, but no string
  // is long enough to share. The output must therefore parse to the same JSON as
  // tagged_json::encode followed by json::write.
  const Value document = Value::dict({
      {"version", 2},
      {"pending", Value::list({Value::dict({{"fireDate", 1717243800.0},
                                            {"userInfo", Value::dict({{"$k", Value::data({1})},
                                                                      {"when", Value::date(3)},
                                                                      {"n", 2.0}})}})})},
      {"badge", 0},
  });
  const auto text = state_json::write(document);
  ASSERT_TRUE(text);
  const auto tagged = json::write(*tagged_json::encode(document));
  ASSERT_TRUE(tagged);
  // Compared after parsing, so layout may differ while the content and the number kinds must
  // match.
  EXPECT_EQ(json::read(*text), json::read(*tagged));
  expectSameKinds(json::read(*text), json::read(*tagged));
}

// Each row is written inside {"v": value}, one level below the document. isWritable is asked the
// same question at depth 1, and both answers must agree.
TEST(StateJson, WhatTheFileCannotHoldIsRefused) {
  // Long enough to be shared, but ends in a byte that makes it invalid UTF-8, so the UTF-8 check
  // also covers strings bound for the strings list.
  const std::string longBroken = std::string(2 * state_json::kShareFrom, 'a') + "\xC3";
  // One less than kMaxJsonDepth because the wrapping dictionary takes a level. nested(deepest)
  // reaches the limit, and one more list goes past it.
  const int deepest = json::kMaxJsonDepth - 1;  // below the document itself
  // The last two rows show that a long string too deep for a $string reference object, which adds
  // a level, is written in place instead of being refused.
  const struct {
    const char* name;
    Value value;
    bool writable;
  } cases[] = {
      {"NaN", std::nan(""), false},
      {"infinity", std::numeric_limits<double>::infinity(), false},
      {"a date at infinity", Value::date(std::numeric_limits<double>::infinity()), false},
      {"a key that is not a string", Value::dict({{1, "one"}}), false},
      {"text that is not UTF-8", "caf\xE9", false},
      {"a key that is not UTF-8", Value::dict({{"caf\xE9", 1}}), false},
      {"long text that is not UTF-8", longBroken, false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"the deepest nesting", nested(deepest, "leaf"), true},
      {"one level deeper", nested(deepest + 1, "leaf"), false},
      {"long text as deep as it may lie",
       nested(deepest - 1, std::string(state_json::kShareFrom, 'x')), true},
      {"long text deeper, written in place",
       nested(deepest, std::string(state_json::kShareFrom, 'x')), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto text = state_json::write(Value::dict({{"v", c.value}}), &why);
    EXPECT_EQ(text.has_value(), c.writable);
    EXPECT_EQ(state_json::isWritable(c.value, 1), c.writable);
    if (!c.writable) {
      // Every refusal must give its reason.
      EXPECT_FALSE(why.empty());
    } else if (text) {
      // Every writable row must also read back to the same value.
      EXPECT_EQ(state_json::read(bytesOf(*text)), Value::dict({{"v", c.value}}));
    }
  }
  // strings is the key reserved for the shared list, so a document that uses it is refused. A top
  // level that is not a dictionary is refused too.
  EXPECT_FALSE(state_json::write(Value::dict({{"strings", 1}})));
  EXPECT_FALSE(state_json::write(Value::list()));
}

TEST(StateJson, ABrokenDocumentIsRefused) {
  // The rows are: text that is not JSON; a top level that is not an object; a strings entry that
  // is not a list or that holds a non-string; references out of range, negative, or not a number;
  // a reference with no strings list; and $data or $date contents that do not parse.
  const char* broken[] = {
      "not json",
      "[1, 2]",
      R"({"strings": "not a list"})",
      R"({"strings": [1], "v": {"$string": 0}})",
      R"({"strings": ["a"], "v": {"$string": 1}})",
      R"({"strings": ["a"], "v": {"$string": -1}})",
      R"({"strings": ["a"], "v": {"$string": "0"}})",
      R"({"v": {"$string": 0}})",
      R"({"v": {"$data": "!!!"}})",
      R"({"v": {"$date": "soon"}})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_FALSE(state_json::read(bytesOf(text), &why));
    EXPECT_FALSE(why.empty());
  }
}

// A handful of references to one long string may not stand for a state far
// larger than the file: refused while reading. What the writer shares never
// passes that bound; a state that would is written in place and reads back.
TEST(StateJson, SharedStringsExpandOnlyInProportionToTheFile) {
  // As the default bound, scaled down: 4 kB whatever the file, 4 times the
  // file's size past that, at most 64 kB.
  const state_json::ExpansionLimit limit{.factor = 4, .floor = 4096, .cap = 65536};
  // With a 1024-byte body and five references the file is 1187 bytes, so under limit about 4.7 kB
  // may be expanded. Four copies of the body fit; a fifth takes the file past the bound and it is
  // refused.
  const std::string body(1024, 'b');
  auto sharedFile = [&](int references) {
    std::string text = R"({"strings": [")" + body + R"("], "delivered": [)";
    for (int i = 0; i < references; ++i) {
      text += std::string(i ? "," : "") + R"({"title": {"$string": 0}})";
    }
    return bytesOf(text + "]}");
  };
  std::string why;
  EXPECT_TRUE(state_json::read(sharedFile(4), &why, limit)) << why;
  EXPECT_FALSE(state_json::read(sharedFile(5), &why, limit));
  EXPECT_NE(why.find("expand"), std::string::npos) << why;
  // The same file is fine under the default bound.
  EXPECT_TRUE(state_json::read(sharedFile(5)));

  // Writes the same states. With four titles the writer shares the body, so a strings key appears.
  // With five it writes every copy in place, because sharing would give a file its own reader
  // refuses under limit.
  for (const int references : {4, 5}) {
    SCOPED_TRACE(references);
    Array delivered;
    for (int i = 0; i < references; ++i) delivered.push_back(Value::dict({{"title", body}}));
    const Value written = Value::dict({{"delivered", Value(std::move(delivered))}});
    auto text = state_json::write(written, nullptr, 0, limit);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\"strings\"") != std::string::npos, references == 4);
    auto read = state_json::read(bytesOf(*text), nullptr, limit);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, written);
  }
  // allowedFor gives the floor for a 100-byte file (4 × 100 is under 4096) and factor times size
  // for 10000 bytes (40000). For the largest size_t it gives the cap, since 4 times that size does
  // not fit in size_t.
  EXPECT_EQ(limit.allowedFor(100), 4096u);
  EXPECT_EQ(limit.allowedFor(10000), 40000u);
  EXPECT_EQ(limit.allowedFor(std::numeric_limits<std::size_t>::max()), 65536u);
}

}  // namespace
}  // namespace platform
