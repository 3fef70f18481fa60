// The workspace and shell replies around the tab snapshot.

#include <gtest/gtest.h>

#include "server/wire/reply_text.h"
#include "server/wire/shell_replies.h"
#include "server/wire/theme_replies.h"

namespace vesk::server {
namespace {

using test::reply_text;

// Text of a workspace at revision 1 with nothing open, spliced into the tab replies that carry a
// whole workspace. The tests below compare complete texts for tab replies, the last session, the
// theme payload, spotlight items and the command list. Much of what they fix is the difference
// between a null, a missing key and an empty list.
constexpr const char* kEmptyWorkspace =
    R"({"rev":1,"tabs":[],"active":null,"preview":null,"canBack":false,"canForward":false,"canReopen":false})";

TEST(ShellReplies, TabRepliesKeepEveryKey) {
  // The revision must stay 1 to match kEmptyWorkspace; the other members keep their defaults.
  const WorkspaceDto workspace{.rev = 1};
  // The reply texts are made while the array is built and compared in the loop afterwards. In the
  // prompt case the numbers after the ids are tabs, transactions, edits and running, so 1, 0, 2, 0
  // reads as one tab with two edits.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {reply_text(OpenTabResult{4, true, workspace}), std::string(R"({"id":4,"created":true,"workspace":)") +
                                                          kEmptyWorkspace + "}"},
      {reply_text(CloseTabsResult{workspace, {}, std::nullopt}),
       std::string(R"({"workspace":)") + kEmptyWorkspace + R"(,"closed":[],"prompt":null})"},
      {reply_text(CloseTabsResult{workspace, {2, 3}, UnsavedPromptDto{{3}, 1, 0, 2, 0, "s", "c"}}),
       std::string(R"({"workspace":)") + kEmptyWorkspace +
           R"(,"closed":[2,3],"prompt":{"ids":[3],"tabs":1,"transactions":0,"edits":2,"running":0,)"
           R"("summary":"s","consequences":"c"}})"},
      // Nothing to reopen: the id is null and the workspace still written.
      {reply_text(ReopenClosedResult{std::nullopt, workspace}),
       std::string(R"({"id":null,"workspace":)") + kEmptyWorkspace + "}"},
      {reply_text(ReopenClosedResult{9, workspace}), std::string(R"({"id":9,"workspace":)") + kEmptyWorkspace + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ShellReplies, LastSessionListsDatabasesInKeyOrder) {
  engine::LastSession session;
  // Added before c1 but written after it, since the databases come out in key order. The map key
  // itself becomes connectionId, here the whole of `c2@db`. The -5 below shows that seenAt is
  // signed.
  session.databases["c2@db"] = {1700000000000, {{"public", "users", false}, {"public", "v", true}}, true};
  session.databases["c1"] = {-5, {}, false};
  EXPECT_EQ(reply_text(session),
            R"({"databases":[{"connectionId":"c1","seenAt":-5,"tables":[],"truncated":false},)"
            R"({"connectionId":"c2@db","seenAt":1700000000000,"tables":[{"schema":"public","name":"users",)"
            R"("view":false},{"schema":"public","name":"v","view":true}],"truncated":true}]})");
  EXPECT_EQ(reply_text(engine::LastSession{}), R"({"databases":[]})");
}

TEST(ShellReplies, ThemePayloadMembersInByteOrder) {
  // Byte order puts capitals first, so --B comes before --a and --b whatever order they are given
  // in.
  const ThemePayloadResult payload{{"--b", "#222"}, {"--a", "#111"}, {"--B", "x"}};
  // theme_payload_reply already returns a JSON value, so it goes straight to to_string instead of
  // through reply_text.
  EXPECT_EQ(base::json::to_string(theme_payload_reply(payload)), R"({"--B":"x","--a":"#111","--b":"#222"})");
}

TEST(ShellReplies, SpotlightItemsAndTheirTargets) {
  namespace t = command_target;
  // The kind word tells the targets apart, as several share the same members: command, tab and
  // saved all carry an id, which is a number for a tab and a string for the other two. New and
  // Refresh carry no data and write the kind alone.
  struct Case {
    CommandTargetDto target;
    const char* expected;
  } targets[] = {
      {t::Command{"newQuery"}, R"({"kind":"command","id":"newQuery"})"},
      {t::New{}, R"({"kind":"new"})"},
      {t::Query{"c1", "select 1"}, R"({"kind":"query","connection":"c1","sql":"select 1"})"},
      {t::Tab{12}, R"({"kind":"tab","id":12})"},
      {t::Connect{"c1"}, R"({"kind":"connect","connection":"c1"})"},
      {t::Refresh{}, R"({"kind":"refresh"})"},
      {t::Database{"c1", "shop"}, R"({"kind":"database","connection":"c1","database":"shop"})"},
      {t::Saved{"q7"}, R"({"kind":"saved","id":"q7"})"},
      {t::Table{"c1", "public", "users"}, R"({"kind":"table","connection":"c1","schema":"public","name":"users"})"},
  };
  for (const auto& c : targets) EXPECT_EQ(reply_text(c.target), c.expected);

  // The first item leaves both its environment and its search text unset, with different results:
  // env is written as null, while the searchText key is missing. The second item sets both.
  SpotlightResult result{{{"Tables", "users", "public", std::nullopt, "table", t::Tab{1}, true, "", std::nullopt},
                          {"Connections", "Prod", "pg", engine::Environment::Prod, "db", t::Connect{"c1"}, false,
                           "⌘1", "prod db"}},
                         "Nothing found"};
  EXPECT_EQ(reply_text(result),
            R"({"items":[{"group":"Tables","title":"users","meta":"public","env":null,"glyph":"table",)"
            R"("target":{"kind":"tab","id":1},"enabled":true,"keys":""},)"
            R"({"group":"Connections","title":"Prod","meta":"pg","env":"prod","glyph":"db",)"
            R"("target":{"kind":"connect","connection":"c1"},"enabled":false,"keys":"⌘1","searchText":"prod db"}],)"
            R"("emptyMessage":"Nothing found"})");
}

TEST(ShellReplies, CommandList) {
  // The three brace levels are the result, its list and one item. The key symbol is expected as
  // plain UTF-8, not as an escape.
  EXPECT_EQ(reply_text(ListCommandsResult{{{"newQuery", "App", "New query", "⌘T", "plus", true}}}),
            R"({"items":[{"id":"newQuery","group":"App","title":"New query","keys":"⌘T","glyph":"plus",)"
            R"("available":true}]})");
  EXPECT_EQ(reply_text(ListCommandsResult{}), R"({"items":[]})");
}

}  // namespace
}  // namespace vesk::server
