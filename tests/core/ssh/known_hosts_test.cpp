/*
 * Checks reading known_hosts data, from single keys up to whole files. It starts with fingerprints
 * and certificates, goes on to parsing one line and matching a host field, and ends with the
 * lookup that combines these over the user's file and the app's own. Keys, certificates and hashed
 * files come from the SSH tools, so results are compared with what those produce. A missing file
 * means no keys, but one that can't be fully understood fails the lookup.
 */
#include "core/ssh/known_hosts.h"

#include <gtest/gtest.h>

#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_public_key.h"
#include "ssh_test_keys.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::key_text;
using test::make_key;
using test::public_key_of;
using test::write_text;

TEST(SshFingerprint, MatchesSshKeygenForEveryKeyType) {
  test::TempDir dir;
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    const auto key = make_key(dir.path(), type, type);
    const auto pub = key.string() + ".pub";
    EXPECT_EQ(ssh_fingerprint(public_key_of(pub)), test::keygen_fingerprint(pub));
    // "SHA256:" is 7 characters. A 32-byte digest takes 44 characters in base64, the last being
    // "=" padding, and dropping that leaves 43.
    EXPECT_EQ(ssh_fingerprint(public_key_of(pub)).size(), 7u + 43u);
  }
}

TEST(SshPublicKey, CertificateYieldsItsCertifiedKeyAndSigner) {
  test::TempDir dir;
  const auto ca = make_key(dir.path(), "ca", "ed25519");
  // The host key is ECDSA and the authority Ed25519, so mixing up the two parts would show in the
  // algorithm as well.
  const auto host = make_key(dir.path(), "host", "ecdsa");
  const auto cert = public_key_of(test::sign_host_key(ca, host));
  EXPECT_TRUE(is_certificate_algorithm(cert.algorithm));
  const auto parts = certificate_keys(cert);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->key, public_key_of(host.string() + ".pub"));
  EXPECT_EQ(parts->signer, public_key_of(ca.string() + ".pub"));
  // A plain key has no parts to take out and gives nothing, so callers can use the result to tell
  // the two apart.
  EXPECT_FALSE(certificate_keys(public_key_of(ca.string() + ".pub")));
}

