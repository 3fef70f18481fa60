/*
 * Drives FileKeychain against real files in a temporary folder and checks both its answers and the
 * exact bytes it leaves in secrets.json. The file is a JSON object of services, each mapping
 * "id:kind" accounts to secrets, in key order and without empty services. Reads look under the
 * current service first and then under the older one, while saves go to the current one. Several
 * tests open a second keychain on the same folder to act as another process, which holds what one
 * instance remembers against changes made by another.
 */
#include "engine/connections/file_keychain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "base/json/writer.h"
#include "engine/store/store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

using test::file_mode;
using test::read_file;

class FileKeychainTest : public ::testing::Test {
 protected:
  // Declared before keychain_, which is built from its path: members are built in this order and
  // destroyed in reverse, so the folder also outlives the keychain.
  test::TempDir dir_;
  FileKeychain keychain_{dir_.path()};
};

TEST_F(FileKeychainTest, SetGetDeleteInAnOwnerOnlyFile) {
  // With no file yet, a read succeeds with nullopt and creates nothing, and deleting an absent
  // secret counts as success.
  EXPECT_EQ(keychain_.get_secret("c1", password_secret).value(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(keychain_.file()));
  ASSERT_TRUE(keychain_.delete_secret("c1", password_secret));

  // The second save replaces the first under the same id and kind. Its quote and newline need JSON
  // escapes, so the read further down shows that escaping and unescaping undo each other.
  ASSERT_TRUE(keychain_.set_secret("c1", password_secret, "first"));
  ASSERT_TRUE(keychain_.set_secret("c1", password_secret, "s3cr\"et\n"));
  ASSERT_TRUE(keychain_.set_secret("c1", ssh_passphrase_secret, "phrase"));
  EXPECT_EQ(keychain_.file(), dir_.path() / "secrets.json");
  // Read and write for the owner, nothing for group or others; checked after several saves, so
  // rewriting must keep the mode too.
  EXPECT_EQ(file_mode(keychain_.file()), 0600u);

  EXPECT_EQ(keychain_.get_secret("c1", password_secret).value(), "s3cr\"et\n");
  // The id and the kind together name a secret: deleting c1's password leaves c1's passphrase.
  ASSERT_TRUE(keychain_.delete_secret("c1", password_secret));
  EXPECT_EQ(keychain_.get_secret("c1", password_secret).value(), std::nullopt);
  EXPECT_EQ(keychain_.get_secret("c1", ssh_passphrase_secret).value(), "phrase");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// A secret file the owner keeps as a link (into a synced folder) is written
// through it: the link stays, and no copy of a removed secret is left where
// it points.
TEST_F(FileKeychainTest, ALinkedFileIsWrittenThroughItsLink) {
  const auto elsewhere = dir_.path() / "synced";
  std::filesystem::create_directories(elsewhere);
  // The link is made before its target exists, so the first save has to create the file at the far
  // end instead of putting a new one in the link's place.
  std::filesystem::create_symlink(elsewhere / "secrets.json", keychain_.file());
  ASSERT_TRUE(keychain_.set_secret("c1", password_secret, "gone-soon"));
  ASSERT_TRUE(keychain_.set_secret("c2", password_secret, "kept"));
  ASSERT_TRUE(keychain_.delete_secret("c1", password_secret));
  // symlink_status describes the link itself; status would follow it and report a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(keychain_.file())));
  const std::string stored = read_file(elsewhere / "secrets.json");
  EXPECT_NE(stored.find("kept"), std::string::npos);
  EXPECT_EQ(stored.find("gone-soon"), std::string::npos);
  EXPECT_EQ(file_mode(elsewhere / "secrets.json"), 0600u);
  EXPECT_EQ(keychain_.get_secret("c2", password_secret).value(), "kept");
}

// Reading c1 finds nothing under the current service, falls back to the older one and saves a copy
// under the current one. The older item stays, and c2, which was not asked for, is not copied.
TEST_F(FileKeychainTest, OlderServiceItemIsCopiedForwardAndDeletedWithTheCurrentOne) {
  std::ofstream(keychain_.file()) << R"({"com.harrowfin.app":{"c1:password":"old","c2:password":"x"}})";
  EXPECT_EQ(keychain_.get_secret("c1", password_secret).value(), "old");
  EXPECT_EQ(read_file(keychain_.file()),
            R"({"com.harrowfin.app":{"c1:password":"old","c2:password":"x"},"com.vesk.app":{"c1:password":"old"}})");

  // The delete has to clear both services: were the older c1 left, the next read would fall back
  // to it and bring the secret back. The current service then has no accounts, so its whole object
  // goes from the file.
  ASSERT_TRUE(keychain_.delete_secret("c1", password_secret));
  EXPECT_EQ(read_file(keychain_.file()), R"({"com.harrowfin.app":{"c2:password":"x"}})");
}

// A move reads and writes the file once; what it finds, where it puts it
// and what it leaves are those of a read, a write and a delete.
TEST_F(FileKeychainTest, AMoveTakesTheItemAsAReadFindsItAndLeavesItUnderItsNewKind) {
  // before and after are whole file texts, and moved is the secret the call hands back, nullopt
  // when there was none to move.
  struct Case {
    const char* what;
    const char* before;
    std::optional<std::string> moved;
    const char* after;
  };
  const Case cases[] = {
      {"to a kind with no item", R"({"com.vesk.app":{"c1:staged":"new"}})", "new",
       R"({"com.vesk.app":{"c1:password":"new"}})"},
      {"over the kind's item, the others untouched",
       R"({"com.vesk.app":{"c1:password":"old","c1:staged":"new","c2:password":"x"}})", "new",
       R"({"com.vesk.app":{"c1:password":"new","c2:password":"x"}})"},
      {"from the older name only", R"({"com.harrowfin.app":{"c1:staged":"older"}})", "older",
       R"({"com.vesk.app":{"c1:password":"older"}})"},
      {"under both names: the current one's, and both go",
       R"({"com.harrowfin.app":{"c1:staged":"older"},"com.vesk.app":{"c1:staged":"new"}})", "new",
       R"({"com.vesk.app":{"c1:password":"new"}})"},
      {"from a file written in another order", R"({"com.vesk.app":{"c2:password":"x","c1:staged":"new"}})", "new",
       R"({"com.vesk.app":{"c1:password":"new","c2:password":"x"}})"},
      // Nothing to move: the file is not written again.
      {"nothing under the kind", R"( { "com.vesk.app" : {"c1:password":"old"} } )", std::nullopt,
       R"( { "com.vesk.app" : {"c1:password":"old"} } )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(keychain_.file(), std::ios::trunc) << c.before;
    // Turns c1:staged into c1:password. If both services hold c1:staged, the current one's value
    // wins and the older copy goes as well, or a later read of the staged kind would still find
    // it.
    auto moved = keychain_.move_secret("c1", "staged", password_secret);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, c.moved);
    // In the last case the loose spacing is the proof: a rewrite would come out in the writer's
    // compact form.
    EXPECT_EQ(read_file(keychain_.file()), c.after);
  }
}

// Sets, deletes and moves in any order, one item or a batch at a time, first and last items and the only
// one of a service among them, with a change made elsewhere now and then:
// the file stays exactly the JSON writer's text of the items a plain model
// holds beside it.
TEST_F(FileKeychainTest, EveryChangeLeavesTheWritersTextOfTheItems) {
  using Model = std::map<std::string, std::map<std::string, std::string>>;
  const std::string vesk(keychain_service);
  const std::string older(older_keychain_service);
  // Service to account to secret. std::map keeps both levels in key order, the order expected in
  // the file. The model and the file start with the same older items, so falling back to that
  // service comes up in the run.
  Model model{{older, {{"b:password", "old"}, {"q:staged", "older"}}}};
  std::ofstream(keychain_.file()) << R"({"com.harrowfin.app":{"b:password":"old","q:staged":"older"}})";
  // Builds the expected file text. Looking up a service with [] or erasing its last account leaves
  // an empty map in the model; it is skipped here because the file holds no empty service. With
  // nothing left the text is {}.
  const auto text_of = [](const Model& items) {
    std::string text;
    base::json::Writer writer(text);
    writer.begin_object();
    for (const auto& [service, accounts] : items) {
      if (accounts.empty()) continue;
      writer.key(service).begin_object();
      for (const auto& [account, secret] : accounts) writer.key(account).string(secret);
      writer.end_object();
    }
    writer.end_object();
    return text;
  };
  // The last two ids test key order and escaping: a quote is byte 0x22 and sorts before the
  // letters, while the first byte of é, 0xc3, sorts after z.
  const std::vector<std::string> ids{"a", "b", "m", "q", "z", "\"x", "caf\xc3\xa9"};
  const std::vector<std::string> secrets{"s", "a longer secret", "quo\"te", "line\nbreak", ""};
  // The fixed seed makes each run the same. The standard defines mt19937's output, and taking a
  // remainder avoids the distributions, whose results may differ between libraries.
  std::mt19937 random(20261230);
  const auto pick = [&random](const auto& from) { return from[random() % from.size()]; };
  FileKeychain elsewhere(dir_.path());
  for (int step = 0; step < 600; ++step) {
    const std::string id = pick(ids);
    const std::string account = id + ":password";
    const std::string staged = id + ":staged";
    // A batch of up to three, an id repeated in it now and then.
    std::vector<std::string> some;
    // n is drawn once, as 1 to 3, and the loop fills the batch up to it.
    for (std::size_t n = random() % 3 + 1; some.size() < n;) some.push_back(pick(ids));
    // The labels set how often each change comes up: 0 to 2 save, 3 deletes, 4 and 5 move, 7 to 9
    // work on a batch. 6 has no label, so it reaches default, the save made elsewhere.
    switch (random() % 10) {
      case 0:
      case 1:
      case 2: {
        // The step's remainder varies the value: "s" at step 7 is saved as "s1". The empty pick
        // becomes a digit here, but the batch save stores it empty.
        const std::string secret = pick(secrets) + std::to_string(step % 3);
        ASSERT_TRUE(keychain_.set_secret(id, "staged", secret));
        model[vesk][staged] = secret;
        break;
      }
      case 3:
        ASSERT_TRUE(keychain_.delete_secret(id, password_secret));
        model[vesk].erase(account);
        model[older].erase(account);
        break;
      case 4:
      case 5: {
        auto moved = keychain_.move_secret(id, "staged", password_secret);
        ASSERT_TRUE(moved);
        // The model's version of a move: the current service is tried before the older one, the
        // first hit is kept, and the staged item is erased from both. The password is assigned
        // last and only on a hit, so moving nothing leaves the old password alone.
        std::optional<std::string> found;
        for (const auto& service : {vesk, older}) {
          if (!found && model[service].contains(staged)) found = model[service][staged];
          model[service].erase(staged);
        }
        EXPECT_EQ(*moved, found);
        if (found) model[vesk][account] = *found;
        break;
      }
      case 7: {
        std::vector<SecretItem> items;
        for (const auto& one : some) {
          // Items count in order, so an id repeated in the batch ends up with its last secret.
          items.push_back({one, "staged", pick(secrets)});
          model[vesk][one + ":staged"] = items.back().secret;
        }
        ASSERT_TRUE(set_secrets(keychain_, items));
        break;
      }
      case 8: {
        std::vector<SecretMove> moves;
        std::vector<std::optional<std::string>> found;
        for (const auto& one : some) {
          // Moves in a batch take effect one after another, with one answer for each in the order
          // given. For the ids a, a the first move takes a:staged and the second finds nothing, so
          // the answers are the secret and nullopt, and a:password keeps the secret.
          moves.push_back({one, "staged", std::string(password_secret)});
          found.emplace_back();
          for (const auto& service : {vesk, older}) {
            if (!found.back() && model[service].contains(one + ":staged")) found.back() = model[service][one + ":staged"];
            model[service].erase(one + ":staged");
          }
          if (found.back()) model[vesk][one + ":password"] = *found.back();
        }
        auto moved = move_secrets(keychain_, moves);
        ASSERT_TRUE(moved);
        EXPECT_EQ(*moved, found);
        break;
      }
      case 9: {
        std::vector<SecretName> names;
        for (const auto& one : some) {
          // A repeated id has nothing left to delete the second time, and the batch must still
          // succeed.
          names.push_back({one, std::string(password_secret)});
          model[vesk].erase(one + ":password");
          model[older].erase(one + ":password");
        }
        ASSERT_TRUE(delete_secrets(keychain_, names));
        break;
      }
      default: {
        // This save goes past keychain_, which may remember an earlier state of the file. Its next
        // change has to build on this one, or the texts compared below differ.
        ASSERT_TRUE(elsewhere.set_secret(id, password_secret, "elsewhere"));
        model[vesk][account] = "elsewhere";
        break;
      }
    }
    // Compared after each step and stopped at the first difference, so the step number printed
    // points at the change that caused it.
    ASSERT_EQ(read_file(keychain_.file()), text_of(model)) << "step " << step;
  }
}

TEST_F(FileKeychainTest, DamagedFileFailsWithoutShowingItsContents) {
  // The text ends before both closing braces. Comparing the whole error message shows that no part
  // of the contents, the secret least of all, is carried into it.
  std::ofstream(keychain_.file()) << R"({"com.vesk.app":{"c1:password":"hunter2")";
  auto read = keychain_.get_secret("c1", password_secret);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "The secret file is damaged");
  // Taking a damaged file for an empty one would let this save replace it with c2 alone and lose
  // c1.
  auto write = keychain_.set_secret("c2", password_secret, "new");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, "The secret file is damaged");
  // The secrets already there are not overwritten.
  EXPECT_EQ(read_file(keychain_.file()), R"({"com.vesk.app":{"c1:password":"hunter2")");
}

