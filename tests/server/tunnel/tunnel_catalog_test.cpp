/*
 * Runs the saved tunnel catalog against a SQLite store: loading, encoding, writing, lookup and the
 * wanted flag. The catalog is one row holding a JSON body and a revision, and a write must name
 * the revision it was based on. Tests use the catalog functions on store_ and plain SQL on raw_,
 * which plants or inspects a row without them. A hook that fires before the store's writes slips
 * in a competing change, which drives the retries of set_tunnel_wanted.
 */
#include "server/tunnel/tunnel_catalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/support/store_fixture.h"
#include "server/tunnel/before_each_write.h"
#include "support/process.h"

namespace vesk::server {
namespace {

SavedTunnel tunnel(std::string id, std::string name, std::uint16_t local_port, bool wanted = false) {
  return SavedTunnel{std::move(id),
                     TunnelConfig{"aws-ssm", std::move(name), "dev", "eu-west-1", "i-0abc", "db.internal", 5432,
                                  local_port},
                     wanted};
}

class TunnelCatalogTest : public test::StoreFixture {
 protected:
  // The callbacks capture locals of the test body by reference, and those are gone once the body
  // returns. No store write may come between that point and this removal.
  void TearDown() override { hook_.remove(); }

  // Replaces the whole catalog at whatever revision is stored, so no conflict is expected. The
  // first save in a test gives revision 1, and the later revision numbers count from there.
  void save(const std::vector<SavedTunnel>& tunnels) {
    const auto revision = load_tunnel_catalog(*store_).value().revision;
    auto written = write_tunnel_catalog(*store_, revision, encode_tunnel_catalog(tunnels).value());
    ASSERT_TRUE(written && !written->conflict);
  }

  std::string stored_revision() { return raw_->scalar("SELECT revision FROM tunnel_catalog WHERE id = 1"); }

  // Another process writes each time the store is about to open its write
  // transaction.
  void before_each_write(std::function<void()> before_write) {
    hook_.install(store_->lock().db(), std::move(before_write));
  }

  test::BeforeEachWrite hook_;
};

TEST_F(TunnelCatalogTest, AnEmptyTableIsRevisionZeroAndNoTunnelIsFound) {
  auto catalog = load_tunnel_catalog(*store_);
  ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
  EXPECT_EQ(catalog->revision, 0);
  EXPECT_TRUE(catalog->tunnels.empty());
  auto marked = set_tunnel_wanted(*store_, "anything", true);
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().message, "No tunnel with that name or ID.");
  EXPECT_EQ(stored_revision(), "<no row>");
}

TEST_F(TunnelCatalogTest, TheBodyIsCompactInItsKeyOrderAndReadBackBySqlite) {
  std::vector<SavedTunnel> tunnels{tunnel("a1", "Prod \"main\"\n", 15432, true), tunnel("b2", "été", 15433)};
  const auto body = encode_tunnel_catalog(tunnels).value();
  // Compared as exact text: no blanks between tokens, a fixed key order, quotes and newlines
  // escaped, and letters beyond ASCII left as UTF-8.
  EXPECT_EQ(body,
            R"([{"id":"a1","config":{"provider":"aws-ssm","name":"Prod \"main\"\n","profile":"dev",)"
            R"("region":"eu-west-1","target":"i-0abc","host":"db.internal","remotePort":5432,"localPort":15432},)"
            R"("wanted":true},{"id":"b2","config":{"provider":"aws-ssm","name":"été","profile":"dev",)"
            R"("region":"eu-west-1","target":"i-0abc","host":"db.internal","remotePort":5432,"localPort":15433},)"
            R"("wanted":false}])");
  EXPECT_EQ(encode_tunnel_catalog({}).value(), "[]");

