// Administration and sidebar replies: key order, nulls, and a refused
// listing answered inside its record.

#include <gtest/gtest.h>

#include "server/wire/reply_text.h"

#include "base/json/writer.h"
#include "engine/connections/saved_connection.h"
#include "server/wire/admin_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/sidebar_replies.h"

namespace vesk::server {
namespace {

namespace json = base::json;

using test::reply_text;

// Compares whole texts, so key order and explicit nulls are part of what is fixed here. A listing
// that fails still answers a normal record, with empty items and the error beside them.
TEST(AdminReplies, ListingsAnswerTheirErrorInside) {
  const ErrorDto refused = ErrorDto::from_error(core::VeskError::other("permission denied for pg_stat_activity"));
  const std::string error = R"({"kind":"other","message":"permission denied for pg_stat_activity","hint":null,)"
                            R"("detail":null})";
  using ProcessListing = std::expected<std::vector<ProcessDto>, ErrorDto>;
  EXPECT_EQ(reply_text(listing_reply<ProcessesResult>(ProcessListing(std::unexpect, refused))),
            R"({"items":[],"error":)" + error + "}");
  // A default-constructed expected holds an empty vector, not an error, so nothing found and a
  // refusal differ only in `error`.
  EXPECT_EQ(reply_text(listing_reply<ProcessesResult>(ProcessListing{})), R"({"items":[],"error":null})");
  // The values are positional and follow the order of the keys in the reply. The 90 seconds and "1
  // minute" are both given; the encoder derives neither from the other.
  ProcessDto own{"4242", "owner", "shop", "local socket", "active", "select 1", 90, "1 minute", true};
  // Every optional is empty; each must come out as null with its key kept, so a reader finds the
  // same keys in every row.
  ProcessDto idle{"7", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, false};
  EXPECT_EQ(reply_text(listing_reply<ProcessesResult>(ProcessListing(std::vector{own, idle}))),
            R"({"items":[{"id":"4242","user":"owner","database":"shop","client":"local socket","state":"active",)"
            R"("query":"select 1","seconds":90,"since":"1 minute","own":true},{"id":"7","user":null,"database":null,)"
            R"("client":null,"state":null,"query":null,"seconds":null,"since":null,"own":false}],"error":null})");

  // The two lists sit side by side in the initializer: attributes first, then the roles it belongs
  // to.
  RoleDto role{"app", false, true, {"create databases", "at most 5 connections"}, {"readers"}};
  EXPECT_EQ(reply_text(listing_reply<RolesResult>(std::expected<std::vector<RoleDto>, ErrorDto>(std::vector{role}))),
            R"({"items":[{"name":"app","superuser":false,"canLogin":true,)"
            R"("attributes":["create databases","at most 5 connections"],"memberOf":["readers"]}],"error":null})");
  // The same template serves another result type, and the refusal must give the same text as for
  // processes.
  EXPECT_EQ(reply_text(listing_reply<DatabasesResult>(std::expected<std::vector<DatabaseEntryDto>, ErrorDto>(
                std::unexpect, refused))),
            R"({"items":[],"error":)" + error + "}");

  // Statistics are one record and not a list, so a refusal leaves null where a listing has an
  // empty array.
  EXPECT_EQ(reply_text(ServerStatsResult{std::nullopt, refused}), R"({"stats":null,"error":)" + error + "}");
  // Limits and uptime can be unknown while the rest is known; each is null on its own and `error`
  // stays null.
  EXPECT_EQ(reply_text(ServerStatsResult{ServerStatsDto{"PostgreSQL 15.6", 8192, "8.0 KB", 3, std::nullopt,
                                                     std::nullopt, std::nullopt},
                                      std::nullopt}),
            R"({"stats":{"version":"PostgreSQL 15.6","databaseSize":8192,"databaseSizeWords":"8.0 KB",)"
            R"("connections":3,"maxConnections":null,"uptimeSeconds":null,"uptimeWords":null},"error":null})");
}

TEST(AdminReplies, DraftSuggestionAndSavedQueryTarget) {
  // env_required and local_host are left unset here, so the first text also fixes their default of
  // false.
  SuggestDraftResult draft;
  draft.env = engine::Environment::Prod;
  draft.server_name = "db.example.com";
  // The first mode is written as `ssl`, the second as `from`.
  draft.tls_default = {core::SslMode::VerifyFull, core::SslMode::Prefer};
  draft.can_test = true;
  draft.port_in_range = true;
  draft.address_line = "PostgreSQL on db.example.com";
  draft.hint_line = "Live customer data. Opens read only.";
  EXPECT_EQ(reply_text(draft),
            R"({"env":"prod","envRequired":false,"serverName":"db.example.com",)"
            R"("tlsDefault":{"ssl":"verifyFull","from":"prefer"},"canTest":true,"portInRange":true,)"
            R"("addressLine":"PostgreSQL on db.example.com","hintLine":"Live customer data. Opens read only.",)"
            R"("localHost":false})");
  // Starts again from an empty value, so nothing of the first draft can hide a wrong default: no
  // environment, empty texts, and `prefer` with a null `from`.
  draft = {};
  draft.env_required = true;
  draft.local_host = true;
  EXPECT_EQ(reply_text(draft), R"({"env":null,"envRequired":true,"serverName":"","tlsDefault":{"ssl":"prefer","from":null},)"
                            R"("canTest":false,"portInRange":false,"addressLine":"","hintLine":"","localHost":true})");

  EXPECT_EQ(reply_text(SavedQueryTargetResult{"c1@shop", false, ""}),
            R"({"connectionId":"c1@shop","redirected":false,"words":""})");
  // A removed connection gives a null ID, and the reason travels in `words`.
  EXPECT_EQ(reply_text(SavedQueryTargetResult{std::nullopt, true, "The connection for this query was removed."}),
            R"({"connectionId":null,"redirected":true,"words":"The connection for this query was removed."})");
}

TEST(SidebarReplies, GoldenTexts) {
  // The second group has neither colour nor connections: both colour keys become null, but the
  // connections stay an empty array.
  GroupsResult groups{{{"g1", "Clients", engine::SidebarColor::Green, "hsl(140 50% 45%)", true, {"c1", "c2"}},
                       {"local", "Local", std::nullopt, std::nullopt, false, {}}}};
  // The x delimiter is needed because the colour ends in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  EXPECT_EQ(reply_text(groups),
            R"x({"items":[{"key":"g1","name":"Clients","color":"green","colorCss":"hsl(140 50% 45%)","favorite":true,)x"
            R"x("connections":["c1","c2"]},{"key":"local","name":"Local","color":null,"colorCss":null,"favorite":false,)x"
            R"x("connections":[]}]})x");

