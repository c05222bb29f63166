/*
 * Formats messages in the platform's format language and writes them as lines. Each argument
 * becomes a FormatArg when the call is made: text is cut and, where needed, escaped once, and
 * numbers keep their kind so render() can print them under any conversion. formatMessage walks the
 * format and hands each conversion the next argument in order. logLine first asks the thread's
 * outermost LogLineLimit whether the line may be written, then, under one process-wide mutex,
 * writes it to stderr and gives it to every registered LogCapture, which join and leave that
 * registry under the same mutex.
 */
#include "platform/foundation/log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/foundation/utf8.h"

namespace platform {

// Lines sit behind their own mutex, so readers never wait for the sink lock; it is mutable so
// const readers can take it.
struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

namespace {

// Guards both the stderr write and the capture registry, so lines never interleave and a capture
// cannot leave while a line is being handed to it.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::vector<LogCapture*>& captures() {
  static std::vector<LogCapture*> c;
  return c;
}

constexpr std::size_t kMostShownContainerCharacters = 16 * kMostShownCharacters;

// The outermost live limit of this thread.
LogLineLimit*& currentLimit() {
  thread_local LogLineLimit* limit = nullptr;
  return limit;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when it is not one.
std::size_t utf8SequenceLength(std::string_view text) {
  // The lead byte alone gives the length (F0 and up 4, E0 3, C0 2, a continuation byte 0), then
  // those bytes are checked; e.g. C3 A9 gives 2, a lone C3 at the end gives 0. `text` must not be
  // empty.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size() || !isValidUtf8(text.substr(0, length))) return 0;
  return length;
}

void appendCodeEscape(const char* form, unsigned value, std::string& out) {
  char buf[8];
  std::snprintf(buf, sizeof buf, form, value);
  out += buf;
}

void appendEscaped(std::string_view text, bool keepLineBreaks, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text.substr(i));
      // A byte that starts no well-formed sequence prints as e.g. \xff and the scan moves on by
      // one byte only, so the following bytes are judged on their own.
      if (length == 0) {
        appendCodeEscape("\\x%02x", c, out);
        ++i;
        continue;
      }
      // U+0080..U+009F, the C1 controls, come as C2 80..C2 9F.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (c == 0xC2 && second < 0xA0) {
        appendCodeEscape("\\u%04x", second, out);
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    ++i;
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += keepLineBreaks ? "\n" : "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      appendCodeEscape("\\u%04x", c, out);
    }
  }
}

bool needsEscaping(std::string_view text, bool keepLineBreaks) {
  return std::any_of(text.begin(), text.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // A quick scan that may say yes too often: every byte from 0x7F up counts, so non-ASCII text
    // takes the escaping pass even when appendEscaped copies it unchanged.
    return c < 0x20 ? !(keepLineBreaks && c == '\n') : c >= 0x7F;
  });
}

}  // namespace

void FormatArg::setText(std::string_view whole, std::size_t most, bool keepLineBreaks) {
  kind_ = Kind::Text;
  std::string cut;
  std::string_view text = whole;
  // Only text longer in bytes than `most` goes to cutForMessage; `cut` owns the result so `text`
  // stays valid, and escaping follows the cut, so escapes do not count against `most`.
  if (whole.size() > most) text = cut = cutForMessage(whole, most);
  if (!needsEscaping(text, keepLineBreaks)) {
    text_ = text;
    return;
  }
  text_.clear();
  appendEscaped(text, keepLineBreaks, text_);
}

// Descriptions cut their own strings; a container's is bounded as a whole
// as well, since it may show many of them.
FormatArg::FormatArg(const Value& v) : kind_(Kind::Text) {
  const bool container = v.isArray() || v.isDictionary();
  // Scalar descriptions get no cut here; a container keeps its line breaks so its layout survives.
  // Integers, booleans and reals then keep their number, which numeric conversions print instead
  // of the text.
  setText(v.description(), container ? kMostShownContainerCharacters : SIZE_MAX, container);
  if (v.isInteger() || v.isBoolean()) {
    kind_ = Kind::Signed;
    signed_ = v.int64Value();
  } else if (v.isReal()) {
    kind_ = Kind::Real;
    real_ = v.doubleValue();
  }
}
FormatArg::FormatArg(const ErrorPtr& error) : kind_(Kind::Text) {
  setText(error ? error->description() : std::string("(null)"), SIZE_MAX);
}
FormatArg::FormatArg(const char* s) : kind_(Kind::Text) {
  setText(s ? s : "(null)", kMostShownCharacters);
}
FormatArg::FormatArg(const std::string& s) : kind_(Kind::Text) { setText(s, kMostShownCharacters); }
FormatArg::FormatArg(std::string_view s) : kind_(Kind::Text) { setText(s, kMostShownCharacters); }
FormatArg::FormatArg(long long i) : kind_(Kind::Signed), signed_(i) {}
FormatArg::FormatArg(unsigned long long i) : kind_(Kind::Unsigned), unsigned_(i) {}
FormatArg::FormatArg(double d) : kind_(Kind::Real), real_(d) {}