  save(tunnels);
  // A separate sqlite3 program opens the file, so this check does not lean on the store's own
  // reading.
  const auto shown = test::run_process(
      {"/usr/bin/sqlite3", (dir_.path() / "vesk.db").string(), "SELECT revision || ' ' || body FROM tunnel_catalog"},
      {.env = {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "1 " + body + "\n");
  auto loaded = load_tunnel_catalog(*store_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->revision, 1);
  EXPECT_EQ(loaded->tunnels, tunnels);
}

TEST_F(TunnelCatalogTest, AWriteLandsOnlyOnTheRevisionItWasGiven) {
  auto first = write_tunnel_catalog(*store_, 0, "[]");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->conflict);
  EXPECT_EQ(first->revision, 1);

  raw_->exec("UPDATE tunnel_catalog SET revision = 3");
  // The row is at 3 and the write names 0. That is an ordinary outcome, returned as a value with
  // conflict set, and the row keeps its revision and body.
  auto stale = write_tunnel_catalog(*store_, 0, R"([{"x":1}])");
  ASSERT_TRUE(stale.has_value());
  EXPECT_TRUE(stale->conflict);
  EXPECT_EQ(raw_->scalar("SELECT revision || ' ' || body FROM tunnel_catalog"), "3 []");

  // The given revision matches the row, so this is no conflict. Saving would need the largest
  // 64-bit value plus one, so the write ends in an error.
  const auto top = std::numeric_limits<std::int64_t>::max();
  raw_->exec("UPDATE tunnel_catalog SET revision = " + std::to_string(top));
  auto overflow = write_tunnel_catalog(*store_, top, "[1]");
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().what(), "tunnel revision is too large to save");
  EXPECT_EQ(raw_->scalar("SELECT body FROM tunnel_catalog"), "[]");

  // Neither refusal left the transaction open: the next write lands.
  raw_->exec("UPDATE tunnel_catalog SET revision = 7");
  auto next = write_tunnel_catalog(*store_, 7, "[]");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->revision, 8);
}

TEST_F(TunnelCatalogTest, TheKeyFindsAnIdOrAnAsciiFoldedName) {
  // t3 is named t4, so one key matches two entries: the name of the third and the id of the
  // fourth. The earlier entry is the expected answer. Ids are compared exactly, so T2 finds
  // nothing.
  const std::vector<SavedTunnel> tunnels{tunnel("t1", "prod-db", 1), tunnel("t2", "été", 2),
                                         tunnel("t3", "t4", 3), tunnel("t4", "other", 4)};
  struct Case {
    const char* key;
    const char* found;  // the id, or nullptr for none
  } cases[] = {{"PROD-DB", "t1"}, {"prod-db", "t1"}, {"t2", "t2"}, {"été", "t2"}, {"ÉTÉ", nullptr},
               {"T2", nullptr},   {"t4", "t3"},     {"OTHER", "t4"}, {"", nullptr}, {"prod-db ", nullptr}};
  for (const auto& c : cases) {
    const SavedTunnel* found = find_saved_tunnel(tunnels, c.key);
    EXPECT_EQ(found ? found->id : "none", c.found ? c.found : "none") << c.key;
  }
}

TEST_F(TunnelCatalogTest, ABodyIsReadStrictlyInItsConfigsOnly) {
  // Left without its closing brace so that a case can add a field inside the config before closing
  // it.
  const std::string config =
      R"("config":{"provider":"aws-ssm","name":"n","profile":"p","region":"r","target":"i-1","host":"h",)"
      R"("remotePort":5432,"localPort":15432)";
  struct Case {
    // Pasted into a single-quoted SQL literal below, so a body must not contain a single quote.
    std::string body;
    // Matched as a part of the message, which lets a case leave out the column number.
    std::string error;  // empty: loads
  } cases[] = {
      {" [{\"id\":\"a\"," + config + "},\"wanted\":true,\"extra\":[1]}] ", ""},
      {"[{\"id\":\"a\"," + config + ",\"colour\":\"red\"},\"wanted\":true}]",
       "unknown field `colour`, expected one of `provider`, `name`, `profile`, `region`, `target`, `host`, "
       "`remotePort`, `localPort`"},
      {"[{\"id\":\"a\"," + config + "}}]", "missing field `wanted`"},
      {"[{\"id\":\"a\"," + config + "},\"wanted\":\"yes\"}]", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"id":"a","config":{"provider":"aws-ssm","name":"n","profile":"p","region":"r","target":"i-1","host":"h","remotePort":70000,"localPort":1},"wanted":true}])",
       "invalid value: integer `70000`, expected u16"},
      {"[{\"id\":\"a\",\n" + config + "},\"wanted\":true}", "at line 2 column "},
      {"[]\n  x", "at line 2 column 3"},
      {"{}", "expected a sequence"},
  };
  for (const auto& c : cases) {
    // The first case inserts the row and later ones replace only its body, so the revision stays 5
    // throughout.
    raw_->exec("INSERT INTO tunnel_catalog(id, revision, body) VALUES (1, 5, '" + c.body +
               "') ON CONFLICT(id) DO UPDATE SET body = excluded.body");
    auto loaded = load_tunnel_catalog(*store_);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << c.body << ": " << loaded.error().message;
      ASSERT_EQ(loaded->tunnels.size(), 1u);
      EXPECT_EQ(loaded->tunnels[0].config.local_port, 15432);
      continue;
    }
    ASSERT_FALSE(loaded.has_value()) << c.body;
    EXPECT_EQ(loaded.error().kind, core::ErrorKind::Other);
    EXPECT_NE(loaded.error().message.find(c.error), std::string::npos) << c.body << " gave " << loaded.error().message;
  }
}

