// Batches of exported rows: cells keep their kind and bytes across the shared
// buffer, a batch fills at its row or byte bound, and the batcher sends full
// batches in order and the rest on flush.

#include "core/catalog/export_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/runtime.h"

namespace vesk::core {
namespace {

TEST(ExportRows, RowsKeepTheirCellsAndKinds) {
  const std::vector<ExportRow> rows{
      {{ExportCell::of_text("1"), ExportCell::null(), ExportCell::of_hex("00ff")}},
      {},
      {{ExportCell::of_text(std::string("a\0b", 3)), ExportCell::of_text(""), ExportCell::null()}},
  };
  ExportRows batch;
  for (const ExportRow& row : rows) batch.add_row(row);
  ASSERT_EQ(batch.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(batch.row_copy(i), rows[i]) << i;
  EXPECT_EQ(batch.row(2)[0].text, std::string_view("a\0b", 3));
  EXPECT_EQ(batch.row(0)[1].kind, ExportCell::Kind::Null);

  batch.clear();
  EXPECT_TRUE(batch.empty());
  const std::size_t start = batch.text().size();
  batch.text().append("appended");
  batch.add_appended(ExportCell::Kind::Text, start);
  batch.end_row();
  EXPECT_EQ(batch.row_copy(0), (ExportRow{{ExportCell::of_text("appended")}}));
}

TEST(ExportRows, FullAtItsRowOrByteBound) {
  ExportRows by_rows;
  for (std::size_t i = 0; i + 1 < ExportRows::batch_rows; ++i) by_rows.add_row({{ExportCell::of_text("x")}});
  EXPECT_FALSE(by_rows.full());
  by_rows.add_row({{ExportCell::of_text("x")}});
  EXPECT_TRUE(by_rows.full());

  ExportRows by_bytes;
  by_bytes.add_row({{ExportCell::of_text(std::string(ExportRows::batch_bytes - 1, 'x'))}});
  EXPECT_FALSE(by_bytes.full());
  by_bytes.add_row({{ExportCell::of_text("x")}});
  EXPECT_TRUE(by_bytes.full());
}

// Sends rows "0", "1", ... through a batcher, then flushes it.
base::Async<bool> send_numbered(base::BoundedSender<ExportRows> channel, std::size_t count) {
  ExportRowBatcher batcher(std::move(channel));
  for (std::size_t i = 0; i < count; ++i) {
    ExportRow row;
    row.cells.push_back(ExportCell::of_text(std::to_string(i)));
    if (!co_await batcher.send(row)) co_return false;
  }
  co_return co_await batcher.flush();
}

TEST(ExportRowBatcher, SendsFullBatchesInOrderAndTheRestOnFlush) {
  base::Runtime runtime(1);
  auto [sender, receiver] = base::bounded_channel<ExportRows>(8);
  const std::size_t count = ExportRows::batch_rows + 3;
  const bool sent = runtime.block_on(send_numbered(std::move(sender), count));
  ASSERT_TRUE(sent);
  std::vector<std::string> seen;
  std::vector<std::size_t> sizes;
  while (auto batch = receiver.try_recv()) {
    sizes.push_back(batch->size());
    for (std::size_t i = 0; i < batch->size(); ++i) seen.emplace_back(batch->row(i)[0].text);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{ExportRows::batch_rows, 3}));
  ASSERT_EQ(seen.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], std::to_string(i));

  // A writer that is gone fails the flush, even of an empty batch.
  auto [gone, gone_in] = base::bounded_channel<ExportRows>(1);
  gone_in.close();
  EXPECT_FALSE(runtime.block_on(send_numbered(std::move(gone), 0)));
}

}  // namespace
}  // namespace vesk::core