TEST(KnownHostsLine, ParsesEntriesMarkersAndMalformedLines) {
  test::TempDir dir;
  // Algorithm name, a space and the base64 blob, ready to follow a host field.
  const std::string key = key_text(make_key(dir.path(), "k", "ed25519").string() + ".pub");
  using Kind = KnownHostsLine::Kind;
  struct Case {
    std::string line;
    Kind kind;
    KnownHostsMarker marker = KnownHostsMarker::None;
    std::string host_field = {};
  };
  // Blank lines and comments are no entry, while anything else that doesn't parse is malformed.
  // That includes an unknown marker such as @trusted, a damaged hashed host field, and an
  // algorithm name that disagrees with the one stored in the blob, as when "ssh-rsa" is put before
  // an Ed25519 key. Text after the key is ignored.
  const Case cases[] = {
      {"", Kind::NoEntry},
      {"   \t", Kind::NoEntry},
      {"# only a comment", Kind::NoEntry},
      {"db1 " + key, Kind::Entry, KnownHostsMarker::None, "db1"},
      {"db1,[db1]:2222 " + key + " a comment", Kind::Entry, KnownHostsMarker::None, "db1,[db1]:2222"},
      {"db1\t\t" + key + "   # trailing comment  ", Kind::Entry, KnownHostsMarker::None, "db1"},
      {"@revoked db1 " + key, Kind::Entry, KnownHostsMarker::Revoked, "db1"},
      {"@cert-authority *.corp " + key, Kind::Entry, KnownHostsMarker::CertAuthority, "*.corp"},
      {"@trusted db1 " + key, Kind::Malformed},
      {"db1", Kind::Malformed},
      {"db1 ssh-ed25519", Kind::Malformed},
      {"db1 ssh-ed25519 not*base64", Kind::Malformed},
      {"db1 ssh-rsa " + key.substr(key.find(' ') + 1), Kind::Malformed},  // name differs from the key's own
      {"|1|bm90|short " + key, Kind::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_known_hosts_line(c.line);
    ASSERT_EQ(parsed.kind, c.kind);
    // The entry is compared just for lines that hold one.
    if (c.kind == Kind::Entry) {
      EXPECT_EQ(parsed.entry.marker, c.marker);
      EXPECT_EQ(parsed.entry.host_field, c.host_field);
      EXPECT_EQ(parsed.entry.key.algorithm, "ssh-ed25519");
    }
  }
}

TEST(KnownHostsMatch, PatternsNegationsAndPorts) {
  struct Case {
    const char* field;
    const char* host;
    std::uint16_t port;
    bool matches;
  };
  // Port 22 looks up the bare name and other ports look up "[host]:port", so "[db1]:22" doesn't
  // match db1 on port 22. A negated pattern that matches wins wherever it stands in the list, and
  // a list of negations alone matches nothing. Case counts. Brackets are literal characters, not a
  // set: "[db*]:*" matches the lookup name "[db7]:5432".
  const Case cases[] = {
      {"db1", "db1", 22, true},
      {"[db1]:22", "db1", 22, false},
      {"[db1]:2222", "db1", 2222, true},
      {"db1", "db1", 2222, false},
      {"db*,!db-test", "db1", 22, true},
      {"db*,!db-test", "db-test", 22, false},
      {"!db-test,db*", "db-test", 22, false},
      {"!db-test,db*", "db1", 22, true},
      {"!db-test", "db1", 22, false},
      {"DB1", "db1", 22, false},
      {"db?", "db1", 22, true},
      {"db?", "db12", 22, false},
      {"*", "anything.example", 22, true},
      {"[db*]:*", "db7", 5432, true},
      {"a,,b", "", 22, true},  // an empty pattern matches only an empty name
      {"a,b", "", 22, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " vs " + c.host + ":" + std::to_string(c.port));
    // The field is matched against the lookup name, not against host and port separately, so both
    // functions have to agree on its form.
    EXPECT_EQ(known_hosts_host_matches(c.field, known_hosts_lookup_name(c.host, c.port)), c.matches);
  }
}

TEST(KnownHostsMatch, WildcardsStayLinearOnHostileInput) {
  const std::string text(4000, 'a');
  // The text has no "b", so the match must fail. A matcher that backtracks through each star would
  // first try the ways to split 4000 characters among 120 of them, and the test would in effect
  // hang.
  const std::string pattern = std::string(60, '*') + "a" + std::string(60, '*') + "b";
  EXPECT_FALSE(host_pattern_matches(pattern, text));
  EXPECT_TRUE(host_pattern_matches("*a*", text));
  EXPECT_TRUE(host_pattern_matches("", ""));
  // An empty pattern is no wildcard; it matches empty text and nothing else.
  EXPECT_FALSE(host_pattern_matches("", "a"));
}

class KnownHostsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ed = make_key(dir.path(), "ed", "ed25519").string() + ".pub";
    ed2 = make_key(dir.path(), "ed2", "ed25519").string() + ".pub";
    ec = make_key(dir.path(), "ec", "ecdsa").string() + ".pub";
    config.known_hosts_path = dir.path() / "data" / "known_hosts";
    // Just the folder is made; each test writes the file it needs.
    std::filesystem::create_directories(config.known_hosts_path.parent_path());
  }

  test::TempDir dir;
  // Paths of public key files, not parsed keys. key_text turns one into text for a file and
  // public_key_of into a key to compare.
  std::string ed, ed2, ec;
  CoreConfig config;
};

