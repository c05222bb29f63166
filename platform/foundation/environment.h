// The device this process runs on, as the platform stand-ins see it: the
// device directory, the clock and the time zone.
//
// The device directory (see the layout below) comes from setDeviceRoot(), else
// from the environment variable CALM_DEVICE, else "./device". The clock is the
// real time plus the device's offset unless a test installs a ManualClock. The
// time zone is the device's, settable by tests (an Olson id such as
// "America/New_York"); by default the TZ environment variable or "UTC".
//
//   <device>/Calmtidebell.app/      the installed bundle (the main bundle)
//   <device>/Library/Preferences/   the standard user defaults
//   <device>/Library/Caches/        the caches directory
//   <device>/system/                what the system keeps
//
// Threads: any; the setters are meant for start-up and test set-up.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// Seconds since 1970.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// Real time plus an offset in seconds.
class SystemClock : public Clock {
 public:
  explicit SystemClock(double offsetSeconds = 0) : offset_(offsetSeconds) {}
  double now() const override;
  double offset() const;
  void setOffset(double offsetSeconds);

 private:
  mutable std::mutex mutex_;
  double offset_;
};

// A clock that moves only when told. Threads: any.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double nowSeconds) : now_(nowSeconds) {}
  double now() const override;
  void set(double nowSeconds);
  void advance(double seconds);

 private:
  mutable std::mutex mutex_;
  double now_;
};

namespace environment {

std::filesystem::path deviceRoot();
void setDeviceRoot(const std::filesystem::path& root);

std::shared_ptr<Clock> clock();
void setClock(std::shared_ptr<Clock> clock);

std::string timeZone();
void setTimeZone(const std::string& olsonId);

// The main bundle's directory relative to the device directory; empty (the
// default) means the application's own bundle. A test that plays an app
// extension sets its bundle, e.g. "Calmtidebell.app/PlugIns/Service.appex".
std::filesystem::path mainBundleDirectory();
void setMainBundleDirectory(const std::filesystem::path& relative);
// Whether that directory names an app extension (ends in ".appex"); asked at
// every event the application emits, so it is answered without a lock.
bool mainBundleIsAppExtension();

// Operating-system version as "major.minor", a device setting ("17.0" by default).
std::string systemVersion();
void setSystemVersion(const std::string& version);

}  // namespace environment

// The current date of the device, seconds since 1970.
double now();

}  // namespace platform
