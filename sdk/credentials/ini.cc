/*
 * Parses INI text into a map of sections, each a map of keys to values. File::LoadFile opens the
 * path and passes the stream to File::Load, which classifies one trimmed line at a time while
 * remembering the current section. Lookups never fail: an unknown name yields a shared empty
 * section.
 */
#include "sdk/credentials/ini.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "sdk/internal/apierr/apierr.h"

namespace credentials {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Allocated once and never freed, so references handed out by GetSection() stay valid even while
// static objects are being destroyed at exit.
const Section& EmptySection() {
  static const Section* empty = new Section;
  return *empty;
}

}  // namespace

std::string SyntaxErrorText(int line, std::string_view source) {
  return "invalid INI syntax on line " + std::to_string(line) + ": " + std::string(source);
}

base::Error File::Load(std::istream& in) {
  std::string current;
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string_view line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // A pair: one or more characters other than "=", then "=", then the rest.
    size_t eq = line.find('=');
    // The line is already trimmed, so with eq > 0 the key has at least one visible character.
    // "=value" has eq == 0 and falls through to the syntax error.
    if (eq != std::string_view::npos && eq > 0) {
      sections[current][std::string(Trim(line.substr(0, eq)))] =
          std::string(Trim(line.substr(eq + 1)));
      continue;
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = std::string(Trim(line.substr(1, line.size() - 2)));
      // The lookup alone creates the entry, so a header without pairs still counts for
      // HasSection().
      sections[current];
      continue;
    }
    return apierr::Plain(SyntaxErrorText(lineNo, line));
  }
  // getline ends the loop at end of file and on a read error alike; only bad() tells them apart.
  if (in.bad()) return apierr::Plain("read error: " + std::string(std::strerror(errno)));
  return {};
}

base::Error File::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    std::string reason = std::strerror(errno);
    // The system text starts with a capital: "No such file or directory" becomes "no such file or
    // directory" to follow the colon.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return apierr::Plain("open " + path + ": " + reason);
  }
  return Load(in);
}

const Section& File::GetSection(std::string_view name) const {
  auto it = sections.find(name);
  return it == sections.end() ? EmptySection() : it->second;
}

bool File::HasSection(std::string_view name) const { return sections.find(name) != sections.end(); }

base::Result<File> LoadFile(const std::string& path) {
  File f;
  RETURN_IF_ERROR(f.LoadFile(path));
  return f;
}

}  // namespace credentials
