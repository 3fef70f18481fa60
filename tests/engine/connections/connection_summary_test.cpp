/*
 * Pins down the two outputs of a saved connection's summary, the one-line text and the JSON
 * object. A SavedConnection goes through summarize_connection first, and the summary then feeds
 * either format_connection_line or write_connection_summary. The expected strings are compared
 * whole, so a change of spacing, key order or null handling fails here.
 */
#include "engine/connections/connection_summary.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"

namespace vesk::engine {
namespace {

using core::EngineKind;

// The writer appends to out, so the string is declared first and outlives it.
std::string json_of(const ConnectionSummary& summary) {
  std::string out;
  base::json::Writer writer(out);
  write_connection_summary(writer, summary);
  return out;
}

// The port is left unset on purpose: both outputs must fill in 5432 from the engine.
SavedConnection billing() {
  SavedConnection c;
  c.id = "id-1";
  c.name = "Billing";
  c.env = Environment::Prod;
  c.engine = EngineKind::Postgres;
  c.host = "db";
  c.username = "app";
  c.database = "billing";
  c.ssl = SslMode::Require;
  c.read_only = true;
  c.ssh = SshSettings{"bastion", 22, "me", SshAuth::agent()};
  return c;
}

TEST(ConnectionSummary, LineAndJsonOfAServer) {
  const auto summary = summarize_connection(billing());
  EXPECT_EQ(format_connection_line(summary),
            "Billing  postgres://app@db:5432/billing  (prod, read only, ssl require, via ssh)");
  EXPECT_EQ(json_of(summary),
            R"({"id":"id-1","name":"Billing","env":"prod","engine":"postgres","host":"db","port":5432,"user":"app",)"
            R"("database":"billing","file":null,"ssl":"require","readOnly":true,"tunnel":"ssh"})");

  auto mysql = billing();
  mysql.engine = EngineKind::MySql;
  mysql.env = Environment::Qa;
  mysql.port = 3307;
  mysql.username = "";
  mysql.database.reset();
  mysql.read_only = false;
  mysql.ssl = SslMode::VerifyFull;
  mysql.ssm = core::SsmSettings{"i-0abc", std::nullopt, std::nullopt, std::nullopt};  // wins over SSH
  EXPECT_EQ(format_connection_line(summarize_connection(mysql)),
            "Billing  mysql://db:3307  (qa, editable, ssl verify-full, via ssm)");

  // With no port the line shows the MySQL default, 3306, and with neither tunnel set the "via"
  // part disappears.
  mysql.port.reset();
  mysql.ssm.reset();
  mysql.ssh.reset();
  mysql.ssl = SslMode::Prefer;
  EXPECT_EQ(format_connection_line(summarize_connection(mysql)),
            "Billing  mysql://db:3306  (qa, editable, ssl prefer)");
}

TEST(ConnectionSummary, LineAndJsonOfAFile) {
  // The line of a file leaves out TLS, but the JSON keeps the same keys as for a server: "ssl" is
  // still written, while port, database and tunnel are null and host and user are empty strings.
  SavedConnection shop;
  shop.id = "id-2";
  shop.name = "Shop \"main\"";
  shop.env = Environment::Local;
  shop.engine = EngineKind::Sqlite;
  shop.file = "/Users/me/shop.db";
  shop.ssl = SslMode::Off;
  shop.port = 1234;  // a stray saved port is not shown for a file
  const auto summary = summarize_connection(shop);
  EXPECT_EQ(format_connection_line(summary), "Shop \"main\"  /Users/me/shop.db  (local, editable)");
  EXPECT_EQ(json_of(summary),
            R"({"id":"id-2","name":"Shop \"main\"","env":"local","engine":"sqlite","host":"","port":null,"user":"",)"
            R"("database":null,"file":"/Users/me/shop.db","ssl":"off","readOnly":false,"tunnel":null})");
}

}  // namespace
}  // namespace vesk::engine
