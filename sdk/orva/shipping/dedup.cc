/*
 * Thins log groups in place by giving each log a template string and merging logs whose templates
 * are equal. DedupSettingsFrom turns the client options into passes, and Deduplicate runs them
 * over each eligible group through DeduplicateLogGroup. A pass gets its templates from
 * removeDigits, or from calWordFrequency followed by inferTemplate, counts them, and only then
 * edits the group. Passes share no state but the group itself, so a later pass also reads the
 * annotations that earlier ones wrote.
 */
#include "sdk/orva/shipping/dedup.h"

#include <cstdint>

namespace orva {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t Utf8SeqLen(std::string_view s, size_t i) {
  // The index must be below s.size(), since the lead byte is read before any length check.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2. Here and
  // below, the remaining length is tested before the continuation bytes are read.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Calls fn(character) for every UTF-8 character of s; an invalid byte comes as U+FFFD.
template <typename Fn>
void ForEachChar(std::string_view s, Fn&& fn) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SeqLen(s, i);
    if (n == 0) {
      fn(kReplacement);
      // Moving on by one byte resynchronizes at the next valid character: E2 82 followed by A
      // gives two replacement characters and then A.
      ++i;
    } else {
      fn(s.substr(i, n));
      i += n;
    }
  }
}

bool IsDigit(std::string_view ch) { return ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9'; }

const Log_Content* FirstContent(const Log& log, std::string_view key) {
  for (const Log_Content& c : log.contents()) {
    if (c.key() == key) return &c;
  }
  return nullptr;
}

// Counter is how many logs share the template, held as a double for the ratio division. Merged is
// how many of them the editing loop has already handled, so zero marks the first.
struct TemplateInfo {
  double Counter = 0;
  int Merged = 0;
};

int PassesOver(LogGroup* group, const std::vector<std::string>& keys, const DedupPass& pass) {
  int removed = 0;
  for (const std::string& key : keys) removed += DeduplicateLogGroup(group, key, pass);
  return removed;
}

}  // namespace

std::string removeDigits(const Log& log, std::string_view key) {
  const Log_Content* c = FirstContent(log, key);
  if (c == nullptr) return {};
  std::string out;
  out.reserve(c->value().size());
  ForEachChar(c->value(), [&](std::string_view ch) {
    if (!IsDigit(ch)) out.append(ch);
  });
  return out;
}

WordFrequency calWordFrequency(const google::protobuf::RepeatedPtrField<Log>& logs,
                               std::string_view key) {
  WordFrequency wf;
  wf.words.resize(static_cast<size_t>(logs.size()));
  for (int i = 0; i < logs.size(); ++i) {
    std::vector<std::string>& list = wf.words[static_cast<size_t>(i)];
    for (const Log_Content& c : logs.Get(i).contents()) {
      if (c.key() != key) continue;
      std::string word;
      // Empty words are skipped, so runs of separators and words made only of digits count for
      // nothing: "id 42, ok" gives id and ok, adding 2 to the total.
      const auto endWord = [&] {
        if (word.empty()) return;
        ++wf.counts[word];
        ++wf.total;
        list.push_back(std::move(word));
        word.clear();
      };
      ForEachChar(c.value(), [&](std::string_view ch) {
        if (ch == " " || ch == ",") {
          endWord();
        } else if (!IsDigit(ch)) {
          word.append(ch);
        }
      });
      // The last word has no separator after it and must be closed here.
      endWord();
    }
  }
  return wf;
}

std::string inferTemplate(const std::vector<std::string>& words,
                          const std::unordered_map<std::string, int>& counts, double minFrequency,
                          int total) {
  int minCount = 99999999;
  size_t pick = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    auto it = counts.find(words[i]);
    const int count = it == counts.end() ? 0 : it->second;
    // The strict comparison keeps the earliest word when counts tie.
    if (count < minCount) {
      minCount = count;
      pick = i;
    }
  }
  // If ten logs read "user X in", each with its own name for X, a name has 1 of 30 words, about
  // 0.033. With a limit of 0.05 it is dropped, and all ten share the template "userin". Testing
  // for an empty list first avoids dividing by a zero total.
  const bool keepAll = words.empty() || pick == words.size() ||
                       static_cast<double>(minCount) / static_cast<double>(total) > minFrequency;
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!keepAll && i == pick) continue;
    out += words[i];
  }
  return out;
}

