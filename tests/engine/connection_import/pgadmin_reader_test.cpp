/*
 * Feeds JSON text to read_pgadmin_export and checks which of its two results comes back: one
 * failure for the whole file, or a reading that sorts the servers one by one. Inside a reading, a
 * server becomes a candidate, adds a flag reason, or raises the malformed count, so one bad server
 * does not cost the others. Most tests go through read_ok, which unwraps the reading. The
 * candidates are then checked by index, in the order in which the servers stand in the JSON.
 */
#include "engine/connection_import/pgadmin_reader.h"

#include <gtest/gtest.h>

namespace vesk::engine::connection_import {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. On a failure it
// hands back an empty reading, so std::get cannot throw and the caller's own size assertion ends
// the test.
ImportReading read_ok(std::string_view json) {
  auto outcome = read_pgadmin_export(json);
  EXPECT_TRUE(std::holds_alternative<ImportReading>(outcome));
  if (!std::holds_alternative<ImportReading>(outcome)) return {};
  return std::get<ImportReading>(std::move(outcome));
}

TEST(PgadminReader, WholeFileFailures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Broken JSON and valid JSON of the wrong shape have separate messages. "Servers" must be an
  // object under that exact spelling: an array, or the key in lower case, fails the whole file.
  const Case cases[] = {
      {"", "This file is not valid JSON"},
      {"{\"Servers\":", "This file is not valid JSON"},
      {"[]", "This file is not a pgAdmin server export"},
      {R"({"Servers":[]})", "This file is not a pgAdmin server export"},
      {R"({"servers":{}})", "This file is not a pgAdmin server export"},
  };
  for (const auto& c : cases) {
    const auto outcome = read_pgadmin_export(c.text);
    ASSERT_TRUE(std::holds_alternative<ImportContentFailure>(outcome)) << c.text;
    EXPECT_EQ(std::get<ImportContentFailure>(outcome).message, c.message);
  }
  // An empty "Servers" object is a valid export with nothing in it, not a failure.
  EXPECT_TRUE(read_ok(R"({"Servers":{}})").candidates.empty());
}

TEST(PgadminReader, ServerSettings) {
  const auto reading = read_ok(R"({"Servers":{
    "1":{"Name":"Prod","Host":"10.0.0.5","Port":5432,"Username":"app","MaintenanceDB":"postgres","Group":"Production"},
    "2":{"Name":"B","HostAddr":"10.0.0.6","Port":"5433","SharedUsername":"shared",
         "ConnectionParameters":{"sslmode":"verify-full","sslrootcert":"ca.pem","passfile":"/p"},
         "SSLMode":"disable","SSLCert":"/c.pem","SSLKey":"/k.pem","Group":"live"},
    "7":{"Host":"h","Port":0,"SSLMode":"allow","PasswordExecCommand":"get-pw","PostConnectionSQL":"set x=1"},
    "8":{"Name":"n\u00e9","Host":"h","Port":"abc"}}})");
  // Must be an ASSERT: the references below index up to 3 and would run past the end of a shorter
  // vector.
  ASSERT_EQ(reading.candidates.size(), 4u);
  const auto& prod = reading.candidates[0];
  EXPECT_EQ(prod.engine, core::EngineKind::Postgres);
  EXPECT_EQ(prod.name, "Prod");
  EXPECT_EQ(prod.host, "10.0.0.5");
  EXPECT_EQ(prod.port, 5432);
  EXPECT_EQ(prod.username, "app");
  EXPECT_EQ(prod.database, "postgres");
  // Comes from the group "Production". The group "live" on the second server sets no environment.
  EXPECT_EQ(prod.env, Environment::Prod);
  EXPECT_EQ(prod.source_key, "1");
  EXPECT_EQ(prod.ssl, SslMode::Prefer);
  EXPECT_EQ(prod.password, std::nullopt);

  const auto& b = reading.candidates[1];
  // With no "Host", the address comes from "HostAddr", and likewise the user from
  // "SharedUsername". The port may be a number or a string of digits.
  EXPECT_EQ(b.host, "10.0.0.6");
  EXPECT_EQ(b.port, 5433);
  EXPECT_EQ(b.username, "shared");
  EXPECT_EQ(b.ssl, SslMode::VerifyFull);  // the connection parameters win over the older member
  EXPECT_EQ(b.tls_ca_file, "ca.pem");
  EXPECT_EQ(b.tls_client_cert, "/c.pem");
  EXPECT_EQ(b.tls_client_key, "/k.pem");
  EXPECT_EQ(b.env, std::nullopt);
  EXPECT_EQ(b.notes, (std::vector<std::string>{
                         "pgAdmin points to a passfile. VESK did not read it; import ~/.pgpass for passwords."}));

  const auto& unnamed = reading.candidates[2];
  EXPECT_EQ(unnamed.name, std::nullopt);
  // Port 0 is treated as not given, the same as the text "abc" on the last server. Neither drops
  // the server.
  EXPECT_EQ(unnamed.port, std::nullopt);
  // The mode "allow" ends up as Prefer, which is also the result when no mode is given.
  EXPECT_EQ(unnamed.ssl, SslMode::Prefer);
  EXPECT_EQ(unnamed.notes, (std::vector<std::string>{
                               "pgAdmin gets this password from a command. VESK did not import or run it.",
                               "pgAdmin runs SQL after connecting. VESK did not import or run it.",
                           }));
  EXPECT_EQ(reading.candidates[3].port, std::nullopt);
  EXPECT_TRUE(reading.flag_reasons.empty());
}

