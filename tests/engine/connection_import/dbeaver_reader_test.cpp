/*
 * Feeds small JSON documents to read_dbeaver_data_sources and checks where each connection ends
 * up: as a candidate, as an unsupported engine, in the malformed count or as a flag reason. Text
 * that is not a data sources file gives an ImportContentFailure instead, and reading_of unwraps
 * the outcome where a reading is expected. Lists are compared whole and candidates by index, so
 * the tests also fix that results follow the order of the connections in the JSON.
 * dbeaver_source_label is tested apart, since it works on the path alone.
 */
#include "engine/connection_import/dbeaver_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connection_import/import_test_support.h"

namespace vesk::engine::connection_import {
namespace {

using namespace import_test;
using Strings = std::vector<std::string>;

// These texts are compared with the reader's notes in full, so a change of wording there has to be
// made here as well.
constexpr std::string_view kUserNote =
    "DBeaver keeps the user name in its encrypted credentials. Enter it after importing.";
constexpr std::string_view kSshUserNote =
    "DBeaver keeps the SSH user name in its encrypted credentials. Enter it in the connection.";
constexpr std::string_view kCertNote = "A certificate path used a DBeaver variable and was not imported.";
constexpr std::string_view kEventsNote = "DBeaver runs commands before connecting. VESK did not import or run them.";

TEST(DbeaverReader, FileShapes) {
  // The second row has the right key with the wrong type: connections must be an object, so an
  // array is refused just like a file without a known key.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"{", "This file is not valid JSON"},
      {R"({"connections": []})", "This file is not a DBeaver data sources file"},
      {"[]", "This file is not a DBeaver data sources file"},
      {R"({"other": 1})", "This file is not a DBeaver data sources file"},
  };
  for (const auto& [text, message] : failures) {
    const auto outcome = read_dbeaver_data_sources(text, "p");
    // This check has to stop the test before std::get, which throws when the outcome holds a
    // reading.
    ASSERT_TRUE(std::holds_alternative<ImportContentFailure>(outcome)) << text;
    EXPECT_EQ(std::get<ImportContentFailure>(outcome).message, message);
  }
  // Either key alone is enough to recognise the file, so the result is a reading without
  // candidates and not a failure.
  for (const std::string_view text : {R"({"folders": {}})", R"({"connection-types": {}})"})
    EXPECT_TRUE(reading_of(read_dbeaver_data_sources(text, "p")).candidates.empty()) << text;

