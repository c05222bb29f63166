// Logging: the platform's log call. One line per message on stderr; tests can
// capture the lines with LogCapture.
//
// Messages are written in the platform's format language: "%@" prints a
// Value's or an Error's description (or a string), "%d", "%ld", "%lld", "%lu", "%zu" print
// integers, "%f", "%g" print reals, "%s" prints a string, "%%" a percent sign.
// Any number prints safely under any conversion: a real under an integer
// conversion is truncated when an integer can hold it and printed as the real
// it is otherwise (NaN, infinities, 1e300).
//
// Arguments often carry text from outside (a pushed title, a script's
// string), so what they print is escaped: a control character would act on
// the terminal and a newline would start what reads as a line of its own.
// Newlines, tabs and returns print as \n, \t and \r, other control
// characters (C0, DEL, C1) as \u001b, and a byte that is not well-formed
// UTF-8 as \xff; all other text, any script included, prints as it is. A
// container's description keeps its own layout over several lines: its
// strings are quoted with their newlines escaped, so every line break in it
// is the description's.
//
// No argument floods the log: a text prints its first kMostShownCharacters
// characters (utf8.h) and says how many more there were; a container
// cuts each of its strings so, and shows at most sixteen times that.
//
// Threads: any thread; lines from different threads never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

// One argument of a formatted message.
class FormatArg {
 public:
  FormatArg(const Value& v);
  // An error prints its description; a null one as "(null)".
  FormatArg(const ErrorPtr& error);
  FormatArg(const char* s);
  FormatArg(const std::string& s);
  FormatArg(std::string_view s);
  FormatArg(int i) : FormatArg(static_cast<long long>(i)) {}
  FormatArg(long i) : FormatArg(static_cast<long long>(i)) {}
  FormatArg(long long i);
  FormatArg(unsigned i) : FormatArg(static_cast<unsigned long long>(i)) {}
  FormatArg(unsigned long i) : FormatArg(static_cast<unsigned long long>(i)) {}
  FormatArg(unsigned long long i);
  FormatArg(double d);
  FormatArg(bool b) : FormatArg(static_cast<long long>(b)) {}

  // The text this argument prints as for the conversion `conversion` ('@',
  // 'd', 'u', 'f', 'g', 's', ...).
  std::string render(char conversion) const;

 private:
  // Keeps at most `most` characters of `text` (see cutForMessage()).
  void setText(std::string_view text, std::size_t most, bool keepLineBreaks = false);

  enum class Kind { Text, Signed, Unsigned, Real } kind_;
  std::string text_;
  long long signed_ = 0;
  unsigned long long unsigned_ = 0;
  double real_ = 0;
};

std::string formatMessage(std::string_view format, const std::vector<FormatArg>& args);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatMessage(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

// Writes one line.
void logLine(const std::string& line);

template <typename... Args>
void log(std::string_view fmt, const Args&... args) {
  logLine(format(fmt, args...));
}

// Bounds what one call over many elements of outside input writes: while
// the outermost limit of a thread lives, the first `shownLines` lines that
// thread logs are written and the rest only counted; when it ends, one line
// made from `summaryFormat` (with one integer conversion, for the count)
// says how many were left out. A limit made inside another one adds nothing,
// so a call that reads nested lists stays within the outer call's lines.
// Threads: create and destroy on one thread; it sees only that thread's lines.
class LogLineLimit {
 public:
  LogLineLimit(std::size_t shownLines, std::string summaryFormat);
  ~LogLineLimit();
  LogLineLimit(const LogLineLimit&) = delete;
  LogLineLimit& operator=(const LogLineLimit&) = delete;

 private:
  friend void logLine(const std::string& line);
  // Whether `line` may be written; counts the ones that may not.
  bool admit();

  const std::size_t shownLines_;
  const std::string summaryFormat_;
  const bool active_;
  std::size_t written_ = 0;
  std::size_t leftOut_ = 0;
};

// Collects every line logged while it lives (lines still reach stderr).
// Threads: create and destroy on one thread; lines() may be read from any.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;
  // Lines that contain `fragment`.
  std::size_t countContaining(std::string_view fragment) const;
  void clear();

 private:
  friend void logLine(const std::string& line);
  void add(const std::string& line);
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