TEST_F(KnownHostsFiles, LookupCollectsPlainAndRevokedKeysUserFileFirst) {
  const auto user_file = dir.path() / "user_known_hosts";
  write_text(user_file, "db1 " + key_text(ec) + "\n");
  // The lines cover what real files contain: a comment, a blank line, a CRLF ending and a last
  // line with no line feed. "@revoked db*" reaches db1 through its wildcard. The @cert-authority
  // key for db1 must appear in neither list.
  write_text(config.known_hosts_path, "# app file\n\n"
                                      "db1 " + key_text(ed) + "\r\n"
                                      "other " + key_text(ed2) + "\n"
                                      "@revoked db* " + key_text(ed2) + "\n"
                                      "@cert-authority db1 " + key_text(ed2) + "\n"
                                      "[db1]:2222 " + key_text(ed2));
  config.extra_known_hosts_path = user_file;
  const auto keys = known_host_keys(config, "db1", 22);
  ASSERT_TRUE(keys) << debug_string(keys.error());
  // ec comes first because the user's file is read before the app's, although the app's file is
  // the main setting.
  EXPECT_EQ(keys->keys, (std::vector{public_key_of(ec), public_key_of(ed)}));
  EXPECT_EQ(keys->revoked, std::vector{public_key_of(ed2)});

  const auto on_2222 = known_host_keys(config, "db1", 2222);
  ASSERT_TRUE(on_2222);
  // The plain "db1" lines don't apply on this port, since the lookup name is now "[db1]:2222".
  EXPECT_EQ(on_2222->keys, std::vector{public_key_of(ed2)});
}

TEST_F(KnownHostsFiles, HashedEntriesMatchOnlyTheirExactLookupName) {
  write_text(config.known_hosts_path, "db1 " + key_text(ed) + "\n[db1]:2222 " + key_text(ed2) + "\n");
  // Hashes the host names in place, so the lookup is tested against ssh-keygen's own format.
  test::run_ok({"/usr/bin/ssh-keygen", "-q", "-H", "-f", config.known_hosts_path.string()});
  const std::string hashed = test::read_text(config.known_hosts_path);
  // Guards the cases below: if the names were still readable, they would pass without testing
  // hashes at all.
  ASSERT_EQ(hashed.find("db1"), std::string::npos) << hashed;

  struct Case {
    const char* host;
    std::uint16_t port;
    std::vector<SshPublicKey> keys;
  };
  // A hash covers the whole lookup name, so there is no partial match. Another port, another case
  // or a shorter name each produce a different hash and find nothing.
  const Case cases[] = {
      {"db1", 22, {public_key_of(ed)}},
      {"db1", 2222, {public_key_of(ed2)}},
      {"db1", 2223, {}},
      {"DB1", 22, {}},
      {"db", 22, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    const auto keys = known_host_keys(config, c.host, c.port);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->keys, c.keys);
  }
}

TEST_F(KnownHostsFiles, MissingFileIsEmptyButUnreadableOrMalformedFilesFail) {
  std::filesystem::remove(config.known_hosts_path);
  auto keys = known_host_keys(config, "db1", 22);
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->keys.empty() && keys->revoked.empty());
  // Looking up must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(config.known_hosts_path));

  struct Case {
    std::string content;  // empty: a folder in the file's place
    std::string detail;
  };
  const std::string path = config.known_hosts_path.string();
  const Case cases[] = {
      {"# c\n\nx " + key_text(ed) + "\n# c\n\n\nbroken-line\nlater " + key_text(ed) + "\n", path + ": line 7"},
      {"db1 " + key_text(ed) + "\n\xff\xfe\n", path},
      {"", path + ": it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // The path may hold a file or a folder from the step before, and remove_all clears either.
    std::filesystem::remove_all(config.known_hosts_path);
    if (c.content.empty()) {
      std::filesystem::create_directory(config.known_hosts_path);
    } else {
      write_text(config.known_hosts_path, c.content);
    }
    // The lookup fails for every host, not only the one on the bad line.
    keys = known_host_keys(config, "unrelated", 22);
    // Skipping a bad line could hide a revoked key, as there is no telling which hosts it was
    // meant for.
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().kind, ErrorKind::Other);
    EXPECT_EQ(keys.error().message, "A known_hosts file could not be read");
    EXPECT_EQ(keys.error().detail, c.detail);
    EXPECT_FALSE(keys.error().hint);
  }
}

}  // namespace
}  // namespace vesk::core
