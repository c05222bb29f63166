/*
 * Keeps the process's device settings in one State that is built on first use from the CALM_DEVICE
 * and TZ environment variables and never freed. Every getter and setter takes the State's mutex,
 * except the app-extension flag, which is read without it. Each clock guards its own value with
 * its own mutex, and now() asks whichever clock is installed.
 */
#include "platform/foundation/environment.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace platform {

// Reads the real time before taking the lock, so only the offset is read under it: a real time of
// 1000.5 with an offset of 3600 answers 4600.5.
double SystemClock::now() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double real = std::chrono::duration<double>(since).count();
  std::lock_guard<std::mutex> lock(mutex_);
  return real + offset_;
}

double SystemClock::offset() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offset_;
}

void SystemClock::setOffset(double offsetSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  offset_ = offsetSeconds;
}

double ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualClock::set(double nowSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = nowSeconds;
}

// Nothing limits the step, so a negative value moves the clock back.
void ManualClock::advance(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += seconds;
}

namespace environment {
namespace {

struct State {
  std::mutex mutex;
  std::filesystem::path root;
  std::shared_ptr<Clock> clock;
  std::string timeZone;
  std::filesystem::path mainBundleDirectory;
  std::atomic<bool> mainBundleIsAppExtension{false};
  std::string systemVersion = "17.0";
};

// Built once, thread-safely, by the static's initialiser. An empty CALM_DEVICE counts as unset and
// falls back to the relative "device". A leading ':' in TZ is dropped, so ":UTC" becomes "UTC".
State& state() {
  static State* s = [] {
    auto* st = new State;
    const char* dir = std::getenv("CALM_DEVICE");
    st->root = dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("device");
    const char* tz = std::getenv("TZ");
    st->timeZone = tz && *tz ? std::string(tz[0] == ':' ? tz + 1 : tz) : std::string("UTC");
    st->clock = std::make_shared<SystemClock>();
    return st;
  }();
  return *s;
}

}  // namespace

std::filesystem::path deviceRoot() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().root;
}

void setDeviceRoot(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().root = root;
}

// Hands out a shared owner, so a clock stays alive for its caller even after setClock() replaces
// it.
std::shared_ptr<Clock> clock() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().clock;
}

// A null clock puts back a fresh SystemClock with no offset, so clock() never answers null and
// now() can call through it unchecked.
void setClock(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

std::string timeZone() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().timeZone;
}

void setTimeZone(const std::string& olsonId) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().timeZone = olsonId;
}

std::filesystem::path mainBundleDirectory() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().mainBundleDirectory;
}

// The flag is written under the lock but read without it; a trailing separator, as in
// "Service.appex/", does not count as an extension.
void setMainBundleDirectory(const std::filesystem::path& relative) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().mainBundleDirectory = relative;
  state().mainBundleIsAppExtension = relative.native().ends_with(".appex");
}

bool mainBundleIsAppExtension() { return state().mainBundleIsAppExtension.load(); }

std::string systemVersion() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().systemVersion;
}

void setSystemVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().systemVersion = version;
}

}  // namespace environment

double now() { return environment::clock()->now(); }

}  // namespace platform
