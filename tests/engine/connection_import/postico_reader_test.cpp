/*
 * Covers two inputs for Postico connections: favorites stored as a property list, and text with
 * one connection URL per line. Both readers return either a failure for the whole input or a
 * reading, which failure_of and reading_of unwrap. A reading splits its entries into candidates,
 * flag reasons and counts. Recognition of a URL list is tested apart from reading it, because
 * plain PostgreSQL URLs alone must not be claimed as Postico's.
 */
#include "engine/connection_import/postico_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connection_import/import_test_support.h"

namespace vesk::engine::connection_import {
namespace {

using namespace import_test;
using Strings = std::vector<std::string>;

// The tests compare these notes whole, so a change of wording in the reader must be repeated here.
constexpr std::string_view kSshPasswordNote =
    "Postico keeps the SSH password in its own storage. VESK signs in to the tunnel with a password; enter it when "
    "connecting.";
constexpr std::string_view kEncryptedNote =
    "This favorite's password is encrypted. VESK does not decrypt it. Enter the password after importing.";
constexpr std::string_view kUrlSshPasswordNote =
    "The URL carries an SSH password. VESK does not import SSH passwords; enter it when connecting.";

TEST(PosticoFavorites, FileShapes) {
  // Three stages fail with their own message: bytes that are no property list, a list whose top
  // value is a plain string, and favorites in which no key is known.
  EXPECT_EQ(failure_of(read_postico_favorites("not a list")),
            "Postico's connection list is not in a format VESK knows");
  EXPECT_EQ(failure_of(read_postico_favorites(plist("<string>x</string>"))), "This file is not a Postico favorite");
  EXPECT_EQ(failure_of(read_postico_favorites(plist("<array><dict><key>nick</key><string>a</string></dict></array>"))),
            "VESK could not read the fields of this Postico favorite file. Postico does not document the .pgfav keys, "
            "so only the names of its connection URL scheme are understood.");

  struct Case {
    std::string body;
    std::size_t candidates;
  };
  // A lone dictionary counts as one favorite, and a wrapper may spell its key "favorites" or
  // "Favorites". An empty or wrongly typed wrapper gives zero candidates but no failure. The
  // string next to a favorite in the last array is passed over.
  const std::vector<Case> cases = {
      {"<dict><key>host</key><string>h</string></dict>", 1},
      {"<dict><key>favorites</key><array/></dict>", 0},
      {"<dict><key>favorites</key><dict><key>host</key><string>h</string></dict></dict>", 0},
      {"<dict><key>Favorites</key><array><dict><key>Host</key><string>h</string></dict><string>x</string></array>"
       "</dict>",
       1},
  };
  for (const auto& c : cases) {
    const auto reading = reading_of(read_postico_favorites(plist(c.body)));
    EXPECT_EQ(reading.candidates.size(), c.candidates) << c.body;
  }
}

TEST(PosticoFavorites, SettingsFromKeyAlternatives) {
  // Each favorite spells its keys differently, so together they cover the accepted alternatives.
  // An sslCertificateMode of 0 raises no flag, unlike the 1 in the Flags test.
  const std::string xml = plist(R"(<array>
    <dict><key>Host</key><string> db.local </string><key>Nickname</key><string>Main</string>
      <key>Port</key><integer>6543</integer><key>username</key><string>app</string>
      <key>database</key><string>shop</string><key>sslMode</key><string>verify-full</string>
      <key>UUID</key><string>u-1</string><key>Password</key><string> s3cret</string>
      <key>sslCertificateMode</key><integer>0</integer></dict>
    <dict><key>host</key><string>h2</string><key>sshHost</key><string>jump</string>
      <key>ssh_enabled</key><false/><key>sshPort</key><string>0</string><key>sshUsername</key><string>me</string>
      <key>password</key><data>AAEC</data></dict>
    <dict><key>host</key><string>h3</string><key>useSSH</key><string>YES</string><key>ssh_host</key>
      <string>j3</string><key>sshKeyPath</key><string>/k/id</string><key>port</key><string>x</string></dict>
  </array>)");
  // The same favorites must give the same result from XML and from the binary form.
  for (const std::string& bytes : {xml, to_binary_plist(xml)}) {
    const auto reading = reading_of(read_postico_favorites(bytes));
    EXPECT_TRUE(reading.flag_reasons.empty());
    ASSERT_EQ(reading.candidates.size(), 3u);
    const auto& main = reading.candidates[0];
    // The host is trimmed, in contrast to the password below.
    EXPECT_EQ(main.host, "db.local");
    EXPECT_EQ(main.name, "Main");
    EXPECT_EQ(main.port, 6543);
    EXPECT_EQ(main.username, "app");
    EXPECT_EQ(main.database, "shop");
    EXPECT_EQ(main.ssl, SslMode::VerifyFull);
    EXPECT_EQ(main.source_key, "u-1");
    EXPECT_EQ(main.password, " s3cret");  // a password is kept as written
    EXPECT_FALSE(main.ssh);

    const auto& tunnel = reading.candidates[1];
    EXPECT_EQ(tunnel.ssl, SslMode::Prefer);
    // Without a UUID the source key is the position counted from 1, so the second favorite gets
    // "#2".
    EXPECT_EQ(tunnel.source_key, "#2");
    // A given SSH host is enough for a tunnel, even though ssh_enabled is false here.
    ASSERT_TRUE(tunnel.ssh);
    EXPECT_EQ(tunnel.ssh->host, "jump");
    // The port text "0" is out of range and falls back to 22. For the database port, the unusable
    // "x" of the third favorite leaves the port unset instead.
    EXPECT_EQ(tunnel.ssh->port, 22);
    EXPECT_EQ(tunnel.ssh->user, "me");
    EXPECT_EQ(tunnel.ssh->auth, SshAuth::password());
    // A password stored as data instead of a string is left out and replaced by the encrypted
    // note.
    EXPECT_EQ(tunnel.password, std::nullopt);
    EXPECT_EQ(tunnel.notes, (Strings{std::string(kSshPasswordNote), std::string(kEncryptedNote)}));

    const auto& keyed = reading.candidates[2];
    EXPECT_EQ(keyed.port, std::nullopt);
    ASSERT_TRUE(keyed.ssh);
    EXPECT_EQ(keyed.ssh->auth, SshAuth::key("/k/id"));
    // With a key path the tunnel uses key authentication, so the note about a separately stored
    // SSH password is not added.
    EXPECT_TRUE(keyed.notes.empty());
  }
}

TEST(PosticoFavorites, Flags) {
  const auto reading = reading_of(read_postico_favorites(plist(R"(<array>
    <dict><key>host</key><string>a</string><key>sslCertificateMode</key><integer>1</integer></dict>
    <dict><key>host</key><string>b</string><key>name</key><string>B</string><key>sslmode</key><string>odd</string></dict>
    <dict><key>host</key><string>c</string><key>ssh_enabled</key><true/></dict>
    <dict><key>host</key><string>d</string><key>sshHost</key><string>j</string><key>sshKeyPath</key><string>k</string></dict>
    <dict><key>host</key><string>e</string><key>tunnelMode</key><string>on</string></dict>
    <dict><key>host</key><string>f</string><key>SSH_HOST</key><string>x</string><key>tunnelMode</key><string>no</string></dict>
  </array>)")));
  // Reasons use the favorite's name when it has one, as with B, and otherwise its host. An unknown
  // SSH key is flagged when its value is "on", while "no" lets the favorite f through.
  EXPECT_EQ(reading.flag_reasons, (Strings{
                                      "a has a TLS setting VESK cannot read (sslCertificateMode)",
                                      "B has an SSL mode VESK does not know",
                                      "c uses an SSH tunnel that names no host",
                                      "d uses an SSH key path that is not absolute",
                                      "e has an SSH setting VESK cannot read (tunnelMode)",
                                  }));
  // A known key in another case is no unknown setting, and is not read either.
  ASSERT_EQ(reading.candidates.size(), 1u);
  EXPECT_FALSE(reading.candidates[0].ssh);
}

TEST(PosticoUrls, Recognition) {
  struct Case {
    std::string_view text;
    bool list;
  };
  // A list counts as Postico's once a line has something plain PostgreSQL URLs lack, such as the
  // postico or postgres+ssh scheme, nickname or ssh_host. Schemes match in any case, parameter
  // names do not. Comments, blank lines and CRLF endings do no harm.
  const Case cases[] = {
      {"postgres://h/db\npostgresql://u@h2:5433/db", false},
      {"postgres://h/db\r\n# note\n\npostgres://h2/db?nickname=x", true},
      {"POSTICO://h", true},
      {"postgres+ssh://j/h/db", true},
      {"postgres://h?ssh_host=j", true},
      {"postgres://h?Nickname=x", false},  // keys as written here
      {"postgres://h?uuid=1\nmysql://h", false},
      {"# only comments\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_postico_urls(c.text), c.list) << c.text;
  // The reader applies the same test itself, so calling it directly on plain URLs fails too.
  EXPECT_EQ(failure_of(read_postico_urls("postgres://h/db")), "This file is not a list of Postico connection URLs");
}

TEST(PosticoUrls, Connections) {
  const auto reading = reading_of(read_postico_urls(
      "postico://\n"
      "redshift://h/db\n"
      "postgres+ssh://tun%40nel:pw@10.0.0.9:2222/app:secret@10.0.0.7/db?uuid=k1\n"
      "postgresql://[::1]:6000/%E2%82%AC?nickname=Euro&sslmode=require&user=ignored\n"
      "postico://?host=p&user=u&port=0&dbname=d&ssh_enabled=TRUE&ssh_host=j&ssh_port=x&ssh_user=s"
      "&ssh_private_key_path=/id&ssh_password=pw&password=pp\n"
      "postgres://h?options=-c%20search_path%3Dx&nickname=Opt\n"
      "postgres://h?sslmode=bogus\n"
      "postgres://h?ssh_enabled=1\n"
      "postgres://h?ssh_host=j&ssh_private_key_path=id\n"
      "postgres+ssh://nohost\n"
      "postgres://h:99999/db\n"));
  EXPECT_EQ(reading.unsupported_engines, (Strings{"Amazon Redshift"}));
  EXPECT_EQ(reading.malformed, 3u);
  EXPECT_EQ(reading.flag_reasons, (Strings{
                                      "Opt sends backend options on connect, which VESK cannot carry over",
                                      "h has an SSL mode VESK does not know",
                                      "h uses an SSH tunnel that names no host",
                                      "h uses an SSH key path that is not absolute",
                                  }));
  ASSERT_EQ(reading.candidates.size(), 3u);

  const auto& tunnel = reading.candidates[0];
  EXPECT_EQ(tunnel.host, "10.0.0.7");
  EXPECT_EQ(tunnel.username, "app");
  EXPECT_EQ(tunnel.password, "secret");
  EXPECT_EQ(tunnel.database, "db");
  EXPECT_EQ(tunnel.source_key, "k1");
  EXPECT_EQ(tunnel.name, std::nullopt);
  ASSERT_TRUE(tunnel.ssh);
  EXPECT_EQ(tunnel.ssh->host, "10.0.0.9");
  EXPECT_EQ(tunnel.ssh->port, 2222);
  // The "%40" is decoded to "@" inside the user name and is not taken for the end of the login.
  EXPECT_EQ(tunnel.ssh->user, "tun@nel");
  EXPECT_EQ(tunnel.ssh->auth, SshAuth::password());
  EXPECT_EQ(tunnel.notes, (Strings{std::string(kUrlSshPasswordNote)}));

  const auto& euro = reading.candidates[1];
  // The brackets around an IPv6 address are removed.
  EXPECT_EQ(euro.host, "::1");
  EXPECT_EQ(euro.port, 6000);
  EXPECT_EQ(euro.database, "\u20AC");
  EXPECT_EQ(euro.name, "Euro");
  EXPECT_EQ(euro.ssl, SslMode::Require);
  // Despite its text, this value is used: the URL has no user before the host, so the user
  // parameter supplies it.
  EXPECT_EQ(euro.username, "ignored");
  // The position also counts the earlier lines that gave no candidate: this is the fourth line but
  // the second candidate.
  EXPECT_EQ(euro.source_key, "#4");

  const auto& params = reading.candidates[2];
  // The URL has nothing before its "?", so the whole connection comes from parameters.
  EXPECT_EQ(params.host, "p");
  EXPECT_EQ(params.username, "u");
  // Port 0 leaves the database port unset, while the unreadable ssh_port "x" gives 22 below.
  EXPECT_EQ(params.port, std::nullopt);
  EXPECT_EQ(params.database, "d");
  EXPECT_EQ(params.password, "pp");
  ASSERT_TRUE(params.ssh);
  EXPECT_EQ(params.ssh->host, "j");
  EXPECT_EQ(params.ssh->port, 22);
  EXPECT_EQ(params.ssh->user, "s");
  EXPECT_EQ(params.ssh->auth, SshAuth::key("/id"));
  // The note appears even though the tunnel signs in with a key, because the URL still carried an
  // ssh_password.
  EXPECT_EQ(params.notes, (Strings{std::string(kUrlSshPasswordNote)}));
}

TEST(PosticoUrls, LinesPastTheReadBoundAreCounted) {
  std::string text = "# header\n";
  // Writes three URLs more than the bound. The header and the blank lines between them do not use
  // it up, or fewer candidates would come back. Numbering starts at 1, so the last host read
  // carries the bound itself as its number.
  for (std::size_t i = 1; i <= import_max_read_entries + 3; ++i) text += "postico://h" + std::to_string(i) + "\n\n";
  const auto reading = reading_of(read_postico_urls(text));
  ASSERT_EQ(reading.candidates.size(), import_max_read_entries);
  EXPECT_EQ(reading.candidates.back().host, "h" + std::to_string(import_max_read_entries));
  EXPECT_EQ(reading.unread, 3u);
}

}  // namespace
}  // namespace vesk::engine::connection_import
