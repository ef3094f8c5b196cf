// host/data/string_column.h
//
// A column of texts kept end to end in one byte buffer, with the end offset of each cell. A
// frame of a hundred thousand rows holds each text column in two allocations instead of one
// string object (and, past 15 bytes, one allocation) per cell; reading a column is a walk over
// contiguous memory, and the Arrow writer copies its bytes out in one piece.
//
//   host::StringColumn col;
//   col.push_back("GET");
//   col.push_back("");
//   std::string_view first = col[0];     // "GET"
//   for (std::string_view cell : col) ...
//
// Cells are appended; only the last one can be replaced (set_back). A view taken from the
// column stays valid until the column next changes.
//
// Thread safety: a plain value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uninit_vector.h"

namespace host {

class StringColumn {
 public:
  using value_type = std::string_view;
  using size_type = size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const StringColumn* col, size_t i) : col_(col), i_(i) {}
    std::string_view operator*() const { return (*col_)[i_]; }
    std::string_view operator[](difference_type d) const {
      return (*col_)[i_ + static_cast<size_t>(d)];
    }
    const_iterator& operator++() { return ++i_, *this; }
    const_iterator operator++(int) { return {col_, i_++}; }
    const_iterator& operator--() { return --i_, *this; }
    const_iterator operator--(int) { return {col_, i_--}; }
    const_iterator& operator+=(difference_type d) {
      i_ += static_cast<size_t>(d);
      return *this;
    }
    const_iterator& operator-=(difference_type d) {
      i_ -= static_cast<size_t>(d);
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type d) { return it += d; }
    friend const_iterator operator-(const_iterator it, difference_type d) { return it -= d; }
    friend difference_type operator-(const_iterator a, const_iterator b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.i_ == b.i_; }
    friend bool operator!=(const_iterator a, const_iterator b) { return a.i_ != b.i_; }
    friend bool operator<(const_iterator a, const_iterator b) { return a.i_ < b.i_; }

   private:
    const StringColumn* col_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;

  StringColumn() = default;
  StringColumn(std::initializer_list<std::string_view> cells) {
    for (std::string_view c : cells) push_back(c);
  }
  // `n` cells, each holding `cell`.
  explicit StringColumn(size_t n, std::string_view cell = {}) {
    reserve(n, n * cell.size());
    for (size_t i = 0; i < n; ++i) push_back(cell);
  }
  // The column's two buffers: grown in large steps and filled right after, so never zeroed.
  using Bytes = base::UninitVector<char>;
  using Ends = base::UninitVector<size_t>;

  // A column over buffers taken from elsewhere (the column pools), emptied first.
  StringColumn(Bytes bytes, Ends ends) : bytes_(std::move(bytes)), ends_(std::move(ends)) {
    clear();
  }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(std::string_view cell) {
    if (!cell.empty() && Inside(cell.data())) {
      const std::string copy(cell);  // the column's own bytes may move as they grow
      Append(copy);
    } else {
      Append(cell);
    }
    ends_.push_back(bytes_.size());
  }
  void emplace_back(std::string_view cell) { push_back(cell); }
  // push_back of every cell of `cells`, in order, with one growth of each buffer.
  void append(const std::vector<std::string_view>& cells) {
    size_t bytes = 0;
    for (std::string_view cell : cells) {
      if (!cell.empty() && Inside(cell.data())) {
        for (std::string_view c : cells) push_back(c);  // the slow way copies such cells first
        return;
      }
      bytes += cell.size();
    }
    size_t at = bytes_.size();
    if (at + bytes > bytes_.capacity()) bytes_.reserve(std::max(at + bytes, 2 * bytes_.capacity()));
    bytes_.resize(at + bytes);
    const size_t first = ends_.size();
    ends_.resize(first + cells.size());
    char* out = bytes_.data();
    size_t* end = ends_.data() + first;
    for (std::string_view cell : cells) {
      if (!cell.empty()) std::memcpy(out + at, cell.data(), cell.size());
      at += cell.size();
      *end++ = at;
    }
  }
  void emplace_back() { ends_.push_back(bytes_.size()); }  // an empty cell
  // Replaces the last cell's text. REQUIRES: !empty().
  void set_back(std::string_view cell) {
    const std::string copy(cell);  // `cell` may be the last cell itself
    bytes_.resize(size() == 1 ? 0 : ends_[size() - 2]);
    Append(copy);
    ends_.back() = bytes_.size();
  }

  // Room for `cells` cells holding `bytes` bytes of text in all.
  void reserve(size_t cells, size_t bytes = 0) {
    ends_.reserve(cells);
    bytes_.reserve(bytes);
  }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

  // The texts of every cell, end to end, and where each cell ends in them.
  const char* byte_data() const { return bytes_.data(); }
  size_t byte_size() const { return bytes_.size(); }
  const size_t* ends() const { return ends_.data(); }

  // Hands the two buffers over (the column is left empty), for the column pools.
  std::pair<Bytes, Ends> Release() && { return {std::move(bytes_), std::move(ends_)}; }

  friend bool operator==(const StringColumn& a, const StringColumn& b) {
    return a.ends_ == b.ends_ && a.bytes_ == b.bytes_;
  }
  friend bool operator!=(const StringColumn& a, const StringColumn& b) { return !(a == b); }

 private:
  bool Inside(const char* p) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(bytes_.data());
    return at >= begin && at - begin < bytes_.size();
  }
  void Append(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }

  Bytes bytes_;
  Ends ends_;
};

}  // namespace host
