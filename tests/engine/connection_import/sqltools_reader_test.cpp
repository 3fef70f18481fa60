/*
 * Tests the reader for SQLTools connections kept in VS Code style settings, where comments and
 * trailing commas are allowed. The reader finds the connection list at the top level or inside a
 * workspace file's settings object, then turns an entry into a candidate, a flag reason, an
 * unsupported engine or a malformed count. The label passed in prefixes the source keys, and
 * sqltools_source_label derives such labels from file paths. The tests cover the list itself, then
 * addresses, passwords, TLS and tunnels, and labels.
 */
#include "engine/connection_import/sqltools_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connection_import/import_test_support.h"
#include "engine/connection_import/json_with_comments.h"

namespace vesk::engine::connection_import {
namespace {

using namespace import_test;
using Strings = std::vector<std::string>;

// Expected when a tunnel is enabled without a private key path.
constexpr std::string_view kSshNote =
    "The SSH password is not read from the settings. VESK signs in to the tunnel with a password; enter it when "
    "connecting.";
// This note and the two after it explain why a candidate has no password. Where SQLTools would
// simply ask for one, no note is expected.
constexpr std::string_view kSecretNote =
    "SQLTools keeps this password in VS Code's secret storage. VESK did not read it.";
constexpr std::string_view kEmptyNote =
    "SQLTools connects with an empty password. Leave the password empty or enter one after importing.";
constexpr std::string_view kVariableNote =
    "The password in the settings is a variable or secret reference. VESK did not resolve it.";

// Wraps the entries in a comment and a trailing comma, which strict JSON forbids, so the tests
// that use it would fail if the reader lost its tolerance for either.
std::string list(std::string_view connections) {
  return "{\n  // user settings\n  \"editor.tabSize\": 2,\n  \"sqltools.connections\": [" + std::string(connections) +
         "],\n}";
}

TEST(SqlToolsReader, FilesAndLists) {
  // Silent although broken, because the text does not mention the connection setting. The similar
  // breakage further down does mention it, and there the user must be told that the list could not
  // be read.
  EXPECT_TRUE(std::holds_alternative<ImportSilence>(read_sqltools_settings("{ broken", "code")));
  EXPECT_TRUE(std::holds_alternative<ImportSilence>(read_sqltools_settings("{\"a\": 1}", "code")));
  EXPECT_TRUE(std::holds_alternative<ImportSilence>(read_sqltools_settings("[1]", "code")));
  // A value that is not an array is treated as having no list.
  EXPECT_TRUE(
      std::holds_alternative<ImportSilence>(read_sqltools_settings("{\"sqltools.connections\": {}}", "code")));
  const auto broken = read_sqltools_settings("{\"sqltools.connections\": [", "code");
  ASSERT_TRUE(std::holds_alternative<ImportContentFailure>(broken));
  EXPECT_EQ(std::get<ImportContentFailure>(broken).message,
            "This settings file could not be read: the text is not valid JSON");

  // A workspace file keeps its settings in an object of their own.
  const auto workspace = reading_of(read_sqltools_settings(
      R"({"folders": [], "settings": {"sqltools.connections": [
           {"driver": "SQLite", "database": "/data/app.db"},
           {"driver": "PostgreSQL", "server": "h"},
           7,
           {"name": "x"},
           {"driver": "MSSQL", "server": "h"}]}})",
      "app"));
  // The bare number 7 and the entry that names no driver.
  EXPECT_EQ(workspace.malformed, 2u);
  // A known but unsupported driver is reported under its display name, apart from the malformed
  // count.
  EXPECT_EQ(workspace.unsupported_engines, (Strings{"SQL Server"}));
  ASSERT_EQ(workspace.candidates.size(), 2u);
  EXPECT_EQ(workspace.candidates[0].engine, core::EngineKind::Sqlite);
  EXPECT_EQ(workspace.candidates[0].file, "/data/app.db");
  EXPECT_EQ(workspace.candidates[0].ssl, SslMode::Off);
  // An entry without a name is called by its position in the list, and that name also goes into
  // the source key after the label.
  EXPECT_EQ(workspace.candidates[0].name, "Connection 1");
  EXPECT_EQ(workspace.candidates[0].source_key, "app:Connection 1");
  EXPECT_EQ(workspace.candidates[1].source_key, "app:Connection 2");

  // Invalid UTF-8 in a name is read lossily rather than failing the file.
  const auto lossy =
      reading_of(read_sqltools_settings(list("{\"driver\": \"pg\", \"server\": \"h\", \"name\": \"B\xff\"}"), "code"));
  ASSERT_EQ(lossy.candidates.size(), 1u);
  EXPECT_EQ(lossy.candidates[0].name, "B\uFFFD");
  EXPECT_EQ(lossy.candidates[0].source_key, "code:B\uFFFD");
}

