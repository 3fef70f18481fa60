// Objects of the object browser and the database search's replies.

#include <gtest/gtest.h>

#include <utility>

#include "base/json/parse.h"
#include "server/params/object_params.h"
#include "server/params/read_params.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/object_replies.h"
#include "server/wire/reply_text.h"
#include "server/wire/search_replies.h"

namespace vesk::server {
namespace {

using test::reply_text;

// Compares the reply text of object references, object entries, failures and database searches
// with literal JSON, and reads references back through the params reader. The two references
// declared first are shared by the object tests, one with an owning table and one without. The
// search tests start from search_state(), a search with its identifying fields filled in, and then
// add either a current table with hits and failures or an end. Nested values that have been
// checked on their own are partly reused as building blocks of later expectations.
const core::ObjectRef trigger{core::ObjectKind::Trigger, "public", "audit", "", core::TableRef{"public", "users"}};
// A function's argument list is its identity, and it has no owner, which the reply writes as null.
// The trigger above is the opposite case: an empty identity and an owner.
const core::ObjectRef function{core::ObjectKind::Function, "public", "add", "a integer, b integer", std::nullopt};

TEST(ObjectReplies, RecordsAndTheirKindWords) {
  EXPECT_EQ(reply_text(trigger),
            R"({"schema":"public","name":"audit","kind":"trigger","identity":"",)"
            R"("owner":{"schema":"public","name":"users"}})");
  EXPECT_EQ(reply_text(function),
            R"({"schema":"public","name":"add","kind":"function","identity":"a integer, b integer","owner":null})");

  // The definition itself is not in the reply, just its length in bytes. The text has 22
  // characters, but the ellipsis takes three bytes in UTF-8, so definitionBytes is 24.
  const core::ObjectEntry entry{function, "CREATE FUNCTION add(…)", {"public.t"}, {}, {{"Language", "sql"}}};
  EXPECT_EQ(reply_text(entry),
            std::string(R"({"object":)") + reply_text(function) +
                R"(,"dependencies":["public.t"],"dependents":[],"properties":[{"name":"Language","value":"sql"}],)"
                R"("definitionBytes":24})");

  // The failure carries the reference beside the error, and the error writes its missing hint and
  // detail as null instead of leaving them out.
  const core::ObjectFailure failed{trigger, core::VeskError(core::ErrorKind::Other, "No access")};
  EXPECT_EQ(reply_text(failed), std::string(R"({"object":)") + reply_text(trigger) +
                                    R"(,"error":{"kind":"other","message":"No access","hint":null,"detail":null}})");

  using K = core::ObjectKind;
  // A bare list of kinds becomes an array of words in the list's own order. MaterializedView shows
  // that a kind of two words is written in camel case.
  const std::vector<K> capabilities{K::View, K::MaterializedView, K::Trigger, K::Function, K::Procedure, K::Sequence};
  EXPECT_EQ(reply_text(capabilities),
            R"(["view","materializedView","trigger","function","procedure","sequence"])");
}

TEST(ObjectReplies, ReferencesReadBackThroughTheParamsReader) {
  // The third reference has a quote in its name, so the round trip also covers escaping and
  // unescaping. Its empty braces leave the owner absent.
  for (const auto& written : {trigger, function, core::ObjectRef{core::ObjectKind::Sequence, "s", "n\"q", "", {}}}) {
    const std::string text = reply_text(written);
    auto parsed = base::json::parse(text);
    // Reading dereferences the parsed value and moves from it, so a parse failure has to end the
    // test here.
    ASSERT_TRUE(parsed) << text;
    const auto read = params::read_nested<params::ObjectRefDto>(std::move(*parsed));
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->schema.view(), written.schema);
    EXPECT_EQ(read->name.view(), written.name);
    EXPECT_EQ(read->kind, written.kind);
    EXPECT_EQ(read->identity.view(), written.identity);
    // Presence is compared with a stopping assertion because the block below looks at the written
    // owner alone before it dereferences both.
    ASSERT_EQ(read->owner.has_value(), written.owner.has_value());
    if (written.owner) {
      EXPECT_EQ(read->owner->schema.view(), written.owner->schema);
      EXPECT_EQ(read->owner->name.view(), written.owner->name);
    }
  }
}

// Fields not named here keep their defaults: no current table, no hits or failures and no end.
// Tests add what they need to their own copy.
SearchStateResult search_state() {
  return {.search_id = 3, .conn = 1, .text = "ada", .include_views = false, .seq = 9};
}

TEST(SearchReplies, RunningSearchHasCurrentAndNoEnd) {
  auto running = search_state();
  running.current = SearchCurrentDto{{"public", "users"}, 2, 10};
  // No kind is given, and the reply shows "text", which is therefore the default. The missing
  // primary key position is written as null.
  EditColumnDto name{.name = "name", .type_name = "text", .nullable = true};
  EditColumnDto id{.name = "id", .kind = core::ValueClass::Integer, .type_name = "integer", .pk_ordinal = 1};
  // The members are positional: table, columns, whether columns were cut, rows, whether there are
  // more, matched columns and filter. The matched column 1 counts from zero, so with the columns
  // id and name it points at name, the column the filter uses. The second row's absent cell is
  // written as a bare null, unlike an empty string.
  running.hits.push_back({{"public", "users"},
                          {id, name},
                          true,
                          {{"1", "Ada"}, {"2", std::nullopt}},
                          false,
                          {1},
                          FilterDto{"name", core::FilterOp::Contains, "ada"}});
  // The words and the error are separate members: the expected text shows "No access" beside an
  // error whose own message is "denied".
  running.failed.push_back({{"audit", "log"}, "No access", core::VeskError(core::ErrorKind::Other, "denied")});
  running.failed_total = 1;
  // The total and the sentence are set by hand next to the list, so a test that changes the list
  // has to keep them in step.
  running.failed_words = "1 table could not be searched.";
  EXPECT_EQ(reply_text(running),
            R"({"searchId":3,"conn":1,"text":"ada","includeViews":false,"seq":9,)"
            R"("current":{"table":{"schema":"public","name":"users"},"index":2,"total":10},)"
            R"("hits":[{"table":{"schema":"public","name":"users"},"columns":[)"
            R"({"name":"id","kind":"int","typeName":"integer","pkOrdinal":1,"nullable":false,"generated":false,)"
            R"("rowid":false},)"
            R"({"name":"name","kind":"text","typeName":"text","pkOrdinal":null,"nullable":true,"generated":false,)"
            R"("rowid":false}],)"
            R"("columnsCut":true,"rows":[["1","Ada"],["2",null]],"more":false,"matchedColumns":[1],)"
            R"("filter":{"column":"name","op":"Contains","value":"ada"}}],)"
            R"("failed":[{"table":{"schema":"audit","name":"log"},"words":"No access",)"
            R"("error":{"kind":"other","message":"denied","hint":null,"detail":null}}],)"
            R"("failedTotal":1,"failedWords":"1 table could not be searched.","ended":null})");
}

TEST(SearchReplies, HitColumnsInEitherForm) {
  const SearchHitDto hit{{"public", "t"},
                         {EditColumnDto{.name = "a", .type_name = "text"}},
                         false,
                         {},
                         false,
                         {0},
                         FilterDto{"a", core::FilterOp::Is, "x"}};
  // The form chooses the ops for the columns inside the hit, so the same hit can be written in two
  // ways.
  const auto text = [&](EditColumnForm form) {
    return base::json::to_string(reply_value_of(&hit, search_hit_ops(form)));
  };
  // This part stops before the brace that closes the column, and the tail begins with that brace,
  // so extra column keys can be placed between the two.
  const std::string head = R"({"table":{"schema":"public","name":"t"},"columns":[{"name":"a","kind":"text",)"
                           R"("typeName":"text","pkOrdinal":null,"nullable":false,"generated":false,"rowid":false)";
  const std::string tail = R"(}],"columnsCut":false,"rows":[],"more":false,"matchedColumns":[0],)"
                           R"("filter":{"column":"a","op":"Is","value":"x"}})";
  EXPECT_EQ(text(EditColumnForm::LeftOut), head + tail);
  // Without a form, a hit is written as LeftOut writes it.
  EXPECT_EQ(reply_text(hit), head + tail);
  // The three optional column keys follow "rowid" as nulls; in the other form an absent value
  // leaves no key.
  EXPECT_EQ(text(EditColumnForm::Nulls), head + R"(,"blockedWhy":null,"enumLabels":null,"fill":null)" + tail);
}

TEST(SearchReplies, EndedSearchHasNoCurrent) {
  // Pairs an end with the JSON expected for it alone; the loop wraps the text of the surrounding
  // search around it. The three cases cover each outcome used here, with an error present just for
  // the failed one and the capped flag set for the cancelled one.
  struct Case {
    SearchEndDto end;
    const char* ended;
  } cases[] = {
      {{SearchOutcome::Completed, std::nullopt, 12, 0, 0, false, "Nothing found in 12 tables."},
       R"({"outcome":"completed","error":null,"tablesSearched":12,"tablesMatched":0,"tablesFailed":0,)"
       R"("capped":false,"words":"Nothing found in 12 tables."})"},
      {{SearchOutcome::Cancelled, std::nullopt, 3, 1, 0, true, "w"},
       R"({"outcome":"cancelled","error":null,"tablesSearched":3,"tablesMatched":1,"tablesFailed":0,)"
       R"("capped":true,"words":"w"})"},
      {{SearchOutcome::Failed, core::VeskError(core::ErrorKind::Lost, "gone"), 0, 0, 0, false, "w"},
       R"({"outcome":"failed","error":{"kind":"lost","message":"gone","hint":null,"detail":null},)"
       R"("tablesSearched":0,"tablesMatched":0,"tablesFailed":0,"capped":false,"words":"w"})"},
  };
  for (const auto& c : cases) {
    auto ended = search_state();
    // The current table was never set, so it is written as null next to a filled end. A running
    // search is the reverse, with a current table and a null end.
    ended.ended = c.end;
    EXPECT_EQ(reply_text(ended), std::string(R"({"searchId":3,"conn":1,"text":"ada","includeViews":false,"seq":9,)"
                                             R"("current":null,"hits":[],"failed":[],"failedTotal":0,)"
                                             R"("failedWords":null,"ended":)") +
                                     c.ended + "}");
  }
}

TEST(SearchReplies, OneKeyReplies) {
  // The job's id comes first and the search's second. Two different numbers are used so that
  // swapped members would show.
  EXPECT_EQ(reply_text(SearchStartResult{4, 2}), R"({"jobId":4,"searchId":2})");
  EXPECT_EQ(reply_text(KnownResult{false}), R"({"known":false})");
  EXPECT_EQ(reply_text(KnownResult{true}), R"({"known":true})");
  EXPECT_EQ(reply_text(DiscardedResult{true}), R"({"discarded":true})");
}

}  // namespace
}  // namespace vesk::server
