/*
 * Checks which error each kind of unusable key path gives, and that logins without a key file
 * yield neither a key nor an error. The first test builds real keys and awkward files in a
 * temporary folder, then runs one table of paths and passphrases through read_ssh_key. The second
 * goes through load_ssh_key on a runtime. Both return a result around an optional, so a failure,
 * no key and a key are three separate outcomes.
 */
#include "core/ssh/ssh_key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/runtime/runtime.h"
#include "ssh_test_keys.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

TEST(SshKeyFile, ReadingTellsEachFailureApart) {
  test::TempDir dir;
  const auto plain = test::make_key(dir.path(), "plain", "ed25519");
  const auto encrypted = test::make_key(dir.path(), "encrypted", "ed25519", "right words");
  // The older PEM framing marks encryption differently.
  const auto pem = test::make_key(dir.path(), "pem", "rsa", "right words", {"-b", "2048", "-m", "PEM"});
  test::write_text(dir.path() / "notes.txt", "just some text\n");
  std::filesystem::create_directory(dir.path() / "folder");
  // Owners keep keys as links into a dotfiles folder; what a link reaches
  // must still be a plain file of key size.
  std::filesystem::create_symlink(plain, dir.path() / "linked");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero");
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // reader that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // 1024 * 1024 + 1 = 1048577 bytes, one past 1 MiB.
  test::write_text(dir.path() / "huge", std::string(1024 * 1024 + 1, 'a'));

  const VeskError not_there =
      VeskError(ErrorKind::NotFound, "That SSH key file is not there").with_hint("Pick the file again.");
  const VeskError not_a_key = VeskError::other("That file is not an SSH key");
  const VeskError needs_passphrase =
      VeskError(ErrorKind::Auth, "That SSH key needs its passphrase").with_hint("Enter the passphrase for the key file.");
  const VeskError wrong_passphrase =
      VeskError(ErrorKind::Auth, "The key passphrase was not accepted").with_hint("Re-type the passphrase.");

  struct Case {
    const char* name;
    std::string path;
    // Unset means that no passphrase was given; for an encrypted key that must give another error
    // than a wrong one.
    std::optional<std::string> passphrase;
    std::optional<VeskError> error;  // none: a key is read
  };
  const Case cases[] = {
      {"plain key", plain.string(), {}, {}},
      {"plain key with a needless passphrase", plain.string(), "anything", {}},
      {"missing file", (dir.path() / "missing").string(), {}, not_there},
      {"empty path", "", {}, not_there},
      {"folder", (dir.path() / "folder").string(), {}, not_a_key},
      {"text file", (dir.path() / "notes.txt").string(), {}, not_a_key},
      {"public key file", plain.string() + ".pub", {}, not_a_key},
      {"link to a key", (dir.path() / "linked").string(), {}, {}},
      {"endless device", "/dev/zero", {}, not_a_key},
      {"link to an endless device", (dir.path() / "zero").string(), {}, not_a_key},
      {"FIFO without a writer", (dir.path() / "fifo").string(), {}, not_a_key},
      {"past the size of any key", (dir.path() / "huge").string(), {}, not_a_key},
      {"encrypted without passphrase", encrypted.string(), {}, needs_passphrase},
      {"encrypted with a wrong passphrase", encrypted.string(), "wrong words", wrong_passphrase},
      {"encrypted with its passphrase", encrypted.string(), "right words", {}},
      {"PEM without passphrase", pem.string(), {}, needs_passphrase},
      {"PEM with a wrong passphrase", pem.string(), "wrong words", wrong_passphrase},
      {"PEM with its passphrase", pem.string(), "right words", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = read_ssh_key(SshKeyFileAuth{c.path}, c.passphrase);
    if (c.error) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), *c.error);
    } else {
      ASSERT_TRUE(key) << debug_string(key.error());
      // A result without an error may still hold no key, so both layers are checked before the
      // native handle is read.
      ASSERT_TRUE(key->has_value());
      EXPECT_NE((*key)->native(), nullptr);
    }
  }
}

TEST(SshKeyFile, PasswordAndAgentReadNothing) {
  base::Runtime runtime(1);
  // Neither kind names a key file, so the passphrase and the agent's socket path must make no
  // difference to the outcome.
  for (const SshAuth& auth : {SshAuth(SshPasswordAuth{}), SshAuth(SshAgentAuth{"/nowhere"})}) {
    const auto key = runtime.block_on(load_ssh_key(auth, "ignored"));
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->has_value());
  }
  // With a key file the same call does go to the disk, and the reader's NotFound comes back
  // through it.
  const auto missing = runtime.block_on(load_ssh_key(SshKeyFileAuth{"/nowhere/key"}, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace vesk::core
