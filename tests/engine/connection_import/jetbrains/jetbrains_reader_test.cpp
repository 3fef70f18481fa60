/*
 * Feeds the JetBrains reader XML held in memory and checks the candidates, notes and reasons it
 * gives back. Up to three texts go in together: the data sources, their local part, matched by
 * uuid, and the SSH configurations, matched by id. The project and home folders are passed in as
 * values, so path variables resolve without touching the disk. Most tests call the reader with the
 * texts directly; the last one goes through the entry that takes one chosen file and a callback
 * for its siblings.
 */
#include "engine/connection_import/jetbrains/jetbrains_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/import_test_support.h"

namespace vesk::engine::connection_import {
namespace {

using namespace import_test;
using Strings = std::vector<std::string>;

// The notes are compared word for word, so new wording in the reader has to be repeated here.
constexpr std::string_view kUserNote = "The user name is kept in the IDE's local settings. Enter it after importing.";
constexpr std::string_view kSshUserNote = "The SSH user name is not in these files. Enter it in the connection.";
constexpr std::string_view kOpenSshNote =
    "This tunnel uses your OpenSSH config. VESK does not read it: check the host and key.";

// Optional because the reader also accepts having no folder, which DataSourcesNotImported uses to
// make path variables fail.
const std::optional<std::string> kProject = "/w/shop";
const std::optional<std::string> kHome = "/Users/a";

// The ".idea" folder of a project: dataSources.xml, its local part and the
// SSH configurations.
constexpr std::string_view kMain = R"(<project version="4">
  <component name="DataSourceManagerImpl" format="xml" multifile-model="true">
    <data-source source="LOCAL" name="Shop" uuid="u-1" group-name="Production" read-only="yes">
      <driver-ref>postgresql</driver-ref>
      <jdbc-url>jdbc:postgresql://db.local:5433/shop?user=urluser</jdbc-url>
      <user-name>mainuser</user-name>
    </data-source>
    <data-source name="Broken" uuid="u-2"><driver-ref>postgresql</driver-ref></data-source>
    <data-source uuid="u-3">
      <driver-ref>sqlite.xerial</driver-ref>
      <jdbc-url>jdbc:sqlite:$PROJECT_DIR$/db/app.sqlite</jdbc-url>
    </data-source>
    <data-source>
      <jdbc-url>jdbc:mysql://my.local/app</jdbc-url>
      <ssh-properties><enabled>false</enabled><ssh-config-id>missing</ssh-config-id></ssh-properties>
      <read-only>TRUE</read-only>
    </data-source>
    <data-source name="Tunnel" uuid="u-5">
      <driver-ref>mysql.8</driver-ref>
      <jdbc-url>jdbc:mysql://10.0.0.7/app</jdbc-url>
      <ssh-properties><enabled>true</enabled><ssh-config-id>c-1</ssh-config-id></ssh-properties>
    </data-source>
    <data-source name="Proxy" uuid="u-6">
      <jdbc-url>jdbc:postgresql://p/x</jdbc-url>
      <ssl-config><enabled>TRUE</enabled><mode> verify_full </mode>
        <ca-cert>$USER_HOME$/ca.pem</ca-cert></ssl-config>
      <ssh-properties><enabled>true</enabled><proxy-host>jump</proxy-host><proxy-port>abc</proxy-port>
        <private-key-path>$USER_HOME$/.ssh/id</private-key-path></ssh-properties>
      <user-name>u</user-name>
    </data-source>
  </component>
</project>)";

// Entries here add to the kMain source with the same uuid. For u-1 the user name replaces both
// "mainuser" and the URL's "urluser", and the SSLMODE property is found although it lies deep
// inside schema-mapping; the name "Local name" does not replace "Shop". For u-5 the user name and
// the read-only flag come from here alone.
constexpr std::string_view kLocal = R"(<project version="4">
  <component name="dataSourceStorageLocal">
    <data-source name="Local name" uuid="u-1">
      <user-name>localuser</user-name>
      <auth-provider>pgpass</auth-provider>
      <schema-mapping><introspection-scope><property name="SSLMODE" value="verify-ca"/></introspection-scope>
      </schema-mapping>
    </data-source>
    <data-source uuid="u-5"><user-name>app</user-name><read-only>true</read-only></data-source>
  </component>
</project>)";

