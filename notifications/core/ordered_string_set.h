// An ordered set of strings: the order of first insertion, no duplicates.
//
// Threads: a plain value; one thread at a time.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace ChimelyCore {

class OrderedStringSet {
 public:
  // Returns whether the string was new.
  bool insert(const std::string& s) {
    if (!members_.insert(s).second) return false;
    order_.push_back(s);
    return true;
  }
  bool contains(const std::string& s) const { return members_.count(s) != 0; }
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const std::vector<std::string>& items() const { return order_; }
  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }

 private:
  std::vector<std::string> order_;
  std::unordered_set<std::string> members_;
};

}  // namespace ChimelyCore
