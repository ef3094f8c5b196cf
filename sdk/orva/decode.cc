/*
 * Turns JSON text into typed fields or JsonValue trees with simdjson's on-demand parser. A body is
 * first padded, and repaired if it is not valid UTF-8; a parser is then leased from a shared pool,
 * and the read functions consume values in document order. That parser checks a value only when it
 * is read, so unwanted values go through skipValue and the end of the text through checkTrailing.
 * Failures become library errors through syntaxError, typeError and documentError.
 */
#include "sdk/orva/decode.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/buffer_pool.h"
#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/json_writer.h"

namespace orva {
namespace json {

using simdjson::SUCCESS;
using simdjson::ondemand::json_type;

// Valid text is copied as it is. Otherwise each byte at which utf8SequenceLength gives 0 becomes
// U+FFFD, three bytes long, and the scan resumes one byte later: 'a', 0xFF, 'b' grows from 3 bytes
// to 5.
simdjson::padded_string prepareBody(std::string_view body) {
  if (simdjson::validate_utf8(body.data(), body.size())) return simdjson::padded_string(body);
  std::string fixed;
  fixed.reserve(body.size() + 16);
  size_t i = 0;
  while (i < body.size()) {
    size_t n = utf8SequenceLength(body.substr(i));
    if (n == 0) {
      fixed += "\xEF\xBF\xBD";
      ++i;
    } else {
      fixed.append(body.data() + i, n);
      i += n;
    }
  }
  return simdjson::padded_string(fixed);
}

// Repairs `body` in place, with a copy only when it is not valid UTF-8. The view returned points
// into `body`, which must outlive it and stay unchanged meanwhile.
simdjson::padded_string_view padBody(std::string& body) {
  if (!simdjson::validate_utf8(body.data(), body.size())) {
    simdjson::padded_string fixed = prepareBody(body);
    body.assign(fixed.data(), fixed.size());
  }
  return padBodyAsIs(body);
}

simdjson::padded_string_view padBodyAsIs(std::string& body) {
  size_t size = body.size();
  // Appending and then shrinking leaves the size as it was but the capacity at least
  // SIMDJSON_PADDING larger, since resize to a smaller size does not reallocate. The parser may
  // then read past the end of the text within memory the string owns.
  body.append(simdjson::SIMDJSON_PADDING, '\0');  // the zeroes stay in the buffer after resize
  body.resize(size);
  return simdjson::padded_string_view(body.data(), size, body.capacity());
}

namespace {

// `mu` guards `kept`, which holds only the parsers not on lease.
struct ParserPool {
  std::mutex mu;
  std::vector<std::unique_ptr<simdjson::ondemand::parser>> kept;
};
ParserPool& Parsers() {
  // The parsers' buffers go with the other pools' once the process has been idle a while.
  static auto* pool = [] {
    // Never deleted, so a lease that ends late in process exit still finds the pool. The release
    // hook is registered once, with the pool's creation.
    auto* made = new ParserPool();
    base::AddPoolRelease(&ReleaseParsers);
    return made;
  }();
  return *pool;
}

}  // namespace

ParserLease::ParserLease() {
  ParserPool& pool = Parsers();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.kept.empty()) {
      // The parser returned last is taken first, with the buffers it has already grown.
      parser_ = std::move(pool.kept.back());
      pool.kept.pop_back();
      return;
    }
  }
  // Reached with the lock released, so making a parser holds up no other lease.
  parser_ = std::make_unique<simdjson::ondemand::parser>();
}

// Strings and values obtained through the parser point into its buffers, which the next lease may
// overwrite: copy what is needed before the lease ends.
ParserLease::~ParserLease() {
  ParserPool& pool = Parsers();
  std::lock_guard<std::mutex> lock(pool.mu);
  if (pool.kept.size() < kKeptParsers) pool.kept.push_back(std::move(parser_));
  // else the parser is freed with the lease (after the lock is released: members die last)
}

size_t KeptParserCount() {
  ParserPool& pool = Parsers();
  std::lock_guard<std::mutex> lock(pool.mu);
  return pool.kept.size();
}

