/*
 * Implements the request readers. Each ObjectReader or QueryReader accessor looks up a key, checks
 * its JSON type or text form and applies its rule. It returns the normalized value, or records a
 * {path, message} entry in the shared Issues when a check fails. ObjectReader works on its own
 * copy of the body and records every key it is asked about in known_, so finish() can report the
 * keys no accessor touched. Readers returned by object() share the same Issues and extend the
 * dotted path. Strings are trimmed before length limits are applied, e-mails are trimmed and
 * lower-cased, and UUIDs are lower-cased. Reading every field, calling finish() on each reader and
 * only then calling throw_if_any() lets one 400 response list every failure together.
 */
#include "api/validate.hpp"

#include "domain/common/clock.hpp"
#include "domain/common/errors.hpp"
#include "domain/common/ids.hpp"

#include <algorithm>
#include <regex>

namespace wendro::api {

void Issues::add(const std::string& path, const std::string& message) {
  // An empty path stands for the whole body and is stored as "body". Issues are kept in the order
  // they were added.
  list_.push_back({{"path", path.empty() ? "body" : path}, {"message", message}});
}

void Issues::throw_if_any() const {
  // The whole array goes out as one error, so the client sees every failure at once rather than
  // only the first.
  if (!list_.empty()) throw domain::bad_request(list_);
}

// Counts UTF-8 lead bytes and skips continuation bytes (10xxxxxx). A lead byte of 0xF0 or more
// starts a 4-byte sequence, which counts 2. For example, "é" (two bytes) counts 1, and a 4-byte
// emoji counts 2.
size_t text_length(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += (c >= 0xF0) ? 2 : 1;          // outside the BMP: a surrogate pair
  }
  return n;
}

std::string trim(const std::string& text) {
  // ASCII white space plus NBSP, the Unicode spaces, line/paragraph separators and the BOM.
  static const std::vector<std::string> wide = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  // Loops until neither an ASCII blank nor any listed multi-byte space starts the string, so mixed
  // runs such as space, wide space, tab are all removed.
  auto strip_front = [&](std::string& s) {
    for (;;) {
      if (!s.empty() && std::string(" \t\n\r\f\v").find(s.front()) != std::string::npos) {
        s.erase(0, 1);
        continue;
      }
      bool hit = false;
      for (const auto& w : wide)
        if (s.compare(0, w.size(), w) == 0) {
          s.erase(0, w.size());
          hit = true;
          break;
        }
      if (!hit) return;
    }
  };
  // Mirror of strip_front. The size check keeps compare from starting before the first byte when
  // the string is shorter than the sequence.
  auto strip_back = [&](std::string& s) {
    for (;;) {
      if (!s.empty() && std::string(" \t\n\r\f\v").find(s.back()) != std::string::npos) {
        s.pop_back();
        continue;
      }
      bool hit = false;
      for (const auto& w : wide)
        if (s.size() >= w.size() && s.compare(s.size() - w.size(), w.size(), w) == 0) {
          s.resize(s.size() - w.size());
          hit = true;
          break;
        }
      if (!hit) return;
    }
  };
  // Works on a copy, so the caller's text is unchanged.
  std::string s = text;
  strip_front(s);
  strip_back(s);
  return s;
}

bool valid_email(const std::string& email) {
  // Compiled once. The local part may not start with a dot or contain "..", and its last character
  // must be a letter, digit, '_', '+' or '-'. The domain needs at least one label starting with a
  // letter or digit, then a final label of two or more letters.
  static const std::regex re(
      R"(^(?!\.)(?!.*\.\.)([A-Za-z0-9_'+\-\.]*)[A-Za-z0-9_+-]@([A-Za-z0-9][A-Za-z0-9\-]*\.)+[A-Za-z]{2,}$)");
  // The 254 limit is counted in bytes and is checked before the regex runs.
  return email.size() <= 254 && std::regex_match(email, re);
}

