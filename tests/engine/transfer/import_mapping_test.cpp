// importMapping over a scripted core: an existing table's columns mapped by
// name with generated columns kept at their default, the checks of a
// mapping, a new table's trimmed names and identity mapping, and the draft
// left as it was by every refusal.

#include "engine/transfer/import_mapping.h"

#include <gtest/gtest.h>

#include "engine/sessions/open_handles.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

class ImportMappingTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c1"));
    mark_open("c1", 1);
    register_handle(1, "c1");
  }

  // The source has headers and no rows, which is enough since a mapping is checked against the
  // headers. The generation is the one the connection has now; opening the connection again makes
  // the draft stale.
  void add_draft(std::uint64_t id, std::vector<std::string> headers, bool running = false) {
    auto source = std::make_shared<ImportSource>();
    source->headers = std::move(headers);
    ImportDraft draft;
    draft.draft_id = id;
    draft.connection_id = "c1";
    draft.core_handle = 1;
    draft.generation = connection_generation(*engine_, "c1");
    draft.source = std::move(source);
    draft.running = running;
    engine_->import_drafts->drafts.emplace(id, std::move(draft));
  }
  // A reference into the map: it is valid until the draft is removed, and at() throws if it
  // already was.
  ImportDraft& draft(std::uint64_t id) { return engine_->import_drafts->drafts.at(id); }

  // `id` is the primary key, which makes it the one upsert key, and `total` is generated, so its
  // value is left to the table.
  static core::TableStructure orders(bool is_view = false) {
    core::TableStructure t;
    t.schema = "public";
    t.name = "orders";
    t.is_view = is_view;
    t.columns.resize(3);
    t.columns[0] = {"id", "integer", core::ValueClass::Integer, false};
    t.columns[0].pk_ordinal = 1;
    t.columns[1] = {"name", "text"};
    t.columns[2] = {"total", "numeric", core::ValueClass::Numeric};
    t.columns[2].generated = true;
    return t;
  }

  core::Result<ImportMappingResult> map(ImportMappingRequest request) {
    return runtime_.block_on(set_import_mapping(engine_, std::move(request)));
  }
  static ImportTarget existing() { return ImportTarget{ImportTarget::Existing{"public", "orders"}}; }
  static ImportTarget new_table(std::string schema, std::string name,
                                std::optional<std::vector<std::string>> types = std::nullopt) {
    return ImportTarget{ImportTarget::New{std::move(schema), std::move(name), std::move(types)}};
  }
  // Gives "ok" when the mapping is accepted, so an unexpected success shows up as a plain text
  // difference.
  std::string refusal(ImportMappingRequest request) {
    auto mapped = map(std::move(request));
    return mapped ? std::string("ok") : mapped.error().message;
  }
};

TEST_F(ImportMappingTest, AnExistingTableIsMappedByNameWithGeneratedColumnsLeftToTheTable) {
  // "Name" differs from the column `name` in case and is not matched, so that column gets its
  // default. "total" does match, but the column is generated and gets its default as well.
  add_draft(1, {"id", "Name", "total"});
  core_->respond(K::TableStructure, [](const core::CoreRequest&) { return core::CoreReply(orders()); });
  auto mapped = map({1, existing(), std::nullopt, std::nullopt});
  ASSERT_TRUE(mapped) << mapped.error().message;
  EXPECT_FALSE(mapped->creates_table);
  EXPECT_EQ(mapped->schema, "public");
  EXPECT_EQ(mapped->mapping, (std::vector<MappingEntry>{MappingEntry::source(0), MappingEntry::default_value(),
                                                        MappingEntry::default_value()}));
  EXPECT_EQ(mapped->upsert_keys, (std::vector<std::vector<std::string>>{{"id"}}));
  ASSERT_EQ(mapped->columns.size(), 3u);
  EXPECT_EQ(mapped->columns[0].pk_position, std::optional<std::uint16_t>(1));
  // Each accepted mapping raises the revision by one, including one that the server chose because
  // none was sent.
  EXPECT_EQ(draft(1).revision, 1u);

  // A mapping sent for a generated column comes back as its default.
  auto sent = map({1, existing(), std::vector{MappingEntry::null(), MappingEntry::source(1), MappingEntry::source(2)},
                   ImportMode{std::vector<std::string>{"id"}}});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->mapping, (std::vector<MappingEntry>{MappingEntry::null(), MappingEntry::source(1),
                                                      MappingEntry::default_value()}));
  EXPECT_EQ(draft(1).revision, 2u);
  EXPECT_EQ(draft(1).mode.upsert_columns, (std::vector<std::string>{"id"}));

  // Each refusal leaves the draft as it was.
  EXPECT_EQ(refusal({1, existing(), std::vector{MappingEntry::null()}, std::nullopt}),
            "Column mapping does not match the table");
  // With three headers the valid source indexes are 0 to 2, so 3 is the first that is out of
  // range.
  EXPECT_EQ(refusal({1, existing(), std::vector(3, MappingEntry::source(3)), std::nullopt}),
            "A mapped source column is missing");
  core_->script(K::TableStructure, core::CoreReply(orders(true)));
  // The structure is read again for this request, and now it says that the target is a view.
  EXPECT_EQ(refusal({1, existing(), std::nullopt, std::nullopt}), "Import requires a table");
  // Still 2 after three refusals, and the mapping below is still the one accepted last: a refusal
  // changes nothing in the draft.
  EXPECT_EQ(draft(1).revision, 2u);
  EXPECT_EQ(draft(1).mapping[0], MappingEntry::null());
}

