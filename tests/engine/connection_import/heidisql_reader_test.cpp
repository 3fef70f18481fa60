#include "engine/connection_import/heidisql_reader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk::engine::connection_import {
namespace {

constexpr std::string_view kSshNote =
    "HeidiSQL keeps the SSH password in its own encoding, which VESK does not read. VESK signs in to the tunnel "
    "with a password; enter it when connecting.";
constexpr std::string_view kMariaDbNote =
    "HeidiSQL's MariaDB library verifies the server certificate; VESK imported full verification.";
constexpr std::string_view kSeveralNote =
    "HeidiSQL limits this session to several databases. VESK did not carry the list over.";

// One settings line of the session `path` ("Folder\Name").
std::string setting(std::string_view path, std::string_view name, std::string_view value) {
  return fmt::format("Servers\\{}\\{}<|||>1<|||>{}\r\n", path, name, value);
}

ImportReading read_ok(const std::string& text) {
  auto outcome = read_heidisql_settings(text);
  EXPECT_TRUE(std::holds_alternative<ImportReading>(outcome));
  if (!std::holds_alternative<ImportReading>(outcome)) return {};
  return std::get<ImportReading>(std::move(outcome));
}

TEST(HeidisqlReader, SessionPathsSettingsAndValues) {
  const std::string text = "LastSessions<|||>1<|||>x\n"
                           "Servers\\Host<|||>1<|||>ignored\n"                      // no session path
                           "Servers\\Four\\Host<|||>1<|||>h<|||>extra\n" +          // four fields
                           setting("Work", "Comment", "a folder") + setting("Work\\Prod", "Host", " db.local ") +
                           setting("Work\\Prod", "NetType", "8") + setting("Work\\Prod", "Port", "+5433") +
                           setting("Other", "Host", "second") + setting("Work\\Prod", "Host", "later.ignored") +
                           setting("Work\\Prod", "User", "line<{{{><}}}>two") +
                           setting("Work\\Prod", "Databases", "db1;db2") + setting("Work\\Prod", "Password", "7A7B") +
                           setting("Work\\Prod", "StartupScriptFilename", "/s.sql") +
                           setting("Work\\Prod", "SSL_Active", "0");
  const auto reading = read_ok(text);
  ASSERT_EQ(reading.candidates.size(), 2u);
  const auto& prod = reading.candidates[0];
  EXPECT_EQ(prod.engine, core::EngineKind::Postgres);
  EXPECT_EQ(prod.name, "Prod");
  EXPECT_EQ(prod.source_key, "Work\\Prod");
  EXPECT_EQ(prod.host, "db.local");
  EXPECT_EQ(prod.port, 5433);
  EXPECT_EQ(prod.username, "line\r\ntwo");
  EXPECT_EQ(prod.database, std::nullopt);
  EXPECT_EQ(prod.ssl, SslMode::Off);
  EXPECT_EQ(prod.notes, (std::vector<std::string>{
                            std::string(kSeveralNote),
                            "HeidiSQL stores this password in its own reversible encoding. VESK does not decode it. "
                            "Enter the password after importing.",
                            "HeidiSQL runs a startup script for this session. VESK did not import or run it.",
                        }));
  const auto& other = reading.candidates[1];
  EXPECT_EQ(other.engine, core::EngineKind::MySql);  // no NetType: MySQL
  EXPECT_EQ(other.name, "Other");
  EXPECT_EQ(other.source_key, "Other");
  EXPECT_EQ(reading.malformed, 0u);
}

TEST(HeidisqlReader, NetTypesAndSessionsNotCarriedOver) {
  std::string text;
  for (const auto& [path, net] : {std::pair{"Ms", "4"}, {"Proxy", "11"}, {"Ib", "13"}, {"Fb", "14"}, {"Enc", "17"},
                                  {"Pipe", "1"}, {"Rds", "16"}, {"Odd", "99"}}) {
    text += setting(path, "NetType", net);
    text += setting(path, "Host", "h");
  }
  text += setting("NoHost", "NetType", "8");
  text += setting("LiteNoFile", "NetType", "10");
  text += setting("LiteList", "NetType", "10") + setting("LiteList", "Databases", "/a.db;/b.db");
  text += setting("LiteRel", "NetType", "10") + setting("LiteRel", "Host", "a.db");
  text += setting("BadVerify", "NetType", "8") + setting("BadVerify", "Host", "h") +
          setting("BadVerify", "SSL_Active", "1") + setting("BadVerify", "SSL_Verification", "5");
  text += setting("RelCa", "Host", "h") + setting("RelCa", "SSL_Key", "/k") + setting("RelCa", "SSL_CA", "ca.pem");
  text += setting("NoJump", "NetType", "2") + setting("NoJump", "Host", "h");
  text += setting("RelKey", "Host", "h") + setting("RelKey", "SSHtunnelActive", "1") +
          setting("RelKey", "SSHtunnelHost", "j") + setting("RelKey", "SSHtunnelPrivateKey", "id_rsa");
  const auto reading = read_ok(text);
  EXPECT_EQ(reading.unsupported_engines,
            (std::vector<std::string>{"SQL Server", "ProxySQL Admin", "InterBase", "Firebird", "SQLite (encrypted)"}));
  EXPECT_EQ(reading.flag_reasons,
            (std::vector<std::string>{
                "Pipe connects through a named pipe, which VESK cannot use",
                "Rds is a MySQL on RDS session, which VESK cannot carry over",
                "LiteList names its SQLite file in a way VESK cannot use (not one absolute path)",
                "LiteRel names its SQLite file in a way VESK cannot use (not one absolute path)",
                "BadVerify has a TLS verification setting VESK does not know",
                "RelCa names TLS files that are not absolute paths on this Mac",
                "NoJump uses an SSH tunnel that names no host",
                "RelKey uses an SSH key path that is not an absolute path on this Mac",
            }));
  EXPECT_EQ(reading.malformed, 3u);  // NetType 99, a server without host, SQLite without file
  EXPECT_TRUE(reading.candidates.empty());
}

TEST(HeidisqlReader, TlsVerificationMatrix) {
  struct Case {
    std::string_view net_type;
    std::optional<std::string_view> library;
    std::optional<std::string_view> verification;
    SslMode ssl;
    bool mariadb_note;
  };
  const Case cases[] = {
      {"8", std::nullopt, std::nullopt, SslMode::VerifyFull, false},
      {"8", std::nullopt, "0", SslMode::Require, false},
      {"8", "libmariadb.dll", "1", SslMode::VerifyCa, false},
      {"0", "libmysql.dll", "0", SslMode::Prefer, false},
      {"0", "libmysql.dll", "1", SslMode::VerifyCa, false},
      {"0", "libmysql.dll", "2", SslMode::VerifyFull, false},
      {"0", "libMariaDB.dll", "0", SslMode::Require, false},
      {"0", "libmariadb.dll", "1", SslMode::VerifyFull, true},
      {"0", std::nullopt, "x", SslMode::VerifyFull, true},  // no number: 2; no library: MariaDB's
  };
  for (const auto& c : cases) {
    std::string text = setting("S", "NetType", c.net_type) + setting("S", "Host", "h") +
                       setting("S", "SSL_Active", "1") + setting("S", "SSL_CA", "/ca.pem");
    if (c.library) text += setting("S", "Library", *c.library);
    if (c.verification) text += setting("S", "SSL_Verification", *c.verification);
    const auto reading = read_ok(text);
    ASSERT_EQ(reading.candidates.size(), 1u) << text;
    EXPECT_EQ(reading.candidates[0].ssl, c.ssl) << text;
    EXPECT_EQ(reading.candidates[0].tls_ca_file, "/ca.pem");
    const std::vector<std::string> notes = c.mariadb_note ? std::vector<std::string>{std::string(kMariaDbNote)}
                                                          : std::vector<std::string>{};
    EXPECT_EQ(reading.candidates[0].notes, notes) << text;
  }
  // A key alone switches TLS on; without SSL_Active and key it stays off.
  EXPECT_EQ(read_ok(setting("S", "Host", "h") + setting("S", "SSL_Key", "/k")).candidates.at(0).ssl,
            SslMode::VerifyFull);
  EXPECT_EQ(read_ok(setting("S", "Host", "h") + setting("S", "SSL_CA", "/c")).candidates.at(0).tls_ca_file,
            std::nullopt);
}

TEST(HeidisqlReader, SqliteFilesAndSshTunnels) {
  const auto reading =
      read_ok(setting("Lite", "NetType", "10") + setting("Lite", "Host", "/data/app.db") +
              setting("Lite", "SSHtunnelActive", "1") + setting("Lite", "SSHtunnelHost", "jump") +
              setting("Lite", "SSHtunnelHostPort", "0") + setting("Pg", "NetType", "9") + setting("Pg", "Host", "h") +
              setting("Pg", "Port", "70000") + setting("Pg", "SSHtunnelHost", "jump") +
              setting("Pg", "SSHtunnelHostPort", "2222") + setting("Pg", "SSHtunnelUser", "ops") +
              setting("Pg", "SSHtunnelPrivateKey", "/keys/id"));
  ASSERT_EQ(reading.candidates.size(), 2u);
  const auto& lite = reading.candidates[0];
  EXPECT_EQ(lite.engine, core::EngineKind::Sqlite);
  EXPECT_EQ(lite.file, "/data/app.db");
  EXPECT_EQ(lite.host, "");
  ASSERT_TRUE(lite.ssh);
  EXPECT_EQ(*lite.ssh, (SshSettings{"jump", 22, "", SshAuth::password()}));
  EXPECT_EQ(lite.notes, (std::vector<std::string>{std::string(kSshNote)}));
  const auto& pg = reading.candidates[1];
  EXPECT_EQ(pg.port, std::nullopt);
  ASSERT_TRUE(pg.ssh);
  EXPECT_EQ(*pg.ssh, (SshSettings{"jump", 2222, "ops", SshAuth::key("/keys/id")}));
}

TEST(HeidisqlReader, RecognitionLooksOnlyAtTheFirstLines) {
  std::string filler;
  for (std::size_t i = 0; i < heidisql_recognition_lines; ++i) filler += "Other<|||>1<|||>x\n";
  const std::string late = filler + setting("S", "Host", "h");
  EXPECT_FALSE(looks_like_heidisql_settings(late));
  const auto outcome = read_heidisql_settings(late);
  ASSERT_TRUE(std::holds_alternative<ImportContentFailure>(outcome));
  EXPECT_EQ(std::get<ImportContentFailure>(outcome).message, "This file has no HeidiSQL sessions in it");

  // Once recognised, sessions after the window are read too.
  const auto reading = read_ok(setting("First", "Host", "a") + filler + setting("Late", "Host", "b"));
  ASSERT_EQ(reading.candidates.size(), 2u);
  EXPECT_EQ(reading.candidates[1].name, "Late");
  // A recognised file with only folders is an empty reading.
  EXPECT_TRUE(read_ok(setting("Folder", "Comment", "x")).candidates.empty());
}

TEST(HeidisqlReader, ManySessionsAreJoinedByPathAndCapped) {
  std::string text;
  // Settings of each session are spread over the file, so every line must
  // find its session again by path.
  for (const std::string_view name : {"Host", "Port"})
    for (std::size_t i = 0; i < heidisql_max_sessions + 10; ++i)
      text += setting(fmt::format("F\\s{}", i), name, name == "Host" ? fmt::format("h{}", i) : "3307");
  const auto reading = read_ok(text);
  ASSERT_EQ(reading.candidates.size(), heidisql_max_sessions);
  EXPECT_EQ(reading.candidates.back().source_key, fmt::format("F\\s{}", heidisql_max_sessions - 1));
  EXPECT_EQ(reading.candidates.back().host, fmt::format("h{}", heidisql_max_sessions - 1));
  // Reading stopped at the first session past the cap, before the ports.
  EXPECT_EQ(reading.candidates.back().port, std::nullopt);
}

TEST(HeidisqlReader, InvalidUtf8InANameIsReadLossily) {
  const auto reading = read_ok(setting("Pr\xFFod", "Host", "h"));
  ASSERT_EQ(reading.candidates.size(), 1u);
  EXPECT_EQ(reading.candidates[0].name, "Pr\xEF\xBF\xBDod");
}

}  // namespace
}  // namespace vesk::engine::connection_import