int DeduplicateLogGroup(LogGroup* group, std::string_view key, const DedupPass& pass) {
  google::protobuf::RepeatedPtrField<Log>* logs = group->mutable_logs();
  WordFrequency wf;
  if (pass.wordMode) wf = calWordFrequency(*logs, key);

  std::unordered_map<std::string, TemplateInfo> table;
  // Pointers to unordered_map values stay valid when the table rehashes, so each log can hold on
  // to its entry while more templates are inserted.
  std::vector<TemplateInfo*> entryOf(static_cast<size_t>(logs->size()));
  for (int i = 0; i < logs->size(); ++i) {
    std::string tmpl = pass.wordMode ? inferTemplate(wf.words[static_cast<size_t>(i)], wf.counts,
                                                     pass.minFrequency, wf.total)
                                     : removeDigits(logs->Get(i), key);
    TemplateInfo* info = &table[std::move(tmpl)];
    info->Counter += 1;
    entryOf[static_cast<size_t>(i)] = info;
  }

  const double n = static_cast<double>(logs->size());
  int removed = 0;
  int write = 0;
  for (int i = 0; i < logs->size(); ++i) {
    TemplateInfo* info = entryOf[static_cast<size_t>(i)];
    bool keep = true;
    // The second condition matters in small groups: one log out of 20 already reaches a ratio of
    // 0.05, yet has nothing to merge with.
    if (info->Counter / n >= pass.ratio && info->Counter > 1) {
      if (info->Merged == 0) {
        for (Log_Content& c : *logs->Mutable(i)->mutable_contents()) {
          if (c.key() != key) continue;
          c.set_value(c.value() + " [repeated " +
                      std::to_string(static_cast<int64_t>(info->Counter)) + "x times, merged]");
          break;
        }
      } else {
        keep = false;
        ++removed;
      }
      info->Merged += 1;
    }
    if (keep) {
      // Slots from write up to i hold only rejected logs, so the swap keeps the survivors in order
      // and gathers the rejects at the end for one deletion. Logs after i have not moved, so
      // entryOf still matches them.
      if (write != i) logs->SwapElements(write, i);
      ++write;
    }
  }
  if (write < logs->size()) logs->DeleteSubrange(write, logs->size() - write);
  return removed;
}

namespace {
DedupPass PassFrom(const DeduplicationOptions& o) {
  return DedupPass{o.Ratio, o.Mode == "word", o.MinFrequency};
}
}  // namespace

DedupSettings DedupSettingsFrom(const Deduplication& d) {
  DedupSettings s;
  s.keys = d.Keys;
  s.pass = PassFrom(d);
  for (const DeduplicationLogPool& p : d.LogPoolOptions) {
    s.pools.push_back(DedupPoolPass{p.Keys, PassFrom(p), p.ProjectName, p.PoolName});
  }
  return s;
}

int Deduplicate(const DedupSettings& settings, LogGroupList* list) {
  int removed = 0;
  for (LogGroup& group : *list->mutable_loggrouplist()) {
    if (group.logs_size() > 0) {
      // Difference taken with wrap-around, as a signed 64-bit subtraction.
      const auto first = static_cast<uint64_t>(group.logs(0).time());
      const auto last = static_cast<uint64_t>(group.logs(group.logs_size() - 1).time());
      // Exactly 1000 apart still qualifies, as does a last log older than the first, whose
      // difference is negative. Skipping here bypasses the pool passes as well as the global ones.
      if (static_cast<int64_t>(last - first) > 1000) continue;
    }
    removed += PassesOver(&group, settings.keys, settings.pass);
    for (const DedupPoolPass& pool : settings.pools) {
      // Matching does not stop at the first hit, so several entries for the same project and pool
      // all run, in list order.
      if (group.project() == pool.projectName && group.pool() == pool.poolName) {
        removed += PassesOver(&group, pool.keys, pool.pass);
      }
    }
  }
  return removed;
}

}  // namespace orva