  // Invalid UTF-8 in a name is read lossily rather than failing the file.
  const auto lossy = reading_of(read_dbeaver_data_sources(
      "{\"connections\": {\"c\": {\"provider\": \"mysql\", \"driver\": \"mysql\", \"name\": \"A\xff\", "
      "\"configuration\": {\"host\": \"h\", \"user\": \"u\"}}}}",
      "p"));
  ASSERT_EQ(lossy.candidates.size(), 1u);
  // The byte 0xFF cannot occur in UTF-8, so it turns into one replacement character while the A
  // before it survives.
  EXPECT_EQ(lossy.candidates[0].name, "A\uFFFD");
}

// A workspace with two projects, one with a named data-sources file.
TEST(DbeaverReader, SourceLabels) {
  // The label is the folder that holds .dbeaver, then a slash and whatever follows data-sources-
  // in the file name; an empty suffix adds no slash. With no folder above .dbeaver it falls back
  // to project. Outside a .dbeaver folder the file name without its extension takes the folder's
  // place, so /tmp/data-sources-x.json gives data-sources-x/x. The colon in a:b becomes an
  // underscore, and source keys use a colon between label and connection id, as in
  // shop:postgres-jdbc-18a2.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/w/workspace6/shop/.dbeaver/data-sources.json", "shop"},
      {"/w/workspace6/General/.dbeaver/data-sources-work.json", "General/work"},
      {"/.dbeaver/data-sources.json", "project"},
      {"/tmp/data-sources-x.json", "data-sources-x/x"},
      {"/tmp/exported.json", "exported"},
      {"/w/a:b/.dbeaver/data-sources-.json", "a_b"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(dbeaver_source_label(path), label) << path;
}

// Fifteen connections go in and each must land in exactly one place: five candidates, one
// unsupported engine, three malformed and six flagged.
TEST(DbeaverReader, EnginesAndRoutes) {
  // Where host and URL are both given, configurationType decides: MANUAL makes the first
  // connection use pg, and URL makes the second use m:3307 instead of the host field. Without a
  // configurationType a URL on its own is still used, as in sqlite-2.
  const auto reading = reading_of(read_dbeaver_data_sources(R"({
    "connection-types": {"my-type": {"name": "Production"}},
    "connections": {
      "postgres-jdbc-18a2": {"provider": "postgresql", "driver": "postgres-jdbc", "name": "Shop",
        "read-only": "TRUE", "configuration": {"host": "pg", "port": 5432, "database": "shop",
        "url": "jdbc:postgresql://other/x", "configurationType": "MANUAL", "user": "app", "password": "pw",
        "type": "prod"}},
      "mysql8-1": {"provider": "mysql", "driver": "mysql8", "configuration": {"url": "jdbc:mysql://m:3307/d",
        "host": "ignored", "configurationType": "URL", "credentials": {"user": "cu", "password": "cp"},
        "type": "my-type"}},
      "sqlite-1": {"provider": "generic", "driver": "sqlite_jdbc", "configuration": {"database": "/data/a.db"}},
      "sqlite-2": {"provider": "generic", "driver": "sqlite_jdbc", "configuration": {"url": "jdbc:sqlite:/b.db"}},
      "pg-ports": {"provider": "postgresql", "driver": "postgresql", "configuration": {"host": "h", "port": "x",
        "user": "u", "type": "mystery"}},
      "oracle-1": {"provider": "oracle", "driver": "oracle_thin"},
      "nothing": {"name": "n"},
      "not-object": 3,
      "no-host": {"provider": "postgresql", "driver": "postgresql", "configuration": {"database": "d"}},
      "other-db": {"provider": "mysql", "driver": "mysql", "configuration": {"url": "jdbc:postgresql://h/d"}},
      "url-var": {"provider": "mysql", "driver": "mysql", "configuration": {"url": "jdbc:mysql://${host}/d"}},
      "host-var": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "${host}"}},
      "file-var": {"provider": "x", "driver": "sqlite", "configuration": {"database": "${home}/a.db",
        "url": "jdbc:sqlite:/ignored.db", "host": "h"}},
      "refused": {"provider": "mysql", "driver": "mysql", "configuration": {"url": "jdbc:mysql://a,b/d"}},
      "bad-mode": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h",
        "properties": {"sslMode": "sometimes"}}}
    }})",
                                                            "shop"));
  EXPECT_EQ(reading.unsupported_engines, (Strings{"Oracle"}));
  // These are "nothing", which names no provider or driver, "not-object", whose value is a number,
  // and "no-host", which has a database but neither host nor URL.
  EXPECT_EQ(reading.malformed, 3u);
  // A variable is flagged even when another field could replace it: file-var also has a URL
  // without variables, but its database path decides.
  EXPECT_EQ(reading.flag_reasons, (Strings{
                                      "other-db has a URL for a different database than its driver",
                                      "url-var uses a DBeaver variable in its URL",
                                      "host-var uses a DBeaver variable for its host",
                                      "file-var uses a DBeaver variable in its file path",
                                      "refused: it lists several hosts",
                                      "bad-mode has an SSL mode VESK does not know",
                                  }));
  ASSERT_EQ(reading.candidates.size(), 5u);

  const auto& shop = reading.candidates[0];
  EXPECT_EQ(shop.engine, core::EngineKind::Postgres);
  EXPECT_EQ(shop.host, "pg");
  EXPECT_EQ(shop.port, 5432);
  EXPECT_EQ(shop.database, "shop");
  EXPECT_EQ(shop.username, "app");
  EXPECT_EQ(shop.password, "pw");
  // The JSON holds the upper-case string TRUE and not a boolean, and it still counts.
  EXPECT_TRUE(shop.read_only);
  EXPECT_EQ(shop.env, Environment::Prod);
  EXPECT_EQ(shop.name, "Shop");
  EXPECT_EQ(shop.source_key, "shop:postgres-jdbc-18a2");
  EXPECT_TRUE(shop.notes.empty());

  const auto& my = reading.candidates[1];
  EXPECT_EQ(my.engine, core::EngineKind::MySql);
  EXPECT_EQ(my.host, "m");
  EXPECT_EQ(my.port, 3307);
  // User and password come from the nested credentials object here, while the first connection has
  // them directly in its configuration.
  EXPECT_EQ(my.username, "cu");
  EXPECT_EQ(my.password, "cp");
  // The type my-type says nothing by itself; the environment comes from the name Production that
  // connection-types gives it.
  EXPECT_EQ(my.env, Environment::Prod);
  // With no name in the JSON, the connection's key is used.
  EXPECT_EQ(my.name, "mysql8-1");

  EXPECT_EQ(reading.candidates[2].file, "/data/a.db");
  // A file database needs neither transport encryption nor a user, so SSL is off and the absent
  // user adds no note.
  EXPECT_EQ(reading.candidates[2].ssl, SslMode::Off);
  EXPECT_TRUE(reading.candidates[2].notes.empty());
  EXPECT_EQ(reading.candidates[3].file, "/b.db");

  // A port that is not a number and an unknown connection type are left empty and do not cost the
  // connection its import.
  const auto& ports = reading.candidates[4];
  EXPECT_EQ(ports.port, std::nullopt);
  EXPECT_EQ(ports.env, std::nullopt);
}

