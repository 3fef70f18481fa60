/*
 * Drives import_tunnels from the text of a document to the stored catalog row. The cases cover the
 * size limit and code fences, JSON faults with their line and column, checks on the document and
 * on each tunnel, and the merge by name into the saved catalog. Dry runs are used where accepted
 * input must leave the table untouched. A hook before the store's writes creates the lost races,
 * after which the import has to load and merge again.
 */
#include "server/tunnel/tunnel_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/support/store_fixture.h"
#include "server/tunnel/before_each_write.h"

namespace vesk::server {
namespace {

// The name goes in without JSON escaping, so it must already be valid inside a string literal.
// localPort is the last key and has no comma after it, which the text edits in the tests below
// rely on.
std::string tunnel_json(std::string_view name, int local_port, std::string_view extra = "") {
  return R"({"provider":"aws-ssm","name":")" + std::string(name) +
         R"(","profile":"dev","region":"eu-west-1","target":"i-0abc","host":"db.internal","remotePort":5432,)" +
         std::string(extra) + R"("localPort":)" + std::to_string(local_port) + "}";
}

// An empty list gives an empty tunnels array, which is readable JSON and is refused later for its
// count.
std::string document(const std::vector<std::string>& tunnels) {
  std::string text = R"({"version":1,"tunnels":[)";
  for (std::size_t i = 0; i < tunnels.size(); ++i) text += (i ? "," : "") + tunnels[i];
  return text + "]}";
}

std::string reading_message(int line, int column) {
  return "Invalid tunnel configuration at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ". Use the version 1 format with all required fields and no secrets.";
}

class TunnelImportTest : public test::StoreFixture {
 protected:
  void TearDown() override { hook_.remove(); }

  core::Result<TunnelImportResult> import(const std::string& text, bool dry_run = false) {
    return import_tunnels(*store_, text, dry_run);
  }

  // Returns text in both cases, so an import that unexpectedly succeeds shows up as a mismatch and
  // not as a read of an absent error.
  std::string failure(const std::string& text, bool dry_run = false) {
    auto result = import(text, dry_run);
    return result ? "(imported)" : result.error().message;
  }

  std::string stored() { return raw_->scalar("SELECT revision || ' ' || body FROM tunnel_catalog"); }

  // Another process writes each time the store is about to open its write
  // transaction.
  void before_each_write(std::function<void()> before_write) {
    hook_.install(store_->lock().db(), std::move(before_write));
  }

  test::BeforeEachWrite hook_;
};

// The place of a fault is where the JSON reader meets it: the offending
// byte for syntax, the last byte read for a value of the wrong shape.
TEST_F(TunnelImportTest, AReadingFaultSaysWhereTheReaderStopped) {
  const std::string good = tunnel_json("orders", 15432);
  std::string port_70000 = tunnel_json("a", 15432);
  // The comma in the search text picks the remote port. Only the four digits are replaced, so the
  // comma stays.
  port_70000.replace(port_70000.find("5432,"), 4, "70000");
  struct Case {
    std::string text;
    int line;
    int column;
  };
  const std::vector<Case> cases = {
      {"", 1, 0},
      {"  \n\t ", 1, 0},
      {"```json\n" + document({good}), 1, 1},      // a fence never closed stays
      {"```JSON\n" + document({good}) + "\n```", 1, 1},  // only the backticks go
      {R"({"version":"1","tunnels":[]})", 1, 14},        // after the string
      {R"({"version":1})", 1, 12},                       // before the closing brace
      {R"({"version":1,"tunnels":[],"extra":1})", 1, 33},  // after the unknown key
      {R"({"version":1,"version":1,"tunnels":[]})", 1, 22},
      {R"({"version":4294967296,"tunnels":[]})", 1, 21},
      {R"({"version":1,"tunnels":[]} x)", 1, 28},
      {R"({"version":1,"tunnels":[],})", 1, 27},
      {R"({"version":01,"tunnels":[]})", 1, 13},
      {"{\n  \"version\": 1,\n  \"tunnels\": [\n    " + port_70000 + "\n  ]\n}", 4, 131},
      {document({R"({"provider":"aws-ssm","name":"a"})"}), 1, 56},
      {document({good}).substr(0, 40), 1, 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.text), reading_message(c.line, c.column)) << c.text;
  }
  // Not one of these documents gets as far as a write, so the table still has no row.
  EXPECT_EQ(stored(), "<no row>");
}

TEST_F(TunnelImportTest, ARepeatedKeyInsideATunnelIsPlacedInItsOwnLine) {
  // The repeated key on the fourth line is refused after its closing quote.
  const std::string text = "{\"version\":1,\"tunnels\":[\n" + tunnel_json("a", 15432).insert(1, "\n\"name\":\"b\",\n") + "]}";
  EXPECT_EQ(failure(text), reading_message(4, 27));
}