void ReleaseParsers() {
  // Declared before the lock, so destroyed after it: the parsers are freed with the mutex
  // released. Parsers on lease are not touched and may return to the pool later.
  std::vector<std::unique_ptr<simdjson::ondemand::parser>> kept;
  ParserPool& pool = Parsers();
  std::lock_guard<std::mutex> lock(pool.mu);
  kept.swap(pool.kept);
}

namespace {
constexpr std::string_view kInvalidUtf8 = "InvalidUTF8";
}  // namespace

bool isInvalidUtf8(const base::Error& err) { return err.code() == kInvalidUtf8; }

// Gives a UTF-8 failure its own error code, so that isInvalidUtf8 can tell it from broken syntax;
// other codes take the plain form of syntaxError.
base::Error documentError(simdjson::error_code code) {
  if (code != simdjson::UTF8_ERROR) return syntaxError(code);
  return base::Error(std::string(kInvalidUtf8),
                     std::string("invalid JSON: ") + simdjson::error_message(code));
}

base::Error syntaxError(simdjson::error_code code) {
  switch (code) {
    // These three codes all mean that the text ended too early, so they share one message.
    case simdjson::EMPTY:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
    case simdjson::UNCLOSED_STRING:
      return apierr::Plain("unexpected end of JSON input");
    default:
      return apierr::Plain(std::string("invalid JSON: ") + simdjson::error_message(code));
  }
}

// typeError("string", "Count", "int64") reads: json: cannot unmarshal string into field Count of
// type int64.
base::Error typeError(std::string_view jsonKind, std::string_view where, std::string_view type) {
  std::string text = "json: cannot unmarshal ";
  text.append(jsonKind).append(" into field ").append(where).append(" of type ").append(type);
  return apierr::Plain(text);
}

std::string kindWord(value& v) {
  json_type t;
  if (v.type().get(t) != SUCCESS) return "value";
  switch (t) {
    case json_type::array:
      return "array";
    case json_type::object:
      return "object";
    case json_type::number: {
      // The raw token may carry what follows the number, so trailing white space, commas and
      // closing brackets are cut: "1.5 " gives "number 1.5".
      std::string_view raw = v.raw_json_token();
      while (!raw.empty() &&
             (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t' ||
              raw.back() == ',' || raw.back() == '}' || raw.back() == ']')) {
        raw.remove_suffix(1);
      }
      return "number " + std::string(raw);
    }
    case json_type::string:
      return "string";
    case json_type::boolean:
      return "bool";
    case json_type::null:
      return "null";
  }
  return "value";
}

// Folds ASCII letters only; all other bytes must match exactly, so an accented letter differs from
// its capital.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// The type of `v`, or a syntax error.
base::Error TypeOf(value& v, json_type& t) {
  auto err = v.type().get(t);
  return err == SUCCESS ? base::Error() : syntaxError(err);
}

}  // namespace

// A JSON null succeeds and leaves `out` as it was, as in the other typed readers below; so does a
// failure.
base::Error readString(value& v, std::string& out, std::string_view where) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  if (t == json_type::null) {
    bool isNull = false;
    // The type is judged from the first character alone, so is_null must confirm the whole word:
    // "nul" has the null type but is a syntax error.
    auto err = v.is_null().get(isNull);
    if (err != SUCCESS || !isNull)
      return syntaxError(err == SUCCESS ? simdjson::N_ATOM_ERROR : err);
    return {};
  }
  if (t != json_type::string) return typeError(kindWord(v), where, "string");
  std::string_view s;
  auto err = v.get_string().get(s);
  if (err != SUCCESS) return syntaxError(err);
  // Copied, because `s` points into the parser's string buffer.
  out.assign(s.data(), s.size());
  return {};
}

base::Error readInt64(value& v, int64_t& out, std::string_view where) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  if (t == json_type::null) {
    bool isNull = false;
    auto err = v.is_null().get(isNull);
    if (err != SUCCESS || !isNull)
      return syntaxError(err == SUCCESS ? simdjson::N_ATOM_ERROR : err);
    return {};
  }
  if (t != json_type::number) return typeError(kindWord(v), where, "int64");
  int64_t n;
  // Fractions, exponents and values outside 64 bits fail here: 1.5 is reported as "number 1.5",
  // not rounded.
  if (v.get_int64().get(n) != SUCCESS) return typeError(kindWord(v), where, "int64");
  out = n;
  return {};
}

