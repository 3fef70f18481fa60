// "mcp.json": its exact text, its mode, and the reader's acceptances and
// refusals.

#include "server/startup/discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using vesk::server::Discovery;
using vesk::server::read_discovery;

// Checks the discovery record in both directions: the text written from a record, and the record
// read back from text. The first three tests share the 48-character token, while the reader's
// table uses short values of its own. Two tests work on a real "mcp.json" in a temporary folder,
// where the pid in the record decides whether remove_discovery takes the file away.
const std::string token(48, 'a');

TEST(Discovery, FileTextHasSixLinesAndNoFinalLineEnd) {
  const Discovery record{51234, token, 4242, "0.3.0"};
  EXPECT_EQ(vesk::server::discovery_text(record),
            "{\n  \"port\": 51234,\n  \"token\": \"" + token + "\",\n  \"pid\": 4242,\n  \"version\": \"0.3.0\"\n}");
}

TEST(Discovery, WrittenOwnerOnlyOverWiderFileAndLeftoverTemporary) {
  vesk::test::TempDir dir;
  // An existing file with mode 0644 makes the 0600 check below meaningful: the old file's wider
  // mode must not carry over to the new record.
  std::ofstream(dir.path() / "mcp.json") << "old";
  ::chmod((dir.path() / "mcp.json").c_str(), 0644);
  std::ofstream(dir.path() / "mcp.json.tmp") << "crashed start";

  // The pid has to be this process's own, or the removal at the end of the test would leave the
  // file in place.
  const Discovery record{1, token, static_cast<std::uint32_t>(::getpid()), "0.3.0"};
  vesk::server::write_discovery(dir.path(), record);
  EXPECT_EQ(vesk::test::file_mode(dir.path() / "mcp.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mcp.json.tmp"));
  EXPECT_EQ(read_discovery(vesk::test::read_file(dir.path() / "mcp.json")), record);

  vesk::server::remove_discovery(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mcp.json"));
}

TEST(Discovery, RemovalLeavesAnotherProcesssOrUnreadableRecord) {
  vesk::test::TempDir dir;
  const std::string others = vesk::server::discovery_text({1, token, static_cast<std::uint32_t>(::getpid()) + 1, "x"});
  // Two reasons to keep the file: a well-formed record with a different pid, and text from which
  // no pid can be read.
  for (const std::string& text : {others, std::string("{not json")}) {
    std::ofstream(dir.path() / "mcp.json", std::ios::trunc) << text;
    vesk::server::remove_discovery(dir.path());
    EXPECT_EQ(vesk::test::read_file(dir.path() / "mcp.json"), text);
  }
}

TEST(Discovery, Reader) {
  struct Case {
    std::string text;
    // A "*" asks for a refusal without comparing its wording.
    std::string error;  // empty: reads as port 7, token "t", pid 9, version "v"
  };
  // Members may come in any order, and unknown ones are skipped even when repeated; a repeated
  // known one is refused. An array is read by position as port, token, pid, version, so it needs
  // exactly four elements.
  const Case cases[] = {
      {R"({"port":7,"token":"t","pid":9,"version":"v"})", ""},
      {R"( {"version":"v","extra":[1,{"a":2}],"pid":9,"token":"t","port":7} )", ""},
      {R"({"extra":1,"extra":2,"port":7,"token":"t","pid":9,"version":"v"})", ""},
      {R"([7,"t",9,"v"])", ""},
      {R"({"port":7,"token":"t","pid":9})", "missing field `version`"},
      {R"({"port":7,"port":8,"token":"t","pid":9,"version":"v"})", "duplicate field `port`"},
      {R"({"port":70000,"token":"t","pid":9,"version":"v"})", "*"},
      {R"({"port":7,"token":"t","pid":-9,"version":"v"})", "*"},
      {R"({"port":7,"token":"t","pid":9.5,"version":"v"})", "*"},
      {R"({"port":7,"token":1,"pid":9,"version":"v"})", "*"},
      {R"({"port":7,"token":"t","pid":9,"version":"v"} {})", "*"},
      {R"([7,"t",9])", "invalid length 3, expected struct Discovery with 4 elements"},
      {R"([7,"t",9,"v",1])", "*"},
      {R"("text")", "invalid type: string \"text\", expected struct Discovery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto record = read_discovery(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(record) << record.error().message;
      EXPECT_EQ(*record, (Discovery{7, "t", 9, "v"}));
    } else {
      ASSERT_FALSE(record);
      if (c.error != "*") {
        EXPECT_EQ(record.error().message, c.error);
      }
    }
  }
}

}  // namespace
