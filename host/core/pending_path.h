#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace wendro {

// At most one in-app path that arrived by deep link and has not been taken by the client yet.
// The lock is held only for the replace or the take.
class PendingPath {
 public:
  void replace(std::string path) {
    std::lock_guard lock(mutex_);
    value_ = std::move(path);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> value_;
};

}  // namespace wendro
