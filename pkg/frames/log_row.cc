#include "pkg/frames/log_row.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/buffer_pool.h"

namespace plugin {

namespace {

constexpr size_t kChunkSize = 64 * 1024;

// What the pools keep at most while no search runs: cells (16 bytes each) of about 2 million
// cells, rows of a million rows, and 16 MiB of arena chunks.
constexpr size_t kCellPoolBytes = size_t{32} << 20;
constexpr size_t kRowPoolBytes = size_t{8} << 20;
constexpr size_t kChunkPoolCount = (size_t{16} << 20) / kChunkSize;

class ChunkPool {
 public:
  std::unique_ptr<char[]> Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<char[]> chunk = std::move(free_.back());
        free_.pop_back();
        return chunk;
      }
    }
    return std::unique_ptr<char[]>(new char[kChunkSize]);  // written before it is read
  }
  void Give(std::vector<std::unique_ptr<char[]>>& chunks) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& chunk : chunks) {
      if (free_.size() == kChunkPoolCount) break;  // the rest are freed with `chunks`
      free_.push_back(std::move(chunk));
    }
  }
  void Clear() {
    std::vector<std::unique_ptr<char[]>> kept;
    std::lock_guard<std::mutex> lock(mu_);
    kept.swap(free_);
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

ChunkPool& Chunks() {
  static auto* pool = new ChunkPool();
  return *pool;
}

// The log rows' pools join the process's pool release the first time one of them is used.
void JoinPoolRelease() {
  static const bool joined = [] {
    base::AddPoolRelease(&LogRows::ReleasePools);
    return true;
  }();
  (void)joined;
}

}  // namespace

void LogRows::ReleasePools() {
  RowPool().Clear();
  CellPool().Clear();
  Chunks().Clear();
}

std::string_view LogRow::Get(std::string_view column) const {
  std::optional<ColumnId> id = rows_->FindColumn(column);
  return id ? Get(*id) : std::string_view();
}

std::string_view LogRow::Get(ColumnId column) const {
  for (uint32_t i = begin_; i < end_; ++i) {
    const LogRows::CellRep& c = rows_->cells_[i];
    if (c.column == column) return c.text();
  }
  return {};
}

bool LogRow::Has(std::string_view column) const {
  std::optional<ColumnId> id = rows_->FindColumn(column);
  return id && Has(*id);
}

bool LogRow::Has(ColumnId column) const {
  for (uint32_t i = begin_; i < end_; ++i) {
    if (rows_->cells_[i].column == column) return true;
  }
  return false;
}

LogRow::Cell LogRow::cell(size_t i) const {
  const LogRows::CellRep& c = rows_->cells_[begin_ + i];
  return Cell{c.column, rows_->names_[c.column], c.text()};
}

base::VectorPool<LogRows::RowRep>& LogRows::RowPool() {
  JoinPoolRelease();
  static auto* pool = new base::VectorPool<RowRep>(kRowPoolBytes);
  return *pool;
}

base::VectorPool<LogRows::CellRep>& LogRows::CellPool() {
  JoinPoolRelease();
  static auto* pool = new base::VectorPool<CellRep>(kCellPoolBytes);
  return *pool;
}

LogRows::LogRows() = default;

LogRows::~LogRows() {
  // (Moved-from members hold no buffer, which the pools ignore.)
  RowPool().Give(std::move(rows_));
  CellPool().Give(std::move(cells_));
  Chunks().Give(chunks_);
}
LogRows::LogRows(LogRows&&) noexcept = default;
LogRows& LogRows::operator=(LogRows&&) noexcept = default;

LogRows LogRows::Clone() const {
  LogRows out;
  size_t cells = 0;
  for (const RowRep& r : rows_) cells += r.end - r.begin;
  out.Reserve(rows_.size(), cells);
  for (ColumnId id = 0; id < names_.size(); ++id) out.Intern(names_[id]);
  for (const RowRep& r : rows_) {
    out.StartRow();
    for (uint32_t i = r.begin; i < r.end; ++i) {
      out.Set(cells_[i].column, out.CopyToArena(cells_[i].text()));
    }
  }
  return out;
}

LogRows LogRows::FromPairs(std::initializer_list<PairList> rows) {
  LogRows out;
  for (const PairList& row : rows) {
    out.StartRow();
    for (const auto& [key, text] : row) out.AddCell(key, text);
  }
  return out;
}

