// Connect options from a connection's settings and the client environment:
// defaults, the password file matched against the final values, inline PEM,
// the certificate name, and the session time zone.

#include "core/engines/postgres/pg_connect_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "core/engine/tls_name_override.h"
#include "core/engines/postgres/pg_password_file.h"
#include "core/engines/postgres/session_time_zone.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

ConnectionSpec spec_for(std::string host, SslMode ssl = SslMode::Prefer) {
  ConnectionSpec spec;
  spec.host = std::move(host);
  spec.user = "app";
  spec.ssl = ssl;
  return spec;
}

PgClientDefaults defaults_from(std::map<std::string, std::string> env, std::optional<std::string> home = {}) {
  return read_pg_client_defaults(
      [env = std::move(env)](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      std::move(home));
}

PgConnectBuild build(const ConnectionSpec& spec, const std::optional<std::string>& password,
                     const PgClientDefaults& defaults, const std::optional<PgTlsTarget>& target = {}) {
  auto built = build_pg_connect_options(spec, password, defaults, target);
  EXPECT_TRUE(built) << (built ? "" : debug_string(built.error()));
  return std::move(*built);
}

void write_file(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

TEST(TlsNameOverride, GivesTheTrimmedNameOnlyUnderVerifyFullWhenItDiffers) {
  struct Case {
    SslMode ssl;
    std::string host;
    std::optional<std::string> server_name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {SslMode::VerifyFull, "127.0.0.1", " db.example.com ", "db.example.com"},
      {SslMode::VerifyFull, " DB.Example.com", "db.example.COM\t", std::nullopt},
      {SslMode::VerifyFull, "db.example.com", "db.example.co", "db.example.co"},
      {SslMode::VerifyFull, "127.0.0.1", " \u00a0", std::nullopt},
      {SslMode::VerifyFull, "127.0.0.1", std::nullopt, std::nullopt},
      {SslMode::VerifyCa, "127.0.0.1", "db.example.com", std::nullopt},
      {SslMode::Require, "127.0.0.1", "db.example.com", std::nullopt},
      {SslMode::Prefer, "127.0.0.1", "db.example.com", std::nullopt},
      {SslMode::Off, "127.0.0.1", "db.example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    ConnectionSpec spec = spec_for(c.host, c.ssl);
    spec.tls.server_name = c.server_name;
    EXPECT_EQ(tls_name_override(spec), c.expected) << c.host << " / " << c.server_name.value_or("<none>");
  }
}

TEST(PgConnectOptions, ConnectionSettingsGoOverTheEnvironment) {
  const auto defaults = defaults_from({{"PGDATABASE", "envdb"},
                                       {"PGPASSWORD", "envpw"},
                                       {"PGSSLROOTCERT", "/env/root.crt"},
                                       {"PGSSLCERT", "/env/client.crt"},
                                       {"PGAPPNAME", "envapp"},
                                       {"PGOPTIONS", "-c search_path=x"}});
  ConnectionSpec spec = spec_for("db.internal", SslMode::Off);
  spec.database = "";
  spec.tls.ca_file = " \t";
  spec.tls.client_cert = "/own/client.crt";
  const auto built = build(spec, std::string(), defaults);
  const PgConnectOptions& o = built.options.connect;
  EXPECT_EQ(o.host, "db.internal");
  EXPECT_FALSE(o.hostaddr);
  EXPECT_EQ(o.port, 5432);
  EXPECT_EQ(o.user, "app");
  EXPECT_EQ(o.ssl_mode, PgSslMode::Disable);
  EXPECT_EQ(o.password, std::optional<std::string>(""));  // given empty, it wins over PGPASSWORD
  EXPECT_EQ(o.database, std::optional<std::string>("envdb"));
  EXPECT_EQ(o.root_cert, std::optional<std::string>("/env/root.crt"));
  EXPECT_EQ(o.client_cert, std::optional<std::string>("/own/client.crt"));
  EXPECT_FALSE(o.client_key);
  EXPECT_EQ(o.application_name, std::optional<std::string>("envapp"));
  EXPECT_EQ(o.server_options, std::optional<std::string>("-c search_path=x"));
  EXPECT_FALSE(o.passfile);

  spec.port = 6543;
  spec.database = "own";
  const auto own = build(spec, std::nullopt, defaults);
  EXPECT_EQ(own.options.connect.port, 6543);
  EXPECT_EQ(own.options.connect.database, std::optional<std::string>("own"));
  EXPECT_EQ(own.options.connect.password, std::optional<std::string>("envpw"));
}

TEST(PgConnectOptions, SslModesMapToLibpqModes) {
  EXPECT_EQ(pg_ssl_mode(SslMode::Prefer), PgSslMode::Prefer);
  EXPECT_EQ(pg_ssl_mode(SslMode::Require), PgSslMode::Require);
  EXPECT_EQ(pg_ssl_mode(SslMode::Off), PgSslMode::Disable);
  EXPECT_EQ(pg_ssl_mode(SslMode::VerifyCa), PgSslMode::VerifyCa);
  EXPECT_EQ(pg_ssl_mode(SslMode::VerifyFull), PgSslMode::VerifyFull);
}

TEST(PgConnectOptions, ACertificateNameIsTheHostAndTheAddressesAreReached) {
  const ConnectionSpec spec = spec_for("127.0.0.1", SslMode::VerifyFull);
  const auto one = build(spec, "pw", defaults_from({}), PgTlsTarget{"db.example.com", {"127.0.0.1"}});
  EXPECT_EQ(one.options.connect.host, "db.example.com");
  EXPECT_EQ(one.options.connect.hostaddr, std::optional<std::string>("127.0.0.1"));
  const auto two = build(spec, "pw", defaults_from({}), PgTlsTarget{"db.example.com", {"10.0.0.1", "::1"}});
  EXPECT_EQ(two.options.connect.host, "db.example.com,db.example.com");
  EXPECT_EQ(two.options.connect.hostaddr, std::optional<std::string>("10.0.0.1,::1"));
  EXPECT_EQ(two.options.connect.ssl_mode, PgSslMode::VerifyFull);
}

TEST(PgConnectOptions, InlinePemGoesToPrivateFilesRemovedWithTheLastCopy) {
  const std::string root = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const std::string key = "  -----BEGIN PRIVATE KEY-----\nsecret\n-----END PRIVATE KEY-----";
  EXPECT_TRUE(is_inline_pem(root));
  EXPECT_TRUE(is_inline_pem(key));
  EXPECT_FALSE(is_inline_pem("/etc/ssl/root.crt"));
  EXPECT_FALSE(is_inline_pem("-----BEGIN CERTIFICATE----- cut short"));

  std::filesystem::path folder;
  {
    auto built = build(spec_for("h"), "pw", defaults_from({{"PGSSLROOTCERT", root}, {"PGSSLKEY", key}}));
    const PgConnectOptions& o = built.options.connect;
    ASSERT_TRUE(o.root_cert && o.client_key);
    EXPECT_FALSE(o.client_cert);
    ASSERT_TRUE(built.options.pem_files);
    folder = built.options.pem_files->path();
    EXPECT_EQ(test::file_mode(folder), 0700u);
    EXPECT_EQ(test::file_mode(*o.root_cert), 0600u);
    EXPECT_EQ(test::file_mode(*o.client_key), 0600u);
    EXPECT_EQ(test::read_file(*o.root_cert), root);
    EXPECT_EQ(test::read_file(*o.client_key), key);
    // Debug forms name the folder, never the key.
    EXPECT_EQ(debug_string(built.options).find("secret"), std::string::npos);

    PgOptions copy = built.options;
    built.options.pem_files.reset();
    EXPECT_TRUE(std::filesystem::exists(*copy.connect.root_cert));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));

  ConnectionSpec own = spec_for("h");
  own.tls.ca_file = "/own/root.crt";
  const auto kept = build(own, "pw", defaults_from({{"PGSSLROOTCERT", root}}));
  EXPECT_EQ(kept.options.connect.root_cert, std::optional<std::string>("/own/root.crt"));
  EXPECT_FALSE(kept.options.pem_files);
}

TEST(PgPasswordFile, LinesMatchByFieldWithEscapesAndWildcards) {
  const PgPassTarget target{"db:host", "5432", "shop", "app"};
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"db\\:host:5432:shop:app:secret\n", "secret"},
      {"*:*:*:*:any\n", "any"},
      {"# db\\:host:5432:shop:app:commented\n*:*:*:app:second\n", "second"},
      {" # db\\:host:*:*:*:x\n", std::nullopt},  // white space before "#": an ordinary line that does not match
      {"db\\:host:5432:shop:app:p\\:w\\\\d\\\r\n", "p:w\\d"},
      {"\n   \n*:*:*:*:after-blank", "after-blank"},
      {"db\\:host:5432:shop:app\n*:*:*:*:fallback\n", "fallback"},  // too few separators
      {"db\\:host:5433:shop:app:x\nother:5432:shop:app:y\n", std::nullopt},
      {"*:5432:*:app:first\n*:*:*:*:later\n", "first"},
      {"*:*:*:app:with:colons\n", "with:colons"},
  };
  for (const auto& c : cases) EXPECT_EQ(match_password_file(c.content, target), c.expected) << c.content;
}

