#pragma once
// One row of a parsed import source, held as a single block: the cells'
// end offsets, their kinds and their texts back to back. A source of
// millions of short cells would otherwise hold a string record and a heap
// block for every cell, several times the bytes of the texts themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

// What the allocator takes for a block of `bytes`: a size word beside it,
// in steps of 16, 32 at least (glibc's on 64-bit systems).
constexpr std::size_t allocated_bytes(std::size_t bytes) {
  return bytes == 0 ? 0 : std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// A cell that owns its text: for the few cells built or shown one by one.
struct ImportSourceCell {
  // Absent: only in JSON rows, for a key the row object lacks.
  enum class Kind : std::uint8_t { Text, Null, Absent };
  Kind kind = Kind::Text;
  std::string text;

  static ImportSourceCell of_text(std::string text) { return {Kind::Text, std::move(text)}; }
  static ImportSourceCell null() { return {Kind::Null, {}}; }
  static ImportSourceCell absent() { return {Kind::Absent, {}}; }

  friend bool operator==(const ImportSourceCell&, const ImportSourceCell&) = default;
};

// A cell read from a row; its text points into the row and lives as long
// as the row is neither changed nor freed.
struct ImportSourceCellView {
  using Kind = ImportSourceCell::Kind;
  Kind kind = Kind::Absent;
  std::string_view text;

  ImportSourceCell owned() const { return {kind, std::string(text)}; }

  friend bool operator==(const ImportSourceCellView&, const ImportSourceCellView&) = default;
  friend bool operator==(const ImportSourceCellView& a, const ImportSourceCell& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

class ImportSourceRow {
 public:
  ImportSourceRow() = default;
  ImportSourceRow(std::initializer_list<ImportSourceCell> cells);
  explicit ImportSourceRow(const std::vector<ImportSourceCell>& cells);
  ImportSourceRow(const ImportSourceRow& other);
  ImportSourceRow& operator=(const ImportSourceRow& other);
  ImportSourceRow(ImportSourceRow&&) noexcept = default;
  ImportSourceRow& operator=(ImportSourceRow&&) noexcept = default;
  ~ImportSourceRow() = default;

  std::size_t size() const { return block_ ? block_[0] : 0; }
  bool empty() const { return size() == 0; }
  // Inline: a check over millions of cells reads each one through here.
  ImportSourceCellView operator[](std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends()[i - 1];
    return {static_cast<ImportSourceCell::Kind>(kinds()[i]), std::string_view(texts() + start, ends()[i] - start)};
  }
  // The bytes of the row's texts together.
  std::size_t text_bytes() const { return empty() ? 0 : ends()[size() - 1]; }
  // The row's own record and what its block takes from the allocator.
  std::size_t held_bytes() const { return sizeof(ImportSourceRow) + allocated_bytes(block_bytes(size(), text_bytes())); }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ImportSourceCellView;
    using difference_type = std::ptrdiff_t;
    using reference = ImportSourceCellView;
    using pointer = void;

    Iterator() = default;
    Iterator(const ImportSourceRow* row, std::size_t at) : row_(row), at_(at) {}
    ImportSourceCellView operator*() const { return (*row_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    const ImportSourceRow* row_ = nullptr;
    std::size_t at_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Starts loading the row's block into the cache, for a reader that walks
  // many rows and reaches this one a few rows later: rows are separate
  // blocks, which the processor cannot guess ahead once the work on each
  // row leaves little room between the loads.
  void prefetch() const { __builtin_prefetch(block_.get()); }

  // The cells as owned values, for a caller that changes them.
  std::vector<ImportSourceCell> owned_cells() const;

  friend bool operator==(const ImportSourceRow& a, const ImportSourceRow& b);

 private:
  friend class ImportSourceRowBuilder;

  // The block holds the cell count, one end offset a cell, one kind byte a
  // cell, then the texts; in words, so the counts are aligned. The row's
  // record is the block's pointer alone, none for a row without cells.
  static std::size_t block_bytes(std::size_t cells, std::size_t text_bytes) {
    return cells == 0 ? 0 : (4 + cells * 5 + text_bytes + 3) / 4 * 4;
  }
  // The used bytes of the block, without the padding after the texts.
  std::size_t used_bytes() const { return empty() ? 0 : 4 + size() * 5 + text_bytes(); }
  const std::uint32_t* ends() const { return block_.get() + 1; }
  const char* kinds() const { return reinterpret_cast<const char*>(ends() + size()); }
  const char* texts() const { return kinds() + size(); }

  std::unique_ptr<std::uint32_t[]> block_;
};

// Builds rows one cell at a time into scratch kept from row to row, so a
// row costs one allocation of exactly its size.
class ImportSourceRowBuilder {
 public:
  // The most text bytes one row holds: its offsets are 32-bit. A reader
  // keeps its whole source under this, so no row of it can pass.
  static constexpr std::size_t max_row_text_bytes = 0xFFFFFFFFu;

  void add(ImportSourceCell::Kind kind, std::string_view text);
  void add_text(std::string_view text) { add(ImportSourceCell::Kind::Text, text); }
  void add_null() { add(ImportSourceCell::Kind::Null, {}); }
  void add_absent() { add(ImportSourceCell::Kind::Absent, {}); }

  // For a reader that writes a cell's text in pieces: append to `text()`,
  // then end the cell with `end_text()` or `end_without_text(kind)`.
  std::string& text() { return texts_; }
  // The open cell's text so far.
  std::string_view open_text() const { return std::string_view(texts_).substr(open_); }
  // Drops the open cell's first `bytes` bytes.
  void drop_open_prefix(std::size_t bytes) { texts_.erase(open_, bytes); }
  void end_text() { end_cell(ImportSourceCell::Kind::Text); }
  // Ends the open cell with a kind that holds no text; what was written to it goes.
  void end_without_text(ImportSourceCell::Kind kind);

  std::size_t size() const { return kinds_.size(); }
  // The row made of the cells added since the last one; the scratch stays.
  // Throws std::length_error past `max_row_text_bytes`.
  ImportSourceRow finish();

 private:
  void end_cell(ImportSourceCell::Kind kind);

  std::string texts_;
  std::vector<std::uint64_t> ends_;
  std::vector<ImportSourceCell::Kind> kinds_;
  std::size_t open_ = 0;  // where the open cell's text starts
};

}  // namespace vesk::core
