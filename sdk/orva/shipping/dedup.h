// sdk/orva/shipping/dedup.h
//
// Deduplication thins a batch before the worker hands it to a sending task: in each log group,
// logs whose content under a key differs only in digits ("digit" mode) or only in one rare word
// ("word" mode) share a template. When a template covers at least the share Ratio of the group's
// logs (and more than one log), its first log stays, annotated "<value> [repeated Nx times,
// merged]", and its other logs leave the batch. Groups whose last log is more than 1000 newer
// than their first are left alone.
//
// The settings are the client's Deduplication record: one set of options for every group, then
// one per project and log pool. Passes run key by key, global keys first; each pass sees what the
// earlier ones left.
//
// Thread safety: the functions change only the batch they are given; the settings are only read,
// so one settings record may serve any number of workers.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sdk/orva/options.h"
#include "sdk/orva/shipping/log.h"

namespace orva {

// The options one pass reads, taken from a DeduplicationOptions record of the client options.
struct DedupPass {
  double ratio = 0.05;
  bool wordMode = false;  // Mode "word"; any other mode text is digit mode
  double minFrequency = 0.05;
};

// One pool entry: its options, keys and the project/log pool it applies to.
struct DedupPoolPass {
  std::vector<std::string> keys;
  DedupPass pass;
  std::string projectName;
  std::string poolName;
};

// All passes of one Deduplication record.
struct DedupSettings {
  std::vector<std::string> keys;
  DedupPass pass;
  std::vector<DedupPoolPass> pools;
};

// The passes of a client's Deduplication record (after its defaults): Mode "word" selects word
// mode, any other text digit mode. MinBatchSize is not used here.
DedupSettings DedupSettingsFrom(const Deduplication& d);

// Thins every group of `list` in place; returns the number of logs removed.
int Deduplicate(const DedupSettings& settings, LogGroupList* list);

// One pass over one group with one key; returns the number of logs removed.
int DeduplicateLogGroup(LogGroup* group, std::string_view key, const DedupPass& pass);

// Digit-mode template: the value of the log's first content under `key` without ASCII digits,
// invalid UTF-8 bytes turned into U+FFFD; empty when the log has no such content.
std::string removeDigits(const Log& log, std::string_view key);

struct WordFrequency {
  std::unordered_map<std::string, int> counts;  // word -> count over the whole group
  std::vector<std::vector<std::string>> words;  // each log's words, in log order
  int total = 0;                                // number of words in the group
};

// Splits every content under `key` of every log into words: space and comma end a word, ASCII
// digits are dropped, every other character belongs to the word.
WordFrequency calWordFrequency(const google::protobuf::RepeatedPtrField<Log>& logs,
                               std::string_view key);

// Word-mode template: the log's words joined without separator, leaving out the first occurrence
// of its rarest word when that word's share of all words is at most minFrequency.
std::string inferTemplate(const std::vector<std::string>& words,
                          const std::unordered_map<std::string, int>& counts, double minFrequency,
                          int total);

}  // namespace orva