namespace {
std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Applies a string rule; answers the (trimmed) value or adds an issue.
std::optional<std::string> check_string(const std::string& in, const StringRule& rule,
                                        const std::string& path, Issues& issues) {
  // Trimming happens before measuring. With min 3, "  ab  " fails because its trimmed length is 2.
  std::string v = rule.trim ? trim(in) : in;
  size_t len = text_length(v);
  if (len < rule.min) {
    // A minimum of exactly 1 means "must not be empty", so the short "Requerido" message is used
    // instead of a count.
    issues.add(path, rule.min == 1
                         ? "Requerido"
                         : "Debe tener al menos " + std::to_string(rule.min) + " caracteres");
    return std::nullopt;
  }
  if (len > rule.max) {
    issues.add(path, "Debe tener como máximo " + std::to_string(rule.max) + " caracteres");
    return std::nullopt;
  }
  // The pattern is compiled on every call, and because regex_search is used, only the pattern's
  // own ^ and $ force a whole-value match.
  if (rule.pattern && !std::regex_search(v, std::regex(rule.pattern, std::regex::ECMAScript))) {
    issues.add(path, rule.pattern_message ? rule.pattern_message : "Formato inválido");
    return std::nullopt;
  }
  return v;
}

bool check_instant(const std::string& v, bool with_offset) {
  if (!domain::parse_iso8601(v)) return false;
  // Without with_offset, only values ending in 'Z' (UTC) pass. A value that parses but carries a
  // numeric offset is refused.
  return with_offset || v.back() == 'Z';
}
}  // namespace

// A non-object body is replaced by an empty object, and valid_object_ is cleared. As a result,
// take() adds no "Requerido" issues and finish() reports no unknown keys for it.
ObjectReader::ObjectReader(const nlohmann::json& object, Issues& issues, std::string path)
    : obj_(object.is_object() ? object : nlohmann::json::object()),
      issues_(issues),
      path_(std::move(path)),
      valid_object_(object.is_object()) {}

const nlohmann::json* ObjectReader::take(const std::string& key, bool required) {
  // The key is marked as known even when it is absent or fails a check, so finish() never reports
  // a key that some accessor asked for.
  known_.push_back(key);
  auto it = obj_.find(key);
  if (it == obj_.end()) {
    if (required && valid_object_) issues_.add(path_of(key), "Requerido");
    return nullptr;
  }
  return &*it;
}

const nlohmann::json* ObjectReader::raw(const std::string& key) { return take(key, false); }
void ObjectReader::allow(const std::string& key) { known_.push_back(key); }

// obj_ is the reader's own copy, so the caller's JSON is untouched. The old key is dropped, which
// means only `to` must be read afterwards.
void ObjectReader::rename(const std::string& from, const std::string& to) {
  if (obj_.contains(from) && !obj_.contains(to)) {
    obj_[to] = obj_[from];
    obj_.erase(from);
  }
}

std::optional<std::string> ObjectReader::string(const std::string& key, StringRule rule) {
  const auto* v = take(key, rule.required);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    // A JSON null is reported as "Requerido" even when the rule is not required.
    issues_.add(path_of(key), v->is_null() ? "Requerido" : "Debe ser texto");
    return std::nullopt;
  }
  return check_string(v->get<std::string>(), rule, path_of(key), issues_);
}

Field<std::string> ObjectReader::nullable_string(const std::string& key, StringRule rule) {
  Field<std::string> f;
  const auto* v = take(key, rule.required);
  if (!v) return f;
  f.present = true;
  // An explicit null leaves present true with no value, which is what Field::is_null() detects
  // (clear the field). Absent leaves present false.
  if (v->is_null()) return f;
  if (!v->is_string()) {
    issues_.add(path_of(key), "Debe ser texto");
    return f;
  }
  f.value = check_string(v->get<std::string>(), rule, path_of(key), issues_);
  return f;
}

std::optional<bool> ObjectReader::boolean(const std::string& key, bool required) {
  const auto* v = take(key, required);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    issues_.add(path_of(key), "Debe ser verdadero o falso");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<int64_t> ObjectReader::integer(const std::string& key, IntRule rule) {
  const auto* v = take(key, rule.required);
  if (!v) return std::nullopt;
  // Floats are accepted only when they equal their int64 truncation: 3.0 becomes 3, while 3.5 is
  // refused as not an integer.
  if (!v->is_number_integer() &&
      !(v->is_number_float() &&
        v->get<double>() == static_cast<double>(static_cast<int64_t>(v->get<double>())))) {
    issues_.add(path_of(key), "Debe ser un número entero");
    return std::nullopt;
  }
  int64_t n = v->is_number_integer() ? v->get<int64_t>() : static_cast<int64_t>(v->get<double>());
  if (n < rule.min || n > rule.max) {
    issues_.add(path_of(key),
                "Debe estar entre " + std::to_string(rule.min) + " y " + std::to_string(rule.max));
    return std::nullopt;
  }
  return n;
}

void require_empty_body(const Request& req) {
  Issues issues;
  // Nothing is read, so finish() reports every key of the body as "Campo no permitido".
  ObjectReader in(req.body, issues);
  in.finish();
  issues.throw_if_any();
}

std::string path_uuid(const Request& req, const std::string& name) {
  const std::string& id = req.param(name);
  // A malformed id answers not_found rather than a 400.
  if (!domain::is_uuid(id)) throw domain::not_found();
  return lower_ascii(id);
}

std::optional<std::string> normal_email(const std::string& text) {
  std::string e = lower_ascii(trim(text));
  if (!valid_email(e)) return std::nullopt;
  return e;
}

std::optional<std::string> ObjectReader::email(const std::string& key, bool required) {
  const auto* v = take(key, required);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    issues_.add(path_of(key), "Correo inválido");
    return std::nullopt;
  }
  auto e = normal_email(v->get<std::string>());
  if (!e) issues_.add(path_of(key), "Correo inválido");
  return e;
}

