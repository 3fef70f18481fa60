/*
 * Checks that connection_url writes a saved connection as a database URL and that
 * parse_database_url reads the same settings back. The first test compares exact texts, which
 * fixes the parameter names, their order and the percent-encoding. The second builds many
 * combinations of awkward values and sends them through expect_reads_back, which allows for what a
 * URL leaves out, such as a default port. A new URL setting needs a case in both: the first shows
 * how it is written, the second that it survives the trip.
 */
#include "engine/connections/connection_url.h"

#include <gtest/gtest.h>

#include "engine/connections/database_url.h"

namespace vesk::engine {
namespace {

using core::EngineKind;

// The id and name are filled in although the expected URLs contain neither.
SavedConnection server(EngineKind engine, std::string host) {
  SavedConnection c;
  c.id = "c1";
  c.name = "Some name";
  c.engine = engine;
  c.host = std::move(host);
  return c;
}

// Takes the user first, as in "user@host:port", while SshSettings is filled in the order host,
// port, user.
SshSettings ssh(std::string user, std::string host, std::uint16_t port, SshAuth auth = SshAuth::agent()) {
  return SshSettings{std::move(host), port, std::move(user), std::move(auth)};
}

TEST(ConnectionUrl, WritesEverySettingAUrlCarries) {
  auto pg = server(EngineKind::Postgres, "dbhost");
  // Blanks and slashes in the user, database and file paths are percent-encoded: "a b" becomes
  // "a%20b" and "x/y" becomes "x%2Fy", so the slash cannot pass for a path separator.
  pg.username = "a b";
  pg.port = 5432;
  pg.database = "x/y";
  pg.ssl = SslMode::Require;
  pg.tls_ca_file = "~/ca dir/ca.pem";

  auto pg_5433 = pg;
  pg_5433.port = 5433;
  // A port is left out only when it is the default of its own engine: 3306 disappears from a MySQL
  // URL, while 5432 stays.
  auto mysql_3306 = server(EngineKind::MySql, "h");
  mysql_3306.port = 3306;
  auto mysql_5432 = server(EngineKind::MySql, "h");
  mysql_5432.port = 5432;

  auto mysql_tls = server(EngineKind::MySql, "h");
  mysql_tls.ssl = SslMode::VerifyFull;
  mysql_tls.tls_server_name = "db.internal";
  mysql_tls.tls_client_cert = "/c.pem";
  mysql_tls.tls_client_key = "/k.pem";
  mysql_tls.tls_ca_file = "  ";  // blank: left out
  auto pg_files = server(EngineKind::Postgres, "h");
  pg_files.ssl = SslMode::Off;
  pg_files.tls_client_cert = "/c.pem";
  pg_files.tls_client_key = "/k.pem";
  pg_files.database = "   ";  // not empty: written

  auto v6 = server(EngineKind::Postgres, "::1");
  // A host that already has brackets must not get a second pair; both spellings give "[::1]".
  auto v6_bracketed = server(EngineKind::Postgres, "[::1]");

  auto tunnel_22 = server(EngineKind::Postgres, "h");
  tunnel_22.ssh = ssh("u", "jump", 22);
  auto tunnel_2200 = server(EngineKind::Postgres, "h");
  // Only a key file adds a parameter of its own, ssh_key. The agent's key and the password method
  // below leave no trace in the URL.
  tunnel_2200.ssh = ssh("u", "jump", 2200, SshAuth::key("/home/me/.ssh/id ed"));
  auto tunnel_no_user = server(EngineKind::Postgres, "h");
  tunnel_no_user.ssh = ssh("", "jump", 22, SshAuth::agent("/agent/key"));
  auto tunnel_at_user = server(EngineKind::Postgres, "h");
  // The user is encoded twice. First "a@b" becomes "a%40b", so that its "@" differs from the one
  // before the host; then the whole "a%40b@jump" is encoded as a parameter value, giving
  // "a%2540b%40jump".
  tunnel_at_user.ssh = ssh("a@b", "jump", 22, SshAuth::password());

  // An IPv6 jump host is bracketed like the server's, or its last colon
  // would read back as a port.
  auto tunnel_v6 = server(EngineKind::Postgres, "h");
  tunnel_v6.ssh = ssh("u", "::1", 22);

  auto sqlite = server(EngineKind::Sqlite, "");
  sqlite.file = "/Users/me/my shop.db";
  auto sqlite_none = server(EngineKind::Sqlite, "");

  // Nothing but settings: no password, environment, label, read-only flag,
  // time zone or SSM target ever reaches the text.
  auto plain = server(EngineKind::MySql, "h");
  plain.env = Environment::Prod;
  plain.label = "lbl";
  plain.read_only = true;
  plain.time_zone = "UTC";
  plain.group_id = "g";
  plain.ssm = core::SsmSettings{"i-123", "profile", "eu-west-1", 1234};

  const std::pair<SavedConnection, const char*> cases[] = {
      {pg, "postgres://a%20b@dbhost/x%2Fy?sslmode=require&sslrootcert=~%2Fca%20dir%2Fca.pem"},
      {pg_5433, "postgres://a%20b@dbhost:5433/x%2Fy?sslmode=require&sslrootcert=~%2Fca%20dir%2Fca.pem"},
      {mysql_3306, "mysql://h"},
      {mysql_5432, "mysql://h:5432"},
      {mysql_tls, "mysql://h?ssl-mode=VERIFY_IDENTITY&ssl-cert=%2Fc.pem&ssl-key=%2Fk.pem&sslservername=db.internal"},
      {pg_files, "postgres://h/%20%20%20?sslmode=disable&sslcert=%2Fc.pem&sslkey=%2Fk.pem"},
      {v6, "postgres://[::1]"},
      {v6_bracketed, "postgres://[::1]"},
      {tunnel_22, "postgres://h?ssh=u%40jump"},
      {tunnel_2200, "postgres://h?ssh=u%40jump%3A2200&ssh_key=%2Fhome%2Fme%2F.ssh%2Fid%20ed"},
      {tunnel_no_user, "postgres://h?ssh=jump"},
      {tunnel_at_user, "postgres://h?ssh=a%2540b%40jump"},
      {tunnel_v6, "postgres://h?ssh=u%40%5B%3A%3A1%5D"},
      {sqlite, "sqlite:///Users/me/my shop.db"},
      {sqlite_none, "sqlite://"},
      {plain, "mysql://h"},
  };
  for (const auto& [connection, url] : cases) EXPECT_EQ(connection_url(connection), url);
}

// What the URL of a connection must read back as.
void expect_reads_back(const SavedConnection& c) {
  const std::string url = connection_url(c);
  // Puts the URL into the message of a failed check below, which is the only sign of which
  // combination failed.
  SCOPED_TRACE(url);
  auto read = parse_database_url(url);
  // A fatal check leaves just this function, so the caller's loop goes on with the next
  // connection.
  ASSERT_TRUE(read.has_value()) << read.error();
  const core::ConnectionSpec& spec = read->spec;
  EXPECT_FALSE(read->password);
  EXPECT_EQ(spec.engine, c.engine);
  if (c.engine == EngineKind::Sqlite) {
    EXPECT_EQ(spec.file, c.file);
    return;
  }
  // The parser returns an IPv6 host without brackets, so they are cut from the expected value:
  // "[::1]" has five characters and substr(1, 3) gives "::1".
  EXPECT_EQ(spec.host, c.host.starts_with('[') ? c.host.substr(1, c.host.size() - 2) : c.host);
  // Zero stands for no port on both sides. PostgreSQL with 5432 expects 0, because the default is
  // not written, while MySQL with 5432 expects 5432.
  EXPECT_EQ(spec.port.value_or(0),
            c.port.value_or(0) == (c.engine == EngineKind::Postgres ? 5432 : 3306) ? 0 : c.port.value_or(0));
  EXPECT_EQ(spec.user, c.username);
  // An empty database name and a missing one give the same URL, so both are expected back as
  // nullopt.
  EXPECT_EQ(spec.database, c.database && !c.database->empty() ? c.database : std::nullopt);
  EXPECT_EQ(spec.ssl, c.ssl);
  EXPECT_EQ(spec.tls.ca_file, c.tls_ca_file);
  EXPECT_EQ(spec.tls.client_cert, c.tls_client_cert);
  EXPECT_EQ(spec.tls.client_key, c.tls_client_key);
  EXPECT_EQ(spec.tls.server_name, c.tls_server_name);
  // Must be fatal, because the lines below dereference both tunnels.
  ASSERT_EQ(spec.ssh.has_value(), c.ssh.has_value());
  if (!c.ssh) return;
  EXPECT_EQ(spec.ssh->user, c.ssh->user);
  EXPECT_EQ(spec.ssh->host, c.ssh->host);
  EXPECT_EQ(spec.ssh->port, c.ssh->port);
  // Without a key file the URL does not say how to log in, and the parser then falls back to the
  // agent.
  if (c.ssh->auth.method == SshAuth::Method::Key) {
    EXPECT_EQ(spec.ssh->auth, core::SshAuth(core::SshKeyFileAuth{*c.ssh->auth.key_path}));
  } else {
    EXPECT_EQ(spec.ssh->auth, core::SshAuth(core::SshAgentAuth{}));
  }
}

TEST(ConnectionUrl, ReadsBackAsTheSameSettings) {
  // Awkward texts in every encoded place: the URL's own delimiters, "%",
  // "+", blanks and non-ASCII letters.
  const std::vector<std::string> texts{"app", "a b", "a@b", "a:b/c?d&e=f#g", "50%+x", "d\u00e9j\u00e0 vu", "~/x"};
  const std::vector<SslMode> modes{SslMode::Prefer, SslMode::Require, SslMode::Off, SslMode::VerifyCa,
                                   SslMode::VerifyFull};
  // Counts the connections over all loops, 56 in total, and its remainders choose the optional
  // settings. Since there are four hosts, n % 4 is also the host's index.
  int n = 0;
  for (EngineKind engine : {EngineKind::Postgres, EngineKind::MySql}) {
    for (const std::string& text : texts) {
      for (const char* host : {"db.example", "10.0.0.5", "::1", "[fe80::1%eth0]"}) {
        auto c = server(engine, host);
        c.username = text;
        c.database = text;
        const std::uint16_t ports[] = {5432, 3306, 6000};
        c.port = (n % 4 == 3) ? std::nullopt : std::optional<std::uint16_t>(ports[n % 3]);
        c.ssl = modes[n % modes.size()];
        if (n % 2 == 0) c.tls_ca_file = text;
        if (n % 3 == 0) c.tls_client_cert = "/certs/" + text;
        if (n % 3 == 1) c.tls_client_key = text + ".key";
        if (n % 5 != 0) c.tls_server_name = "db.internal";
        if (n % 2 == 1) {
          // Only odd n have a tunnel. For n = 5 it has no user, host "::1", port 22 and the agent;
          // for n = 7 it has user "ab", host "bastion.example", port 2222 and the key file
          // "~/.ssh/a b".
          const std::uint16_t ssh_port = n % 3 == 0 || n % 4 == 1 ? 22 : 2222;
          // An SSH user holding white space is refused before any traffic,
          // so the SSH side reads back a user without blanks.
          std::string ssh_user = text;
          std::erase(ssh_user, ' ');
          c.ssh = ssh(n % 4 == 1 ? "" : ssh_user, n % 3 == 2 ? "::1" : "bastion.example", ssh_port,
                      n % 4 == 3 ? SshAuth::key("~/.ssh/" + text) : SshAuth::agent());
        }
        expect_reads_back(c);
        ++n;
      }
    }
  }
  // A file is written as stored, so only paths without "?" or "%" come back.
  for (const char* file : {"/Users/me/my shop.db", "relative/x.sqlite", "/data/d\u00e9j\u00e0#1.db"}) {
    // The "#" and the accented letters in these paths are written unescaped as well and must still
    // come back as part of the path.
    auto c = server(EngineKind::Sqlite, "");
    c.file = file;
    expect_reads_back(c);
  }
}

}  // namespace
}  // namespace vesk::engine
