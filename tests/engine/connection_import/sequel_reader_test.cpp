/*
 * Tests the reader that turns a Sequel Ace or Sequel Pro favorites property list into MySQL
 * candidates. The reader walks nested groups in order, and a favorite ends up as a candidate, as a
 * flag reason when it is understood but cannot be used, or in the malformed count. The tool name
 * passed in is used in the messages. The main test feeds the same list as XML and as a binary
 * property list and expects equal results.
 */
#include "engine/connection_import/sequel_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connection_import/import_test_support.h"

namespace vesk::engine::connection_import {
namespace {

using namespace import_test;
using Strings = std::vector<std::string>;

// Expected on a tunnel that has no key file enabled, where the candidate falls back to password
// sign-in.
constexpr std::string_view kKeychainNote =
    "The SSH password is in your Keychain and was not read. VESK signs in to the tunnel with a password; enter it "
    "when connecting.";

TEST(SequelReader, FileShapes) {
  // The second argument picks the whole wording, not just the name: Sequel Ace has a "connection
  // list", Sequel Pro a "favorites file".
  EXPECT_EQ(failure_of(read_sequel_favorites("x", "Sequel Ace")),
            "Sequel Ace's connection list is not in a format VESK knows");
  EXPECT_EQ(failure_of(read_sequel_favorites(plist("<array/>"), "Sequel Pro")),
            "Sequel Pro's favorites file is not in a format VESK knows");
  // A root without children is a valid list with nothing in it, not a failure.
  EXPECT_TRUE(reading_of(read_sequel_favorites(plist("<dict><key>Favorites Root</key><dict/></dict>"), "Sequel Ace"))
                  .candidates.empty());
  // The legacy shape is a flat array under its own key, without a root dictionary.
  const auto legacy = reading_of(read_sequel_favorites(
      plist("<dict><key>SPConnectionFavorites</key><array><dict><key>host</key><string>h</string></dict></array>"
            "</dict>"),
      "Sequel Pro"));
  ASSERT_EQ(legacy.candidates.size(), 1u);
  // Without an id the key is the favorite's position, counted from 1.
  EXPECT_EQ(legacy.candidates[0].source_key, "#1");
}

TEST(SequelReader, GroupsAndFavorites) {
  // Positions run through the whole tree and groups take no number: Top is 1, deep 2, k 3, the
  // socket 4, iam 5, NoTunnel 6, type 7 is 7, the one without a host 8, the stray string 9 and
  // typeless 10. Malformed items use up a number as well, so the keys and the "Favorite 4" label
  // depend on this order.
  const std::string xml = plist(R"(<dict><key>Favorites Root</key><dict><key>Children</key><array>
    <dict><key>name</key><string>Top</string><key>host</key><string>t</string><key>port</key><integer>3307</integer>
      <key>user</key><string>u</string><key>database</key><string>d</string><key>useSSL</key><integer>1</integer>
      <key>sslCACertFileLocationEnabled</key><true/><key>sslCACertFileLocation</key><string>/ca.pem</string>
      <key>sslKeyFileLocationEnabled</key><false/><key>sslKeyFileLocation</key><string>/k.pem</string>
      <key>id</key><string>f1</string></dict>
    <dict><key>Children</key><array>
      <dict><key>Children</key><array>
        <dict><key>type</key><string>2</string><key>host</key><string>deep</string><key>sshHost</key>
          <string>j</string><key>sshUser</key><string>me</string><key>sshPort</key><string>2222</string></dict>
      </array></dict>
      <dict><key>type</key><integer>2</integer><key>host</key><string>k</string><key>sshHost</key><string>j</string>
        <key>sshKeyLocationEnabled</key><integer>1</integer><key>sshKeyLocation</key><string>/id</string></dict>
    </array></dict>
    <dict><key>type</key><integer>1</integer></dict>
    <dict><key>type</key><integer>3</integer><key>host</key><string>iam</string></dict>
    <dict><key>type</key><integer>2</integer><key>name</key><string>NoTunnel</string><key>host</key>
      <string>h</string></dict>
    <dict><key>type</key><integer>7</integer><key>host</key><string>h</string></dict>
    <dict><key>name</key><string>no host</string></dict>
    <string>stray</string>
    <dict><key>type</key><string>x</string><key>host</key><string>typeless</string></dict>
  </array></dict></dict>)");
  for (const std::string& bytes : {xml, to_binary_plist(xml)}) {
    const auto reading = reading_of(read_sequel_favorites(bytes, "Sequel Ace"));
    // A flagged favorite is called by its name, else by its host, else by its position; these
    // three lines show one of each.
    EXPECT_EQ(reading.flag_reasons, (Strings{
                                        "Favorite 4 connects through a local socket, which VESK cannot use",
                                        "iam signs in with AWS IAM, which VESK does not support",
                                        "NoTunnel uses an SSH tunnel that names no host",
                                    }));
    // The unknown type 7, the dictionary without a host, and the stray string.
    EXPECT_EQ(reading.malformed, 3u);
    ASSERT_EQ(reading.candidates.size(), 4u);

    const auto& top = reading.candidates[0];
    EXPECT_EQ(top.engine, core::EngineKind::MySql);
    EXPECT_EQ(top.name, "Top");
    EXPECT_EQ(top.port, 3307);
    EXPECT_EQ(top.ssl, SslMode::Require);
    EXPECT_EQ(top.tls_ca_file, "/ca.pem");
    // The file does contain a key path, but its enabled flag is false, so the path is ignored. The
    // CA path above is taken because its flag is true.
    EXPECT_EQ(top.tls_client_key, std::nullopt);
    EXPECT_EQ(top.source_key, "f1");
    EXPECT_EQ(top.notes, (Strings{"Sequel Ace does not record whether it checks the server certificate, so VESK "
                                  "imported encryption without verification. Check the TLS setting before use."}));

    const auto& deep = reading.candidates[1];
    EXPECT_EQ(deep.host, "deep");
    // Two groups deep, yet numbered straight after Top.
    EXPECT_EQ(deep.source_key, "#2");
    ASSERT_TRUE(deep.ssh);
    // Stored as a string in the list, as is this favorite's type; both are read like integers.
    EXPECT_EQ(deep.ssh->port, 2222);
    EXPECT_EQ(deep.ssh->user, "me");
    EXPECT_EQ(deep.ssh->auth, SshAuth::password());
    EXPECT_EQ(deep.notes, (Strings{std::string(kKeychainNote)}));

    ASSERT_TRUE(reading.candidates[2].ssh);
    EXPECT_EQ(reading.candidates[2].ssh->auth, SshAuth::key("/id"));
    // A type that is not a number is treated as if it were absent, so the host is enough to import
    // it.
    EXPECT_EQ(reading.candidates[3].host, "typeless");
    EXPECT_EQ(reading.candidates[3].source_key, "#10");
  }
}

TEST(SequelReader, Limits) {
  // Groups as deep as a property list can nest them are all followed.
  std::string nested = "<dict><key>host</key><string>d0</string></dict>";
  // Builds from the inside out: level 10 wraps d0 first and level 1 ends up outermost. Since a
  // group lists its own favorite before the nested group, the walk meets d1, d2 and so on to d10,
  // and d0 last, 11 in all.
  for (int level = 10; level >= 1; --level)
    nested = "<dict><key>Children</key><array><dict><key>host</key><string>d" + std::to_string(level) +
             "</string></dict>" + nested + "</array></dict>";
  const auto deep = reading_of(read_sequel_favorites(
      plist("<dict><key>Favorites Root</key><dict><key>Children</key><array>" + nested + "</array></dict></dict>"),
      "Sequel Ace"));
  ASSERT_EQ(deep.candidates.size(), 11u);
  EXPECT_EQ(deep.candidates.front().host, "d1");
  EXPECT_EQ(deep.candidates.back().host, "d0");

  std::string many;
  // Identical entries on purpose: they must neither be merged nor cut off at a round number such
  // as 5000, and none may be reported as unread.
  for (int i = 0; i < 5001; ++i) many += "<dict><key>host</key><string>h</string></dict>";
  const auto capped = reading_of(read_sequel_favorites(
      plist("<dict><key>SPConnectionFavorites</key><array>" + many + "</array></dict>"), "Sequel Pro"));
  EXPECT_EQ(capped.candidates.size(), 5001u);
  EXPECT_EQ(capped.unread, 0u);
}

}  // namespace
}  // namespace vesk::engine::connection_import
