/*
 * Reads the wall clock for SystemClock and converts between epoch milliseconds and ISO 8601 UTC
 * text. iso8601 formats through gmtime_r with a three-digit millisecond field. parse_iso8601
 * checks the shape with a regex and the fields by hand, turns the date into a day count with
 * days_from_civil, then adds the time and the fraction and removes the offset.
 */
#include "domain/common/clock.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

namespace wendro::domain {

int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso8601(int64_t ms) {
  // Floor division, so negative times still give a millisecond field from 0 to 999: ms = -1 gives
  // secs = (-1 - 999) / 1000 = -1 and millis = 999, which prints as 1969-12-31T23:59:59.999Z.
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int millis = static_cast<int>(ms - secs * 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

namespace {
// Days since 1970-01-01 for a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Moves January and February to the end of the previous year so that a leap day falls last, and
  // doy counts from 1 March. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe =
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

std::optional<int64_t> parse_iso8601(const std::string& text) {
  static const std::regex re(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|[+-]\d{2}:?\d{2})$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  int y = std::stoi(m[1]), mo = std::stoi(m[2]), d = std::stoi(m[3]);
  int h = std::stoi(m[4]), mi = std::stoi(m[5]);
  int s = m[6].matched ? std::stoi(m[6]) : 0;
  // The regex admits only digits, so no field can be negative here; a seconds value of 60 is
  // allowed for a leap second.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  int64_t ms = (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000;
  if (m[7].matched) {
    std::string frac = m[7].str();
    // The fraction is padded or cut to milliseconds, without rounding: ".5" becomes "500", and
    // ".123456" becomes 123.
    frac.resize(3, '0');
    ms += std::stoi(frac.substr(0, 3));
  }
  std::string off = m[8].str();
  if (off != "Z") {
    int sign = off[0] == '-' ? -1 : 1;
    std::string digits;
    for (char c : off.substr(1))
      if (c != ':') digits += c;
    // The colon is dropped first, so "+02:00" and "+0200" both give oh = 2 and om = 0; subtracting
    // the offset maps 12:00+02:00 to 10:00Z.
    int oh = std::stoi(digits.substr(0, 2)), om = std::stoi(digits.substr(2, 2));
    if (oh > 23 || om > 59) return std::nullopt;
    ms -= sign * (oh * 3600 + om * 60) * 1000LL;
  }
  return ms;
}

}  // namespace wendro::domain
