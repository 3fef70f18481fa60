// The params of the draft suggestion (a whole connection draft beside two
// hints) and of the saved-query target (two optional ids, params still
// required).

#include <gtest/gtest.h>

#include <string>

#include "engine/connections/environment.h"
#include "server/params/read_text.h"
#include "server/params/saved_query_params.h"
#include "server/params/suggest_draft_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_both_modes;
using testing::read_ok;

// A draft the connection readers accept, kept as raw JSON so that it can be pasted into both the
// object and the array form. Later checks rely on its name `x` and its environment `dev`.
constexpr const char* kDraft = R"({"name":"x","env":"dev","spec":{"engine":"postgres","ssl":"prefer"}})";

// Pastes `rest` just before the closing brace, so a non-empty `rest` must begin with a comma:
// `,"portText":""` gives `{"draft":{...},"portText":""}`.
std::string suggest(std::string_view rest) { return std::string(R"({"draft":)") + kDraft + std::string(rest) + "}"; }

TEST(ParamsSuggestDraft, DraftAndHints) {
  // A std::string copy is needed because `"[" + kDraft` would try to add two pointers.
  const std::string d = kDraft;
  // A failing row pairs the path of the refused value with the reason; an empty path means the
  // params as a whole. Only `draft` is required. `port` is unknown beside the draft but is a field
  // inside its spec, hence the two different errors for it. A missing `name` is reported at
  // `draft`, because there is no value below it to point at.
  expect_both_modes<SuggestDraftParams>("suggestDraft", {
      {suggest(""), "ok", ""},
      {suggest(R"(,"sslTouched":null,"portText":null)"), "ok", ""},
      {suggest(R"(,"sslTouched":true,"portText":"")"), "ok", ""},
      {"[" + d + "]", "ok", ""},
      {"[" + d + ",true]", "ok", ""},
      {"[" + d + R"(,true,"5432"])", "ok", ""},
      {"[]", "", "invalid length 0, expected struct SuggestDraftParams with 3 elements"},
      {"[" + d + R"(,true,"5432",1])", "", "invalid length 4, expected fewer elements in array"},
      {R"({"sslTouched":true})", "", "missing field `draft`"},
      {R"({"draft":null})", "draft", "invalid type: null, expected struct ConnectionDraftDto"},
      {suggest(R"(,"port":"5432")"), "port",
       "unknown field `port`, expected one of `draft`, `sslTouched`, `portText`"},
      {suggest(R"(,"ssl":true)"), "ssl", "unknown field `ssl`, expected one of `draft`, `sslTouched`, `portText`"},
      {suggest(R"(,"portText":5432)"), "portText", "invalid type: number, expected a string"},
      {suggest(R"(,"sslTouched":"yes")"), "sslTouched", R"(invalid type: string "yes", expected a boolean)"},
      // A draft the connection readers refuse fails the whole read, by path.
      {R"({"draft":{"name":"x","env":"Dev","spec":{"engine":"postgres","ssl":"prefer"}}})", "draft.env",
       "unknown variant `Dev`, expected one of `dev`, `qa`, `prod`, `local`"},
      {R"({"draft":{"name":"x","env":"dev","spec":{"engine":"postgres","ssl":"prefer","port":"1"}}})",
       "draft.spec.port", R"(invalid type: string "1", expected u16)"},
      {R"({"draft":{"env":"dev","spec":{"engine":"postgres","ssl":"prefer"}}})", "draft", "missing field `name`"},
      {"null", "", "invalid type: null, expected struct SuggestDraftParams"},
  });

  const SuggestDraftParams bare = read_ok<SuggestDraftParams>(suggest(""));
  // Compares whole records, so a hint sent as null can't differ from one left out.
  EXPECT_EQ(bare, read_ok<SuggestDraftParams>(suggest(R"(,"sslTouched":null,"portText":null)")));
  EXPECT_EQ(bare.ssl_touched, std::nullopt);
  EXPECT_EQ(bare.port_text, std::nullopt);
  EXPECT_EQ(bare.draft.name, "x");
  EXPECT_EQ(bare.draft.env, engine::Environment::Dev);
  // The array form takes the draft, the touched flag and the port text in that order.
  const SuggestDraftParams typed = read_ok<SuggestDraftParams>("[" + d + R"(,true,""])");
  EXPECT_EQ(typed.ssl_touched, true);
  // An empty port text counts as sent and must stay apart from the nullopt of the bare read above.
  // The reader doesn't check that the text is a number.
  EXPECT_EQ(typed.port_text, Text(""));
}

TEST(ParamsSavedQueryTarget, BothIdsOptional) {
  // With no required field, both `{}` and `[]` are complete, but the params themselves must still
  // be an object or an array: null and a bare string fail. Unknown keys and a third element are
  // refused too.
  expect_both_modes<SavedQueryTargetParams>("savedQueryTarget", {
      {"{}", "ok", ""},
      {"[]", "ok", ""},
      {R"(["a"])", "ok", ""},
      {R"({"connectionId":null,"activeConnectionId":"b"})", "ok", ""},
      {R"(["a","b","c"])", "", "invalid length 3, expected fewer elements in array"},
      {R"({"connectionId":5})", "connectionId", "invalid type: number, expected a string"},
      {R"({"conn":"a"})", "conn", "unknown field `conn`, expected `connectionId` or `activeConnectionId`"},
      {"null", "", "invalid type: null, expected struct SavedQueryTargetParams"},
      {R"("a")", "", R"(invalid type: string "a", expected struct SavedQueryTargetParams)"},
  });
  EXPECT_EQ(read_ok<SavedQueryTargetParams>("{}"), (SavedQueryTargetParams{std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok<SavedQueryTargetParams>("[]"), (SavedQueryTargetParams{std::nullopt, std::nullopt}));
  // A single element fills `connectionId`, the first position, and leaves the second id unset.
  EXPECT_EQ(read_ok<SavedQueryTargetParams>(R"(["a"])"), (SavedQueryTargetParams{Text("a"), std::nullopt}));
  // Keys may come in either order, and an empty id is kept as an empty text, not dropped to
  // nullopt.
  EXPECT_EQ(read_ok<SavedQueryTargetParams>(R"({"activeConnectionId":"","connectionId":"a"})"),
            (SavedQueryTargetParams{Text("a"), Text("")}));
}

}  // namespace
}  // namespace vesk::server::params
