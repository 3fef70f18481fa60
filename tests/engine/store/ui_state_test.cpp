/*
 * Checks that JSON documents stored under a key come back equal, with their member order and
 * number spelling, and that text which is not JSON gives an error. Stored rows are also read
 * directly through raw_ to see the exact text.
 */
#include "engine/store/ui_state.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "engine/store/store.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

using UiState = test::StoreFixture;

base::json::Value json(std::string_view text) { return base::json::parse(text).value(); }

TEST_F(UiState, DocumentsRoundTripCompactWithTheirMemberOrder) {
  // The outer result reports errors, and the empty optional inside it means that there is no such
  // row.
  EXPECT_EQ(ui_state_get(*store_, "ui.prefs").value(), std::nullopt);
  ASSERT_TRUE(ui_state_put_json(*store_, "ui.prefs", json(R"( { "z" : 1.50, "a" : [ true , null ], "m": "x y" } )")));
  ASSERT_TRUE(ui_state_put_json(*store_, "ui.layout.t", json("null")));
  // Spaces between tokens go, the one inside "x y" stays, and 1.50 keeps its final zero.
  EXPECT_EQ(raw_->rows("SELECT key, value FROM ui_state ORDER BY key"),
            (std::vector<std::string>{"ui.layout.t|null", R"(ui.prefs|{"z":1.50,"a":[true,null],"m":"x y"})"}));
  const auto prefs = ui_state_get(*store_, "ui.prefs").value();
  ASSERT_TRUE(prefs);
  EXPECT_EQ(*prefs, json(R"({"z":1.50,"a":[true,null],"m":"x y"})"));
  EXPECT_EQ(prefs->as_object().begin()->key(), "z");
  // A stored null is a document, not a missing row.
  EXPECT_EQ(ui_state_get(*store_, "ui.layout.t").value(), std::optional(base::json::Value()));
  EXPECT_EQ(ui_state_get(*store_, "ui.cols.t").value(), std::nullopt);

  // A second put on the same key replaces the value.
  ASSERT_TRUE(ui_state_put_json(*store_, "ui.prefs", json("[]")));
  EXPECT_EQ(raw_->rows("SELECT value FROM ui_state WHERE key = 'ui.prefs'"), (std::vector<std::string>{"[]"}));
}

TEST_F(UiState, TextThatIsNotJsonIsAJsonError) {
  for (const char* stored : {"", "{oops"}) {
    SCOPED_TRACE(stored);
    {
      // The lower-level put takes the held lock and stores text without parsing it. The block
      // releases the lock before the next read.
      auto held = store_->lock();
      ASSERT_EQ(ui_state_put(held, "ui.tabs", stored).value(), 1);
    }
    auto read = ui_state_get(*store_, "ui.tabs");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), StoreError::Kind::Json);
    // The rest of the message is the parser's own wording.
    EXPECT_TRUE(read.error().what().starts_with("saved state: ")) << read.error().what();
  }
}

}  // namespace
}  // namespace vesk::engine
