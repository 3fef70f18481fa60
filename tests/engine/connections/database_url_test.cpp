/*
 * Table-driven checks of the parser that turns a database URL into connection settings and a
 * password, of the reader for host-and-port text, and of the test for whether a URL names an SSL
 * mode. Rows pair an input with the expected fields or the exact refusal sentence, and failures
 * are reported with the input that caused them. Expected successes go mostly through one helper
 * that reports a refusal and carries on with an empty result, while expected refusals are read
 * directly from the error side of the parser's result.
 */
#include "engine/connections/database_url.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

using core::EngineKind;
using core::SslMode;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a refusal the
// caller gets a default-constructed value, so its own field checks still run instead of reading a
// value that is not there.
ParsedDatabaseUrl parsed(std::string_view url) {
  auto result = parse_database_url(url);
  EXPECT_TRUE(result.has_value()) << url << ": " << (result ? "" : result.error());
  return result.value_or(ParsedDatabaseUrl{});
}

TEST(DatabaseUrl, ServerAddressAndCredentials) {
  struct Case {
    const char* url;
    EngineKind engine;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* user;
    std::optional<std::string> password;
    std::optional<std::string> database;
  };
  // The text is split first and decoded after. In "u%3Ax:a:b@h" the first literal colon ends the
  // user, so the user is "u:x" and the password "a:b". A plain host is decoded too, but a host in
  // brackets is kept as written, "%25" included. Blanks around the URL are dropped, also the
  // no-break space and the ideographic space of the mariadb row.
  const Case cases[] = {
      {"postgres://app@db1:5433/billing", EngineKind::Postgres, "db1", 5433, "app", std::nullopt, "billing"},
      {"  POSTGRESQL://h  ", EngineKind::Postgres, "h", std::nullopt, "", std::nullopt, std::nullopt},
      {"\u00a0mariadb://u:@h\u3000", EngineKind::MySql, "h", std::nullopt, "u", "", std::nullopt},
      {"mysql://h:+5432", EngineKind::MySql, "h", 5432, "", std::nullopt, std::nullopt},
      // The last "@" ends the user information, whether the one inside the
      // password is encoded or not; ":" splits at its first occurrence.
      {"postgres://u:p@ss@h/db", EngineKind::Postgres, "h", std::nullopt, "u", "p@ss", "db"},
      {"postgres://u:p%40ss@h/db", EngineKind::Postgres, "h", std::nullopt, "u", "p@ss", "db"},
      {"postgres://u%3Ax:a:b@h", EngineKind::Postgres, "h", std::nullopt, "u:x", "a:b", std::nullopt},
      {"postgres://[::1]:5433/db", EngineKind::Postgres, "::1", 5433, "", std::nullopt, "db"},
      {"postgres://[fe80::1%25eth0]", EngineKind::Postgres, "fe80::1%25eth0", std::nullopt, "", std::nullopt,
       std::nullopt},
      {"postgres://h/", EngineKind::Postgres, "h", std::nullopt, "", std::nullopt, std::nullopt},
      {"postgres://h/a/b", EngineKind::Postgres, "h", std::nullopt, "", std::nullopt, "a/b"},
      {"postgres://h/x%2Fy%20z", EngineKind::Postgres, "h", std::nullopt, "", std::nullopt, "x/y z"},
      {"postgres://d%C3%A9j%C3%A0:5432", EngineKind::Postgres, "d\u00e9j\u00e0", 5432, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The checks below carry no message of their own, so this trace is what names the failing row.
    SCOPED_TRACE(c.url);
    const auto url = parsed(c.url);
    EXPECT_EQ(url.spec.engine, c.engine);
    EXPECT_EQ(url.spec.host, c.host);
    EXPECT_EQ(url.spec.port, c.port);
    EXPECT_EQ(url.spec.user, c.user);
    EXPECT_EQ(url.password, c.password);
    EXPECT_EQ(url.spec.database, c.database);
    // These four are the same for each row: without a query the URL yields the defaults, with no
    // read-only rule, time zone or tunnel.
    EXPECT_EQ(url.spec.ssl, SslMode::Prefer);
    EXPECT_FALSE(url.spec.read_only);
    EXPECT_FALSE(url.spec.time_zone);
    EXPECT_FALSE(url.spec.ssh);
  }
}

// Whole sentences are compared, so a change of wording fails here as well as a wrong choice of
// error. The valid ports are pinned from just outside: 0 and 65536 are refused. A colon with
// nothing after it is an error too, not a missing port.
TEST(DatabaseUrl, EveryRefusalHasItsOwnSentence) {
  const std::string not_url = "That is not a database URL. It starts with postgres://, mysql:// or sqlite://";
  const std::string port = "The port in that URL is not a number from 1 to 65535";
  const std::string ssh_port = "The SSH port in that URL is not a number from 1 to 65535";
  const std::string ssh_host = "The SSH host cannot contain spaces or control characters";
  const std::string ssh_user = "The SSH user cannot contain spaces or control characters";
  // An unclosed bracket, or text other than a colon after "]", counts as a bad port. In the SSH
  // rows the user is decoded once more than the host: "u%250A" becomes "u%0A" with the query and
  // then "u" plus a line feed, which is refused as part of the user.
  const std::pair<const char*, std::string> cases[] = {
      {"", not_url},
      {"db1:5432/app", not_url},
      {"http://h/db", not_url},
      {"postgres:/h", not_url},
      {"sqlite://", "That SQLite URL has no file path"},
      {"sqlite://?mode=ro", "That SQLite URL has no file path"},
      {"postgres://h:0", port},
      {"postgres://h:65536", port},
      {"postgres://h:", port},
      {"postgres://h:+", port},
      {"postgres://h:-1", port},
      {"postgres://h:54a", port},
      {"postgres://[::1", port},
      {"postgres://[::1]5432", port},
      {"postgres://[::1]:x", port},
      {"postgres://u:p@:5432x/db", port},  // the port is read before the host is missed
      {"postgres://", "That URL has no host"},
      {"mysql://user@/db", "That URL has no host"},
      {"postgres://u:p@:5432", "That URL has no host"},
      {"postgres://h?ssh=u@jump:0", ssh_port},
      {"postgres://h?ssh=jump:99999", ssh_port},
      {"postgres://h?ssh=[::1", ssh_port},
      // Decoded NULs, line feeds and blanks could write other known_hosts lines.
      {"postgres://h?ssh=u@127.0.0.1%00%20ssh-ed25519%20AAAA%0A*%20ssh-ed25519%20BBBB:22", ssh_host},
      {"postgres://h?ssh=u@jump%0Ax", ssh_host},
      {"postgres://h?ssh=u@jump%09x", ssh_host},
      {"postgres://h?ssh=u%250A@jump", ssh_user},
      {"postgres://h?ssh=a%2520b@jump", ssh_user},
  };
  for (const auto& [url, message] : cases) {
    auto result = parse_database_url(url);
    // ASSERT stops the test here, because error() must not be read from a result that holds a
    // value.
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_EQ(result.error(), message) << url;
  }
}

// Keys and words match in any case and with "-" or "_", and the MySQL names share the modes of the
// PostgreSQL ones, as VERIFY_IDENTITY does with verify_full. An empty value keeps the default
// Prefer, and of two sslmode parameters the first one counts.
TEST(DatabaseUrl, SslModeWordsAndUnknownWordsRefused) {
  const std::pair<const char*, SslMode> cases[] = {
      {"sslmode=require", SslMode::Require},
      {"SSLMODE=require", SslMode::Require},
      {"sslmode=verify_full", SslMode::VerifyFull},
      {"ssl-mode=VERIFY_IDENTITY", SslMode::VerifyFull},
      {"ssl_mode=verify-ca", SslMode::VerifyCa},
      {"ssl-mode=DISABLED", SslMode::Off},
      {"sslmode=disable", SslMode::Off},
      {"sslmode=false", SslMode::Off},
      {"sslmode=true", SslMode::Require},
      {"ssl-mode=REQUIRED", SslMode::Require},
      {"sslmode=prefer", SslMode::Prefer},
      {"ssl-mode=PREFERRED", SslMode::Prefer},
      {"sslmode=allow", SslMode::Prefer},
      {"sslmode=", SslMode::Prefer},
      {"sslmode&sslmode=verify-ca", SslMode::VerifyCa},  // a piece without "=" is no parameter
      {"sslmode=require&sslmode=disable", SslMode::Require},
      {"ssl=true", SslMode::Prefer},
  };
  for (const auto& [query, mode] : cases) {
    SCOPED_TRACE(query);
    // The MySQL spellings run on a postgres URL too, so the accepted words do not depend on the
    // scheme.
    EXPECT_EQ(parsed(std::string("postgres://h/db?") + query).spec.ssl, mode);
  }
  // A misspelt word must be an error: falling back to Prefer would quietly connect with less
  // protection than the URL asked for. The message has to mention "verify-full", and the rest of
  // its wording is left open.
  for (const char* query : {"sslmode=requre", "sslmode=verify", "ssl-mode=on"}) {
    auto result = parse_database_url(std::string("postgres://h/db?") + query);
    ASSERT_FALSE(result.has_value()) << query;
    EXPECT_NE(result.error().find("verify-full"), std::string::npos) << result.error();
  }
}

TEST(DatabaseUrl, TlsFilesAndSshTunnelFromTheQuery) {
  auto url = parsed(
      "mysql://h?ssl-ca=%2Fetc%2Fca.pem&ssl_cert=%20&sslkey=~%2Fk%20ey.pem&sslservername=db.internal"
      "&sslrootcert=/ignored&ssh=a%2540b%40jump.example%3A2200&ssh_key=%2Fhome%2Fme%2F.ssh%2Fid&ssh_key=/later");
  EXPECT_EQ(url.spec.tls.ca_file, "/etc/ca.pem");
  EXPECT_EQ(url.spec.tls.client_cert, std::nullopt);
  EXPECT_EQ(url.spec.tls.client_key, "~/k ey.pem");
  EXPECT_EQ(url.spec.tls.server_name, "db.internal");
  ASSERT_TRUE(url.spec.ssh);
  EXPECT_EQ(url.spec.ssh->user, "a@b");
  EXPECT_EQ(url.spec.ssh->host, "jump.example");
  EXPECT_EQ(url.spec.ssh->port, 2200);
  EXPECT_EQ(url.spec.ssh->auth, core::SshAuth(core::SshKeyFileAuth{"/home/me/.ssh/id"}));

  // An empty ssh_key means signing in through the SSH agent, not a key file with an empty path,
  // and a missing SSH port becomes 22. The database port, by contrast, stays unset when missing.
  url = parsed("postgres://h?ssh=deploy@bastion&ssh_key=");
  ASSERT_TRUE(url.spec.ssh);
  EXPECT_EQ(url.spec.ssh->user, "deploy");
  EXPECT_EQ(url.spec.ssh->host, "bastion");
  EXPECT_EQ(url.spec.ssh->port, 22);
  EXPECT_EQ(url.spec.ssh->auth, core::SshAuth(core::SshAgentAuth{}));

  // The brackets keep the colons of the address apart from the one before the port.
  url = parsed("postgres://h?ssh=[::1]:2222");
  ASSERT_TRUE(url.spec.ssh);
  EXPECT_EQ(url.spec.ssh->user, "");
  EXPECT_EQ(url.spec.ssh->host, "::1");
  EXPECT_EQ(url.spec.ssh->port, 2222);

  // An empty ssh value means no tunnel and is not refused for lacking a host.
  EXPECT_FALSE(parsed("postgres://h?ssh=").spec.ssh);
}

TEST(DatabaseUrl, SqliteFilesIgnoreTheQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///tmp/a.db?mode=ro", "/tmp/a.db"},
      {"sqlite:///Users/me/my%20shop.db", "/Users/me/my shop.db"},
      {"SQLite3://rel/x.db?sslmode=nonsense", "rel/x.db"},
  };
  for (const auto& [url, file] : cases) {
    const auto result = parsed(url);
    EXPECT_EQ(result.spec.engine, EngineKind::Sqlite) << url;
    EXPECT_EQ(result.spec.file, file) << url;
    EXPECT_EQ(result.spec.ssl, SslMode::Off) << url;
    EXPECT_EQ(result.spec.host, "") << url;
  }
}

