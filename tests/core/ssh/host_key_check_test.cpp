/*
 * Checks the path a server's SSH key takes from first sight to being remembered. The presented key
 * is judged against the recorded and revoked keys, the verdict becomes an error for the user or
 * none, and an accepted key is appended to a known_hosts file under a lock. The recorded keys also
 * decide which algorithms are asked for first. Real keys are generated for each test in a
 * temporary folder, and the lookup from the known_hosts code is used to read back what was
 * written.
 */
#include "core/ssh/host_key_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/ssh/host_key_preference.h"
#include "core/ssh/known_hosts_writer.h"
#include "ssh_test_keys.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::make_key;
using test::public_key_of;
using Kind = HostKeyVerdict::Kind;

class HostKeys : public ::testing::Test {
 protected:
  // ed and ed2 share an algorithm, which is what a changed key needs; ec and rsa stand for keys of
  // other algorithms. No test can rely on fixed key bytes, as the keys are new for each one.
  void SetUp() override {
    ed = pub(make_key(dir.path(), "ed", "ed25519"));
    ed2 = pub(make_key(dir.path(), "ed2", "ed25519"));
    ec = pub(make_key(dir.path(), "ec", "ecdsa"));
    rsa = pub(make_key(dir.path(), "rsa", "rsa", "", {"-b", "2048"}));
  }

  // Takes the path of the private key, since make_key returns that one; the public half lies
  // beside it with .pub added.
  static SshPublicKey pub(const std::filesystem::path& key) { return public_key_of(key.string() + ".pub"); }

  test::TempDir dir;
  SshPublicKey ed, ed2, ec, rsa;
};