TEST_F(TunnelImportTest, EachTunnelIsCheckedInOrderWithItsOwnMessage) {
  const std::string profile_512(512, 'p');
  struct Case {
    std::string tunnel;
    std::string message;  // empty: accepted
  };
  // Swaps the raw JSON text of one value, quotes included, so a case can hold escapes or a bare
  // number. The 3 skips the key's two quotes and the colon: the name key is at offset 22 and its
  // value at 29. A value ends at a comma or, for localPort, at the closing brace.
  auto with = [](std::string_view key, std::string_view value) {
    std::string t = tunnel_json("orders", 15432);
    const auto at = t.find("\"" + std::string(key) + "\":");
    const auto start = at + key.size() + 3;
    const auto end = t.find_first_of(",}", start);
    return t.replace(start, end - start, std::string(value));
  };
  // Some cases sit on both sides of a limit: a profile of 512 characters passes and 513 does not,
  // and local port 1024 passes where 1023 does not. Nothing is required after the target's prefix,
  // so a bare i- is accepted. A raw control byte in a name gets the same message as an escaped
  // one, not a reading fault.
  const std::vector<Case> cases = {
      {with("provider", R"("AWS-SSM")"), "This import supports provider aws-ssm."},
      {with("name", R"("<name>")"), "Complete the name with a verified value. Do not use placeholders."},
      {with("name", R"("   ")"), "Complete the name with a verified value. Do not use placeholders."},
      {with("profile", "\"" + std::string(513, 'p') + "\""),
       "Complete the AWS profile with a verified value. Do not use placeholders."},
      {with("profile", "\"" + profile_512 + "\""), ""},
      {with("region", R"("eu\u0085west")"), "Names cannot hold control characters"},
      {with("target", R"("i-0abc\tx")"), "Names cannot hold control characters"},
      {with("name", R"("a\u001b]0;x\u0007")"), "Names cannot hold control characters"},
      {with("name", "\"a\x1b[2Jb\""), "Names cannot hold control characters"},
      {with("host", R"("db>x")"), "Complete the database host with a verified value. Do not use placeholders."},
      {with("target", R"("mi")"), "The managed instance must start with i- or mi-."},
      {with("target", R"("i-")"), ""},
      {with("target", R"("mi-0abc")"), ""},
      {with("host", R"("db internal")"), "The database host cannot contain spaces."},
      {with("host", R"("db\u3000internal")"), "The database host cannot contain spaces."},
      {with("localPort", "1023"), "Choose a local port from 1024 to 65535."},
      {with("localPort", "1024"), ""},
      {with("remotePort", "0"), "Choose a database port from 1 to 65535."},
  };
  for (const auto& c : cases) {
    // A dry run keeps an accepted tunnel out of the table, so each case meets an empty catalog.
    auto result = import(document({c.tunnel}), true);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.tunnel << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.tunnel;
      EXPECT_EQ(result.error().message, c.message) << c.tunnel;
    }
  }
}

TEST_F(TunnelImportTest, TheDocumentAsAWholeIsCheckedBeforeAnyTunnel) {
  const std::string good = tunnel_json("orders", 15432);
  std::vector<std::string> many;
  // Names and ports are all distinct, so the count of 101 is the only thing to refuse.
  for (int i = 0; i < 101; ++i) many.push_back(tunnel_json("t" + std::to_string(i), 20000 + i));
  EXPECT_EQ(failure(R"({"version":2,"tunnels":[]})"), "This import needs version 1.");
  EXPECT_EQ(failure(document({})), "Import between 1 and 100 tunnels at a time.");
  EXPECT_EQ(failure(document(many)), "Import between 1 and 100 tunnels at a time.");
  EXPECT_EQ(failure(document({tunnel_json("Orders", 15432), tunnel_json("orders", 15433)})),
            "Two imported tunnels have the same name.");
  // Within one document, names that differ only in the case of a letter beyond ASCII count as the
  // same. The lookup of a saved entry does not fold that far.
  EXPECT_EQ(failure(document({tunnel_json("ÄRGER", 15432), tunnel_json("ärger", 15433)})),
            "Two imported tunnels have the same name.");

  // The limit is on the text as given, white space included.
  std::string exact = document({good});
  // Trailing blanks bring the text to exactly the limit, so a single further blank goes over it.
  exact.resize(kMaxTunnelImport, ' ');
  EXPECT_TRUE(import(exact, true));
  EXPECT_EQ(failure(exact + " "), "The tunnel configuration exceeds 1 MiB.");
}

TEST_F(TunnelImportTest, AFencedDocumentImportsLikeTheBareOne) {
  // The blanks around the name are trimmed on import, so the result lists it as orders.
  const std::string bare = document({tunnel_json("  orders  ", 15432)});
  // The last variant starts with a line break and has neither a language word nor line breaks next
  // to its fences.
  for (const std::string& text : {bare, "```json\n" + bare + "\n```\n", "\n```" + bare + "```"}) {
    auto result = import(text, true);
    ASSERT_TRUE(result) << text << ": " << result.error().message;
    EXPECT_EQ(result->added, std::vector<std::string>{"orders"});
  }
}