// useOpenSSHConfig and the empty username lead to the two notes expected of Tunnel. The authType
// OPEN_SSH alone adds no note, as SshSignIn shows.
constexpr std::string_view kSshConfigs = R"(<application><component name="SshConfigs"><configs>
  <sshConfig id="c-1" host="bastion" port="0" username="" authType="OPEN_SSH" useOpenSSHConfig="true"/>
</configs></component></application>)";

TEST(JetBrainsReader, ProjectDataSources) {
  const auto reading = reading_of(read_jetbrains_data_sources({kMain, kLocal, kSshConfigs}, kProject, kHome));
  // Broken has a driver but no URL. It is only counted, without a reason in flag_reasons, and the
  // other five of the six sources become candidates.
  EXPECT_EQ(reading.malformed, 1u);
  EXPECT_TRUE(reading.flag_reasons.empty());
  EXPECT_TRUE(reading.unsupported_engines.empty());
  ASSERT_EQ(reading.candidates.size(), 5u);

  const auto& shop = reading.candidates[0];
  EXPECT_EQ(shop.name, "Shop");
  EXPECT_EQ(shop.source_key, "u-1");
  EXPECT_EQ(shop.host, "db.local");
  EXPECT_EQ(shop.port, 5433);
  EXPECT_EQ(shop.username, "localuser");
  EXPECT_EQ(shop.ssl, SslMode::VerifyCa);
  // Prod comes from group-name="Production"; nothing else in this source hints at an environment.
  EXPECT_EQ(shop.env, Environment::Prod);
  EXPECT_FALSE(shop.read_only);  // "yes" is not "true"
  EXPECT_TRUE(shop.notes.empty());

  const auto& lite = reading.candidates[1];
  EXPECT_EQ(lite.engine, core::EngineKind::Sqlite);
  EXPECT_EQ(lite.file, "/w/shop/db/app.sqlite");
  EXPECT_EQ(lite.name, std::nullopt);
  // An SQLite source signs in without a user name, so the note about a missing one must not
  // appear.
  EXPECT_TRUE(lite.notes.empty());

  const auto& unnamed = reading.candidates[2];
  // Without a uuid the key is the source's place among all data-source elements, counted from 1
  // with skipped ones included: Shop 1, Broken 2, the SQLite source 3, this one 4.
  EXPECT_EQ(unnamed.source_key, "#4");
  EXPECT_TRUE(unnamed.read_only);
  // The tunnel is switched off, so its configuration id "missing" must not be looked up. Otherwise
  // this source would be flagged the way NoConfig is in the next test.
  EXPECT_FALSE(unnamed.ssh);
  EXPECT_EQ(unnamed.notes, (Strings{std::string(kUserNote)}));

  const auto& tunnel = reading.candidates[3];
  // kMain says nothing about read-only for Tunnel; the flag is set in kLocal.
  EXPECT_TRUE(tunnel.read_only);
  ASSERT_TRUE(tunnel.ssh);
  EXPECT_EQ(*tunnel.ssh, (SshSettings{"bastion", 0, "", SshAuth::agent()}));  // JetBrains' port 0 is kept
  EXPECT_EQ(tunnel.notes, (Strings{std::string(kOpenSshNote), std::string(kSshUserNote)}));

  const auto& proxy = reading.candidates[4];
  // The mode is written " verify_full " with spaces around it, so it has to be trimmed before it
  // is compared.
  EXPECT_EQ(proxy.ssl, SslMode::VerifyFull);
  EXPECT_EQ(proxy.tls_ca_file, "/Users/a/ca.pem");
  ASSERT_TRUE(proxy.ssh);
  // The proxy port "abc" is not a number and falls back to 22, whereas the 0 recorded for Tunnel
  // was kept. A private key path is enough to choose key sign-in here, with $USER_HOME$ filled in
  // from kHome.
  EXPECT_EQ(*proxy.ssh, (SshSettings{"jump", 22, "", SshAuth::key("/Users/a/.ssh/id")}));
}

// Gives the data sources the same two outer elements as kMain. Nothing is escaped, so inner must
// already be well-formed XML.
std::string source(std::string_view inner) {
  return "<project><component>" + std::string(inner) + "</component></project>";
}

