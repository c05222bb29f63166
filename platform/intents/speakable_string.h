// INSpeakableString: a string together with how it is spoken; here only the
// spoken phrase, which is what a conversation's group name needs.
//
// Threads: a plain value type; any thread.
#pragma once

#include <string>
#include <utility>

namespace platform {

class INSpeakableString {
 public:
  explicit INSpeakableString(std::string spokenPhrase) : spokenPhrase_(std::move(spokenPhrase)) {}

  const std::string& spokenPhrase() const { return spokenPhrase_; }

  bool operator==(const INSpeakableString& other) const = default;

 private:
  std::string spokenPhrase_;
};

}  // namespace platform