TEST_F(TunnelImportTest, TunnelsMergeByNameWithAsciiCaseFolded) {
  auto first = import(document({tunnel_json("ORDERS", 15432), tunnel_json("billing", 15433)}));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->added, (std::vector<std::string>{"ORDERS", "billing"}));
  // Both flags are set so that the merge can show which one survives. These two writes move the
  // revision from 1 to 3.
  ASSERT_TRUE(set_tunnel_wanted(*store_, "billing", true));
  ASSERT_TRUE(set_tunnel_wanted(*store_, "ORDERS", true));
  // The document has no id field, so the import made this one. It has to survive the update that
  // renames ORDERS to orders.
  const std::string orders_id = load_tunnel_catalog(*store_)->tunnels[0].id;
  EXPECT_EQ(orders_id.size(), 36u);

  // A dry run reports what the import would do and writes nothing.
  const std::string changes = document({tunnel_json("orders", 15432), tunnel_json("billing", 15433),
                                        tunnel_json("audit", 15434)});
  const std::string before = stored();
  auto dry = import(changes, true);
  ASSERT_TRUE(dry) << dry.error().message;
  EXPECT_EQ(stored(), before);

  auto merged = import(changes);
  ASSERT_TRUE(merged) << merged.error().message;
  // The dry run must sort the names into the same three lists as the real import. The two differ
  // in the revision: 3 is the one the dry run found, 4 the one the import wrote.
  for (const auto* result : {&*dry, &*merged}) {
    EXPECT_EQ(result->added, std::vector<std::string>{"audit"});
    EXPECT_EQ(result->updated, std::vector<std::string>{"orders"});
    EXPECT_EQ(result->unchanged, std::vector<std::string>{"billing"});
  }
  EXPECT_TRUE(dry->dry_run);
  EXPECT_EQ(dry->revision, 3u);
  EXPECT_EQ(merged->revision, 4u);

  const auto catalog = load_tunnel_catalog(*store_).value();
  ASSERT_EQ(catalog.tunnels.size(), 3u);
  EXPECT_EQ(catalog.tunnels[0].id, orders_id);
  EXPECT_EQ(catalog.tunnels[0].config.name, "orders");
  EXPECT_FALSE(catalog.tunnels[0].wanted);  // changed, so closed until connected again
  EXPECT_TRUE(catalog.tunnels[1].wanted);   // unchanged, left as it was
  EXPECT_FALSE(catalog.tunnels[2].wanted);

  // With nothing left to change, no write happens and the revision stays at 4.
  auto again = import(changes);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unchanged, (std::vector<std::string>{"orders", "billing", "audit"}));
  EXPECT_EQ(again->revision, 4u);
  EXPECT_EQ(stored().substr(0, 2), "4 ");
}

TEST_F(TunnelImportTest, AClashWithTheSavedCatalogRefusesTheWholeImport) {
  ASSERT_TRUE(import(document({tunnel_json("orders", 15432), tunnel_json("ÖL", 15440)})));
  const std::string before = stored();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {document({tunnel_json("new", 15433), tunnel_json("billing", 15432)}),
       "Two tunnels use local port 15432. Choose distinct local ports."},
      // Only ASCII letters are folded to find the entry, so a case-only
      // rename beyond ASCII would be a second tunnel of the same name.
      {document({tunnel_json("öl", 15441)}), "Two tunnels have the same name."},
  };
  for (const auto& [text, message] : cases) {
    // A dry run has to find the clash too, or it would promise an import that then fails. In the
    // first case the tunnel called new clashes with nothing, and it is still not saved.
    for (const bool dry_run : {true, false}) EXPECT_EQ(failure(text, dry_run), message);
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(TunnelImportTest, ALostRaceMergesAgainOnTheNewCatalog) {
  ASSERT_TRUE(import(document({tunnel_json("orders", 15432)})));
  int writes = 0;
  before_each_write([&] {
    if (writes++ == 0) {
      raw_->exec("UPDATE tunnel_catalog SET revision = revision + 1");
    }
  });
  // The first attempt is based on revision 1 and finds 2 in the table. The import then merges
  // billing into the reloaded catalog and saves it as 3.
  auto result = import(document({tunnel_json("billing", 15433)}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->added, std::vector<std::string>{"billing"});
  EXPECT_EQ(result->revision, 3u);
  EXPECT_EQ(writes, 2);
}

TEST_F(TunnelImportTest, EightLostRacesGiveUpAndLeaveTheCatalogAlone) {
  ASSERT_TRUE(import(document({tunnel_json("orders", 15432)})));
  int writes = 0;
  before_each_write([&] {
    ++writes;
    raw_->exec("UPDATE tunnel_catalog SET revision = revision + 1");
  });
  EXPECT_EQ(failure(document({tunnel_json("billing", 15433)})),
            "The tunnel configuration changed concurrently. Retry the import.");
  EXPECT_EQ(writes, 8);
  // The racing writer touches only the revision, so a list that still has one tunnel shows that
  // billing was not stored.
  EXPECT_EQ(load_tunnel_catalog(*store_)->tunnels.size(), 1u);
}

}  // namespace
}  // namespace vesk::server
