/*
 * Checks the saved form of a workspace's tabs as exact JSON text. A lambda fills a Workspace,
 * saved_tabs_of reduces it to what is kept, write_saved_tabs turns that into text and
 * read_saved_tabs brings it back as an equal value. The reading tests start from text alone, first
 * with keys left out or unknown, then with parts that cannot be read. The last test sends
 * operators through writing and reading without fixing their names.
 */
#include "engine/workspace/saved_tabs.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::engine {
namespace {

TabKind table(std::string name) { return TabKind{TabKind::Table{"public", std::move(name)}}; }

TEST(SavedTabsDocument, GoldenDocuments) {
  struct Case {
    const char* what;
    void (*fill)(Workspace&);
    const char* document;
  };
  const Case cases[] = {
      {"an empty workspace", [](Workspace&) {}, R"({"tabs":[],"active":null,"preview":null})"},
      {"a query tab and an active result tab",
       [](Workspace& w) {
         // The text equals the opened text, so the document has no "opened_sql"; the edited query
         // further down, "select 2" opened as "select 1", does write it.
         w.push_tab("c", TabKind{TabKind::Query{"Query 1", "select 1", "select 1", std::nullopt}});
         // A result tab gets no entry in "tabs".
         w.push_tab("c", TabKind{TabKind::Result{"Result"}});
       },
       R"({"tabs":[{"kind":{"Query":{"title":"Query 1","sql":"select 1","saved_id":null}},)"
       R"("connection_id":"c","schema":"","name":"","pinned":false}],"active":1,"preview":null})"},
      {"table tabs with and without related filters, a database and a pinned preview",
       [](Workspace& w) {
         const auto a = w.push_tab("c@shop", table("orders"));
         w.tabs.back().database = "shop";
         w.tabs.back().pinned = true;
         w.related_filters[a] = {Filter{"customer_id", core::FilterOp::KeyEquals, "7"},
                                 Filter{"note", core::FilterOp::IsNotNull, ""}};
         const auto b = w.push_tab("c", table("items"));
         // An empty list of filters is written as [], while the tab "plain", with no entry in the
         // map, has no key at all, so the two stay apart after reading.
         w.related_filters[b] = {};
         w.push_tab("c", table("plain"));
         // The workspace names its preview by tab id but its active tab by index; the document
         // holds an index for both.
         w.preview = a;
         w.active = 0;
       },
       R"({"tabs":[{"kind":"Table","connection_id":"c@shop","schema":"public","name":"orders","pinned":true,)"
       R"("related_filters":[{"column":"customer_id","op":"KeyEquals","value":"7"},)"
       R"({"column":"note","op":"IsNotNull","value":""}],"database":"shop"},)"
       R"({"kind":"Table","connection_id":"c","schema":"public","name":"items","pinned":false,"related_filters":[]},)"
       R"({"kind":"Table","connection_id":"c","schema":"public","name":"plain","pinned":false}],)"
       R"("active":0,"preview":0})"},
      {"the other kinds, an edited saved query and a preview that names no tab",
       [](Workspace& w) {
         w.push_tab("c", TabKind{TabKind::Objects{}});
         w.push_tab("c", TabKind{TabKind::ServerTools{}});
         const auto s = w.push_tab("c", TabKind{TabKind::Search{"needle \"q\""}});
         w.related_filters[s] = {Filter{"x", core::FilterOp::Is, "y"}};  // only tables keep them
         w.push_tab("c", TabKind{TabKind::Query{"Mine", "select 2", "select 1", std::string("q-1")}});
         w.preview = 99;
       },
       R"({"tabs":[{"kind":"Objects","connection_id":"c","schema":"","name":"","pinned":false},)"
       R"({"kind":"ServerTools","connection_id":"c","schema":"","name":"","pinned":false},)"
       R"({"kind":{"Search":{"text":"needle \"q\""}},"connection_id":"c","schema":"","name":"","pinned":false},)"
       R"({"kind":{"Query":{"title":"Mine","sql":"select 2","saved_id":"q-1","opened_sql":"select 1"}},)"
       R"("connection_id":"c","schema":"","name":"","pinned":false}],"active":3,"preview":null})"},
  };
  for (const Case& c : cases) {
    Workspace w;
    c.fill(w);
    const SavedTabs saved = saved_tabs_of(w);
    EXPECT_EQ(write_saved_tabs(saved), c.document) << c.what;
    // Reads the expected text, not the text just written, so a writer and a reader that drift
    // together still fail.
    const auto back = read_saved_tabs(c.document);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(*back, saved) << c.what;
  }
}