void LogRows::Reserve(size_t rows, size_t cells) {
  rows_.reserve(rows);
  if (cells > cells_.size()) GrowCells(cells);
}

void LogRows::GrowCells(size_t cells) {
  if (!cells_shared_.v) {
    cells_.resize(cells);  // room only: the cells are not written
    return;
  }
  // Rows handed out (CopyRows) may be read where they are on another thread meanwhile.
  std::vector<CellRep> room(cells);
  std::copy(cells_.data(), cells_.data() + used_.n, room.data());
  retired_.push_back(std::move(cells_));
  cells_ = std::move(room);
}

void LogRows::StartRow() {
  if (rows_.capacity() == 0) rows_ = RowPool().TakeLargest();
  if (cells_.empty()) {
    cells_ = CellPool().TakeLargest();
    cells_.resize(cells_.capacity());  // room only: the cells are not written
  }
  open_row_.v = true;
  row_position_.v = 0;
  uint32_t at = used_.n;
  rows_.push_back(RowRep{at, at});
}

void LogRows::AddCell(std::string_view column, std::string_view text) {
  AddCellBorrowed(column, CopyToArena(text));
}

void LogRows::AddCellBorrowedSlow(std::string_view column, std::string_view text) {
  if (!open_row_.v) StartRow();
  Set(InternAtPosition(column), text);
}

std::string_view LogRows::Keep(std::string text) {
  kept_.push_back(std::make_unique<std::string>(std::move(text)));
  return *kept_.back();
}

void LogRows::KeepAlive(std::shared_ptr<const void> owner) { alive_.push_back(std::move(owner)); }

std::optional<ColumnId> LogRows::FindColumn(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::vector<std::string_view>> LogRows::GatherColumns(
    const std::vector<ColumnId>& columns) const {
  std::vector<std::vector<std::string_view>> out;
  GatherColumns(columns, 0, rows_.size(), &out);
  return out;
}

void LogRows::GatherInto(const RowRep* rows, size_t count, const CellRep* cells,
                         const std::vector<ColumnId>& columns,
                         std::vector<std::vector<std::string_view>>* out) {
  out->resize(columns.size());
  for (auto& column : *out) column.resize(count);  // every cell is written below
  // Rows of one answer nearly always hold their keys in the same order: each column is looked
  // for first where the row before held it. A row where that misses is read cell by cell, which
  // also settles columns it lacks ("") and columns asked for twice.
  constexpr uint32_t kNone = ~uint32_t{0};
  ColumnId top = 0;
  for (ColumnId c : columns) top = std::max(top, c);
  std::vector<uint32_t> slot(columns.empty() ? 0 : size_t{top} + 1, kNone);
  for (size_t k = 0; k < columns.size(); ++k) {
    if (slot[columns[k]] == kNone) slot[columns[k]] = static_cast<uint32_t>(k);
  }
  std::vector<uint32_t> at(columns.size(), 0);
  // The texts themselves are read next, column by column; rows as built from an answer hold
  // them one after the other in the answer's order, a row's texts within a few hundred bytes: the
  // first bytes of the row kRowsAhead rows on are fetched now, so that the slice's texts are in
  // the caches when the columns are read.
  constexpr size_t kRowsAhead = 16;
  constexpr size_t kRowBytesAhead = 256;
  for (size_t r = 0; r < count; ++r) {
    if (r + kRowsAhead < count) {
      const RowRep& ahead = rows[r + kRowsAhead];
      if (ahead.begin != ahead.end && cells[ahead.begin].data != nullptr) {
        // A hint only, and no pointer arithmetic: the bytes past a text are not part of its
        // object (nor is anything past a null pointer), so the addresses are counted as numbers.
        const auto text = reinterpret_cast<uintptr_t>(cells[ahead.begin].data);
        for (size_t b = 0; b < kRowBytesAhead; b += 64) {
          __builtin_prefetch(reinterpret_cast<const void*>(text + b));
        }
      }
    }
    const RowRep& row = rows[r];
    const CellRep* row_cells = cells + row.begin;
    const uint32_t n = row.end - row.begin;
    size_t k = 0;
    for (; k < columns.size(); ++k) {
      const uint32_t p = at[k];
      if (p >= n || row_cells[p].column != columns[k]) break;
      (*out)[k][r] = row_cells[p].text();
    }
    if (k == columns.size()) continue;
    for (; k < columns.size(); ++k) (*out)[k][r] = std::string_view();
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t s = row_cells[i].column < slot.size() ? slot[row_cells[i].column] : kNone;
      if (s == kNone) continue;
      (*out)[s][r] = row_cells[i].text();
      at[s] = i;
    }
  }
  for (size_t k = 0; k < columns.size(); ++k) {
    if (slot[columns[k]] != k) (*out)[k] = (*out)[slot[columns[k]]];
  }
}

