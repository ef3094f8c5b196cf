// bench/timecell_corpus.cc
//
// Measures parseTimestamp on a corpus of cells:
//
//   timecell_corpus FILE [ROUNDS]
//
// FILE holds one cell per line, written as a JSON string ("2024-03-05T10:20:30Z"); blank lines
// are skipped. Every cell is parsed ROUNDS times over (default: enough rounds for about half a
// second), and the mean nanoseconds per cell are printed with the counts of accepted and
// rejected cells. The local zone is the process's (set TZ to choose one).
// bench/timecell_cells.jsonl is a small mixed sample.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "pkg/timecell/timestamp.h"

namespace {

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool Hex4(const std::string& s, size_t i, uint32_t* out) {
  if (i + 4 > s.size()) return false;
  uint32_t v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  *out = v;
  return true;
}

// Decodes one JSON string literal that makes up the whole line (white space around it allowed).
bool DecodeJsonString(const std::string& line, std::string* out) {
  size_t b = line.find_first_not_of(" \t\r");
  size_t e = line.find_last_not_of(" \t\r");
  if (b == std::string::npos || e <= b || line[b] != '"' || line[e] != '"') return false;
  out->clear();
  for (size_t i = b + 1; i < e; ++i) {
    const char c = line[i];
    if (c != '\\') {
      if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
      out->push_back(c);
      continue;
    }
    if (++i >= e) return false;
    switch (line[i]) {
      case '"':
        out->push_back('"');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '/':
        out->push_back('/');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        uint32_t cp;
        if (!Hex4(line, i + 1, &cp)) return false;
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < e && line[i + 1] == '\\' &&
            line[i + 2] == 'u') {
          uint32_t lo;
          if (Hex4(line, i + 3, &lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::string> cells;
  std::string line, cell;
  for (size_t n = 1; std::getline(in, line); ++n) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!DecodeJsonString(line, &cell)) {
      std::fprintf(stderr, "%s:%zu: not a JSON string\n", argv[1], n);
      return 1;
    }
    cells.push_back(cell);
  }
  if (cells.empty()) {
    std::fprintf(stderr, "%s: no cells\n", argv[1]);
    return 1;
  }

  size_t accepted = 0;
  for (const std::string& c : cells) accepted += plugin::parseTimestamp(c).ok();

  using Clock = std::chrono::steady_clock;
  long rounds = argc == 3 ? std::atol(argv[2]) : 0;
  if (rounds <= 0) {  // calibrate: about half a second in all
    const auto t0 = Clock::now();
    for (const std::string& c : cells) {
      auto r = plugin::parseTimestamp(c);
      (void)r;
    }
    const double once = std::chrono::duration<double>(Clock::now() - t0).count();
    rounds = std::max(1L, static_cast<long>(0.5 / std::max(once, 1e-9)));
  }
  size_t sink = 0;
  const std::clock_t cpu_start = std::clock();
  const auto start = Clock::now();
  for (long k = 0; k < rounds; ++k) {
    for (const std::string& c : cells) sink += plugin::parseTimestamp(c).ok();
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const double cpu_ns = static_cast<double>(std::clock() - cpu_start) * 1e9 / CLOCKS_PER_SEC;
  const double parses = static_cast<double>(rounds) * static_cast<double>(cells.size());
  // On a shared machine the processor time is the steadier figure.
  std::printf(
      "cells %zu (accepted %zu, rejected %zu), rounds %ld: %.1f ns per cell "
      "(processor time %.1f ns per cell)\n",
      cells.size(), accepted, cells.size() - accepted, rounds, ns / parses, cpu_ns / parses);
  return sink == 0 && accepted != 0 ? 1 : 0;
}