// Both folders are std::nullopt, so a path with $PROJECT_DIR$ or $USER_HOME$ cannot be resolved.
// The SSH text "<not xml" does not fail the reading: it acts like a missing file, and only
// NoConfig, which refers to a configuration, is flagged for it.
TEST(JetBrainsReader, DataSourcesNotImported) {
  const auto reading = reading_of(read_jetbrains_data_sources(
      {source(R"(
        <data-source><jdbc-url>jdbc:sqlite:$PROJECT_DIR$/a.db</jdbc-url></data-source>
        <data-source name="Refused"><jdbc-url>jdbc:postgresql://a,b/x</jdbc-url></data-source>
        <data-source name="Ora"><jdbc-url>jdbc:oracle:thin:@h:1521:x</jdbc-url></data-source>
        <data-source name="Mixed"><driver-ref>mysql.8</driver-ref><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
        </data-source>
        <data-source name="Iam"><auth-provider>aws-iam</auth-provider><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
        </data-source>
        <data-source name="Mode"><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
          <property name="sslmode" value="sometimes"/></data-source>
        <data-source name="Required"><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
          <ssl-config><enabled>true</enabled><mode>REQUIRED</mode></ssl-config></data-source>
        <data-source name="CertVar"><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
          <ssl-config><enabled>true</enabled><mode>REQUIRE</mode><client-key>$PROJECT_DIR$/k</client-key>
          </ssl-config></data-source>
        <data-source name="NoConfig"><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
          <ssh-properties><enabled>true</enabled><ssh-config-id>c-9</ssh-config-id></ssh-properties></data-source>
        <data-source name="NoHost"><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
          <ssh-properties><enabled>true</enabled></ssh-properties></data-source>
        <data-source name="KeyVar"><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
          <ssh-properties><enabled>true</enabled><proxy-host>j</proxy-host>
          <private-key-path>$USER_HOME$/id</private-key-path></ssh-properties></data-source>
        <data-source name="Required2"><jdbc-url>jdbc:postgresql://h/x?user=u</jdbc-url>
          <property name="sslmode" value="required"/></data-source>
      )"),
       std::nullopt, "<not xml"},
      std::nullopt, std::nullopt));
  // Twelve sources end as two unsupported engines, nine reasons and one candidate. Mixed is listed
  // here under its driver, because mysql.8 contradicts the PostgreSQL URL.
  EXPECT_EQ(reading.unsupported_engines, (Strings{"Oracle", unsupported_engine_name("mysql.8")}));
  // Reasons keep the order of the sources in the file, and a source without a name is called by
  // its place, as in "Data source 1".
  EXPECT_EQ(reading.flag_reasons,
            (Strings{
                "Data source 1 uses a path variable VESK cannot resolve here. Choose the project's folder instead of "
                "a single file",
                "Refused: it lists several hosts",
                "Iam signs in with aws-iam, which VESK does not support",
                "Mode has an SSL mode VESK does not know",
                "Required has TLS switched on with a mode VESK cannot read",
                "CertVar uses a certificate path variable VESK cannot resolve here",
                "NoConfig uses SSH configuration c-9, which was not found next to the data sources",
                "NoHost uses an SSH tunnel that names no host",
                "KeyVar uses an SSH key path VESK cannot resolve here",
            }));
  ASSERT_EQ(reading.candidates.size(), 1u);
  // The sslmode property accepts "required", while the mode element of ssl-config refuses REQUIRED
  // and takes REQUIRE: CertVar gets past its mode and fails on the key path. The two places must
  // not be given one shared word list without changing these results.
  EXPECT_EQ(reading.candidates[0].ssl, SslMode::Require);
}

// The rows fix which hint wins. OPEN_SSH gives the agent even with use-password set. Otherwise
// use-password beats a key pair, and an authType of "password" beats a keyPath that is also there.
// With no hint at all the agent is used.
TEST(JetBrainsReader, SshSignIn) {
  struct Case {
    std::string properties;
    std::string configs;
    SshAuth auth;
  };
  const std::vector<Case> cases = {
      {"<ssh-config-id>c</ssh-config-id>", R"(authType="KEY_PAIR" keyPath="/id")", SshAuth::key("/id")},
      {"<ssh-config-id>c</ssh-config-id><use-password>true</use-password>", R"(authType="OPEN_SSH")",
       SshAuth::agent()},
      {"<ssh-config-id>c</ssh-config-id>", R"(authType="password" keyPath="/id")", SshAuth::password()},
      {"<ssh-config-id>c</ssh-config-id><use-password>True</use-password>", R"(authType="KEY_PAIR" keyPath="/id")",
       SshAuth::password()},
      {"<proxy-host>j</proxy-host><use-password>true</use-password>", "", SshAuth::password()},
      {"<proxy-host>j</proxy-host>", "", SshAuth::agent()},
  };
  for (const auto& c : cases) {
    // The SSH user is "me" here and in the configuration, and the URL names a database user. No
    // user note is due, which is what the check for empty notes at the end of the loop relies on.
    const std::string main = source("<data-source><jdbc-url>jdbc:postgresql://h/x?user=u</jdbc-url><ssh-properties>"
                                    "<enabled>true</enabled><user>me</user>" +
                                    c.properties + "</ssh-properties></data-source>");
    // Rows with a proxy-host carry no ssh-config-id, so this configuration is present but not
    // referred to by them.
    const std::string configs = R"(<c><sshConfig id="c" host="j" username="me" )" + c.configs + "/></c>";
    const auto reading = reading_of(read_jetbrains_data_sources({main, std::nullopt, configs}, kProject, kHome));
    ASSERT_EQ(reading.candidates.size(), 1u) << c.properties;
    ASSERT_TRUE(reading.candidates[0].ssh);
    EXPECT_EQ(reading.candidates[0].ssh->auth, c.auth) << c.properties << c.configs;
    EXPECT_TRUE(reading.candidates[0].notes.empty());
  }
}