void LogRows::GatherColumns(const std::vector<ColumnId>& columns, size_t first_row, size_t count,
                            std::vector<std::vector<std::string_view>>* out) const {
  GatherInto(rows_.data() + first_row, count, cells_.data(), columns, out);
}

void LogRows::CopyRows(size_t first_row, size_t count, RowsCopy* out) const {
  const RowRep* rows = rows_.data() + first_row;
  out->rows_.assign(rows, rows + count);
  out->cells_ = cells_.data();
  cells_shared_.v = true;
}

void LogRows::GatherColumns(const RowsCopy& rows, const std::vector<ColumnId>& columns,
                            std::vector<std::vector<std::string_view>>* out) {
  GatherInto(rows.rows_.data(), rows.rows_.size(), rows.cells_, columns, out);
}

void LogRows::Permute(const std::vector<uint32_t>& order) {
  std::vector<RowRep> next;
  next.reserve(order.size());
  for (uint32_t i : order) next.push_back(rows_[i]);
  rows_ = std::move(next);
  open_row_.v = false;  // the last row may have moved: a later AddCell starts a new row
}

ColumnId LogRows::Intern(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  ColumnId id = static_cast<ColumnId>(names_.size());
  std::string_view stored = CopyToArena(name);
  names_.push_back(stored);
  index_.emplace(stored, id);
  last_row_.push_back(0);
  last_cell_.push_back(0);
  return id;
}

ColumnId LogRows::InternAtPosition(std::string_view name) {
  const uint32_t position = row_position_.v++;
  if (position < expected_.size()) {
    ColumnId id = expected_[position];
    if (names_[id] == name) return id;
    id = Intern(name);
    expected_[position] = id;
    return id;
  }
  ColumnId id = Intern(name);
  expected_.push_back(id);
  return id;
}

std::string_view LogRows::CopyToArena(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > chunk_left_.v) {
    if (text.size() > kChunkSize / 4) {
      // A large text gets a chunk of its own; the current chunk stays in use.
      big_chunks_.push_back(std::unique_ptr<char[]>(new char[text.size()]));
      std::memcpy(big_chunks_.back().get(), text.data(), text.size());
      return std::string_view(big_chunks_.back().get(), text.size());
    }
    chunks_.push_back(Chunks().Take());
    chunk_pos_.v = chunks_.back().get();
    chunk_left_.v = kChunkSize;
  }
  std::memcpy(chunk_pos_.v, text.data(), text.size());
  std::string_view out(chunk_pos_.v, text.size());
  chunk_pos_.v += text.size();
  chunk_left_.v -= text.size();
  return out;
}

void LogRows::Set(ColumnId column, std::string_view text) {
  if (!open_row_.v) StartRow();
  uint32_t row_mark = static_cast<uint32_t>(rows_.size());  // 1 + index of the current row
  if (last_row_[column] == row_mark) {
    cells_[last_cell_[column]] = MakeCell(column, text);
    return;
  }
  last_row_[column] = row_mark;
  last_cell_[column] = used_.n;
  PushCell(MakeCell(column, text));
  rows_.back().end = used_.n;
}

void LogRows::PushCell(const CellRep& cell) {
  if (used_.n == cells_.size()) GrowCells(std::max<size_t>(cells_.size() * 2, 1024));
  cells_[used_.n] = cell;
  ++used_.n;
}

LogRows::CellRep LogRows::MakeCell(ColumnId column, std::string_view text) {
  if (text.size() < kHuge) return CellRep{text.data(), static_cast<uint32_t>(text.size()), column};
  huge_.push_back(std::make_unique<std::string_view>(text));
  return CellRep{reinterpret_cast<const char*>(huge_.back().get()), kHuge, column};
}

}  // namespace plugin