TEST(PgadminReader, ServersNotCarriedOver) {
  const auto reading = read_ok(R"({"Servers":{
    "1":"not an object",
    "7":{"Service":"svc"},
    "8":{"Name":"Empty"},
    "9":{"Name":"Sock","Host":"/var/run/postgresql"},
    "10":{"Name":"Krb","Host":"h","KerberosAuthentication":1},
    "11":{"Name":"Odd","Host":"h","SSLMode":"sometimes"},
    "12":{"Name":"NoTunnelHost","Host":"h","UseSSHTunnel":"true"},
    "13":{"Name":"NoKey","Host":"h","UseSSHTunnel":1,"TunnelHost":"j","TunnelAuthentication":"1"},
    "14":{"Name":"Yes","Host":"h","UseSSHTunnel":"yes","KerberosAuthentication":false}}})");
  // Counts server 1, which is not an object, and server 8, which has a name but no host or
  // service.
  EXPECT_EQ(reading.malformed, 2u);
  // Reasons name the server, or its key when it has no name, as with server 7. Sock (9) comes
  // before Krb (10), so the keys are not sorted as text, which would put "10" first.
  EXPECT_EQ(reading.flag_reasons, (std::vector<std::string>{
                                      "Server 7 is defined by a PostgreSQL service name, which VESK cannot read",
                                      "Sock connects through a local socket, which VESK cannot use",
                                      "Krb signs in with Kerberos, which VESK does not support",
                                      "Odd has an SSL mode VESK does not know",
                                      "NoTunnelHost uses an SSH tunnel that names no host",
                                      "NoKey uses an SSH key file that the export does not name",
                                  }));
  ASSERT_EQ(reading.candidates.size(), 1u);
  EXPECT_EQ(reading.candidates[0].ssh, std::nullopt);  // "yes" is no flag
  EXPECT_TRUE(reading.unsupported_engines.empty());
}

TEST(PgadminReader, SshTunnels) {
  const auto reading = read_ok(R"({"Servers":{
    "1":{"Name":"Pw","Host":"h","UseSSHTunnel":1,"TunnelHost":"jump","TunnelAuthentication":0,
         "PasswordExecCommand":"x"},
    "2":{"Name":"Key","Host":"h","UseSSHTunnel":true,"TunnelHost":"jump","TunnelPort":"2222",
         "TunnelUsername":"ops","TunnelAuthentication":"1","TunnelIdentityFile":"~/.ssh/id"}}})");
  ASSERT_EQ(reading.candidates.size(), 2u);
  const auto& pw = reading.candidates[0];
  ASSERT_TRUE(pw.ssh);
  // Without "TunnelPort" the port is 22, and authentication 0 means a password. A missing user
  // name stays empty and is reported in a note instead of flagging the server.
  EXPECT_EQ(*pw.ssh, (SshSettings{"jump", 22, "", SshAuth::password()}));
  EXPECT_EQ(pw.notes, (std::vector<std::string>{
                          "The SSH user name is not in the export. Enter it in the connection.",
                          "pgAdmin gets this password from a command. VESK did not import or run it.",
                      }));
  ASSERT_TRUE(reading.candidates[1].ssh);
  // The tunnel flag, port and authentication kind are accepted here as true, "2222" and "1", where
  // the first server used plain numbers.
  EXPECT_EQ(*reading.candidates[1].ssh, (SshSettings{"jump", 2222, "ops", SshAuth::key("~/.ssh/id")}));
  EXPECT_TRUE(reading.candidates[1].notes.empty());
}

TEST(PgadminReader, InvalidUtf8InANameIsReadLossily) {
  // An ordinary literal, since a raw string would keep the escape as text instead of the single
  // byte 0xFF. That byte comes back as EF BF BD, the UTF-8 form of U+FFFD.
  const auto reading = read_ok("{\"Servers\":{\"1\":{\"Name\":\"Pr\xFFod\",\"Host\":\"h\"}}}");
  ASSERT_EQ(reading.candidates.size(), 1u);
  EXPECT_EQ(reading.candidates[0].name, "Pr\xEF\xBF\xBDod");
}

}  // namespace
}  // namespace vesk::engine::connection_import