TEST_F(HostKeys, VerdictTable) {
  const auto ca_path = make_key(dir.path(), "ca", "ed25519");
  const auto host_path = make_key(dir.path(), "host", "ed25519");
  const SshPublicKey ca = pub(ca_path), host = pub(host_path);
  // The certificate wraps the key of host and is signed by ca, so the cases can record or revoke
  // either one separately.
  const SshPublicKey cert = public_key_of(test::sign_host_key(ca_path, host_path));

  struct Case {
    const char* name;
    SshPublicKey presented;
    // The first list holds the recorded keys, the second the revoked ones.
    KnownHostKeys known;
    // The fingerprint the user has agreed to, if there is one. It must equal that of the presented
    // key exactly.
    std::optional<std::string> approved;
    Kind kind;
    // What the user is told about earlier keys. For Unknown these are the algorithm names on
    // record, in order and with repeats; for Changed they are fingerprints of the recorded key
    // with the same algorithm, so ec is left out when ed2 meets {ec, ed}. Otherwise the list is
    // empty.
    std::vector<std::string> previous;
  };
  // The order of precedence shows where two rules meet: revoked beats both a plain record and an
  // approval, and a changed key beats an approval. A certificate is judged by the key inside it,
  // so recording host makes it Known, but a revoked signer turns it down even then.
  const Case cases[] = {
      {"recorded key", ed, {{ec, ed}, {}}, {}, Kind::Known, {}},
      {"no keys at all", ed, {}, {}, Kind::Unknown, {}},
      {"other algorithms only", rsa, {{ed, ec, ed}, {}}, {}, Kind::Unknown, {"ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-ed25519"}},
      {"same algorithm, other key", ed2, {{ec, ed}, {}}, {}, Kind::Changed, {ssh_fingerprint(ed)}},
      {"approved new key", ed2, {{ec}, {}}, ssh_fingerprint(ed2), Kind::Approved, {}},
      {"approval of another key", ed2, {{ec}, {}}, ssh_fingerprint(ed), Kind::Unknown, {"ecdsa-sha2-nistp256"}},
      {"approval is case-sensitive", ed2, {}, [&] {
         // Lowercasing is sure to alter the text, because the SHA256: prefix has capitals whatever
         // the digest holds.
         auto f = ssh_fingerprint(ed2);
         for (auto& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return f;
       }(), Kind::Unknown, {}},
      {"approval never overrides a changed key", ed2, {{ed}, {}}, ssh_fingerprint(ed2), Kind::Changed, {ssh_fingerprint(ed)}},
      {"listed plainly and revoked", ed, {{ed}, {ed}}, {}, Kind::Revoked, {}},
      {"revoked beats approval", ed, {{}, {ed}}, ssh_fingerprint(ed), Kind::Revoked, {}},
      {"certificate of a recorded key", cert, {{host}, {}}, {}, Kind::Known, {}},
      {"certificate signed by a revoked authority", cert, {{host}, {ca}}, {}, Kind::Revoked, {}},
      {"certificate is judged by its key alone", cert, {{}, {}}, {}, Kind::Unknown, {}},
      {"certificate with a changed key", cert, {{ed}, {}}, {}, Kind::Changed, {ssh_fingerprint(ed)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = judge_host_key(c.presented, c.known, c.approved);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.previous, c.previous);
  }
}

TEST_F(HostKeys, ErrorsCarryWhatTheTrustDialogShows) {
  // Shared by the changed and the revoked case, which give the user the same kind, message and
  // hint.
  const char* changed_hint =
      "Someone may be intercepting the connection. Do not continue unless the server was rebuilt and you can "
      "confirm that.";
  struct Case {
    HostKeyVerdict verdict;
    ErrorKind kind;
    const char* message;
    const char* hint;
    // A revoked verdict carries no earlier keys, so the error puts the fixed text "Revoked host
    // key" in their place; this is what tells it from a changed key.
    std::vector<std::string> previous;
  };
  const Case cases[] = {
      {{Kind::Unknown, {"ssh-ed25519"}}, ErrorKind::HostKeyUnknown, "This SSH server is new to VESK",
       "Check the fingerprint with whoever runs it before you continue.", {"ssh-ed25519"}},
      {{Kind::Changed, {"SHA256:x"}}, ErrorKind::HostKeyChanged, "This SSH server's identity has changed",
       changed_hint, {"SHA256:x"}},
      {{Kind::Revoked, {}}, ErrorKind::HostKeyChanged, "This SSH server's identity has changed", changed_hint,
       {"Revoked host key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto error = host_key_error(c.verdict, "db.example", 2222, rsa);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->hint, c.hint);
    EXPECT_FALSE(error->detail);
    ASSERT_TRUE(error->host_key);
    // The algorithm and fingerprint are those of the presented key, here rsa, while the earlier
    // keys come from the verdict.
    EXPECT_EQ(*error->host_key, (HostKeyInfo{"db.example", 2222, "ssh-rsa", ssh_fingerprint(rsa), c.previous}));
  }
  // Known and Approved let the connection go on, so they must give no error.
  EXPECT_FALSE(host_key_error({Kind::Known, {}}, "h", 22, rsa));
  EXPECT_FALSE(host_key_error({Kind::Approved, {}}, "h", 22, rsa));
}

// Algorithms on record move to the front in the order first seen, and the rest follow in the
// default order. A server that holds several keys is then asked first for one that can be
// compared; a key of another algorithm would be judged Unknown.
TEST_F(HostKeys, PreferenceAsksForTheAlgorithmsAlreadyKnown) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    KnownHostKeys known;
    List expected;
  };
  // An ssh-rsa key stands for two signature algorithms, rsa-sha2-512 and rsa-sha2-256, which move
  // together. An ECDSA key moves just its own curve, so nistp384 and nistp521 stay behind. In the
  // last case the second ec adds nothing, and the revoked rsa doesn't remove the recorded one.
  const Case cases[] = {
      {"no key", {},
       List{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "rsa-sha2-512",
            "rsa-sha2-256"}},
      {"ed25519", {{ed}, {}},
       List{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "rsa-sha2-512",
            "rsa-sha2-256"}},
      {"rsa only", {{rsa}, {}},
       List{"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
            "ecdsa-sha2-nistp521"}},
      {"ecdsa then rsa then ed25519", {{ec, rsa, ed, ec}, {rsa}},
       List{"ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp384",
            "ecdsa-sha2-nistp521"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_key_algorithm_preference(c.known), c.expected);
  }
}

TEST_F(HostKeys, RememberAppendsALineTheLookupFindsAgain) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file and no folder
    // A line feed comes before the new entry unless the file already ends in one. Without it the
    // entry would run into an unfinished last line. New and empty files therefore begin with a
    // blank line, which the lookup skips.
    std::string after_prefix;
  };
  const Case cases[] = {
      {"missing folder and file", std::nullopt, "\n"},
      {"last line without a line feed", "other ssh-ed25519 AAAA", "other ssh-ed25519 AAAA\n"},
      {"file ending in a line feed", "# mine\n", "# mine\n"},
      {"empty file", "", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir.path() / c.name / "data";
    const auto file = folder / "known_hosts";
    if (c.before) {
      std::filesystem::create_directories(folder);
      test::write_text(file, *c.before);
    }
    ASSERT_TRUE(remember_host_key(file, "db1", 2222, ed));
    // A port other than 22 is written in the bracketed form, the same name the lookup builds.
    const std::string line = "[db1]:2222 ssh-ed25519 " + base64_encode(ed.blob) + "\n";
    EXPECT_EQ(test::read_text(file), c.after_prefix + line);
    if (!c.before) {
      // Modes are checked just where the call had to create things: 0600 for the file and 0700 for
      // its folder.
      EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all);
    }
  }

  // What is remembered is Known the next time, and only for that port.
  const auto file = dir.path() / "known_hosts";
  // The host already has an ECDSA key, so this also shows that adding a key of a second algorithm
  // works.
  test::write_text(file, "db1 " + test::key_text(dir.path() / "ec.pub") + "\n");
  ASSERT_TRUE(remember_host_key(file, "db1", 22, ed));
  const CoreConfig config{file, std::nullopt};
  const auto known = known_host_keys(config, "db1", 22);
  ASSERT_TRUE(known);
  EXPECT_EQ(judge_host_key(ed, *known, std::nullopt).kind, Kind::Known);
  EXPECT_TRUE(known_host_keys(config, "db1", 2222)->keys.empty());
}

TEST_F(HostKeys, RememberFailsWhereTheFileCannotBeWritten) {
  // A regular file in the place of the parent folder makes creation fail for any user. Permission
  // bits wouldn't do, as root passes them.
  const auto blocker = dir.path() / "not-a-folder";
  test::write_text(blocker, "x");
  const auto error = remember_host_key(blocker / "known_hosts", "db1", 22, ed);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), VeskError::other("Could not remember this SSH server"));
}

TEST_F(HostKeys, WriteLockKeepsOtherWritersOut) {
  const auto file = dir.path() / "known_hosts";
  const auto lock_file = dir.path() / "known_hosts.lock";
  {
    auto lock = KnownHostsWriteLock::acquire(file);
    ASSERT_TRUE(lock);
    // Another open of the lock file stands for another process.
    const int other = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    // The open has no O_CREAT, so it succeeds just because acquire made the lock file.
    ASSERT_GE(other, 0);
    // flock belongs to the open file description, not the process, which is why a second open here
    // conflicts as another process would. LOCK_NB makes the call return instead of waiting for a
    // lock this same thread holds.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
  }
  const int other = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  // Leaving the scope destroyed the lock object and released the lock. The lock file itself has to
  // remain, or the open above would give -1 and this call would fail.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

}  // namespace
}  // namespace vesk::core