std::optional<std::string> ObjectReader::uuid(const std::string& key, bool required) {
  const auto* v = take(key, required);
  if (!v) return std::nullopt;
  if (!v->is_string() || !domain::is_uuid(v->get<std::string>())) {
    issues_.add(path_of(key), "Identificador inválido");
    return std::nullopt;
  }
  return lower_ascii(v->get<std::string>());
}

std::optional<std::string> ObjectReader::enumeration(const std::string& key,
                                                     const std::vector<std::string>& values,
                                                     bool required) {
  const auto* v = take(key, required);
  if (!v) return std::nullopt;
  // The match is exact and case-sensitive. Non-string values fall through to the same message as
  // unknown strings.
  if (v->is_string()) {
    auto s = v->get<std::string>();
    if (std::find(values.begin(), values.end(), s) != values.end()) return s;
  }
  std::string list;
  // Values {"a","b"} give "Debe ser uno de: a, b".
  for (const auto& x : values) list += (list.empty() ? "" : ", ") + x;
  issues_.add(path_of(key), "Debe ser uno de: " + list);
  return std::nullopt;
}

Field<std::string> ObjectReader::nullable_enumeration(const std::string& key,
                                                      const std::vector<std::string>& values) {
  Field<std::string> f;
  // Absent and null are marked known here because enumeration(), which would call take(), is not
  // reached for them.
  if (!obj_.contains(key)) {
    known_.push_back(key);
    return f;
  }
  f.present = true;
  if (obj_[key].is_null()) {
    known_.push_back(key);
    return f;
  }
  // Called without required, so a present value only has to be one of the listed values.
  f.value = enumeration(key, values);
  return f;
}

std::optional<int64_t> ObjectReader::instant(const std::string& key, bool with_offset,
                                             bool required) {
  const auto* v = take(key, required);
  if (!v) return std::nullopt;
  if (!v->is_string() || !check_instant(v->get<std::string>(), with_offset)) {
    issues_.add(path_of(key), "Fecha y hora inválidas");
    return std::nullopt;
  }
  // The string is parsed a second time to return the milliseconds.
  return domain::parse_iso8601(v->get<std::string>());
}

Field<int64_t> ObjectReader::nullable_instant(const std::string& key, bool with_offset) {
  Field<int64_t> f;
  if (!obj_.contains(key)) {
    known_.push_back(key);
    return f;
  }
  f.present = true;
  if (obj_[key].is_null()) {
    known_.push_back(key);
    return f;
  }
  f.value = instant(key, with_offset);
  return f;
}

