// sdk/credentials/ini.h
//
// The reader of the shared credentials file: an INI dialect of "[section]" headers and
// "key = value" lines.
//
//  - Lines end at "\n"; the last may lack one. White space (a "\r" included) is trimmed at both
//    ends; empty lines and lines starting with ";" or "#" are skipped. Lines are counted from 1,
//    skipped ones included.
//  - A line with "=" after at least one other character is a pair: key = the part before the
//    first "=" trimmed, value = the rest trimmed. A later pair replaces an earlier one of the same
//    key. This test comes first, so "[a=b]" is a pair.
//  - Otherwise "[name]" starts (or continues) the section `name` trimmed. Pairs before the first
//    header belong to the section "".
//  - Anything else stops the reading with the error
//    "invalid INI syntax on line %d: %s" (line number, trimmed line).
//
// Thread safety: plain values and pure functions.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace credentials {

using Section = std::map<std::string, std::string, std::less<>>;

class File {
 public:
  // Reads `in` into this file (adding to what is there). Fails on a read error or a syntax
  // error, keeping what was read before it.
  base::Error Load(std::istream& in);
  // Opens `path` read-only and loads it. An open failure is returned as "open PATH: reason".
  base::Error LoadFile(const std::string& path);
  // The section, or an empty one when the name is absent.
  const Section& GetSection(std::string_view name) const;
  bool HasSection(std::string_view name) const;

  std::map<std::string, Section, std::less<>> sections;
};

// Reads a whole file (see File::LoadFile).
base::Result<File> LoadFile(const std::string& path);

// The text of a syntax error.
std::string SyntaxErrorText(int line, std::string_view source);

}  // namespace credentials
