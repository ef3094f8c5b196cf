// pkg/frames/log_row.h
//
// LogRows: the rows of one log search, in the service's order. Each row maps column names to
// cell texts, like an unordered map; a row may be empty, and a column that a row does not hold
// reads in that row as the empty text.
//
// Storage is built for large answers (100,000 rows of 10 to 20 columns):
//   - every column name is stored once per LogRows and known by a small ColumnId;
//   - cell texts are views into memory the LogRows owns: an arena it copies texts into
//     (AddCell), strings it keeps (Keep), or any buffer it keeps alive (KeepAlive) and the
//     caller points into (AddCellBorrowed);
//   - all cells of all rows sit in one flat array.
// The flat arrays and the arena's chunks come from process-wide pools and go back to them when
// the LogRows is destroyed (a bounded amount is kept), so a large answer after another one fills
// warm memory instead of memory fresh from the kernel.
//
// Building (the log search):
//
//   plugin::LogRows rows;
//   rows.Reserve(record_count, record_count * 12);
//   for (const auto& record : records) {
//     rows.StartRow();                          // a record without members stays an empty row
//     for (const auto& [key, text] : record) rows.AddCell(key, text);
//   }
//
// A key added twice to one row keeps the row's first position and the last text. To avoid the
// copy, keep the answer buffer alive inside the rows and point into it:
//
//   auto body = std::make_shared<std::string>(std::move(http_body));
//   rows.KeepAlive(body);
//   rows.AddCellBorrowed(key, std::string_view(*body).substr(offset, length));
//
// Reading (builders, variable query):
//
//   for (plugin::LogRow row : rows) {
//     std::string_view level = row.Get("level");          // "" when absent
//     for (plugin::LogRow::Cell cell : row) use(cell.name, cell.text);
//   }
//
// The cells of a row come in the order they were first added. Nothing in the frames depends on
// that order except where a rule names one (e.g. the first row's keys are the candidate columns;
// every column list is sorted by name before use).
//
// Ownership and lifetime: string_views handed out (names and texts) stay valid as long as the
// LogRows lives, also after it is moved (they then belong to the moved-to object). A LogRow
// refers to its LogRows object: it is valid until that object is moved from, destroyed, or
// changed by StartRow, AddCell*, or Permute. LogRows is move-only; Clone() makes an
// independent deep copy.
//
// Thread safety: const methods may be called from several threads at once; building is not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/buffer_pool.h"
#include "base/byte_scan.h"

namespace plugin {

// Index of a column name within one LogRows; ids are dense, from 0 to column_count() - 1, in
// the order the names were first met.
using ColumnId = uint32_t;

class LogRows;

// A read-only view of one row of a LogRows. Cheap to copy.
class LogRow {
 public:
  struct Cell {
    ColumnId column;
    std::string_view name;
    std::string_view text;
  };

  class Iterator;

  size_t size() const { return end_ - begin_; }  // number of cells
  bool empty() const { return begin_ == end_; }

  // The text of the cell of `column`; the empty text when the row lacks it.
  std::string_view Get(std::string_view column) const;
  std::string_view Get(ColumnId column) const;
  // True when the row holds `column` (even with an empty text).
  bool Has(std::string_view column) const;
  bool Has(ColumnId column) const;

  // The i-th cell of the row, in the order the cells were added. REQUIRES: i < size().
  Cell cell(size_t i) const;

  Iterator begin() const;
  Iterator end() const;

 private:
  friend class LogRows;
  LogRow(const LogRows* rows, uint32_t begin, uint32_t end)
      : rows_(rows), begin_(begin), end_(end) {}

  const LogRows* rows_;
  uint32_t begin_;
  uint32_t end_;
};

class LogRows {
 public:
  class Iterator;

  LogRows();
  ~LogRows();
  LogRows(LogRows&&) noexcept;
  LogRows& operator=(LogRows&&) noexcept;
  LogRows(const LogRows&) = delete;
  LogRows& operator=(const LogRows&) = delete;