// Writers each with a keychain of its own, as other processes have, and
// threads sharing one (and what it keeps from its last reading): no change
// is lost, and each thread reads its own writes back.
TEST_F(FileKeychainTest, ConcurrentWritersLoseNoChange) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one keychain" : "a keychain each");
    // Both rounds use the same ids, so the file must go first, or items left by the first round
    // could hide a loss in the second.
    std::filesystem::remove(keychain_.file());
    FileKeychain common(dir_.path());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      // t is copied because the loop changes it while the thread runs. The rest is taken by
      // reference, which holds because the threads are joined before the round ends.
      writers.emplace_back([&, t] {
        FileKeychain own(dir_.path());
        FileKeychain& keychain = shared ? common : own;
        for (int i = 0; i < 25; ++i) {
          // The thread's number is part of the id, as in c2-4, so no two threads touch the same
          // account and the end state is known however they interleave. An item missing at the end
          // means one save overwrote another.
          const std::string id = "c" + std::to_string(t) + "-" + std::to_string(i);
          EXPECT_TRUE(keychain.set_secret(id, password_secret, "pw" + id));
          EXPECT_EQ(keychain.get_secret(id, password_secret).value(), "pw" + id);
          // Deletes i = 4, 9, 14, 19 and 24, which leaves 20 items for each thread and 80 in the
          // file.
          if (i % 5 == 4) {
            EXPECT_TRUE(keychain.delete_secret(id, password_secret));
          }
        }
      });
    }
    for (auto& w : writers) w.join();
    for (int t = 0; t < 4; ++t) {
      for (int i = 0; i < 25; ++i) {
        const std::string id = "c" + std::to_string(t) + "-" + std::to_string(i);
        const std::optional<std::string> expected = i % 5 == 4 ? std::nullopt : std::optional("pw" + id);
        // Asked through the fixture's keychain, which made none of these changes and has to take
        // them from the file.
        EXPECT_EQ(keychain_.get_secret(id, password_secret).value(), expected) << id;
      }
    }
  }
}