TEST(SqlToolsReader, AddressRoutes) {
  // The thirteen entries must all be accounted for: two candidates, eight flag reasons, one
  // unsupported engine and two malformed.
  const auto reading = reading_of(read_sqltools_settings(
      list(R"(
        {"driver": "pg", "name": "Url", "connectString": "postgres://app:pw@db.local:5433/shop"},
        {"driver": "mysql", "name": "Server", "server": " my ", "port": 3307, "username": "u", "database": "d"},
        {"driver": "mysql", "name": "BadPort", "server": "h", "port": "70000"},
        {"driver": "pg", "name": "Var", "connectString": "postgres://${env:HOST}/db"},
        {"driver": "pg", "name": "Other", "connectString": "mysql://h/db"},
        {"driver": "pg", "name": "Multi", "connectString": "postgres://a,b/db"},
        {"driver": "pg", "name": "Oracle", "connectString": "jdbc:oracle:thin:@h:1521:x"},
        {"driver": "pg", "name": "Sock", "connectionMethod": "Socket File", "server": "h"},
        {"driver": "sqlite", "name": "Rel", "database": "data/app.db"},
        {"driver": "sqlite", "name": "LiteVar", "database": "${workspaceFolder}/a.db"},
        {"driver": "pg", "name": "UserVar", "server": "h", "username": "${env:USER}"},
        {"driver": "pg", "name": "NoString", "connectionMethod": "Connection String"},
        {"driver": "pg", "name": "Iam", "usePassword": "Use IAM Database Authentication", "server": "h"}
      )"),
      "code"));
  // Reasons follow the order of the list. Sock is flagged although it names a server, because its
  // connection method takes precedence. Iam is refused for its sign-in method even though its
  // address is usable.
  EXPECT_EQ(reading.flag_reasons, (Strings{
                                      "Var uses a variable in its connection string",
                                      "Other has a connection string for a different database than its driver",
                                      "Multi: it lists several hosts",
                                      "Sock connects through a local socket, which VESK cannot use",
                                      "Rel names its SQLite file with a path that is not absolute",
                                      "LiteVar uses a variable in its file path",
                                      "UserVar uses a variable for its user name",
                                      "Iam signs in with AWS IAM, which VESK does not support",
                                  }));
  // BadPort, whose 70000 does not fit a port, and NoString, which asks for a connection string but
  // has none. A database port out of range discards the entry, unlike a tunnel port, which falls
  // back to 22.
  EXPECT_EQ(reading.malformed, 2u);
  // The entry's driver is pg, but its string names Oracle, and the engine in the string is what
  // gets reported. A MySQL string under pg is flagged instead, since that engine is supported and
  // merely contradicts the driver.
  EXPECT_EQ(reading.unsupported_engines, (Strings{"Oracle"}));
  ASSERT_EQ(reading.candidates.size(), 2u);

  // Each part of the address comes from the connection string, as the entry has no other address
  // members.
  const auto& url = reading.candidates[0];
  EXPECT_EQ(url.engine, core::EngineKind::Postgres);
  EXPECT_EQ(url.host, "db.local");
  EXPECT_EQ(url.port, 5433);
  EXPECT_EQ(url.username, "app");
  EXPECT_EQ(url.database, "shop");
  EXPECT_EQ(url.password, "pw");
  EXPECT_EQ(url.source_key, "code:Url");

  const auto& server = reading.candidates[1];
  // Trimmed from " my ".
  EXPECT_EQ(server.host, "my");
  EXPECT_EQ(server.port, 3307);
  EXPECT_EQ(server.username, "u");
  EXPECT_EQ(server.database, "d");
  // No TLS options were given, so the default for servers stays.
  EXPECT_EQ(server.ssl, SslMode::Prefer);
}