  // A deep copy that shares nothing with this one.
  LogRows Clone() const;

  // Rows from literal pairs, in order; for tests and small callers. A key given twice in one
  // row keeps its last text.
  using PairList = std::initializer_list<std::pair<std::string_view, std::string_view>>;
  static LogRows FromPairs(std::initializer_list<PairList> rows);

  // ---- Building ----

  // Makes room for `rows` rows holding `cells` cells in all. Only a hint.
  void Reserve(size_t rows, size_t cells);

  // Ends the current row (if any) and starts a new, empty one at the end.
  void StartRow();

  // Sets `column` to `text` in the current row, copying the text into the rows' own storage.
  // Starts a row first if there is none yet (or after Permute). A column set twice in one row keeps
  // the last text.
  void AddCell(std::string_view column, std::string_view text);

  // As AddCell, but keeps `text` as a view without copying it.
  // REQUIRES: `text` points into memory that lives at least as long as this LogRows: memory
  // passed to KeepAlive, or a view returned by Keep.
  // (Inline: an answer adds a million cells. The common case, the key the rows before had at
  // this position, is settled here; the rest goes the long way.)
  [[gnu::always_inline]] void AddCellBorrowed(std::string_view column, std::string_view text) {
    const uint32_t position = row_position_.v;
    const uint32_t used = used_.n;
    if (open_row_.v && position < expected_.size() && text.size() < kHuge && used < cells_.size()) {
      const ColumnId id = expected_[position];
      const std::string_view name = names_[id];
      const uint32_t row_mark = static_cast<uint32_t>(rows_.size());
      if (name.size() == column.size() && last_row_[id] != row_mark &&
          base::SameBytes(name.data(), column.data(), name.size())) {
        row_position_.v = position + 1;
        last_row_[id] = row_mark;
        last_cell_[id] = used;
        new (cells_.data() + used) CellRep(text.data(), static_cast<uint32_t>(text.size()), id);
        used_.n = used + 1;
        rows_.back().end = used + 1;
        return;
      }
    }
    AddCellBorrowedSlow(column, text);
  }

  // Stores `text` for the lifetime of this LogRows and returns a view of it.
  std::string_view Keep(std::string text);

  // Keeps `owner` alive as long as this LogRows (for borrowed texts).
  void KeepAlive(std::shared_ptr<const void> owner);

  // ---- Reading ----

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // REQUIRES: i < size().
  LogRow operator[](size_t i) const { return LogRow(this, rows_[i].begin, rows_[i].end); }
  Iterator begin() const;
  Iterator end() const;

  // Every column name met in any row.
  size_t column_count() const { return names_.size(); }
  // REQUIRES: id < column_count().
  std::string_view column_name(ColumnId id) const { return names_[id]; }
  std::optional<ColumnId> FindColumn(std::string_view name) const;

  // Total number of cells in all rows.
  size_t cell_count() const { return used_.n; }

  // The texts of the given columns, row by row, in one pass over all cells:
  // result[k][i] is the text of columns[k] in row i, "" when row i lacks it.
  std::vector<std::vector<std::string_view>> GatherColumns(
      const std::vector<ColumnId>& columns) const;

  // As above for the `count` rows from `first_row` on, into `out` (resized to columns.size()
  // columns of `count` texts; its buffers are reused). For reading large rows in slices.
  // REQUIRES: first_row + count <= size().
  void GatherColumns(const std::vector<ColumnId>& columns, size_t first_row, size_t count,
                     std::vector<std::vector<std::string_view>>* out) const;

  // Complete rows to be read on another thread while more rows are added: CopyRows copies the
  // rows' ends (8 bytes a row), and GatherColumns reads the copy as the method of the same name
  // reads the rows. Their cells stay where they are: once a LogRows has handed out a copy, the
  // room of its cells is no longer freed when it grows, but kept until the LogRows ends (or the
  // LogRows it is moved into). The cells of complete rows do not change, and their texts live
  // as long as the LogRows.
  class RowsCopy;
  // REQUIRES: first_row + count <= size(), and those rows are complete.
  void CopyRows(size_t first_row, size_t count, RowsCopy* out) const;
  static void GatherColumns(const RowsCopy& rows, const std::vector<ColumnId>& columns,
                            std::vector<std::vector<std::string_view>>* out);