// What a keychain keeps from its last reading answers only while the file
// holds the very bytes it came from: every change made elsewhere is what
// the next read sees, and the next write keeps it.
TEST_F(FileKeychainTest, AReadAnswersForTheFileAsItIsNowWhateverChangedItElsewhere) {
  // Gives keychain_ contents to remember before the file is changed behind its back.
  ASSERT_TRUE(keychain_.set_secret("c1", password_secret, "one"));
  ASSERT_EQ(keychain_.get_secret("c1", password_secret).value(), "one");
  FileKeychain elsewhere(dir_.path());
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the next read.
  const auto write = [this](const char* text) { std::ofstream(keychain_.file(), std::ios::trunc) << text; };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> read;
    bool damaged;
  };
  // The steps build on each other in this order; the last leaves c1 as "three", which the text
  // compared at the end relies on.
  const Step steps[] = {
      {"another process's save", [&] { ASSERT_TRUE(elsewhere.set_secret("c1", password_secret, "two")); }, "two",
       false},
      // The same length, in place: the same inode and size as before.
      {"an edit in place", [&] { write(R"({"com.vesk.app":{"c1:password":"tw0"}})"); }, "tw0", false},
      {"the file removed", [&] { std::filesystem::remove(keychain_.file()); }, std::nullopt, false},
      {"the file damaged", [&] { write(R"({"com.vesk.app":{"c1:password":"three"})"); }, std::nullopt, true},
      {"the file mended", [&] { write(R"({"com.vesk.app":{"c1:password":"three"}})"); }, "three", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // The second pass reads an unchanged file, so a remembered answer has to equal a fresh one,
    // and a damaged file has to fail again.
    for (int again = 0; again < 2; ++again) {
      auto read = keychain_.get_secret("c1", password_secret);
      if (step.damaged) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, "The secret file is damaged");
      } else {
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, step.read);
      }
    }
  }
  // keychain_ last read the file before c2 was added, so saving c3 from memory alone would drop
  // c2.
  ASSERT_TRUE(elsewhere.set_secret("c2", password_secret, "other"));
  ASSERT_TRUE(keychain_.set_secret("c3", password_secret, "mine"));
  EXPECT_EQ(read_file(keychain_.file()),
            R"({"com.vesk.app":{"c1:password":"three","c2:password":"other","c3:password":"mine"}})");
}

