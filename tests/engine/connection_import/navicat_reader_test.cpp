/*
 * Feeds Navicat export XML to read_navicat_export and checks what becomes of each Connection
 * element: a candidate, an unsupported engine, a reason to show or a count of malformed entries.
 * Text that is not an export fails as a whole, while inside an export a connection that cannot be
 * used does not stop the ones after it. read_ok() unwraps the successful outcome for the tests
 * that look at single connections. Expected notes and reasons are compared word for word and in
 * order.
 */
#include "engine/connection_import/navicat_reader.h"

#include <gtest/gtest.h>

namespace vesk::engine::connection_import {
namespace {

constexpr std::string_view kTlsNote =
    "Navicat does not record whether it verifies the server certificate in a form VESK reads, so VESK imported "
    "encryption without verification. Check the TLS setting before use.";
constexpr std::string_view kSshNote =
    "Navicat keeps the SSH password encrypted and VESK does not read it. VESK signs in to the tunnel with a "
    "password; enter it when connecting.";
constexpr std::string_view kPasswordNote =
    "Navicat exports this password encrypted. VESK does not decrypt it. Enter the password after importing.";

// A failed outcome is recorded and gives an empty reading instead of letting std::get throw, so
// the caller's own checks still run.
ImportReading read_ok(std::string_view xml) {
  auto outcome = read_navicat_export(xml);
  EXPECT_TRUE(std::holds_alternative<ImportReading>(outcome));
  if (!std::holds_alternative<ImportReading>(outcome)) return {};
  return std::get<ImportReading>(std::move(outcome));
}

TEST(NavicatReader, WholeFileFailures) {
  // The last row has the right root element and is refused for its DOCTYPE alone.
  for (const std::string_view text : {"", "<Connections>", "<Conns/>", "<!DOCTYPE x><Connections/>"}) {
    const auto outcome = read_navicat_export(text);
    ASSERT_TRUE(std::holds_alternative<ImportContentFailure>(outcome)) << text;
    EXPECT_EQ(std::get<ImportContentFailure>(outcome).message, "This file is not a Navicat connection export");
  }
  // An export without connections is a valid, empty reading and not a failure.
  EXPECT_TRUE(read_ok("<Connections><Other/></Connections>").candidates.empty());
}

TEST(NavicatReader, ConnectionsAndTheirKeys) {
  const auto reading = read_ok(R"(<Connections>
    <Connection ConnectionName="NoType" Host="h"/>
    <Connection ConnType="ORACLE" ConnectionName="Ora"/>
    <Connection ConnType="POSTGRESQL" Host="pg.local" Port="5432" UserName="u" Database="app"/>
    <Comment/>
    <Connection ConnType="MariaDB" ConnectionName="Maria" Host="m" Port="0" SSL="true" SSL_PGSSLMode="VERIFY_CA"
                SSL_CACert="/ca.pem" Password="xyz"/>
    <Connection ConnType="PostgreSQL" ConnectionName="VerifyCa" Host="p" SSL="1" SSL_PGSSLMode="verify ca"/>
    <Connection ConnType="SQLite" ConnectionName="Lite" Database="/data/app.db" Host="ignored"/>
  </Connections>)");
  // NoType has no ConnType to tell its engine, so it is only counted. The six connections split
  // into one malformed, one unsupported and four candidates.
  EXPECT_EQ(reading.malformed, 1u);
  EXPECT_EQ(reading.unsupported_engines, (std::vector<std::string>{"Oracle"}));
  EXPECT_TRUE(reading.flag_reasons.empty());
  ASSERT_EQ(reading.candidates.size(), 4u);

  const auto& pg = reading.candidates[0];
  EXPECT_EQ(pg.engine, core::EngineKind::Postgres);
  EXPECT_EQ(pg.name, std::nullopt);
  EXPECT_EQ(pg.source_key, "#3");  // every Connection element counts, skipped ones included
  EXPECT_EQ(pg.host, "pg.local");
  EXPECT_EQ(pg.port, 5432);
  EXPECT_EQ(pg.username, "u");
  EXPECT_EQ(pg.database, "app");
  EXPECT_EQ(pg.ssl, SslMode::Prefer);

  const auto& maria = reading.candidates[1];
  EXPECT_EQ(maria.engine, core::EngineKind::MySql);
  // A recorded port of 0 reads as no port.
  EXPECT_EQ(maria.port, std::nullopt);
  EXPECT_EQ(maria.ssl, SslMode::Require);  // the recorded mode word is not used for MySQL
  EXPECT_EQ(maria.tls_ca_file, "/ca.pem");
  EXPECT_EQ(maria.notes, (std::vector<std::string>{std::string(kTlsNote), std::string(kPasswordNote)}));
  EXPECT_EQ(maria.source_key, "#4");
  // The exported password is dropped and shows up only as kPasswordNote.
  EXPECT_EQ(maria.password, std::nullopt);

  // "verify ca" with a space is read as a mode, and for PostgreSQL that recorded mode decides.
  EXPECT_EQ(reading.candidates[2].ssl, SslMode::VerifyCa);
  const auto& lite = reading.candidates[3];
  EXPECT_EQ(lite.engine, core::EngineKind::Sqlite);
  EXPECT_EQ(lite.file, "/data/app.db");
  // SQLite takes its file from Database here, and the Host attribute must not leak into the
  // candidate.
  EXPECT_EQ(lite.host, "");
  EXPECT_EQ(lite.ssl, SslMode::Off);
}

// Eleven connections give nine reasons and two malformed entries. A connection gets one reason at
// most: Http also has SSH switched on, but only its HTTP tunnel is reported. An unnamed connection
// is called by its place, so "Connection 8" counts every Connection element before it.
TEST(NavicatReader, ConnectionsNotCarriedOver) {
  const auto reading = read_ok(R"(<Connections>
    <Connection ConnType="mysql" ConnectionName="Http" Host="h" HTTP="1" SSH="true" SSH_Host="j"/>
    <Connection ConnType="mysql" ConnectionName="Pipe" Host="h" NamedPipe="TRUE"/>
    <Connection ConnType="sqlite" ConnectionName="Rel" DatabaseFileName="data/app.db"/>
    <Connection ConnType="sqlite" ConnectionName="NoFile"/>
    <Connection ConnType="mysql" ConnectionName="NoHost"/>
    <Connection ConnType="postgres" ConnectionName="NoMode" Host="h" SSL="true"/>
    <Connection ConnType="postgres" ConnectionName="OddMode" Host="h" SSL="true" SSL_PGSSLMode="sometimes"/>
    <Connection ConnType="mysql" Host="h" SSL="true" SSL_CACert="certs/ca.pem"/>
    <Connection ConnType="mysql" ConnectionName="NoJump" Host="h" SSH="1"/>
    <Connection ConnType="mysql" ConnectionName="NoKey" Host="h" SSH="1" SSH_Host="j" SSH_AuthenMethod="PUBLICKEY"/>
    <Connection ConnType="mysql" ConnectionName="RelKey" Host="h" SSH="1" SSH_Host="j" SSH_AuthenMethod="publickey"
                SSH_PrivateKey="id_rsa"/>
  </Connections>)");
  EXPECT_EQ(reading.flag_reasons,
            (std::vector<std::string>{
                "Http goes through an HTTP tunnel, which VESK cannot use",
                "Pipe connects through a named pipe, which VESK cannot use",
                "Rel names its SQLite file with a path that is not absolute on this Mac",
                "NoMode has SSL switched on with no mode Navicat recorded",
                "OddMode has a TLS mode VESK does not know",
                "Connection 8 names TLS files that are not absolute paths on this Mac",
                "NoJump uses an SSH tunnel that names no host",
                "NoKey uses an SSH key that VESK cannot find on this Mac",
                "RelKey uses an SSH key that VESK cannot find on this Mac",
            }));
  // NoFile and NoHost do not say where to connect, so they are counted as malformed and get no
  // reason. Rel does name a file and is therefore flagged.
  EXPECT_EQ(reading.malformed, 2u);
  EXPECT_TRUE(reading.candidates.empty());
}

TEST(NavicatReader, SshTunnels) {
  const auto reading = read_ok(R"(<Connections>
    <Connection ConnType="mysql" ConnectionName="Pw" Host="h" SSH="true" SSH_Host="jump" SSH_Port="0"
                SSH_AuthenMethod="Password" Password="enc"/>
    <Connection ConnType="mysql" ConnectionName="Key" Host="h" SSH="true" SSH_Host="jump" SSH_Port="2222"
                SSH_UserName="ops" SSH_AuthenMethod="PUBLICKEY" SSH_PrivateKey="/keys/id"/>
  </Connections>)");
  ASSERT_EQ(reading.candidates.size(), 2u);
  ASSERT_TRUE(reading.candidates[0].ssh);
  // An SSH port of 0 becomes 22 here, while the JetBrains reader keeps a 0 from its SSH
  // configuration.
  EXPECT_EQ(*reading.candidates[0].ssh, (SshSettings{"jump", 22, "", SshAuth::password()}));
  // The tunnel's password and the database's password each get a note, the tunnel's first.
  EXPECT_EQ(reading.candidates[0].notes, (std::vector<std::string>{std::string(kSshNote), std::string(kPasswordNote)}));
  ASSERT_TRUE(reading.candidates[1].ssh);
  EXPECT_EQ(*reading.candidates[1].ssh, (SshSettings{"jump", 2222, "ops", SshAuth::key("/keys/id")}));
  // Key signs in with a key file and has no exported password, so there is nothing to ask the user
  // for.
  EXPECT_TRUE(reading.candidates[1].notes.empty());
}

}  // namespace
}  // namespace vesk::engine::connection_import