// Each of the three files is chosen in turn and must lead to the same connection. The checks need
// all of them: the source itself is in the main file, "lu" in the local part and the host "j" in
// the SSH configurations.
TEST(JetBrainsReader, ChosenFileAndSiblings) {
  const std::string main = source(R"(<data-source name="A" uuid="u"><jdbc-url>jdbc:postgresql://h/x</jdbc-url>
    <ssh-properties><enabled>true</enabled><ssh-config-id>c</ssh-config-id></ssh-properties></data-source>)");
  const std::string local = source(R"(<data-source uuid="u"><user-name>lu</user-name></data-source>)");
  const std::string configs = R"(<c><sshConfig id="c" host="j" username="me"/></c>)";
  // std::less<> lets find() take the string_view name without building a std::string.
  const std::map<std::string, std::string, std::less<>> folder = {
      {"dataSources.xml", main}, {"dataSources.local.xml", local}, {"sshConfigs.xml", configs}};
  const JetBrainsSiblingReader siblings = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = folder.find(name);
    // The explicit optional gives both branches a common type, since std::nullopt and a
    // std::string have none.
    return found == folder.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  for (const auto& [chosen, text] : folder) {
    const auto reading = reading_of(read_jetbrains_source(chosen, text, siblings, kProject, kHome));
    ASSERT_EQ(reading.candidates.size(), 1u) << chosen;
    EXPECT_EQ(reading.candidates[0].username, "lu") << chosen;
    ASSERT_TRUE(reading.candidates[0].ssh) << chosen;
    EXPECT_EQ(reading.candidates[0].ssh->host, "j") << chosen;
  }

  const JetBrainsSiblingReader empty = [](std::string_view) { return std::nullopt; };
  // Neither file holds addresses, so without dataSources.xml beside it the whole read fails. The
  // upper-case name must be recognised too: taken for a main file, this text would give an empty
  // reading and no failure.
  for (const std::string_view chosen : {"sshConfigs.xml", "DATASOURCES.LOCAL.XML"})
    EXPECT_EQ(failure_of(read_jetbrains_source(chosen, configs, empty, kProject, kHome)),
              "Choose dataSources.xml, the file that holds the connection addresses");
  // rfind with position 0 can match only at the start, so this is a prefix check. The detail that
  // follows the prefix is left out of the comparison.
  EXPECT_EQ(failure_of(read_jetbrains_source("dataSources.xml", "<a>", empty, kProject, kHome)).rfind(
                "This XML file could not be read: ", 0),
            0u);
  // A local part that is present but broken fails the whole read, unlike an absent one or a broken
  // SSH text.
  EXPECT_EQ(failure_of(read_jetbrains_data_sources({main, "<a>", std::nullopt}, kProject, kHome))
                .rfind("dataSources.local.xml could not be read: ", 0),
            0u);
  // A chosen dataSources.xml alone is enough.
  const auto alone = reading_of(read_jetbrains_source("dataSources.xml", main, empty, kProject, kHome));
  // The reading succeeds, yet A is flagged and not imported without its tunnel.
  EXPECT_TRUE(alone.candidates.empty());
  EXPECT_EQ(alone.flag_reasons,
            (Strings{"A uses SSH configuration c, which was not found next to the data sources"}));
}

}  // namespace
}  // namespace vesk::engine::connection_import