TEST_F(ImportMappingTest, ANewTableTakesTrimmedNamesTheEnginesTextTypeAndTheIdentityMapping) {
  // A header becomes a column name exactly as it stands, with quote and semicolon. Nothing is
  // stripped from it here.
  add_draft(1, {"id", "x\"; DROP TABLE t; --"});
  // The schema ends in a no-break space (U+00A0), which is trimmed like the plain ones. The
  // mapping sent has one entry for two columns, yet it is not an error: a new table's mapping is
  // always source i to column i, so what was sent is replaced.
  auto mapped = map({1, new_table(" public\u00a0", "  orders "), std::vector{MappingEntry::null()}, std::nullopt});
  ASSERT_TRUE(mapped) << mapped.error().message;
  EXPECT_TRUE(mapped->creates_table);
  EXPECT_EQ(mapped->schema, "public");
  EXPECT_EQ(mapped->name, "orders");
  EXPECT_EQ(mapped->mapping, (std::vector<MappingEntry>{MappingEntry::source(0), MappingEntry::source(1)}));
  ASSERT_EQ(mapped->columns.size(), 2u);
  EXPECT_EQ(mapped->columns[1].name, "x\"; DROP TABLE t; --");
  EXPECT_EQ(mapped->columns[1].type_name, "text");
  // A table that does not exist yet has no key to upsert on.
  EXPECT_TRUE(mapped->upsert_keys.empty());
  // The draft keeps the trimmed names, not those that were sent.
  EXPECT_EQ(draft(1).target, new_table("public", "orders"));

  EXPECT_EQ(refusal({1, new_table("public", " \t"), std::nullopt, std::nullopt}), "Name the table");
  // With both names blank the table's is reported: it is checked before the schema.
  EXPECT_EQ(refusal({1, new_table(" ", ""), std::nullopt, std::nullopt}), "Name the table");
  EXPECT_EQ(refusal({1, new_table(" ", "t"), std::nullopt, std::nullopt}), "Choose a schema for the new table");
  // Types may be left out altogether, but if given there must be one for each header; here there
  // is one for two.
  EXPECT_EQ(refusal({1, new_table("s", "t", std::vector<std::string>{"int"}), std::nullopt, std::nullopt}),
            "Give one type for each source column");
  add_draft(2, {"a", ""});
  EXPECT_EQ(refusal({2, new_table("s", "t"), std::nullopt, std::nullopt}), "Every column needs a name");
}

TEST_F(ImportMappingTest, GoneRunningAndReopenedDraftsAreRefused) {
  add_draft(1, {"a"}, true);
  add_draft(2, {"a"});
  // No draft has the id 9.
  auto gone = map({9, new_table("s", "t"), std::nullopt, std::nullopt});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, core::ErrorKind::NotFound);
  auto running = map({1, new_table("s", "t"), std::nullopt, std::nullopt});
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().kind, core::ErrorKind::Conflict);
  EXPECT_EQ(running.error().message, "This import is running");

  // Closed and opened again on the same handle: another opening.
  engine_->sessions->mark_connection_closed("c1", false);
  mark_open("c1", 1);
  // The handle number is the same as before, so the generation saved in the draft is what tells
  // the two openings apart.
  auto reopened = map({2, new_table("s", "t"), std::nullopt, std::nullopt});
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().kind, core::ErrorKind::Lost);
  // The refusal above already removed the idle draft, so the same request now finds nothing.
  EXPECT_EQ(refusal({2, new_table("s", "t"), std::nullopt, std::nullopt}), "This import is no longer available");
  // Draft 1 is running and its connection is gone. The connection is checked first, so this is the
  // answer and not "This import is running", and the draft stays in the map for its run.
  EXPECT_EQ(refusal({1, new_table("s", "t"), std::nullopt, std::nullopt}),
            "The connection this import was prepared on is closed");
  EXPECT_TRUE(engine_->import_drafts->drafts.contains(1));
}

}  // namespace
}  // namespace vesk::engine