base::Error readInt32(value& v, int32_t& out, std::string_view where) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  if (t == json_type::null) {
    bool isNull = false;
    auto err = v.is_null().get(isNull);
    if (err != SUCCESS || !isNull)
      return syntaxError(err == SUCCESS ? simdjson::N_ATOM_ERROR : err);
    return {};
  }
  if (t != json_type::number) return typeError(kindWord(v), where, "int32");
  int64_t n;
  // Read as 64 bits and then compared with the range, so 3000000000 is refused instead of wrapping
  // to -1294967296.
  if (v.get_int64().get(n) != SUCCESS || n < INT32_MIN || n > INT32_MAX) {
    return typeError(kindWord(v), where, "int32");
  }
  out = static_cast<int32_t>(n);
  return {};
}

base::Error readBool(value& v, bool& out, std::string_view where) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  if (t == json_type::null) {
    bool isNull = false;
    auto err = v.is_null().get(isNull);
    if (err != SUCCESS || !isNull)
      return syntaxError(err == SUCCESS ? simdjson::N_ATOM_ERROR : err);
    return {};
  }
  if (t != json_type::boolean) return typeError(kindWord(v), where, "bool");
  bool b;
  // The first letter chose the type; get_bool checks the rest of the word.
  auto err = v.get_bool().get(b);
  if (err != SUCCESS) return syntaxError(err);
  out = b;
  return {};
}

namespace {

// True when the members or elements of `v` would lie kMaxDepth or more levels deep.
bool TooDeep(value& v) { return static_cast<size_t>(v.current_depth()) + 1 >= kMaxDepth; }

}  // namespace

// Builds a tree that owns its strings, one recursive call per nesting level. `out` is assigned
// only once the whole value has been read, so an error part-way leaves it unchanged.
base::Error readAny(value& v, JsonValue& out) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  switch (t) {
    case json_type::null: {
      bool isNull = false;
      auto err = v.is_null().get(isNull);
      if (err != SUCCESS || !isNull) {
        return syntaxError(err == SUCCESS ? simdjson::N_ATOM_ERROR : err);
      }
      out = JsonValue();
      return {};
    }
    case json_type::boolean: {
      bool b;
      auto err = v.get_bool().get(b);
      if (err != SUCCESS) return syntaxError(err);
      out = JsonValue::Bool(b);
      return {};
    }
    case json_type::number: {
      // Every number becomes a double, so integers beyond 2^53 may round: 9007199254740993 becomes
      // 9007199254740992. One too large for a double, such as 1e400, is an error.
      double d;
      auto err = v.get_double().get(d);
      if (err != SUCCESS) return typeError(kindWord(v), "any", "float64");
      out = JsonValue::Number(d);
      return {};
    }
    case json_type::string: {
      std::string_view s;
      auto err = v.get_string().get(s);
      if (err != SUCCESS) return syntaxError(err);
      out = JsonValue::String(std::string(s));
      return {};
    }
    case json_type::array: {
      // Checked before the array is entered, which bounds the recursion, and with it the call
      // stack, by kMaxDepth.
      if (TooDeep(v)) return syntaxError(simdjson::DEPTH_ERROR);
      simdjson::ondemand::array arr;
      auto err = v.get_array().get(arr);
      if (err != SUCCESS) return syntaxError(err);
      JsonValue::Array items;
      for (auto el : arr) {
        value child;
        if ((err = el.get(child)) != SUCCESS) return syntaxError(err);
        // The element is made first and filled in place. The reference stays good because the
        // recursive call adds nothing to this `items`.
        items.emplace_back();
        RETURN_IF_ERROR(readAny(child, items.back()));
      }
      out = JsonValue::MakeArray(std::move(items));
      return {};
    }
    case json_type::object: {
      if (TooDeep(v)) return syntaxError(simdjson::DEPTH_ERROR);
      object obj;
      auto err = v.get_object().get(obj);
      if (err != SUCCESS) return syntaxError(err);
      constexpr size_t kIndexFrom = 16;
      JsonValue::Object members;
      std::unordered_map<std::string, size_t> index;
      for (auto field : obj) {
        std::string_view key;
        if ((err = field.unescaped_key().get(key)) != SUCCESS) return syntaxError(err);
        std::string k(key);
        value child;
        if ((err = field.value().get(child)) != SUCCESS) return syntaxError(err);
        JsonValue parsed;
        RETURN_IF_ERROR(readAny(child, parsed));
        // A repeated key keeps its first place and takes the last value. Small objects are
        // searched in place; large ones through an index, so wide records stay linear.
        size_t at = members.size();
        if (members.size() < kIndexFrom) {
          // For {"a":1,"b":2,"a":3} the third member finds `at` = 0, so the result is a=3, b=2 in
          // that order.
          for (size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == k) at = i;
          }
        } else {
          // Filled once, when a member arrives and 16 are already held; from then on each new key
          // is added as it comes.
          if (index.empty()) {
            for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
          }
          // One call both looks up and adds: a new key is recorded at the place it is about to
          // take, a known one yields its earlier place.
          auto [it, added] = index.emplace(k, members.size());
          if (!added) at = it->second;
        }
        if (at < members.size()) {
          members[at].second = std::move(parsed);
        } else {
          members.emplace_back(std::move(k), std::move(parsed));
        }
      }
      out = JsonValue::MakeObject(std::move(members));
      return {};
    }
  }
  return {};
}

