/*
 * Packs the cells of an import row into one block of 32-bit words and copies, compares and unpacks
 * rows from it. The builder gathers texts, end offsets and kinds in scratch buffers, and
 * `finish()` lays them out in a single allocation. The constructors that take cells go through the
 * same builder, so equal cells give equal bytes and two rows can be compared as raw memory.
 */
#include "core/transfer/import/import_source_row.h"

#include <cstring>
#include <stdexcept>

namespace vesk::core {

namespace {

ImportSourceRow row_of(const ImportSourceCell* first, const ImportSourceCell* last) {
  ImportSourceRowBuilder builder;
  for (const ImportSourceCell* cell = first; cell != last; ++cell) builder.add(cell->kind, cell->text);
  return builder.finish();
}

}  // namespace

ImportSourceRow::ImportSourceRow(std::initializer_list<ImportSourceCell> cells)
    : ImportSourceRow(row_of(cells.begin(), cells.end())) {}

ImportSourceRow::ImportSourceRow(const std::vector<ImportSourceCell>& cells)
    : ImportSourceRow(row_of(cells.data(), cells.data() + cells.size())) {}

ImportSourceRow::ImportSourceRow(const ImportSourceRow& other) {
  // A row without cells has no block, so there is nothing to copy. Otherwise only the used bytes
  // are copied, as the padding holds no set value.
  const std::size_t bytes = block_bytes(other.size(), other.text_bytes());
  if (bytes == 0) return;
  block_ = std::make_unique_for_overwrite<std::uint32_t[]>(bytes / 4);
  std::memcpy(block_.get(), other.block_.get(), other.used_bytes());
}

ImportSourceRow& ImportSourceRow::operator=(const ImportSourceRow& other) {
  // The copy is complete before the move replaces the old block, so a failed allocation leaves
  // this row as it was.
  if (this != &other) *this = ImportSourceRow(other);
  return *this;
}

std::vector<ImportSourceCell> ImportSourceRow::owned_cells() const {
  std::vector<ImportSourceCell> cells;
  cells.reserve(size());
  for (const ImportSourceCellView cell : *this) cells.push_back(cell.owned());
  return cells;
}

bool operator==(const ImportSourceRow& a, const ImportSourceRow& b) {
  // The padding after the texts is never written, so only the used bytes count.
  return a.used_bytes() == b.used_bytes() &&
         (a.empty() || std::memcmp(a.block_.get(), b.block_.get(), a.used_bytes()) == 0);
}

void ImportSourceRowBuilder::add(ImportSourceCell::Kind kind, std::string_view text) {
  if (kind == ImportSourceCell::Kind::Text) texts_.append(text);
  end_cell(kind);
}

void ImportSourceRowBuilder::end_without_text(ImportSourceCell::Kind kind) {
  texts_.resize(open_);
  end_cell(kind);
}

void ImportSourceRowBuilder::end_cell(ImportSourceCell::Kind kind) {
  // Offsets are running totals: "ab", NULL, "c" gives 2, 2, 3, a cell without text repeating the
  // end before it.
  ends_.push_back(texts_.size());
  kinds_.push_back(kind);
  open_ = texts_.size();
}

ImportSourceRow ImportSourceRowBuilder::finish() {
  const std::size_t cells = kinds_.size();
  // Text appended through `text()` but not yet ended lies past `open_` and is left out of the row.
  const std::size_t text_bytes = open_;
  if (text_bytes > max_row_text_bytes || cells > max_row_text_bytes) {
    throw std::length_error("an import row past its 32-bit offsets");
  }
  ImportSourceRow row;
  if (const std::size_t bytes = ImportSourceRow::block_bytes(cells, text_bytes); bytes != 0) {
    row.block_ = std::make_unique_for_overwrite<std::uint32_t[]>(bytes / 4);
    row.block_[0] = static_cast<std::uint32_t>(cells);
    std::uint32_t* ends = row.block_.get() + 1;
    for (std::size_t i = 0; i < cells; ++i) ends[i] = static_cast<std::uint32_t>(ends_[i]);
    char* kinds = reinterpret_cast<char*>(ends + cells);
    for (std::size_t i = 0; i < cells; ++i) kinds[i] = static_cast<char>(kinds_[i]);
    std::memcpy(kinds + cells, texts_.data(), text_bytes);
  }
  texts_.clear();
  ends_.clear();
  kinds_.clear();
  open_ = 0;
  return row;
}

}  // namespace vesk::core
