/*
 * Produces a JSON search answer of an exact byte count without holding it whole in memory. The
 * constructor settles the layout once: head, repeated records, tail, blanks, closing brace. Write
 * then works out which part an offset falls in and changes no state, so pieces may be cut anywhere
 * and still join to the same text.
 */
#include "testing/mockorva/sized_answer.h"

#include <algorithm>

namespace mockorva {
namespace {

std::string Head(int64_t count) {
  const std::string n = std::to_string(count);
  return "{\"Total\":" + n + ",\"Count\":" + n + ",\"HasSql\":false,\"Logs\":[";
}

constexpr char kTail[] =
    "],\"Keys\":null,\"Histogram\":null,\"KeyValues\":null,\"Aggregations\":null";

}  // namespace

SizedAnswer::SizedAnswer(size_t size) : size_(size) {
  record_ = "{\"level\":\"INFO\",\"message\":\"filler record of a sized answer\"},";
  tail_ = kTail;
  const size_t unit = record_.size();
  const auto fixed = [&](int64_t count) { return Head(count).size() + tail_.size() + 1; };
  // As many records as fit (the head grows with the digits of the count).
  if (size_ >= fixed(0)) {
    count_ = static_cast<int64_t>((size_ - fixed(0) + 1) / unit);
    // The estimate assumes a one-digit count and can be too high: size 721 gives 10 records, which
    // need 723 bytes, so 9 are used.
    while (count_ > 0 && fixed(count_) + static_cast<size_t>(count_) * unit - 1 > size_) {
      --count_;
    }
    head_ = Head(count_);
  } else {
    head_ = "{\"Logs\":[";
    tail_ = "]";
    size_ = std::max(size_, head_.size() + tail_.size() + 1);
  }
  // One byte less, because the last record goes without its comma.
  recordBytes_ = count_ > 0 ? static_cast<size_t>(count_) * unit - 1 : 0;
}

void SizedAnswer::Write(size_t offset, size_t most, std::string& out) const {
  // Limiting most to what is left keeps the sum from wrapping; an offset past the end writes
  // nothing.
  const size_t end = std::min(size_, offset + std::min(most, size_ - std::min(offset, size_)));
  size_t at = offset;
  // The parts in order: head, records, tail, padding, closing brace.
  const size_t recordsAt = head_.size();
  const size_t tailAt = recordsAt + recordBytes_;
  const size_t padAt = tailAt + tail_.size();
  const size_t braceAt = size_ - 1;
  while (at < end) {
    if (at < recordsAt) {
      const size_t n = std::min(end, recordsAt) - at;
      out.append(head_, at, n);
      at += n;
    } else if (at < tailAt) {
      const size_t within = (at - recordsAt) % record_.size();
      const size_t n = std::min({end, tailAt, at + record_.size() - within}) - at;
      out.append(record_, within, n);
      at += n;
    } else if (at < padAt) {
      const size_t n = std::min(end, padAt) - at;
      out.append(tail_, at - tailAt, n);
      at += n;
    } else if (at < braceAt) {
      const size_t n = std::min(end, braceAt) - at;
      out.append(n, ' ');
      at += n;
    } else {
      out += '}';
      ++at;
    }
  }
}

}  // namespace mockorva
