// The family handlers' frame: the label table's limits counted in
// characters, the first failing check only, and a handler given another
// family's method failing its request's task.

#include "server/dispatch/family_frame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/runtime/runtime.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/task_await.h"

namespace vesk::server {
namespace {

// Repeats a whole piece, not a single char, so letters of several bytes can be repeated too: 201
// times "😀" is 201 characters in 804 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FamilyFrame, TextLimitsCountCharactersAndPassAtTheLimit) {
  struct Case {
    // Carries both the largest count and the label that opens the refusal, such as "The schema".
    TextLimit limit;
    std::string text;
    // The full sentence expected, or nullopt when the text passes.
    std::optional<std::string> refusal;
  };
  // Limits are tried at their edge: 200 characters pass and 201 are refused, with the limit itself
  // named in the sentence. The 200 signs of the command case take 600 bytes and still pass, and an
  // empty text is within its limit.
  const Case cases[] = {
      {family_limits::schema, repeat("s", 200), std::nullopt},
      {family_limits::schema, repeat("s", 201), "The schema can be at most 200 characters"},
      // 150 two-byte letters are 300 bytes and pass.
      {family_limits::table_name, repeat("é", 150), std::nullopt},
      {family_limits::table_name, repeat("é", 201), "The table name can be at most 200 characters"},
      {family_limits::command, repeat("⌘", 200), std::nullopt},
      {family_limits::shortcut, repeat("😀", 201), "The shortcut can be at most 200 characters"},
      {family_limits::path, repeat("p", 4096), std::nullopt},
      {family_limits::path, repeat("p", 4097), "The path can be at most 4096 characters"},
      {family_limits::connection_key, repeat("k", 801), "A connection key can be at most 800 characters"},
      {family_limits::search_text, repeat("ж", 1000), std::nullopt},
      {family_limits::object_identity, "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check_text(c.limit, c.text), c.refusal) << c.limit.label;
}

TEST(FamilyFrame, EntryLimitsPassAtTheLimit) {
  // The check takes the number of entries, not the list, so no list of 1000 connections has to be
  // built.
  EXPECT_EQ(check_entries(family_limits::connections_to_import, 1000), std::nullopt);
  EXPECT_EQ(check_entries(family_limits::connections_to_import, 1001),
            "The list of connections to import can hold at most 1000 entries");
}

TEST(FamilyFrame, AHandlerGivenAnotherFamilyFailsItsTask) {
  base::Runtime runtime(2);
  try {
    // `keyBindings` belongs to the shell-extras family. Awaited directly, the handler's exception
    // travels through `block_on` to this thread, where the catch can compare its text.
    runtime.block_on(handle_tools_method(UiRequest(Method::keyBindings), nullptr));
    // Reached only when nothing was thrown; without it a handler that accepted the foreign method
    // would pass the test.
    FAIL() << "the tools handler took a shell-extras method";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(),
                 "internal error: entered unreachable code: dispatch::dispatch_inner routes only the tools variants "
                 "here");
  }
  // As spawned work, the broken invariant is the request's failure.
  MethodResult failed = runtime.block_on(spawn_and_await(handle_import_method(UiRequest(Method::explain), nullptr)));
  // `spawn_and_await` turns the exception into an ordinary error reply. Its text is the general
  // one, so the internal sentence compared above does not reach the client.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ErrorDto::make("other", "The request failed unexpectedly"));
}

TEST(FamilyFrame, MethodsWithoutTheirWorkAnswerFromOnePlace) {
  // The method's own name goes into the sentence, so one function can answer for any method.
  const MethodResult result = method_not_in_build(Method::lock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ErrorDto::make("other", "lock is not available in this build"));
}

}  // namespace
}  // namespace vesk::server