// Nine connections go in, three come out as candidates and six are flagged. A handler that is
// switched off has no effect, as with the proxy in "tunnel", while the same handler switched on
// flags its connection.
TEST(DbeaverReader, HandlersAndNotes) {
  const auto reading = reading_of(read_dbeaver_data_sources(R"({"connections": {
      "tunnel": {"provider": "postgresql", "driver": "postgresql", "configuration": {"host": "h",
        "properties": {"sslmode": "verify-ca", "sslrootcert": "/prop-ca.pem", "sslkey": "/prop.key"},
        "handlers": {
          "proxy": {"enabled": false},
          "ssh_tunnel": {"enabled": true, "properties": {"host": "jump", "port": "70000", "authType": "agent"}},
          "postgre_ssl": {"enabled": "true", "properties": {"ssl.sslMode": "verify-full",
            "ssl.ca.cert": "${home}/ca.pem", "ssl.client.cert": "/c.pem", "ssl.client.key": "${x}"}}},
        "events": {"before": {"enabled": false}, "after": {"enabled": true}, "again": {"enabled": true}}}},
      "mysql-ssl": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h", "user": "u",
        "handlers": {"ssh_tunnel": {"enabled": true, "user": "me", "properties": {"host": "j", "port": 2222,
          "authType": "PUBLIC_KEY", "keyPath": "/id"}},
          "mysql_ssl": {"enabled": true, "properties": {"ssl.verify.server": true, "ssl.require": "true"}}}}},
      "require": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h", "user": "u",
        "handlers": {"mysql_ssl": {"enabled": true, "properties": {"ssl.require": "True"}}}}},
      "jump": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h", "handlers": {
        "ssh_tunnel": {"enabled": true, "properties": {"host": "j", "jumpServer0Host": "x"}}}}},
      "key-var": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h", "handlers": {
        "ssh_tunnel": {"enabled": true, "properties": {"host": "j", "authType": "PUBLIC_KEY",
          "keyPath": "${home}/.ssh/id"}}}}},
      "no-ssh-host": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h", "handlers": {
        "ssh_tunnel": {"enabled": true}}}},
      "proxy": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h", "handlers": {
        "proxy": {"enabled": true}}}},
      "no-mode": {"provider": "postgresql", "driver": "postgresql", "configuration": {"host": "h", "handlers": {
        "postgre_ssl": {"enabled": true}}}},
      "keystore": {"provider": "mysql", "driver": "mysql", "configuration": {"host": "h", "handlers": {
        "mysql_ssl": {"enabled": true, "properties": {"ssl.method": "KEYSTORE"}}}}}
    }})",
                                                            "p"));
  // These settings drop the connection, whereas a variable in a TLS certificate path or a missing
  // user name leaves a candidate with a note. That is why key-var is flagged for its SSH key path.
  EXPECT_EQ(reading.flag_reasons, (Strings{
                                      "jump goes through SSH jump hosts",
                                      "key-var uses an SSH key path that VESK cannot resolve",
                                      "no-ssh-host uses an SSH tunnel that names no host",
                                      "proxy uses the proxy network handler",
                                      "no-mode has SSL switched on with no mode DBeaver recorded",
                                      "keystore keeps its certificates inside DBeaver",
                                  }));
  ASSERT_EQ(reading.candidates.size(), 3u);

  const auto& tunnel = reading.candidates[0];
  ASSERT_TRUE(tunnel.ssh);
  // Port 70000 is above 65535, the highest TCP port, so the SSH default of 22 is used. The handler
  // names no user, hence the empty string and the first note below.
  EXPECT_EQ(*tunnel.ssh, (SshSettings{"jump", 22, "", SshAuth::agent()}));
  // The driver properties ask for verify-ca and the SSL handler for verify-full; the enabled
  // handler wins.
  EXPECT_EQ(tunnel.ssl, SslMode::VerifyFull);
  EXPECT_EQ(tunnel.tls_ca_file, std::nullopt);  // the handler's files replace the properties'
  EXPECT_EQ(tunnel.tls_client_cert, "/c.pem");
  // The result is empty and not /prop.key, which would pair the handler's certificate with a key
  // from the other source.
  EXPECT_EQ(tunnel.tls_client_key, std::nullopt);
  EXPECT_EQ(tunnel.password, std::nullopt);
  // The certificate note appears twice, once for the CA path and once for the client key, while
  // the two enabled events share a single note.
  EXPECT_EQ(tunnel.notes, (Strings{std::string(kSshUserNote), std::string(kCertNote), std::string(kCertNote),
                                   std::string(kEventsNote), std::string(kUserNote)}));

  const auto& mysql = reading.candidates[1];
  ASSERT_TRUE(mysql.ssh);
  EXPECT_EQ(*mysql.ssh, (SshSettings{"j", 2222, "me", SshAuth::key("/id")}));
  // Server verification outranks ssl.require when both are set; the next connection sets only
  // ssl.require and gets Require.
  EXPECT_EQ(mysql.ssl, SslMode::VerifyCa);
  // Both user names are present, and a missing password alone adds no note.
  EXPECT_TRUE(mysql.notes.empty());
  EXPECT_EQ(reading.candidates[2].ssl, SslMode::Require);
}

}  // namespace
}  // namespace vesk::engine::connection_import