namespace {

// A real under an integer conversion: truncated toward zero when the integer
// can hold it; NaN, infinities and reals beyond the range print as the real
// they are, since casting them would be undefined.
std::string realAsSigned(double d) {
  // The bounds of long long as doubles; NaN fails both comparisons. E.g. -3.9 prints -3, while
  // 1e300 prints as the real.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    return std::to_string(static_cast<long long>(d));
  }
  return Value(d).description();
}

std::string realAsUnsigned(double d) {
  // Reals above -1 truncate to unsigned, e.g. -0.5 to 0; from -1 down to the long long range they
  // print signed, e.g. -3.5 as -3, instead of wrapping.
  if (d > -1.0 && d < 18446744073709551616.0) {
    return std::to_string(static_cast<unsigned long long>(d));
  }
  if (d >= -9223372036854775808.0 && d <= -1.0) return std::to_string(static_cast<long long>(d));
  return Value(d).description();
}

}  // namespace

// A text argument prints its text under every conversion; integers cross between signed and
// unsigned by conversion, so a signed -1 under %u prints 18446744073709551615.
std::string FormatArg::render(char conversion) const {
  char buf[64];
  switch (conversion) {
    case 'd':
    case 'i':
      if (kind_ == Kind::Signed) return std::to_string(signed_);
      if (kind_ == Kind::Unsigned) return std::to_string(static_cast<long long>(unsigned_));
      if (kind_ == Kind::Real) return realAsSigned(real_);
      return text_;
    case 'u':
      if (kind_ == Kind::Unsigned) return std::to_string(unsigned_);
      if (kind_ == Kind::Signed) return std::to_string(static_cast<unsigned long long>(signed_));
      if (kind_ == Kind::Real) return realAsUnsigned(real_);
      return text_;
    case 'f':
    case 'g':
    case 'e':
      if (kind_ == Kind::Text) return text_;
      std::snprintf(buf, sizeof buf,
                    conversion == 'f'   ? "%f"
                    : conversion == 'g' ? "%g"
                                        : "%e",
                    kind_ == Kind::Real     ? real_
                    : kind_ == Kind::Signed ? static_cast<double>(signed_)
                                            : static_cast<double>(unsigned_));
      return buf;
    default:  // '@', 's' and anything else print the natural form
      if (kind_ == Kind::Signed) return std::to_string(signed_);
      if (kind_ == Kind::Unsigned) return std::to_string(unsigned_);
      if (kind_ == Kind::Real) return Value(real_).description();
      return text_;
  }
}

std::string formatMessage(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    std::size_t j = i + 1;
    if (format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // Skip length modifiers: l, ll, z, h, q, j, t.
    while (j < format.size() &&
           std::string_view("lzhqjt").find(format[j]) != std::string_view::npos)
      ++j;
    // A format that ends inside modifiers, e.g. "%l", is copied from the '%' on; no flags or
    // widths are parsed, so the character after the modifiers is always taken as the conversion.
    if (j == format.size()) {
      out.append(format.substr(i));
      break;
    }
    const char conversion = format[j];
    // Arguments are used in order; a conversion with none left prints (null) and extra arguments
    // are ignored.
    out += next < args.size() ? args[next].render(conversion) : std::string("(null)");
    ++next;
    i = j;
  }
  return out;
}

void logLine(const std::string& line) {
  // The limit belongs to this thread, so it is checked before taking the lock; a line it refuses
  // reaches neither stderr nor any capture.
  if (LogLineLimit* limit = currentLimit(); limit && !limit->admit()) return;
  std::lock_guard<std::mutex> lock(sinkMutex());
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  for (LogCapture* capture : captures()) capture->add(line);
}

LogLineLimit::LogLineLimit(std::size_t shownLines, std::string summaryFormat)
    : shownLines_(shownLines),
      summaryFormat_(std::move(summaryFormat)),
      active_(currentLimit() == nullptr) {
  // Only a limit made while none lives on the thread takes effect; an inner one stays inert and
  // its destructor does nothing.
  if (active_) currentLimit() = this;
}

LogLineLimit::~LogLineLimit() {
  if (!active_) return;
  // The slot is cleared before the summary is logged so the summary itself is neither counted nor
  // held back.
  currentLimit() = nullptr;
  if (leftOut_ > 0) log(summaryFormat_, leftOut_);
}

bool LogLineLimit::admit() {
  // e.g. with shownLines 3 and five lines logged, three are written and the summary reports 2.
  if (written_ < shownLines_) {
    ++written_;
    return true;
  }
  ++leftOut_;
  return false;
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  // Registered under the sink lock, so a line being delivered never sees a half-changed list.
  captures().push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  auto& c = captures();
  // Leaving under the same lock means logLine never calls this capture once its destructor has got
  // this far.
  c.erase(std::remove(c.begin(), c.end(), this), c.end());
}

void LogCapture::add(const std::string& line) {
  // Reached from logLine with the sink lock held; readers take only this lock, so the order is
  // always sink, then state.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.push_back(line);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(std::string_view line) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::find(state_->lines.begin(), state_->lines.end(), line) != state_->lines.end();
}

std::size_t LogCapture::countContaining(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->lines.begin(), state_->lines.end(),
                    [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace platform
