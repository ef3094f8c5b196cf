// testing/mockorva/sized_answer.h
//
// SizedAnswer: a log search answer of an exact size in bytes, for tests of how much of an answer
// a client reads. It is valid JSON of the GetLogs form,
//
//   {"Total":K,"Count":K,"HasSql":false,"Logs":[<K filler records>],"Keys":null,...      }
//
// with as many identical filler records as fit and spaces before the closing brace to make up
// the size. It is produced piece by piece (Write), so that a 64 MiB answer is never held whole.
// The smallest answer is {"Logs":[]} (11 bytes): a smaller size gets that.
//
// Thread safety: a value; const methods may be called from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mockorva {

class SizedAnswer {
 public:
  // An answer of `size` bytes.
  explicit SizedAnswer(size_t size);

  size_t size() const { return size_; }
  int64_t records() const { return count_; }
  // Appends the answer's bytes from `offset`, at most `most` of them, to `out`.
  void Write(size_t offset, size_t most, std::string& out) const;

 private:
  std::string head_;    // up to the opening bracket of "Logs"
  std::string record_;  // one record and its comma
  std::string tail_;    // from the closing bracket of "Logs" to the padding
  size_t size_ = 0;
  int64_t count_ = 0;
  size_t recordBytes_ = 0;  // the records and the commas between them
};

}  // namespace mockorva