  // ---- Reordering ----

  // Reorders the rows: the new row i is the old row order[i]. Cells are not moved.
  // REQUIRES: `order` is a permutation of 0 .. size() - 1.
  void Permute(const std::vector<uint32_t>& order);

  // Frees what the process-wide pools of all LogRows keep (also part of
  // base::ReleasePooledBuffers()). Rows alive now keep their memory.
  static void ReleasePools();

 private:
  friend class LogRow;
  // A cell in 16 bytes. A text of 4 GiB or more (far beyond any answer seen) has size kHuge
  // and `data` pointing to its view, kept in huge_.
  static constexpr uint32_t kHuge = ~uint32_t{0};
  struct CellRep {
    // Leaves the cell unset: room for cells is made without writing it (see cells_).
    CellRep() {}  // (not `= default`, which resize() would take as a call to zero it)
    // (Built in place: a cell made on the stack and copied is read back as one 16-byte load from
    // two smaller stores just written, which stalls the processor.)
    CellRep(const char* d, uint32_t s, ColumnId c) : data(d), size(s), column(c) {}
    const char* data;
    uint32_t size;
    ColumnId column;
    std::string_view text() const {
      if (size != kHuge) return std::string_view(data, size);
      return *reinterpret_cast<const std::string_view*>(data);
    }
  };
  struct RowRep {
    uint32_t begin;
    uint32_t end;
  };

  static base::VectorPool<RowRep>& RowPool();
  static base::VectorPool<CellRep>& CellPool();
  void AddCellBorrowedSlow(std::string_view column, std::string_view text);
  ColumnId Intern(std::string_view name);
  ColumnId InternAtPosition(std::string_view name);
  std::string_view CopyToArena(std::string_view text);
  void Set(ColumnId column, std::string_view text);
  CellRep MakeCell(ColumnId column, std::string_view text);

  // The number of cells in use; zero in a moved-from LogRows, like its vectors.
  struct Count {
    uint32_t n = 0;
    Count() = default;
    Count(Count&& o) noexcept : n(o.n) { o.n = 0; }
    Count& operator=(Count&& o) noexcept {
      if (this != &o) {
        n = o.n;
        o.n = 0;
      }
      return *this;
    }
  };
  // A value that a move leaves at its start (T{}), as Count: the building state of the rows, so
  // that moved-from rows hold no place in the arena, no open row and no shared cells of the rows
  // they moved to, and are built on from scratch.
  template <class T>
  struct Fresh {
    T v{};
    Fresh() = default;
    Fresh(Fresh&& o) noexcept : v(o.v) { o.v = T{}; }
    Fresh& operator=(Fresh&& o) noexcept {
      if (this != &o) {
        v = o.v;
        o.v = T{};
      }
      return *this;
    }
  };
  // The texts of `columns` in the `count` rows at `rows`, whose cells are at `cells`.
  static void GatherInto(const RowRep* rows, size_t count, const CellRep* cells,
                         const std::vector<ColumnId>& columns,
                         std::vector<std::vector<std::string_view>>* out);
  // Adds a cell at the end, making room first when there is none.
  void PushCell(const CellRep& cell);
  // Makes room for `cells` cells (at least), keeping the old room when rows were handed out.
  void GrowCells(size_t cells);

  std::vector<RowRep> rows_;
  // The cells of all rows: the first used_.n are in use, the rest is room for more (its size is
  // the room made, so that a cell is added inline without a call to the vector).
  std::vector<CellRep> cells_;
  Count used_;
  std::vector<std::string_view> names_;  // by ColumnId, views into the arena
  std::unordered_map<std::string_view, ColumnId> index_;
  // Per column: 1 + the row in which it was last set, and the cell it was set in. Used while
  // building to keep the last text of a key set twice in one row.
  std::vector<uint32_t> last_row_;
  std::vector<uint32_t> last_cell_;
  // By position within a row: the column of the cell added at that position of the rows before
  // (the latest row that had one), tried first for the next row's cell there. Rows of one
  // answer nearly always repeat their keys in the same order.
  std::vector<ColumnId> expected_;
  Fresh<uint32_t> row_position_;  // cells added to the current row so far (repeated keys count)