TEST(PgPasswordFile, IsMatchedAgainstTheConnectionsFinalValues) {
  test::TempDir home;
  write_file(home.path() / ".pgpass",
             "other.example:5432:*:app:wrong-host\n"
             "db.internal:6543:envdb:app:final-values\n",
             0600);
  ConnectionSpec spec = spec_for("db.internal");
  spec.port = 6543;
  // PGUSER, PGHOST and PGPORT do not decide the match: the connection's own
  // host, port and user do, with the database PGDATABASE gave.
  const auto defaults = defaults_from(
      {{"PGUSER", "someone"}, {"PGHOST", "other.example"}, {"PGPORT", "5432"}, {"PGDATABASE", "envdb"}},
      home.path().string());
  EXPECT_EQ(build(spec, std::nullopt, defaults).options.connect.password, std::optional<std::string>("final-values"));

  spec.host = "elsewhere.example";
  EXPECT_FALSE(build(spec, std::nullopt, defaults).options.connect.password);

  // Without a database libpq uses the user's name; a socket folder matches
  // as "localhost"; a certificate name is the host libpq matches.
  write_file(home.path() / ".pgpass", "localhost:5432:app:app:socket\nname.example:5432:app:app:named\n", 0600);
  const auto plain = defaults_from({}, home.path().string());
  EXPECT_EQ(build(spec_for("/var/run/postgresql"), std::nullopt, plain).options.connect.password,
            std::optional<std::string>("socket"));
  EXPECT_EQ(build(spec_for("127.0.0.1", SslMode::VerifyFull), std::nullopt, plain,
                  PgTlsTarget{"name.example", {"127.0.0.1"}})
                .options.connect.password,
            std::optional<std::string>("named"));
}

