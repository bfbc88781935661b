#pragma once
// Time as the domain sees it: milliseconds since the epoch from a clock that tests can set.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace wendro::domain {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override;
};

// A clock that only moves when told to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start_ms = 1'790'000'000'000) : now_(start_ms) {}
  int64_t now_ms() const override { return now_.load(); }
  void set(int64_t ms) { now_.store(ms); }
  void advance(int64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<int64_t> now_;
};

// "2026-09-29T10:11:12.345Z".
std::string iso8601(int64_t ms);
// Accepts "Z" or a numeric offset ("+02:00", "-0500"); fractions optional. nullopt when malformed.
std::optional<int64_t> parse_iso8601(const std::string& text);

}  // namespace wendro::domain