TEST(SqlToolsReader, PasswordModes) {
  struct Case {
    // Spliced into an entry that already has a driver and a server, so a row holds only the
    // members that affect the password.
    std::string members;
    std::optional<std::string> password;
    Strings notes;
  };
  // A stored password survives only if no mode overrules it: asking on connect, secret storage and
  // the empty-password mode all drop "p", and askForPassword also drops one taken from a URL. A
  // usePassword text the reader does not know changes nothing, so "url" is kept. When both are
  // present, the password member beats the one in the URL. A variable reference is not imported as
  // if it were the password; it becomes a note.
  const std::vector<Case> cases = {
      {R"("password": "p")", "p", {}},
      {R"("password": "p", "askForPassword": true)", std::nullopt, {}},
      {R"("password": "p", "askForPassword": false)", "p", {}},
      {R"("password": "${command:secret}")", std::nullopt, {std::string(kVariableNote)}},
      {R"("password": "p", "usePassword": "SQLTools Driver Credentials")", std::nullopt, {std::string(kSecretNote)}},
      {R"("password": "p", "usePassword": "Use empty password")", std::nullopt, {std::string(kEmptyNote)}},
      {R"("password": "p", "usePassword": "Ask on connect")", std::nullopt, {}},
      {R"("password": "p", "usePassword": "Save as plaintext in settings")", "p", {}},
      {R"("connectString": "postgres://u:url@h/db", "askForPassword": true)", std::nullopt, {}},
      {R"("connectString": "postgres://u:url@h/db", "usePassword": "something new")", "url", {}},
      {R"("connectString": "postgres://u:url@h/db", "password": "p")", "p", {}},
  };
  for (const auto& c : cases) {
    const auto reading =
        reading_of(read_sqltools_settings(list(R"({"driver": "pg", "server": "h", )" + c.members + "}"), "code"));
    // Even a row that loses its password must still give a candidate, since a password is
    // optional.
    ASSERT_EQ(reading.candidates.size(), 1u) << c.members;
    EXPECT_EQ(reading.candidates[0].password, c.password) << c.members;
    EXPECT_EQ(reading.candidates[0].notes, c.notes) << c.members;
  }
}

TEST(SqlToolsReader, TlsAndSsh) {
  // Of the eight entries three import and five are flagged. The options object must belong to the
  // driver: Files is a pg entry, so its mysqlOptions are ignored and the pgOptions decide.
  const auto reading = reading_of(read_sqltools_settings(
      list(R"(
        {"driver": "pg", "name": "Full", "server": "h", "pgOptions": {"ssl": true}},
        {"driver": "pg", "name": "Files", "server": "h", "mysqlOptions": {"ssl": true},
         "pgOptions": {"ssl": {"rejectUnauthorized": false, "ca": "/ca.pem", "cert": null, "key": "/k.pem"}},
         "ssh": "Enabled", "sshOptions": {"host": "jump", "port": 70000, "username": "me"}},
        {"driver": "mysql", "name": "Off", "server": "h", "mysqlOptions": {"ssl": false},
         "ssh": "enabled", "sshOptions": {"host": "jump", "port": "2222", "privateKeyPath": "/id"}},
        {"driver": "pg", "name": "RelCa", "server": "h", "pgOptions": {"ssl": {"ca": "ca.pem"}}},
        {"driver": "pg", "name": "Text", "server": "h", "pgOptions": {"ssl": "true"}},
        {"driver": "pg", "name": "NoHost", "server": "h", "ssh": "enabled"},
        {"driver": "pg", "name": "KeyVar", "server": "h", "ssh": "enabled",
         "sshOptions": {"host": "j", "privateKeyPath": "${userHome}/id"}},
        {"driver": "pg", "name": "RelKey", "server": "h", "ssh": "enabled",
         "sshOptions": {"host": "j", "privateKeyPath": "id"}}
      )"),
      "cursor/4f2a"));
  // A doubtful TLS or tunnel setting flags the whole entry, so a connection is not imported with
  // less protection than its settings asked for. The string "true" is not accepted in place of the
  // boolean.
  EXPECT_EQ(reading.flag_reasons, (Strings{
                                      "RelCa: its TLS certificates are not plain file paths",
                                      "Text: its TLS setting is not one VESK reads",
                                      "NoHost uses an SSH tunnel that names no host",
                                      "KeyVar uses a variable in its SSH settings",
                                      "RelKey uses an SSH key path that is not absolute",
                                  }));
  ASSERT_EQ(reading.candidates.size(), 3u);
  // Plain true leaves certificate checking on, hence the strictest mode.
  EXPECT_EQ(reading.candidates[0].ssl, SslMode::VerifyFull);

  const auto& files = reading.candidates[1];
  // Setting rejectUnauthorized to false keeps the encryption but drops the check, even though a CA
  // file is given.
  EXPECT_EQ(files.ssl, SslMode::Require);
  EXPECT_EQ(files.tls_ca_file, "/ca.pem");
  // A null member counts as not set and does not refuse the entry.
  EXPECT_EQ(files.tls_client_cert, std::nullopt);
  EXPECT_EQ(files.tls_client_key, "/k.pem");
  ASSERT_TRUE(files.ssh);
  // The tunnel port 70000 is out of range and becomes 22. "Enabled" and "enabled" both switch the
  // tunnel on.
  EXPECT_EQ(*files.ssh, (SshSettings{"jump", 22, "me", SshAuth::password()}));
  EXPECT_EQ(files.notes, (Strings{std::string(kSshNote)}));
  EXPECT_EQ(files.source_key, "cursor/4f2a:Files");

  const auto& keyed = reading.candidates[2];
  // Turning ssl off in the settings gives the server default, not SslMode::Off.
  EXPECT_EQ(keyed.ssl, SslMode::Prefer);
  ASSERT_TRUE(keyed.ssh);
  // A port written as a string is accepted, and a missing user name becomes an empty string.
  EXPECT_EQ(*keyed.ssh, (SshSettings{"jump", 2222, "", SshAuth::key("/id")}));
}

// The result has three forms: a path, nothing set, or a refusal with its reason. Keeping the last
// two apart lets a caller ignore a missing certificate yet reject one it cannot use.
TEST(SqlToolsReader, TlsFileMember) {
  const auto options = parse_json_with_comments(
      R"({"a": "/ca.pem", "b": null, "c": "ca.pem", "d": "${x}/ca.pem", "e": "/x/${y}", "f": 1, "g": ""})");
  ASSERT_TRUE(options);
  const auto& object = options->as_object();
  const auto path = tls_file_member(object, "a");
  ASSERT_TRUE(std::holds_alternative<std::string>(path));
  EXPECT_EQ(std::get<std::string>(path), "/ca.pem");
  for (const std::string_view absent : {"b", "missing"})
    EXPECT_TRUE(std::holds_alternative<std::monostate>(tls_file_member(object, absent))) << absent;
  // A relative path, variables at the start and in the middle, a number and an empty string.
  // "/x/${y}" is absolute and still refused, so the check for variables has to cover the whole
  // text.
  for (const std::string_view refused : {"c", "d", "e", "f", "g"}) {
    const auto member = tls_file_member(object, refused);
    ASSERT_TRUE(std::holds_alternative<TlsFileRefused>(member)) << refused;
    EXPECT_EQ(std::get<TlsFileRefused>(member).reason, "its TLS certificates are not plain file paths");
  }
}

TEST(SqlToolsReader, SourceLabels) {
  // A settings.json under a User folder is labelled by its application in lower case, plus the
  // profile id if there is one; with no id after "profiles" the application stands alone.
  // Elsewhere settings.json takes its folder's name, or its own stem when it has no folder, and
  // other files use their stem. Colons and control characters become underscores, one per
  // character, so the two bytes of U+0085 give a single one. A colon also joins label and name in
  // source keys. Labels are cut to 80 characters.
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/a/Library/Application Support/Code/User/settings.json", "code"},
      {"/Users/a/Library/Application Support/Cursor/User/profiles/4f2a/settings.json", "cursor/4f2a"},
      {"/Users/a/Library/Application Support/Code/User/profiles/settings.json", "code"},
      {"/p/app/.vscode/settings.json", ".vscode"},
      {"/p/app/team.code-workspace", "team"},
      {"settings.json", "settings"},
      {"/p/a:b\x01\xc2\x85/settings.json", "a_b__"},
      {"/p/" + std::string(100, 'x') + ".json", std::string(80, 'x')},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(sqltools_source_label(path), label) << path;
}

}  // namespace
}  // namespace vesk::engine::connection_import