// The file is the JSON writer's text of its items, whichever items were
// changed since it was last read.
TEST_F(FileKeychainTest, TheFileIsWrittenAsTheJsonWriterWritesIt) {
  // The loose spacing and the escaped d show that an item nobody touches is still decoded and
  // written afresh: it comes out as plain "old".
  std::ofstream(keychain_.file()) << R"( {"com.harrowfin.app": {"c9:password": "ol\u0064"}} )";
  const std::string odd = "qu\"ote\\ new\nline \x01 caf\xc3\xa9";
  ASSERT_TRUE(keychain_.set_secret("c2", password_secret, odd));
  // Saved after c2 but expected before it, as a quote (0x22) sorts before the digit 2 (0x32).
  ASSERT_TRUE(keychain_.set_secret("c\"1", ssh_password_secret, "x"));
  ASSERT_TRUE(keychain_.set_secret("c2", password_secret, odd + "!"));
  std::string expected;
  base::json::Writer writer(expected);
  writer.begin_object().key("com.harrowfin.app").begin_object().key("c9:password").string("old").end_object();
  writer.key("com.vesk.app").begin_object().key("c\"1:ssh-password").string("x");
  writer.key("c2:password").string(odd + "!").end_object().end_object();
  EXPECT_EQ(read_file(keychain_.file()), expected);
  // A new instance remembers nothing, so it must decode the odd characters from the file.
  FileKeychain fresh(dir_.path());
  EXPECT_EQ(fresh.get_secret("c2", password_secret).value(), odd + "!");
}

