// Which way an open goes, and the settings the engine gets through a tunnel.

#include "core/bridge/open_route.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::core {
namespace {

// Feeds tables of made-up settings to choose_route and spec_through_tunnel, with no server or
// runtime involved. The two builders supply SSH and SSM settings whose presence matters to the
// tests, not their contents.
SshSettings some_ssh() { return SshSettings{SshPasswordAuth{}, "jump.example", "me", 22, {}}; }
SsmSettings some_ssm() { return SsmSettings{"i-0123456789abcdef0", std::nullopt, std::nullopt, std::nullopt}; }

TEST(OpenRoute, SqliteIsDirectAndSsmWinsOverSsh) {
  struct Case {
    EngineKind engine;
    bool ssh;
    bool ssm;
    RouteKind route;
  };
  // SQLite is decided first, even with both tunnels set; after that SSM beats SSH.
  const Case cases[] = {
      {EngineKind::Postgres, false, false, RouteKind::Direct}, {EngineKind::Postgres, true, false, RouteKind::Ssh},
      {EngineKind::Postgres, false, true, RouteKind::Ssm},     {EngineKind::MySql, true, true, RouteKind::Ssm},
      {EngineKind::Sqlite, true, false, RouteKind::Direct},    {EngineKind::Sqlite, true, true, RouteKind::Direct},
  };
  for (const Case& c : cases) {
    ConnectionSpec spec;
    spec.engine = c.engine;
    if (c.ssh) spec.ssh = some_ssh();
    if (c.ssm) spec.ssm = some_ssm();
    EXPECT_EQ(choose_route(spec), c.route) << static_cast<int>(c.engine) << " ssh " << c.ssh << " ssm " << c.ssm;
  }
}

TEST(OpenRoute, ThroughATunnelTheEngineReachesLoopbackAndChecksTheWrittenName) {
  struct Case {
    const char* host;
    std::optional<std::string> server_name;
    std::optional<std::string> expected_name;
  };
  // A written name beats the host, and the host is trimmed before it serves as the name: "
  // \tdb.internal  " becomes "db.internal". When both are blank the name stays unset; it does not
  // become an empty string.
  const Case cases[] = {
      {"db.internal", std::nullopt, "db.internal"},
      {" \tdb.internal  ", std::nullopt, "db.internal"},
      {"db.internal", std::string("cert.example"), "cert.example"},
      {"db.internal", std::string("  "), "db.internal"},  // a blank name names nothing
      {"   ", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ConnectionSpec spec;
    spec.engine = EngineKind::Postgres;
    spec.host = c.host;
    spec.port = 6543;
    spec.user = "owner";
    spec.database = "shop";
    spec.ssl = SslMode::VerifyFull;
    spec.tls.ca_file = "/ca.pem";
    spec.tls.server_name = c.server_name;
    spec.ssh = some_ssh();
    spec.ssm = some_ssm();
    spec.read_only = true;

    // Starts as a full copy, so the comparison also proves that what is not changed below, such as
    // the database, the CA file and read_only, passes through untouched.
    ConnectionSpec expected = spec;
    expected.host = "127.0.0.1";
    expected.port = 40001;
    expected.tls.server_name = c.expected_name;
    expected.ssh.reset();
    expected.ssm.reset();
    EXPECT_EQ(spec_through_tunnel(spec, 40001), expected) << '"' << c.host << '"';
  }
}

}  // namespace
}  // namespace vesk::core