  // The empty braces leave the rules at their defaults, which the reply still writes in full:
  // `drop` is "setting" and the other rules are false.
  LabelsResult labels{{LabelDto{"l1", "Staging", std::nullopt, std::nullopt, false, {}}}, {{"teal", "#2aa"}}};
  EXPECT_EQ(reply_text(labels),
            R"({"items":[{"id":"l1","name":"Staging","color":null,"colorCss":null,"builtin":false,"rules":{)"
            R"("readOnly":false,"askUnlock":false,"drop":"setting","askOpaque":false,"typeName":false,)"
            R"("strictTls":false,"noRedirect":false,"warning":false}}],"colors":[{"word":"teal","css":"#2aa"}]})");

  EXPECT_EQ(reply_text(ForgetHostKeyResult{2, true, "/home/o/.ssh/known_hosts"}),
            R"({"removed":2,"stillInUserFile":true,"userFile":"/home/o/.ssh/known_hosts"})");

  SshHostEntryDto bare{"web", "web", {}, std::nullopt, std::nullopt, std::nullopt};
  // The initializer order differs from the reply's: user, jump host and port come last here, while
  // the reply puts port and user before the identity files. Distinct values make a swap visible.
  SshHostEntryDto full{"db", "10.0.0.5", {"~/.ssh/id_ed25519"}, "deploy", "bastion", 2222};
  EXPECT_EQ(reply_text(SshConfigHostsResult{{bare, full}}),
            R"({"items":[{"alias":"web","hostName":"web","port":null,"user":null,"identityFiles":[],"proxyJump":null},)"
            R"({"alias":"db","hostName":"10.0.0.5","port":2222,"user":"deploy","identityFiles":["~/.ssh/id_ed25519"],)"
            R"("proxyJump":"bastion"}]})");

  engine::SavedConnection parsed;
  parsed.host = "h";
  parsed.username = "u";
  // Encodes the spec by itself first, then expects the same text nested in the result. The test
  // therefore checks the nesting and stays valid when the spec gains a key.
  const std::string spec = reply_text(connection_spec_dto(parsed));
  // The flag is passed in separately; nothing here puts a password into the connection.
  EXPECT_EQ(reply_text(ParseConnectionUrlResult{connection_spec_dto(parsed), true}),
            R"({"spec":)" + spec + R"(,"hasPassword":true})");

  // With nothing damaged, `words` is null and not an empty text.
  EXPECT_EQ(reply_text(DamagedConnectionsResult{}), R"({"items":[],"words":null})");
  EXPECT_EQ(reply_text(DamagedConnectionsResult{{{"c9", "old", "Its settings could not be read"}}, "1 connection"}),
            R"({"items":[{"id":"c9","name":"old","reason":"Its settings could not be read"}],"words":"1 connection"})");
}

}  // namespace
}  // namespace vesk::server