TEST_F(FileKeychainTest, SecretsNeverReachTheStateDatabase) {
  // Both values are too unusual to turn up by chance, so a plain byte search is enough.
  const std::string password = "Pw-7f3a9c1e-unique";
  const std::string passphrase = "Phrase-0b8d2e4f-unique";
  {
    auto keychain = std::make_shared<FileKeychain>(dir_.path());
    auto store = Store::open(dir_.path() / "vesk.db", keychain).value();
    SavedConnection c;
    c.id = "c1";
    c.name = "Orders";
    c.host = "db";
    c.database = "orders";
    c.ssh = SshSettings{"jump", 22, "ops", SshAuth::key("/k")};
    ASSERT_TRUE(store->upsert_connection(c, SecretChange::set(password), SecretChange::set(passphrase)));
    ASSERT_TRUE(store->load_connections());
  }
  // Goes through the whole folder, not just vesk.db, so a side file left by the database is
  // searched as well.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().filename() == "secrets.json") continue;
    SCOPED_TRACE(entry.path());
    const auto bytes = read_file(entry.path());
    EXPECT_EQ(bytes.find(password), std::string::npos);
    EXPECT_EQ(bytes.find(passphrase), std::string::npos);
  }
  const auto secrets = read_file(dir_.path() / "secrets.json");
  // Without these two checks the search above would also pass if the secrets had been saved
  // nowhere.
  EXPECT_NE(secrets.find(password), std::string::npos);
  EXPECT_NE(secrets.find(passphrase), std::string::npos);
}

}  // namespace
}  // namespace vesk::engine
