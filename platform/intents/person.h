// INPersonHandle and INPerson: who sends or receives a message.
//
// A person's name components are left out: nothing in this system gives any,
// and the display name is what the system shows.
//
// Threads: plain value types; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/intents/image.h"

namespace platform {

// The platform's numbering, which scripts and logs may show.
enum class INPersonHandleType : std::int64_t {
  unknown = 0,
  emailAddress = 1,
  phoneNumber = 2,
};

class INPersonHandle {
 public:
  INPersonHandle(std::optional<std::string> value, INPersonHandleType type)
      : value_(std::move(value)), type_(type) {}

  const std::optional<std::string>& value() const { return value_; }
  INPersonHandleType type() const { return type_; }

  bool operator==(const INPersonHandle& other) const = default;

 private:
  std::optional<std::string> value_;
  INPersonHandleType type_;
};

class INPerson {
 public:
  INPerson(INPersonHandle personHandle, std::optional<std::string> displayName, INImagePtr image,
           std::optional<std::string> contactIdentifier,
           std::optional<std::string> customIdentifier);

  const INPersonHandle& personHandle() const { return personHandle_; }
  const std::optional<std::string>& displayName() const { return displayName_; }
  // nullptr when the person has no image.
  const INImagePtr& image() const { return image_; }
  const std::optional<std::string>& contactIdentifier() const { return contactIdentifier_; }
  const std::optional<std::string>& customIdentifier() const { return customIdentifier_; }

  // Images compare by what they show, not by which object holds it.
  bool operator==(const INPerson& other) const;

 private:
  INPersonHandle personHandle_;
  std::optional<std::string> displayName_;
  INImagePtr image_;
  std::optional<std::string> contactIdentifier_;
  std::optional<std::string> customIdentifier_;
};

}  // namespace platform
