/*
 * Checks the details that suggest_connection_details derives from a connection draft: environment,
 * TLS default, whether it can be tested, port range, and the texts shown beside it. The tests
 * start from remote_pg(), a plain remote server, and change only the fields under test, so a
 * different result can be traced to those fields. Tabled cases get a new draft per row, which
 * keeps one row's change out of the next. The function is called directly on the draft, with no
 * engine or server set up first.
 */
#include "engine/connections/connection_suggestions.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

using core::EngineKind;
using core::SslMode;

// The baseline has no id, no port and no hint of an environment in its name or host. Keep it that
// way: a host such as "prod-db" here would by itself suggest Prod and upset the cases that expect
// no suggestion.
DraftSuggestionInput remote_pg() {
  DraftSuggestionInput input;
  input.name = "Orders";
  input.env = Environment::Dev;
  input.spec.engine = EngineKind::Postgres;
  input.spec.host = "server-a";
  input.spec.user = "app";
  return input;
}

// The draft's own env is Dev in these rows, yet the first expects no suggestion, so the result is
// read from the hints and is not an echo of the input. An environment is required when no hint is
// found, the draft has no saved id and the engine is a server.
TEST(ConnectionSuggestions, EnvironmentRequiredOnlyForANewRemoteServerWithoutHints) {
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing; a case can therefore
    // work only on the draft it is handed.
    void (*change)(DraftSuggestionInput&);
    std::optional<Environment> env;
    bool required;
  };
  const Case cases[] = {
      {"new remote", [](DraftSuggestionInput&) {}, std::nullopt, true},
      {"empty id", [](DraftSuggestionInput& d) { d.id = ""; }, std::nullopt, true},
      {"saved", [](DraftSuggestionInput& d) { d.id = "c1"; }, std::nullopt, false},
      {"local", [](DraftSuggestionInput& d) { d.spec.host = "localhost"; }, Environment::Local, false},
      {"local name", [](DraftSuggestionInput& d) { d.spec.host = "mac.local"; }, Environment::Local, false},
      {"name says", [](DraftSuggestionInput& d) { d.name = "Orders staging"; }, Environment::Qa, false},
      {"host says", [](DraftSuggestionInput& d) { d.spec.host = "prod-db"; }, Environment::Prod, false},
      {"database is not read", [](DraftSuggestionInput& d) { d.spec.database = "prod"; }, std::nullopt, true},
      {"sqlite",
       [](DraftSuggestionInput& d) {
         d.spec.engine = EngineKind::Sqlite;
         d.spec.file = "/data/orders.txt";
       },
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto input = remote_pg();
    c.change(input);
    const auto s = suggest_connection_details(input);
    EXPECT_EQ(s.env, c.env) << c.label;
    EXPECT_EQ(s.env_required, c.required) << c.label;
  }
}