namespace {

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  // Consumes a run of digits and returns its length; 0 tells the caller that a required digit is
  // absent.
  const auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero must stand alone: for "01" the scan stops after one character, and the length
  // test at the end refuses it.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

}  // namespace

// Reads a value only to check it, down to its innermost members, so that broken JSON in an
// unwanted field fails the document too. Nothing is kept.
base::Error skipValue(value& v) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  switch (t) {
    case json_type::null: {
      bool isNull = false;
      auto err = v.is_null().get(isNull);
      if (err != SUCCESS || !isNull) {
        return syntaxError(err == SUCCESS ? simdjson::N_ATOM_ERROR : err);
      }
      return {};
    }
    case json_type::boolean: {
      bool b;
      auto err = v.get_bool().get(b);
      return err == SUCCESS ? base::Error() : syntaxError(err);
    }
    case json_type::number: {
      // The token runs to the next structural character: white space may end it.
      std::string_view token = v.raw_json_token();
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t' ||
                                token.back() == '\n' || token.back() == '\r')) {
        token.remove_suffix(1);
      }
      // Only the grammar is tested, not the range, so 1e400 passes here although readAny refuses
      // it.
      return IsJsonNumber(token) ? base::Error() : syntaxError(simdjson::NUMBER_ERROR);
    }
    case json_type::string: {
      std::string_view s;
      // Unescaping the string is what detects a bad escape; the result is dropped.
      auto err = v.get_string().get(s);
      return err == SUCCESS ? base::Error() : syntaxError(err);
    }
    case json_type::array: {
      if (TooDeep(v)) return syntaxError(simdjson::DEPTH_ERROR);
      simdjson::ondemand::array arr;
      auto err = v.get_array().get(arr);
      if (err != SUCCESS) return syntaxError(err);
      for (auto el : arr) {
        value child;
        if ((err = el.get(child)) != SUCCESS) return syntaxError(err);
        RETURN_IF_ERROR(skipValue(child));
      }
      return {};
    }
    case json_type::object: {
      if (TooDeep(v)) return syntaxError(simdjson::DEPTH_ERROR);
      object obj;
      auto err = v.get_object().get(obj);
      if (err != SUCCESS) return syntaxError(err);
      for (auto field : obj) {
        std::string_view key;
        // The key is unescaped for the same check, though its text is not used.
        if ((err = field.unescaped_key().get(key)) != SUCCESS) return syntaxError(err);
        value child;
        if ((err = field.value().get(child)) != SUCCESS) return syntaxError(err);
        RETURN_IF_ERROR(skipValue(child));
      }
      return {};
    }
  }
  return {};
}

// Call it once the top-level value has been consumed in full. A location is then available only if
// another token remains: for "{} x" the message names 'x', while trailing white space passes.
base::Error checkTrailing(simdjson::ondemand::document& doc) {
  const char* loc = nullptr;
  if (doc.current_location().get(loc) == SUCCESS && loc != nullptr) {
    return apierr::Plain(std::string("invalid character '") + *loc + "' after top-level value");
  }
  return {};
}

}  // namespace json
}  // namespace orva
