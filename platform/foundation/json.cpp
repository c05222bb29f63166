/*
 * Converts between JSON text and Value. Reading feeds nlohmann's SAX parser into ValueBuilder,
 * which keeps open arrays and dictionaries on a vector of frames instead of the call stack and
 * refuses to open more than kMaxJsonDepth of them; the fragment rule is applied only after a whole
 * value has been built. Writing applies the fragment rule first, then turns the Value into an
 * nlohmann::json tree through the recursive toJson under the same container limit, and dumps it
 * compact. Failures in either direction become Errors in kErrorDomain with the read or write code
 * and a reason.
 */
#include "platform/foundation/json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace platform::json {

namespace {

ErrorPtr readError(const std::string& why) {
  return makeError(kErrorDomain, kReadErrorCode, why);
}

ErrorPtr writeError(const std::string& why) {
  return makeError(kErrorDomain, kWriteErrorCode, why);
}

// Builds a Value straight from parser events, so nesting costs heap, not stack,
// and can be refused past the depth limit.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The finished top-level value, set when the outermost container closes or a lone scalar is
  // read; `failure` holds the reason whenever a handler returns false and so stops the parse.
  Value result;
  std::string failure;

  bool null() override { return add(Value::null()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t i) override { return add(Value(static_cast<long>(i))); }
  bool number_unsigned(number_unsigned_t u) override {
    // Values up to INT64_MAX stay integers; larger ones become reals, e.g. 18446744073709551615
    // reads as about 1.8e19.
    if (u <= static_cast<number_unsigned_t>(INT64_MAX)) return add(Value(static_cast<long>(u)));
    return add(Value(static_cast<double>(u)));
  }
  bool number_float(number_float_t d, const string_t&) override { return add(Value(d)); }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override {
    failure = "Binary values are not JSON.";
    return false;
  }
  bool start_object(std::size_t) override { return open(Value(Dictionary())); }
  bool key(string_t& k) override {
    // The parser sends a key only inside an object, so a frame is open; the key waits here until
    // the next add() pairs it with its value.
    stack_.back().key = Value(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array())); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    failure = "Invalid JSON around byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

 private:
  struct Frame {
    Value container;
    Value key;
  };

  // With no container open the value is the whole document; otherwise it joins the innermost open
  // container, under the pending key when that is a dictionary, and the key is then cleared for
  // the next member.
  bool add(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.container.isArray()) {
      top.container.mutableArray().push_back(std::move(v));
    } else {
      top.container.mutableDictionary().set(top.key, std::move(v));
      top.key = Value();
    }
    return true;
  }

  bool open(Value container) {
    // The frames count open containers only: with 512 already open, the 513th array or object is
    // refused, while scalars at that depth are still accepted.
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      failure = "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
      return false;
    }
    stack_.push_back({std::move(container), Value()});
    return true;
  }

  bool close() {
    // The container is moved out before pop_back destroys its frame, then added to its parent like
    // any other value, or made the result when it was the outermost.
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    return add(std::move(done));
  }

  std::vector<Frame> stack_;
};

// `depth` counts the containers around `v`; like the reader, the writer counts
// only containers, so whatever one accepts the other does too.
bool toJson(const Value& v, int depth, nlohmann::json& out, std::string& failure) {
  // A container at depth d has d containers around it, so depths 0 to 511 give the same 512 open
  // at once that the reader allows.
  if ((v.isArray() || v.isDictionary()) && depth >= kMaxJsonDepth) {
    failure = "Nesting is too deep to write as JSON.";
    return false;
  }
  switch (v.kind()) {
    case Value::Kind::Null:
      out = nullptr;
      return true;
    case Value::Kind::Boolean:
      out = v.boolValue();
      return true;
    case Value::Kind::Integer:
      out = v.int64Value();
      return true;
    case Value::Kind::Real:
      // JSON has no spelling for NaN or infinity, so such a real fails the whole write rather than
      // producing text the reader would refuse.
      if (!std::isfinite(v.doubleValue())) {
        failure = "Invalid number value (NaN or infinity) in JSON write.";
        return false;
      }
      out = v.doubleValue();
      return true;
    case Value::Kind::String:
      out = v.string();
      return true;
    case Value::Kind::Array: {
      out = nlohmann::json::array();
      for (const Value& item : v.array()) {
        nlohmann::json element;
        if (!toJson(item, depth + 1, element, failure)) return false;
        out.push_back(std::move(element));
      }
      return true;
    }
    case Value::Kind::Dictionary: {
      out = nlohmann::json::object();
      for (const auto& [key, value] : v.dictionary()) {
        if (!key.isString()) {
          failure = "Invalid (non-string) key in JSON dictionary.";
          return false;
        }
        nlohmann::json element;
        if (!toJson(value, depth + 1, element, failure)) return false;
        out[key.string()] = std::move(element);
      }
      return true;
    }
    // Any other kind of Value has no JSON form and fails the write, naming its description.
    default:
      failure = "Invalid type in JSON write (" + v.description() + ").";
      return false;
  }
}

}  // namespace

std::optional<std::string> write(const Value& value, ErrorPtr* error, Options options) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = writeError(why);
    return std::nullopt;
  };
  // The fragment rule is checked before any conversion, so a lone scalar is refused whatever it
  // holds.
  if (!options.allowFragments && !value.isArray() && !value.isDictionary()) {
    return fail("Invalid top-level type in JSON write.");
  }
  nlohmann::json doc;
  std::string failure;
  if (!toJson(value, 0, doc, failure)) return fail(failure);
  // nlohmann's dump throws on a string that is not valid UTF-8; that exception becomes a write
  // error here.
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Unable to write JSON: ") + e.what());
  }
}

// Runs a full conversion and dump and throws the text away, so it costs as much as write().
bool isValidObject(const Value& value, Options options) {
  return write(value, nullptr, options).has_value();
}

Value read(std::string_view text, ErrorPtr* error, Options options) {
  // The parser takes a NUL for the end of the input and would accept whatever
  // follows; no JSON text holds one, so it is refused here.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (error) *error = readError("Invalid JSON: a NUL byte at byte " + std::to_string(nul) + ".");
    return Value();
  }
  ValueBuilder builder;
  bool ok = false;
  try {
    // The iterator form reads every byte: given the view itself the parser
    // would stop at a NUL and ignore what follows.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    // An exception from the parser supplies the reason when no handler recorded one.
    builder.failure = e.what();
  }
  if (!ok) {
    // A false return with no recorded reason falls back to a generic message.
    if (error)
      *error = readError(builder.failure.empty() ? "The data is not valid JSON." : builder.failure);
    return Value();
  }
  // Fragments are judged only after a successful parse, so a top-level scalar followed by stray
  // bytes reports the parse failure, not this one.
  if (!options.allowFragments && !builder.result.isArray() && !builder.result.isDictionary()) {
    if (error)
      *error = readError(
          "JSON text did not start with array or object and option to allow fragments not set.");
    return Value();
  }
  return builder.result;
}

// The bytes are viewed as the same characters, so the NUL and parse rules above apply unchanged.
Value read(const Bytes& data, ErrorPtr* error, Options options) {
  return read(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error,
              options);
}

}  // namespace platform::json
