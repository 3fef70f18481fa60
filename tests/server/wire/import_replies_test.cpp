// The replies of the connection import methods and openDemo.

#include "server/wire/import_replies.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {
namespace {

namespace ci = engine::connection_import;
namespace json = base::json;

// Checks the replies for finding importable connections, running an import and opening the demo
// database. Engine-side records are filled in, passed through their conversion functions and
// compared as whole JSON texts, so a renamed, moved or added member fails the test. The central
// rule is that an offer's password reaches the reply only as the hasPassword and needsPassword
// flags.
TEST(ImportReplies, SourcesShowWhetherAPasswordIsThereButNeverIt) {
  ci::ImportSource source;
  source.tool = ci::ImportTool::Pgpass;
  source.kind = ci::ImportSourceKind::Pgpass;
  source.state = ci::ImportSourceState::Found;
  // The count is above the 32-bit range, so the reply holds 4294967295 instead of 5000000000.
  source.unsupported_engines = {{"SQL Server", 5'000'000'000}};
  source.flagged = 2;
  source.flag_reasons = {"A goes through an SSH bastion host"};
  source.already_saved = {"Old"};

  ci::ImportOffer pg;
  pg.key = "pgpass:postgres:localhost:5432:ann:shop";
  pg.connection.name = "shop";
  pg.connection.host = "localhost";
  pg.connection.username = "ann";
  // This differs on purpose from the 5432 inside the key. The expected address ends in 6543/shop,
  // so it is built from the connection's fields, while the key passes through unchanged.
  pg.connection.port = 6543;
  pg.connection.database = "shop";
  pg.password = "top-secret";
  pg.env = engine::Environment::Local;
  ci::ImportOffer lite;
  lite.key = "k2";
  lite.connection.name = "app";
  // A Sqlite offer takes its address from the file path and needs no password even though it has
  // none.
  lite.connection.engine = core::EngineKind::Sqlite;
  lite.connection.file = "/data/app.db";
  lite.connection.read_only = true;
  lite.notes = {"A note."};
  // Copied from the Sqlite offer, so the name "app" and read_only carry over. Being a MySql offer
  // without a password, it is the one that reports needsPassword as true.
  ci::ImportOffer my = lite;
  my.key = "k3";
  my.connection.engine = core::EngineKind::MySql;
  // With a host and no user or database, the address is the bare "m", with no "@" or "/" around
  // it.
  my.connection.host = "m";
  my.connection.file.reset();
  my.notes.clear();
  source.offers = {pg, lite, my};

  const std::string text = json::to_string(to_reply_value(importable_connections_result({source})));
  // Checked apart from the full text, so a leaked password is still caught if the expected text
  // below is ever updated to match new output.
  EXPECT_EQ(text.find("top-secret"), std::string::npos);
  EXPECT_EQ(text,
            R"({"sources":[{"source":"pgpass","label":"~/.pgpass","candidates":[)"
            R"({"key":"pgpass:postgres:localhost:5432:ann:shop","name":"shop","engine":"postgres",)"
            R"("address":"ann@localhost:6543/shop","env":"local","hasPassword":true,"needsPassword":false,)"
            R"("readOnly":false,"notes":[]},)"
            R"({"key":"k2","name":"app","engine":"sqlite","address":"/data/app.db","env":null,"hasPassword":false,)"
            R"("needsPassword":false,"readOnly":true,"notes":["A note."]},)"
            R"({"key":"k3","name":"app","engine":"mysql","address":"m","env":null,"hasPassword":false,)"
            R"("needsPassword":true,"readOnly":true,"notes":[]}],)"
            R"("message":null,"format":"pgpass","state":"found","hint":null,)"
            R"("unsupportedEngines":[{"engine":"SQL Server","count":4294967295}],"flagged":2,)"
            R"("flagReasons":["A goes through an SSH bastion host"],"malformed":0,"duplicates":0,)"
            R"("alreadySaved":["Old"]}]})");

  // Sets only the tool and two texts, so the rest shows the defaults: the state is "not_found",
  // format is null, and the lists are written as empty arrays rather than left out.
  ci::ImportSource none;
  none.tool = ci::ImportTool::Heidisql;
  none.message = "m";
  none.hint = "h";
  EXPECT_EQ(json::to_string(to_reply_value(import_source_dto(none))),
            R"({"source":"heidisql","label":"HeidiSQL","candidates":[],"message":"m","format":null,)"
            R"("state":"not_found","hint":"h","unsupportedEngines":[],"flagged":0,"flagReasons":[],"malformed":0,)"
            R"("duplicates":0,"alreadySaved":[]})");
}

TEST(ImportReplies, ImportAndDemoResults) {
  ci::ImportRunResult run;
  run.imported = {{"id1", "Shop"}};
  run.skipped = 2;
  run.keychain_warning = true;
  run.message = "Imported 1 connection. Some passwords could not be stored in the Keychain.";
  EXPECT_EQ(json::to_string(to_reply_value(import_connections_result(run))),
            R"({"imported":[{"id":"id1","name":"Shop"}],"skipped":2,"keychainWarning":true,)"
            R"("message":"Imported 1 connection. Some passwords could not be stored in the Keychain."})");

  // Only the connection's id and the created flag reach the reply.
  engine::DemoDatabase demo;
  demo.connection.id = "demo-id";
  demo.created = true;
  EXPECT_EQ(json::to_string(to_reply_value(open_demo_result(demo))), R"({"connectionId":"demo-id","created":true})");
}

}  // namespace
}  // namespace vesk::server
