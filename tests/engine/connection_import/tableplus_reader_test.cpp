#include "engine/connection_import/tableplus_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connection_import/import_test_support.h"

namespace vesk::engine::connection_import {
namespace {

using namespace import_test;
using Strings = std::vector<std::string>;

TEST(TablePlusReader, FileShapes) {
  EXPECT_EQ(failure_of(read_tableplus_connections("{}")), "TablePlus's connection list is not in a format VESK knows");
  struct Case {
    std::string body;
    std::size_t candidates;
  };
  const std::vector<Case> cases = {
      {"<dict><key>Connections</key><string>x</string><key>Driver</key><string>MySQL</string>"
       "<key>DatabaseHost</key><string>h</string></dict>",
       1},
      {"<dict><key>connections</key><array><dict><key>Driver</key><string>SQLite</string>"
       "<key>DatabasePath</key><string>a.db</string></dict></array></dict>",
       1},
      {"<string>x</string>", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reading_of(read_tableplus_connections(plist(c.body))).candidates.size(), c.candidates) << c.body;
}

TEST(TablePlusReader, Connections) {
  const std::string xml = plist(R"(<array>
    <dict><key>Driver</key><string>PostgreSQL</string><key>ConnectionName</key><string>Prod</string>
      <key>Enviroment</key><string>production</string><key>DatabaseHost</key><string>pg</string>
      <key>DatabasePort</key><string>5433</string><key>DatabaseUser</key><string>u</string>
      <key>DatabaseName</key><string>app</string><key>tLSMode</key><integer>4</integer>
      <key>TlsKeyPaths</key><array><string>/k.pem</string><integer>1</integer><string> /c.pem </string>
      <string>/ca.pem</string></array>
      <key>isOverSSH</key><true/><key>ServerAddress</key><string>jump</string><key>ServerPort</key>
      <string>x</string><key>isUsePrivateKey</key><string>YES</string><key>ID</key><string>A-1</string></dict>
    <dict><key>driver</key><string>MariaDB</string><key>Host</key><string>m</string>
      <key>tLSMode</key><string>2</string><key>TlsKeyPaths</key><array><string>/k.pem</string></array>
      <key>OverSSH</key><integer>1</integer><key>SSHHost</key><string>j</string><key>SSHUser</key>
      <string>me</string><key>PrivateKeyPath</key><string>~/.ssh/id</string></dict>
    <dict><key>DatabaseType</key><string>mysql</string><key>host</key><string>my</string>
      <key>tLSMode</key><integer>4</integer><key>UseSSH</key><string>True</string></dict>
    <dict><key>Driver</key><string>SQLite</string><key>Path</key><string>rel/a.db</string>
      <key>tLSMode</key><integer>9</integer></dict>
    <dict><key>Driver</key><string>Redis</string></dict>
    <dict><key>Name</key><string>none</string></dict>
    <dict><key>Driver</key><string>postgres</string></dict>
    <dict><key>Driver</key><string>postgres</string><key>Host</key><string>h</string><key>tLSMode</key>
      <integer>6</integer></dict>
    <dict><key>Driver</key><string>postgres</string><key>Host</key><string>h</string><key>tLSMode</key>
      <integer>-1</integer></dict>
    <dict><key>Driver</key><string>postgres</string><key>Host</key><string>h</string><key>UseSSH</key>
      <true/></dict>
  </array>)");
  for (const std::string& bytes : {xml, to_binary_plist(xml)}) {
    const auto reading = reading_of(read_tableplus_connections(bytes));
    EXPECT_EQ(reading.unsupported_engines, (Strings{"Redis"}));
    EXPECT_EQ(reading.malformed, 2u);
    EXPECT_EQ(reading.flag_reasons,
              (Strings{"TablePlus has TLS settings VESK could not read", "TablePlus has TLS settings VESK could not read",
                       "A TablePlus connection uses an SSH tunnel that names no host"}));
    ASSERT_EQ(reading.candidates.size(), 4u);

    const auto& pg = reading.candidates[0];
    EXPECT_EQ(pg.engine, core::EngineKind::Postgres);
    EXPECT_EQ(pg.name, "Prod");
    EXPECT_EQ(pg.env, Environment::Prod);
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.database, "app");
    EXPECT_EQ(pg.ssl, SslMode::VerifyCa);
    EXPECT_EQ(pg.tls_client_key, "/k.pem");
    EXPECT_EQ(pg.tls_client_cert, "/c.pem");
    EXPECT_EQ(pg.tls_ca_file, "/ca.pem");
    EXPECT_EQ(pg.source_key, "A-1");
    EXPECT_EQ(pg.password, std::nullopt);
    ASSERT_TRUE(pg.ssh);
    EXPECT_EQ(pg.ssh->port, 22);
    EXPECT_EQ(pg.ssh->auth, SshAuth::agent());
    EXPECT_EQ(pg.notes, (Strings{"TablePlus keeps this SSH key itself; VESK will use your SSH agent. Choose the key "
                                 "file in the connection if needed."}));

    const auto& maria = reading.candidates[1];
    EXPECT_EQ(maria.engine, core::EngineKind::MySql);
    EXPECT_EQ(maria.ssl, SslMode::VerifyFull);
    EXPECT_EQ(maria.tls_client_key, "/k.pem");
    EXPECT_EQ(maria.tls_client_cert, std::nullopt);
    EXPECT_EQ(maria.source_key, std::nullopt);
    ASSERT_TRUE(maria.ssh);
    EXPECT_EQ(maria.ssh->user, "me");
    EXPECT_EQ(maria.ssh->auth, SshAuth::key("~/.ssh/id"));

    const auto& my = reading.candidates[2];
    EXPECT_EQ(my.ssl, SslMode::VerifyFull);
    EXPECT_FALSE(my.ssh);  // "True" is not one of the flag words

    const auto& lite = reading.candidates[3];
    EXPECT_EQ(lite.engine, core::EngineKind::Sqlite);
    EXPECT_EQ(lite.file, "rel/a.db");
    EXPECT_EQ(lite.ssl, SslMode::Off);
  }
}

}  // namespace
}  // namespace vesk::engine::connection_import