std::optional<std::vector<std::string>> ObjectReader::uuid_array(const std::string& key,
                                                                 ArrayRule rule) {
  const auto* v = take(key, rule.required);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    issues_.add(path_of(key), "Debe ser una lista");
    return std::nullopt;
  }
  if (v->size() < rule.min || v->size() > rule.max) {
    issues_.add(path_of(key),
                v->size() < rule.min
                    ? "Debe tener al menos " + std::to_string(rule.min) + " elementos"
                    : "Debe tener como máximo " + std::to_string(rule.max) + " elementos");
    return std::nullopt;
  }
  std::vector<std::string> out;
  bool ok = true;
  // Checking continues after a bad element, so every bad index is reported, for example
  // "memberIds.2". Any bad element makes the whole result nullopt.
  for (size_t i = 0; i < v->size(); ++i) {
    const auto& e = (*v)[i];
    if (!e.is_string() || !domain::is_uuid(e.get<std::string>())) {
      issues_.add(path_of(key) + "." + std::to_string(i), "Identificador inválido");
      ok = false;
    } else {
      out.push_back(lower_ascii(e.get<std::string>()));
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> ObjectReader::email_array(const std::string& key,
                                                                  ArrayRule rule) {
  const auto* v = take(key, rule.required);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    issues_.add(path_of(key), "Debe ser una lista");
    return std::nullopt;
  }
  if (v->size() < rule.min || v->size() > rule.max) {
    issues_.add(path_of(key), "Cantidad de elementos fuera de rango");
    return std::nullopt;
  }
  std::vector<std::string> out;
  bool ok = true;
  for (size_t i = 0; i < v->size(); ++i) {
    const auto& e = (*v)[i];
    // A non-string element becomes "", which fails valid_email and is reported at its index.
    std::string s = e.is_string() ? lower_ascii(trim(e.get<std::string>())) : "";
    if (!valid_email(s)) {
      issues_.add(path_of(key) + "." + std::to_string(i), "Correo inválido");
      ok = false;
    } else {
      out.push_back(s);
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

ObjectReader ObjectReader::object(const std::string& key, bool required) {
  const auto* v = take(key, required);
  if (v && !v->is_object()) issues_.add(path_of(key), "Debe ser un objeto");
  // The nested reader shares issues_ and gets the prefixed path. It always starts from an object
  // (empty when absent or wrong), so its own required keys are reported as missing, for example
  // "device.platform".
  ObjectReader nested(v && v->is_object() ? *v : nlohmann::json::object(), issues_, path_of(key));
  return nested;
}

void ObjectReader::finish() {
  // Readers built on a non-object body skip the unknown-key check.
  if (!valid_object_) return;
  // Each key is searched linearly in known_.
  for (auto it = obj_.begin(); it != obj_.end(); ++it) {
    if (std::find(known_.begin(), known_.end(), it.key()) == known_.end())
      issues_.add(path_of(it.key()), "Campo no permitido");
  }
}

// Only references are kept, so the query vector and the Issues must outlive the reader.
QueryReader::QueryReader(const std::vector<std::pair<std::string, std::string>>& query,
                         Issues& issues)
    : query_(query), issues_(issues) {}

const std::string* QueryReader::get(const std::string& key, bool required) {
  // The first pair with a matching key wins, and later repeats of that key are ignored. Issue
  // paths are the bare key.
  for (const auto& [k, v] : query_)
    if (k == key) return &v;
  if (required) issues_.add(key, "Requerido");
  return nullptr;
}

std::optional<int64_t> QueryReader::integer(const std::string& key, IntRule rule) {
  const auto* v = get(key, rule.required);
  if (!v) return std::nullopt;
  // At most 18 digits (with an optional '-') keeps std::stoll from overflowing. "+5" and "5.0" are
  // refused.
  static const std::regex re(R"(^-?\d{1,18}$)");
  if (!std::regex_match(*v, re)) {
    issues_.add(key, "Debe ser un número entero");
    return std::nullopt;
  }
  int64_t n = std::stoll(*v);
  if (n < rule.min || n > rule.max) {
    issues_.add(key,
                "Debe estar entre " + std::to_string(rule.min) + " y " + std::to_string(rule.max));
    return std::nullopt;
  }
  return n;
}

std::optional<std::string> QueryReader::string(const std::string& key, StringRule rule) {
  const auto* v = get(key, rule.required);
  if (!v) return std::nullopt;
  return check_string(*v, rule, key, issues_);
}

std::optional<std::string> QueryReader::enumeration(const std::string& key,
                                                    const std::vector<std::string>& values,
                                                    bool required) {
  const auto* v = get(key, required);
  if (!v) return std::nullopt;
  if (std::find(values.begin(), values.end(), *v) != values.end()) return *v;
  issues_.add(key, "Valor no permitido");
  return std::nullopt;
}

std::optional<bool> QueryReader::flag(const std::string& key) {
  const auto* v = get(key, false);
  if (!v) return std::nullopt;
  // Only the exact texts "1" and "0" are accepted.
  if (*v == "1") return true;
  if (*v == "0") return false;
  issues_.add(key, "Debe ser 1 o 0");
  return std::nullopt;
}

std::optional<std::string> QueryReader::uuid(const std::string& key, bool required) {
  const auto* v = get(key, required);
  if (!v) return std::nullopt;
  if (!domain::is_uuid(*v)) {
    issues_.add(key, "Identificador inválido");
    return std::nullopt;
  }
  return lower_ascii(*v);
}

std::optional<int64_t> QueryReader::instant(const std::string& key) {
  const auto* v = get(key, false);
  if (!v) return std::nullopt;
  // Unlike ObjectReader::instant, no trailing 'Z' is demanded. The nullopt from a failed parse is
  // returned as the result.
  auto t = domain::parse_iso8601(*v);
  if (!t) issues_.add(key, "Fecha y hora inválidas");
  return t;
}

}  // namespace wendro::api
