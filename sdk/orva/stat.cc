/*
 * Gives locked access to the text fields of Stat and builds the linked pair of records a client
 * starts with. Getters copy the text while the mutex is held, so a reader gets either the old or
 * the new text whole.
 */
#include "sdk/orva/stat.h"

namespace orva {

Stat::Stat() : lock_(std::make_shared<std::mutex>()) {}

Stat::Stat(std::shared_ptr<std::mutex> lock, std::shared_ptr<Stat> last)
    : lock_(std::move(lock)), lastStat_(std::move(last)) {}

#define ZO_STAT_TEXT(Name, field)             \
  std::string Stat::Name() const {            \
    std::lock_guard<std::mutex> lock(*lock_); \
    return field;                             \
  }                                           \
  void Stat::Set##Name(std::string v) {       \
    std::lock_guard<std::mutex> lock(*lock_); \
    field = std::move(v);                     \
  }
ZO_STAT_TEXT(LastError, lastError_)
ZO_STAT_TEXT(LastRetriedAt, lastRetriedAt_)
ZO_STAT_TEXT(LastSucceededAt, lastSucceededAt_)
ZO_STAT_TEXT(StartedAt, startedAt_)
#undef ZO_STAT_TEXT

std::shared_ptr<Stat> newStat() {
  // The first record must copy `lock` before the last line moves it away.
  auto lock = std::make_shared<std::mutex>();
  auto first = std::make_shared<Stat>(lock, nullptr);
  return std::make_shared<Stat>(std::move(lock), std::move(first));
}

}  // namespace orva