// An untouched Prefer or Require is raised to VerifyFull for a production server on a remote host.
// One differing condition is enough to keep the mode: a touched setting, localhost, Qa or SQLite.
// Off and VerifyCa also stay as they are.
TEST(ConnectionSuggestions, ProductionServersDefaultToVerifiedTls) {
  struct Case {
    const char* host;
    SslMode ssl;
    bool touched;
    Environment env;
    EngineKind engine;
    // The first value is the mode to use. The second is the mode it replaced, or nullopt when
    // nothing was replaced: Require on MySQL gives {VerifyFull, Require}.
    TlsDefault expected;
  };
  const Case cases[] = {
      {"10.1.2.3",
       SslMode::Prefer,
       false,
       Environment::Prod,
       EngineKind::Postgres,
       {SslMode::VerifyFull, SslMode::Prefer}},
      {"10.1.2.3",
       SslMode::Require,
       false,
       Environment::Prod,
       EngineKind::MySql,
       {SslMode::VerifyFull, SslMode::Require}},
      {"10.1.2.3", SslMode::Prefer, true, Environment::Prod, EngineKind::Postgres, {SslMode::Prefer, std::nullopt}},
      {"localhost", SslMode::Prefer, false, Environment::Prod, EngineKind::Postgres, {SslMode::Prefer, std::nullopt}},
      {"10.1.2.3", SslMode::Off, false, Environment::Prod, EngineKind::Postgres, {SslMode::Off, std::nullopt}},
      {"10.1.2.3",
       SslMode::VerifyCa,
       false,
       Environment::Prod,
       EngineKind::Postgres,
       {SslMode::VerifyCa, std::nullopt}},
      {"10.1.2.3", SslMode::Prefer, false, Environment::Qa, EngineKind::Postgres, {SslMode::Prefer, std::nullopt}},
      {"10.1.2.3", SslMode::Prefer, false, Environment::Prod, EngineKind::Sqlite, {SslMode::Prefer, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto input = remote_pg();
    input.spec.host = c.host;
    input.spec.ssl = c.ssl;
    input.spec.engine = c.engine;
    input.ssl_touched = c.touched;
    input.env = c.env;
    EXPECT_EQ(suggest_connection_details(input).tls_default, c.expected) << c.host << " " << int(c.ssl);
  }
}

// A server needs a host and a user that are not blank, and no tunnel problem. A SQLite draft is
// judged by its file, since the host and user from remote_pg() are still filled in when "ab" is
// refused.
TEST(ConnectionSuggestions, WhenADraftCanBeTested) {
  struct Case {
    const char* label;
    void (*change)(DraftSuggestionInput&);
    bool can_test;
  };
  const Case cases[] = {
      {"server", [](DraftSuggestionInput&) {}, true},
      {"blank host", [](DraftSuggestionInput& d) { d.spec.host = "  "; }, false},
      {"blank user", [](DraftSuggestionInput& d) { d.spec.user = "\t"; }, false},
      {"tunnel problem", [](DraftSuggestionInput& d) { d.tunnel_problem = "The SSH host is empty"; }, false},
      {"file of 3",
       [](DraftSuggestionInput& d) {
         d.spec.engine = EngineKind::Sqlite;
         // Blanks around the path do not count: " a.b " is five characters, but the three left
         // after trimming are just enough.
         d.spec.file = " a.b ";
       },
       true},
      {"file of 3 characters, more bytes",
       [](DraftSuggestionInput& d) {
         d.spec.engine = EngineKind::Sqlite;
         d.spec.file = "\u00e9\u00e9\u00e9";
       },
       true},
      {"file of 2",
       [](DraftSuggestionInput& d) {
         d.spec.engine = EngineKind::Sqlite;
         d.spec.file = "ab";
       },
       false},
      {"no file", [](DraftSuggestionInput& d) { d.spec.engine = EngineKind::Sqlite; }, false},
  };
  for (const auto& c : cases) {
    auto input = remote_pg();
    c.change(input);
    EXPECT_EQ(suggest_connection_details(input).can_test, c.can_test) << c.label;
  }
}

// Blank text is in range, as is text that trims to a number from 1 to 65535, with an optional plus
// sign. A sign alone, trailing letters and 0 are refused, and 99999999999, too large for 32 bits,
// must be refused too and not wrap into range.
TEST(ConnectionSuggestions, PortTextInRange) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"+5432", true},  {"", true},    {"  ", true},   {" 1 ", true}, {"65535", true}, {"0", false},
      {"65536", false}, {"-1", false}, {"54a", false}, {"+", false},  {"-", false},    {"99999999999", false},
  };
  for (const auto& [text, in_range] : cases) {
    auto input = remote_pg();
    input.port_text = text;
    input.spec.port = 5432;  // the typed text wins over the settings' port
    EXPECT_EQ(suggest_connection_details(input).port_in_range, in_range) << *text;
  }
  // With no typed text the settings decide, and both an unset port and 5433 are in range.
  auto input = remote_pg();
  EXPECT_TRUE(suggest_connection_details(input).port_in_range);
  input.spec.port = 5433;
  EXPECT_TRUE(suggest_connection_details(input).port_in_range);
}

TEST(ConnectionSuggestions, AddressHintAndName) {
  // The name comes from the telling part of the host: "db", "pg" and "internal" are passed over,
  // and "acme-corp" becomes "Acme corp". Port 5432 is the PostgreSQL default, so the address line
  // leaves it out.
  auto pg = remote_pg();
  pg.spec.host = "db.pg.acme-corp.internal";
  pg.spec.port = 5432;
  auto s = suggest_connection_details(pg);
  EXPECT_EQ(s.address_line, "PostgreSQL at db.pg.acme-corp.internal");
  EXPECT_EQ(s.server_name, "Acme corp");
  EXPECT_EQ(s.hint_line, "Safe to edit.");
  EXPECT_FALSE(s.local_host);

  auto mysql = remote_pg();
  mysql.spec.engine = EngineKind::MySql;
  // A blank host means this machine, both in the address line and in local_host.
  mysql.spec.host = "  ";
  mysql.spec.port = 3306;
  mysql.env = Environment::Qa;
  s = suggest_connection_details(mysql);
  EXPECT_EQ(s.address_line, "MySQL at this Mac");
  EXPECT_EQ(s.server_name, "Local server");
  EXPECT_EQ(s.hint_line, "Shared with testers.");
  EXPECT_TRUE(s.local_host);
  // The host is written untrimmed, hence the two spaces after "at". Port 3307 differs from the
  // MySQL default and so is shown.
  mysql.spec.host = " h ";
  mysql.spec.port = 3307;
  EXPECT_EQ(suggest_connection_details(mysql).address_line, "MySQL at  h :3307");

  auto prod = remote_pg();
  prod.env = Environment::Prod;
  EXPECT_EQ(suggest_connection_details(prod).hint_line, "Live customer data. Opens editable.");
  prod.spec.read_only = true;
  EXPECT_EQ(suggest_connection_details(prod).hint_line, "Live customer data. Opens read only.");

  // For a file, the leftover host "server-a" is ignored. The name is the file's own, without
  // folder and extension and with the underscore as a space: "my_shop.sqlite3" gives "My shop".
  auto file = remote_pg();
  file.spec.engine = EngineKind::Sqlite;
  file.spec.file = "/data/my_shop.sqlite3";
  file.env = Environment::Local;
  s = suggest_connection_details(file);
  EXPECT_EQ(s.address_line, "SQLite at this Mac");
  EXPECT_EQ(s.server_name, "My shop");
  EXPECT_EQ(s.hint_line, "Only you.");
  EXPECT_EQ(s.env, Environment::Local);
}

}  // namespace
}  // namespace vesk::engine