  // Arena: fixed chunks that never move once allocated.
  std::vector<std::unique_ptr<char[]>> chunks_;      // arena chunks of kChunkSize bytes
  std::vector<std::unique_ptr<char[]>> big_chunks_;  // one large text each
  Fresh<char*> chunk_pos_;
  Fresh<size_t> chunk_left_;
  Fresh<bool> open_row_;  // cells may be added to rows_.back()
  std::vector<std::unique_ptr<std::string>> kept_;
  std::vector<std::shared_ptr<const void>> alive_;
  std::vector<std::unique_ptr<std::string_view>> huge_;
  // Set once CopyRows has handed out the cells' place (on the thread building the rows): the
  // room they move out of is then kept in retired_.
  mutable Fresh<bool> cells_shared_;
  std::vector<std::vector<CellRep>> retired_;
};

class LogRows::RowsCopy {
 public:
  size_t size() const { return rows_.size(); }

 private:
  friend class LogRows;
  std::vector<RowRep> rows_;
  const CellRep* cells_ = nullptr;  // the rows' cells where they were at the copy
};

// Told of a LogRows' rows while it is being built, a run at a time, so that work on them can
// start before the last row is in (the table builder reads its columns on another thread while
// the answer is still being read).
//
// OnRows(rows, first, count, expected_rows): rows `first` to `first + count - 1` are complete
// and no longer change; runs come in order, end to end, from row 0; `expected_rows` is the
// builder's estimate of the final row count (a hint for room, at least first + count). Called on
// the building thread, between rows. The callee may read those rows only during the call (the
// LogRows grows after it) or through a copy made then (CopyRows), and the texts it reads stay
// valid as long as the LogRows lives (see "Ownership and lifetime" above). Rows after the last
// run are not announced.
//
// OnRowsDropped(): the rows told of are dropped (the search that builds them failed); called on
// the building thread before the LogRows ends. The watcher lets go of them and of every text
// read from them before it returns (work on them on another thread is stopped and waited for);
// no more rows follow.
class RowsWatcher {
 public:
  virtual ~RowsWatcher() = default;
  virtual void OnRows(const LogRows& rows, size_t first, size_t count, size_t expected_rows) = 0;
  virtual void OnRowsDropped() = 0;
};

class LogRow::Iterator {
 public:
  using value_type = Cell;
  Iterator(LogRow row, size_t i) : row_(row), i_(i) {}
  Cell operator*() const { return row_.cell(i_); }
  Iterator& operator++() {
    ++i_;
    return *this;
  }
  bool operator!=(const Iterator& o) const { return i_ != o.i_; }
  bool operator==(const Iterator& o) const { return i_ == o.i_; }

 private:
  LogRow row_;
  size_t i_;
};

inline LogRow::Iterator LogRow::begin() const { return Iterator(*this, 0); }
inline LogRow::Iterator LogRow::end() const { return Iterator(*this, size()); }

class LogRows::Iterator {
 public:
  using value_type = LogRow;
  Iterator(const LogRows* rows, size_t i) : rows_(rows), i_(i) {}
  LogRow operator*() const { return (*rows_)[i_]; }
  Iterator& operator++() {
    ++i_;
    return *this;
  }
  bool operator!=(const Iterator& o) const { return i_ != o.i_; }
  bool operator==(const Iterator& o) const { return i_ == o.i_; }

 private:
  const LogRows* rows_;
  size_t i_;
};

inline LogRows::Iterator LogRows::begin() const { return Iterator(this, 0); }
inline LogRows::Iterator LogRows::end() const { return Iterator(this, size()); }

}  // namespace plugin