TEST(SavedTabsDocument, ReadingFillsDefaultsAndSkipsUnknownKeys) {
  // The key "a" stands twice inside the unknown "extra" and is let through, whereas a repeated
  // known key rejects the document in the next test.
  const auto saved = read_saved_tabs(
      R"({"tabs":[{"connection_id":"c","extra":{"a":1,"a":2}},{"kind":{"Search":{}},"connection_id":"c",)"
      R"("related_filters":null,"database":null},{"kind":{"Query":{"title":"t","sql":"s"}},"connection_id":"c"}],)"
      R"("later":true})");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tabs.size(), 3u);
  // A tab without a kind reads as a table tab; only "connection_id" had to be there.
  EXPECT_EQ(saved->tabs[0], (SavedTab{SavedKind{SavedKind::Table{}}, "c", "", "", false, std::nullopt, std::nullopt}));
  // Null for the filters and the database counts as absent here. The same null is refused for
  // "pinned" and "schema".
  EXPECT_EQ(saved->tabs[1].kind, SavedKind{SavedKind::Search{""}});
  EXPECT_EQ(saved->tabs[2].kind, (SavedKind{SavedKind::Query{"t", "s", std::nullopt, std::nullopt}}));
  EXPECT_FALSE(saved->active);
  EXPECT_FALSE(saved->preview);
}

TEST(SavedTabsDocument, AnyUnreadablePartRejectsTheWholeDocument) {
  // The reader gives back nothing rather than the part it could still read, for instance when
  // "active" is 1.5 beside a good empty list.
  const char* documents[] = {
      "",
      "[]",
      "{}",
      R"({"tabs":{}})",
      R"({"tabs":[],"tabs":[]})",
      R"({"tabs":[],"active":-1})",
      R"({"tabs":[],"active":1.5})",
      R"({"tabs":[],"preview":"0"})",
      R"({"tabs":[{}]})",
      R"({"tabs":[{"connection_id":1}]})",
      R"({"tabs":[{"connection_id":"c","connection_id":"d"}]})",
      R"({"tabs":[{"connection_id":"c","kind":"Result"}]})",
      R"({"tabs":[{"connection_id":"c","kind":"Search"}]})",
      R"({"tabs":[{"connection_id":"c","kind":{"Query":{"title":"t"}}}]})",
      R"({"tabs":[{"connection_id":"c","kind":{"Query":{"title":"t","sql":"s","sql":"s"}}}]})",
      R"({"tabs":[{"connection_id":"c","kind":{"Search":{"text":"x"},"Table":{}}}]})",
      R"({"tabs":[{"connection_id":"c","pinned":null}]})",
      R"({"tabs":[{"connection_id":"c","schema":null}]})",
      R"({"tabs":[{"connection_id":"c","related_filters":[{"column":"a","op":"Equals","value":"b"}]}]})",
      R"({"tabs":[{"connection_id":"c","related_filters":[{"column":"a","op":"Is"}]}]})",
      R"({"tabs":[{"connection_id":"c","database":5}]})",
  };
  for (const char* document : documents) EXPECT_FALSE(read_saved_tabs(document)) << document;
}

TEST(SavedTabsDocument, EveryOperatorNameReadsBack) {
  // The bound is fixed at 14, so operators 0 to 13 are covered and a further one needs it raised.
  // The comparison also fails when reading gives nothing back, as an empty optional equals no
  // value.
  for (std::uint8_t op = 0; op < 14; ++op) {
    SavedTabs saved;
    SavedTab tab;
    tab.connection_id = "c";
    tab.related_filters = std::vector<Filter>{Filter{"col", static_cast<core::FilterOp>(op), "v"}};
    saved.tabs.push_back(tab);
    EXPECT_EQ(read_saved_tabs(write_saved_tabs(saved)), saved) << int(op);
  }
}

}  // namespace
}  // namespace vesk::engine