// The outer nullopt is a refusal, while a nullopt inside HostPort means that no port was written.
// Empty text is accepted with an empty host, so a caller that needs a host must check for it. The
// port with twenty digits does not fit into 64 bits and has to be refused, not wrapped round into
// the valid range.
TEST(DatabaseUrl, HostAndPortText) {
  const std::pair<const char*, std::optional<HostPort>> cases[] = {
      {"db", HostPort{"db", std::nullopt}},
      {"db:1", HostPort{"db", 1}},
      {"db:65535", HostPort{"db", 65535}},
      {"a%2Eb:+22", HostPort{"a.b", 22}},
      {"[%41::1]", HostPort{"%41::1", std::nullopt}},
      {"[::1]:7", HostPort{"::1", 7}},
      {"", HostPort{"", std::nullopt}},
      {"db:", std::nullopt},
      {"db:99999999999999999999", std::nullopt},
      {"db: 5", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_host_port(text), expected) << text;
}

// The parsed mode alone cannot answer this, since Prefer results both from "ssl_mode=" and from no
// parameter at all. Only the key and its "=" in the query count: "ssl-mode=x" is stated even
// though x is no known mode, and "sslmode=require" in the path is not.
TEST(DatabaseUrl, WhetherTheUrlStatesAnSslMode) {
  const std::pair<const char*, bool> cases[] = {
      {"postgres://h/db?SSLMode=disable", true},
      {"mysql://h?a=1&ssl_mode=", true},
      {"mysql://h?ssl-mode=x", true},
      {"postgres://h/db?ssl=true", false},
      {"postgres://h/db?sslmode", false},
      {"postgres://h/db?=sslmode", false},
      {"postgres://h/sslmode=require", false},
  };
  for (const auto& [url, states] : cases) EXPECT_EQ(url_states_ssl_mode(url), states) << url;
}

}  // namespace
}  // namespace vesk::engine