TEST(PgPasswordFile, PassfileComesFirstAndASharedFileIsPassedOverWithAWarning) {
  test::TempDir home;
  const auto passfile = home.path() / "custom-pass";
  write_file(passfile, "*:*:*:*:from-passfile\n", 0600);
  write_file(home.path() / ".pgpass", "*:*:*:*:from-home\n", 0600);
  const PgPassTarget target{"h", "5432", "app", "app"};

  auto found = find_password_in_files(passfile.string(), home.path().string(), target);
  EXPECT_EQ(found.password, std::optional<std::string>("from-passfile"));

  // A password file others can read is not used; the warning names the
  // file and never what is in it.
  ::chmod(passfile.c_str(), 0644);
  found = find_password_in_files(passfile.string(), home.path().string(), target);
  EXPECT_EQ(found.password, std::optional<std::string>("from-home"));
  ASSERT_EQ(found.warnings.size(), 1u);
  EXPECT_NE(found.warnings[0].find(passfile.string()), std::string::npos);
  EXPECT_EQ(found.warnings[0].find("from-passfile"), std::string::npos);

  ::chmod((home.path() / ".pgpass").c_str(), 0640);
  found = find_password_in_files(std::nullopt, home.path().string(), target);
  EXPECT_FALSE(found.password);
  EXPECT_EQ(found.warnings.size(), 1u);

  found = find_password_in_files((home.path() / "missing").string(), std::nullopt, target);
  EXPECT_FALSE(found.password);
  EXPECT_TRUE(found.warnings.empty());
}

TEST(SessionTimeZone, FirstSourceThatGivesAZoneWins) {
  struct Case {
    std::optional<std::string> configured;
    std::optional<std::string> tz;
    std::optional<std::string> link;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {" Europe/Paris ", "UTC", "/usr/share/zoneinfo/Asia/Tokyo", " Europe/Paris "},
      {"  ", "::America/New_York ", "/usr/share/zoneinfo/Asia/Tokyo", "America/New_York"},
      // A path under a zoneinfo folder names its zone; another path does not.
      {std::nullopt, "/usr/share/zoneinfo/Europe/Oslo", "/usr/share/zoneinfo/Asia/Tokyo", "Europe/Oslo"},
      {std::nullopt, ":/usr/share/zoneinfo/posix/Asia/Tokyo", std::nullopt, "Asia/Tokyo"},
      {std::nullopt, "/etc/my-zone", "/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {std::nullopt, ": ", "../usr/share/zoneinfo/Europe/Berlin/", "Europe/Berlin"},
      {std::nullopt, std::nullopt, "/var/db/timezone/zoneinfo/", std::nullopt},
      {std::nullopt, std::nullopt, "/etc/UTC", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_session_time_zone(c.configured, c.tz, c.link), c.expected)
        << c.configured.value_or("-") << " | " << c.tz.value_or("-") << " | " << c.link.value_or("-");
  }
}

}  // namespace
}  // namespace vesk::core