TEST_F(TunnelCatalogTest, ADamagedBodySaysWhere) {
  raw_->exec("INSERT INTO tunnel_catalog(id, revision, body) VALUES (1, 2, '[{\"id\":\n  \"a\",,}]')");
  auto loaded = load_tunnel_catalog(*store_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().message.ends_with(" at line 2 column 7")) << loaded.error().message;
  auto marked = set_tunnel_wanted(*store_, "a", true);
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().message, loaded.error().message);
}

TEST_F(TunnelCatalogTest, AnUnchangedFlagIsNotWritten) {
  save({tunnel("a", "alpha", 15000, true), tunnel("b", "beta", 15001)});
  // Alpha is already wanted, so the call succeeds and the revision stays at 1.
  ASSERT_TRUE(set_tunnel_wanted(*store_, "ALPHA", true).has_value());
  EXPECT_EQ(stored_revision(), "1");
  ASSERT_TRUE(set_tunnel_wanted(*store_, "b", true).has_value());
  EXPECT_EQ(stored_revision(), "2");
  auto loaded = load_tunnel_catalog(*store_).value();
  EXPECT_TRUE(loaded.tunnels[0].wanted);
  EXPECT_TRUE(loaded.tunnels[1].wanted);
}

TEST_F(TunnelCatalogTest, AWriterBetweenTheLoadAndTheWriteKeepsItsChange) {
  save({tunnel("a", "alpha", 15000), tunnel("b", "beta", 15001)});
  const auto theirs = encode_tunnel_catalog({tunnel("a", "alpha", 15000), tunnel("b", "beta-renamed", 15001)}).value();
  int interruptions = 0;
  before_each_write([&] {
    // The counter also goes up on the second call, where nothing is written, so it counts write
    // attempts.
    if (interruptions++ > 0) return;
    raw_->exec("UPDATE tunnel_catalog SET revision = revision + 1, body = '" + theirs + "'");
  });
  // Revision 1 is loaded, the other writer moves the row to 2, and the write naming 1 conflicts.
  // The second round loads 2, sets the flag on the renamed list and lands as 3. Writing back the
  // first list would have lost the new name of b.
  ASSERT_TRUE(set_tunnel_wanted(*store_, "a", true).has_value());
  EXPECT_EQ(interruptions, 2);
  auto loaded = load_tunnel_catalog(*store_).value();
  EXPECT_EQ(loaded.revision, 3);
  EXPECT_TRUE(loaded.tunnels[0].wanted);
  EXPECT_EQ(loaded.tunnels[1].config.name, "beta-renamed");
}

TEST_F(TunnelCatalogTest, EightLostRacesInARowGiveUp) {
  save({tunnel("a", "alpha", 15000)});
  int interruptions = 0;
  before_each_write([&] {
    ++interruptions;
    // The revision moves before each attempt, so the one just loaded is stale again. From 1 after
    // the save, eight bumps give 9.
    raw_->exec("UPDATE tunnel_catalog SET revision = revision + 1");
  });
  auto marked = set_tunnel_wanted(*store_, "a", true);
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().message, "The tunnel configuration changed concurrently. Retry the action.");
  EXPECT_EQ(interruptions, 8);
  // Only the other writer's commits landed.
  EXPECT_EQ(stored_revision(), "9");
  EXPECT_FALSE(load_tunnel_catalog(*store_).value().tunnels[0].wanted);
}

}  // namespace
}  // namespace vesk::server
