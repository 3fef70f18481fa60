/*
 * Builds DbGate archives in memory and checks what read_dbgate_archive makes of them. An archive
 * that cannot be used as a whole gives one failure message, while a usable one is read line by
 * line from connections.jsonl, so a bad line affects only itself. Each line that is not blank
 * takes the next number, which serves as its name or source key when the line has none of its own.
 * That number also appears in flag reasons, so adding or moving lines in these inputs changes the
 * expected texts.
 */
#include "engine/connection_import/dbgate_reader.h"

#include <gtest/gtest.h>

#include "engine/connection_import/import_test_support.h"
#include "engine/connection_import/zip_test_support.h"

namespace vesk::engine::connection_import {
namespace {

using import_test::failure_of;
using import_test::make_zip;
using import_test::reading_of;
using import_test::ZipEntry;

// Goes through a real zip, so the tests cover finding and unpacking the entry as well as parsing
// its lines.
ImportFileOutcome read_lines(const std::string& lines) {
  return read_dbgate_archive(make_zip({{"connections.jsonl", lines}}));
}

TEST(DbgateArchive, WholeArchiveFailures) {
  // Grows by whole valid lines until it is just past 8 MiB (8,388,608 bytes), so that size is the
  // only thing wrong with it.
  std::string big;
  while (big.size() <= 8u << 20) big += R"({"engine":"postgres@dbgate-plugin-postgres","server":"db"})" "\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // An encrypted connections.jsonl is reported as missing, but an archive without any such entry
  // is reported as not being a DbGate export.
  const Case cases[] = {
      {"another tool's export", make_zip({{"dbvis.xml", "<x/>"}}), "This archive is not a DbGate connections export"},
      {"an encrypted connections file", make_zip({{"connections.jsonl", "{}", ZIP_CM_DEFLATE, false, true}}),
       "connections.jsonl is missing from the archive"},
      {"a connections file over 8 MiB", make_zip({{"connections.jsonl", big, ZIP_CM_STORE}}),
       "connections.jsonl is larger than 8 MiB"},
      {"an unsafe archive", make_zip({{"../connections.jsonl", "{}"}}), "The archive has an unsafe file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure_of(read_dbgate_archive(c.bytes)), c.message);
  }
}

TEST(DbgateArchive, ReadsHostConnectionsWithTheirCredentialsAndTunnels) {
  // The raw literals cannot hold an escaped line break, so a record ends only where an ordinary
  // "\n" literal follows; adjacent literals without one form a single line.
  const auto reading = reading_of(read_lines(
      "\n"
      R"({"engine":"postgres@dbgate-plugin-postgres","server":" db.example.com ","port":"+6543","user":"ann",)"
      R"("password":"plain","passwordMode":"saveRaw","defaultDatabase":"shop","isReadOnly":1,"conid":"c1",)"
      R"("useSsl":true,"sslRejectUnauthorized":false,"sslCaFile":"/ca.pem"})" "\n"
      R"({"engine":"mariadb@x","server":"m","port":0,"user":"bob","password":"plain",)"
      R"("useSshTunnel":true,"sshHost":"jump","sshPort":"0","sshLogin":"me"})" "\n"
      R"({"engine":"mysql","server":"n","password":"crypt:abc","passwordMode":"saveRaw","user":"u",)"
      R"("useSshTunnel":"TRUE","sshHost":"jump","sshMode":"keyFile","sshKeyfile":"/k","_id":"x"})" "\n"
      R"({"engine":"postgres","server":"a","passwordMode":"askUser","user":"ignored","useSsl":true})" "\n"));
  ASSERT_EQ(reading.candidates.size(), 4u);

  const ImportCandidate& pg = reading.candidates[0];
  EXPECT_EQ(pg.engine, core::EngineKind::Postgres);
  // The blanks around the server name are trimmed, and the port below is read from a string with a
  // plus sign.
  EXPECT_EQ(pg.host, "db.example.com");
  EXPECT_EQ(pg.port, 6543);
  EXPECT_EQ(pg.username, "ann");
  EXPECT_EQ(pg.password, "plain");
  EXPECT_EQ(pg.database, "shop");
  EXPECT_TRUE(pg.read_only);
  // Turning sslRejectUnauthorized off lowers the mode to Require, although a CA file is given and
  // kept. The last connection has useSsl alone and gets VerifyFull.
  EXPECT_EQ(pg.ssl, SslMode::Require);
  EXPECT_EQ(pg.tls_ca_file, "/ca.pem");
  EXPECT_EQ(pg.source_key, "c1");
  EXPECT_EQ(pg.name, "Connection 1");  // the blank first line takes no number

  const ImportCandidate& maria = reading.candidates[1];
  EXPECT_EQ(maria.engine, core::EngineKind::MySql);
  // Port 0 counts as not set: the database port stays empty, and the SSH port below becomes 22.
  EXPECT_EQ(maria.port, std::nullopt);
  EXPECT_EQ(maria.password, std::nullopt);  // kept encrypted unless saved raw
  ASSERT_TRUE(maria.ssh);
  EXPECT_EQ(maria.ssh->port, 22);
  EXPECT_EQ(maria.ssh->user, "me");
  EXPECT_EQ(maria.ssh->auth, SshAuth::password());
  EXPECT_EQ(maria.notes.size(), 1u);
  // With neither conid nor _id on the line, the key is built from its number.
  EXPECT_EQ(maria.source_key, "#2");

  const ImportCandidate& crypt = reading.candidates[2];
  // This line does say saveRaw, but the crypt: prefix shows that the value is still encrypted, so
  // it is dropped and a note explains why.
  EXPECT_EQ(crypt.password, std::nullopt);
  EXPECT_EQ(crypt.notes.at(0),
            "DbGate exports this password encrypted with a key inside the archive. VESK does not decrypt it. Enter "
            "the password after importing.");
  EXPECT_EQ(crypt.ssh->auth, SshAuth::key("/k"));
  EXPECT_EQ(crypt.source_key, "x");

  const ImportCandidate& ask = reading.candidates[3];
  // In askUser mode the stored user name is dropped too, since DbGate would ask for it.
  EXPECT_EQ(ask.username, "");
  EXPECT_EQ(ask.ssl, SslMode::VerifyFull);
  EXPECT_EQ(ask.notes.at(0), "DbGate asks for the user name and password when connecting. Enter them after importing.");
}

// Fourteen lines are accounted for: four malformed, one unsupported engine, one candidate and
// eight flagged.
TEST(DbgateArchive, EachLineThatCannotBeImportedEndsInOnePlace) {
  const auto reading = reading_of(read_lines(
      "not json\n"
      "[1]\n"
      R"({"server":"a"})" "\n"
      R"({"engine":"mssql@dbgate-plugin-mssql","server":"a"})" "\n"
      R"({"engine":"postgres"})" "\n"
      R"({"engine":"sqlite","databaseFile":"data/app.db","displayName":"Lite"})" "\n"
      R"({"engine":"sqlite","databaseFile":"/data/app.db"})" "\n"
      R"({"engine":"postgres","server":"a","authType":"awsIam","displayName":"Iam"})" "\n"
      R"({"engine":"postgres","server":"a","authType":"aVeryLongSignInModeThatGoesOnAndOn"})" "\n"
      R"({"engine":"postgres","server":"a","socketPath":"/tmp/s"})" "\n"
      R"({"engine":"postgres","server":"a","useSsl":true,"sslKeyFile":"key.pem"})" "\n"
      R"({"engine":"postgres","server":"a","useSshTunnel":true,"sshHost":"j","sshMode":"keyFile",)"
      R"("sshKeyfile":"~/.ssh/id_ed25519"})" "\n"
      R"({"engine":"postgres","server":"a","useSshTunnel":true,"sshBastionHost":"b","sshHost":"j"})" "\n"
      R"({"engine":"mysql","useDatabaseUrl":true,"databaseUrl":"postgresql://h/db"})" "\n"));
  EXPECT_EQ(reading.malformed, 4u);  // not JSON, not an object, no engine, no server
  EXPECT_EQ(reading.unsupported_engines, (std::vector<std::string>{"SQL Server"}));
  ASSERT_EQ(reading.candidates.size(), 1u);
  EXPECT_EQ(reading.candidates[0].file, "/data/app.db");
  EXPECT_EQ(reading.candidates[0].ssl, SslMode::Off);
  // Lines that failed to parse use up numbers too, so the ninth line is Connection 9. An unknown
  // sign-in mode is cut to 24 characters before it goes into the message. A path starting with ~
  // is not expanded and so does not count as absolute.
  EXPECT_EQ(reading.flag_reasons,
            (std::vector<std::string>{
                "Lite names its SQLite file with a path that is not absolute on this Mac",
                "Iam signs in with AWS IAM, which VESK does not support",
                "Connection 9 uses the aVeryLongSignInModeThatG sign-in mode, which VESK does not know",
                "Connection 10 names a socket file, which VESK cannot use",
                "Connection 11 names TLS files that are not absolute paths on this Mac",
                "Connection 12 uses an SSH key file that VESK cannot find on this Mac",
                "Connection 13 goes through an SSH bastion host",
                "Connection 14 has a URL for a different database than its driver",
            }));
}

}  // namespace
}  // namespace vesk::engine::connection_import
