/*
 * Keeps headers under one spelling per name, whatever case the caller uses. Set, Add, Find and Del
 * pass the name through CanonicalHeaderKey before touching map_, and Get relies on Find. Code that
 * writes through map() bypasses this and must supply canonical keys itself, or lookups miss them.
 */
#include "sdk/orva/http.h"

#include "sdk/internal/apierr/apierr.h"

namespace orva {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // The whole name is checked before anything is changed, so a name such as "x id" is never half
  // converted.
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // A dash makes the next character start a word: "x-md5-ID" becomes "X-Md5-Id".
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view name, std::string value) {
  auto& values = map_[CanonicalHeaderKey(name)];
  values.clear();
  values.push_back(std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

// The pointer refers into map_, so it must not be used after that name is set, added to or
// deleted.
const std::string* Header::Find(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  if (it == map_.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::string Header::Get(std::string_view name) const {
  const std::string* v = Find(name);
  return v ? *v : std::string();
}

base::Error ResponseTooLarge(int64_t limit) {
  return apierr::Plain("error: http: response body too large, response limit is set to: " +
                       std::to_string(limit));
}

void Header::Del(std::string_view name) { map_.erase(CanonicalHeaderKey(name)); }

}  // namespace orva
