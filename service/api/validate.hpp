#pragma once
// Request checking. Readers take fields out of a JSON body or a query string, apply the rules
// of each field and collect every failure as {path, message}; `Issues::throw_if_any` then
// answers 400 `bad_request` with all of them in `details`. Paths are dotted
// ("device.platform", "memberIds.0"); a failure of the whole body has the path "body".
//
//   api::Issues issues;
//   api::ObjectReader in(req.body, issues);
//   auto name = in.string("name", {.min = 2, .max = 120, .trim = true, .required = true});
//   auto ids = in.uuid_array("memberIds", {.max = 500});
//   in.finish();             // unknown keys are refused
//   issues.throw_if_any();
#include <nlohmann/json.hpp>

#include "api/router.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace wendro::api {

class Issues {
 public:
  void add(const std::string& path, const std::string& message);
  bool empty() const { return list_.empty(); }
  const nlohmann::json& details() const { return list_; }
  // Throws domain::Error bad_request with every issue when there is one.
  void throw_if_any() const;

 private:
  nlohmann::json list_ = nlohmann::json::array();
};

struct StringRule {
  size_t min = 0;
  size_t max = std::numeric_limits<size_t>::max();
  bool trim = false;
  bool required = false;
  const char* pattern = nullptr;  // ECMAScript regular expression, whole-value match via ^...$
  const char* pattern_message = nullptr;
};

struct IntRule {
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
  bool required = false;
};

struct ArrayRule {
  size_t min = 0;
  size_t max = std::numeric_limits<size_t>::max();
  bool required = false;
};

// A field that may be absent, null or hold a value (PATCH bodies).
template <class T>
struct Field {
  bool present = false;
  std::optional<T> value;
  bool is_null() const { return present && !value; }
};

// Length as the client's schemas count it (UTF-16 code units).
size_t text_length(const std::string& utf8);
// Trims blanks (ASCII white space and the Unicode spaces JavaScript's trim removes).
std::string trim(const std::string& text);
// A valid e-mail address of at most 254 characters, already trimmed and lower-cased.
// A body that must be an empty object (400 `bad_request` naming each unknown key otherwise).
void require_empty_body(const Request& req);

// A path segment that must be a UUID, in lower case. A malformed one names nothing the caller
// could see: `not_found`.
std::string path_uuid(const Request& req, const std::string& name);

bool valid_email(const std::string& email);
// An address as the readers store it (trimmed, lower case), or nothing when it is not one.
std::optional<std::string> normal_email(const std::string& text);

class ObjectReader {
 public:
  // `path` is the dotted path of this object ("" for the body itself).
  ObjectReader(const nlohmann::json& object, Issues& issues, std::string path = "");

  std::optional<std::string> string(const std::string& key, StringRule rule = {});
  Field<std::string> nullable_string(const std::string& key, StringRule rule = {});
  std::optional<bool> boolean(const std::string& key, bool required = false);
  std::optional<int64_t> integer(const std::string& key, IntRule rule = {});
  std::optional<std::string> email(const std::string& key, bool required = false);
  std::optional<std::string> uuid(const std::string& key, bool required = false);
  std::optional<std::string> enumeration(const std::string& key,
                                         const std::vector<std::string>& values,
                                         bool required = false);
  Field<std::string> nullable_enumeration(const std::string& key,
                                          const std::vector<std::string>& values);
  // ISO 8601 instant; `with_offset` also accepts a numeric UTC offset. Answers milliseconds.
  std::optional<int64_t> instant(const std::string& key, bool with_offset = false,
                                 bool required = false);
  Field<int64_t> nullable_instant(const std::string& key, bool with_offset = false);
  std::optional<std::vector<std::string>> uuid_array(const std::string& key, ArrayRule rule = {});
  std::optional<std::vector<std::string>> email_array(const std::string& key, ArrayRule rule = {});
  // A nested object: answers a reader for it (reading an absent key gives an empty object and,
  // when required, an issue). Call finish() on it too.
  ObjectReader object(const std::string& key, bool required = false);
  // The raw value (marks the key as known); null when absent.
  const nlohmann::json* raw(const std::string& key);
  // Marks a key as known without reading it.
  void allow(const std::string& key);
  // Moves a legacy key to its current name when only the legacy one is present.
  void rename(const std::string& from, const std::string& to);
  // Reports every key no reader asked for.
  void finish();

  bool has(const std::string& key) const { return obj_.contains(key); }
  std::string path_of(const std::string& key) const {
    return path_.empty() ? key : path_ + "." + key;
  }
  Issues& issues() { return issues_; }

 private:
  const nlohmann::json* take(const std::string& key, bool required);

  nlohmann::json obj_;
  Issues& issues_;
  std::string path_;
  std::vector<std::string> known_;
  bool valid_object_ = true;
};

// Query strings: numbers are converted before their limits apply; flags are "1"/"0".
class QueryReader {
 public:
  QueryReader(const std::vector<std::pair<std::string, std::string>>& query, Issues& issues);
  std::optional<int64_t> integer(const std::string& key, IntRule rule = {});
  std::optional<std::string> string(const std::string& key, StringRule rule = {});
  std::optional<std::string> enumeration(const std::string& key,
                                         const std::vector<std::string>& values,
                                         bool required = false);
  std::optional<bool> flag(const std::string& key);
  std::optional<std::string> uuid(const std::string& key, bool required = false);
  std::optional<int64_t> instant(const std::string& key);

 private:
  const std::string* get(const std::string& key, bool required);
  const std::vector<std::pair<std::string, std::string>>& query_;
  Issues& issues_;
};

}  // namespace wendro::api
