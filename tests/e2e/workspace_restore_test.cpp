// The open tabs across a restart of the real server, on a data folder whose
// stored documents the test writes itself with SQLite.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/ui_server_process.h"
#include "engine/support/raw_db.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

TEST(WorkspaceRestore, AStartWritesNothingAndAnUnreadableDraftsDocumentOnlyPrintsItsLine) {
  TempDir home;
  const std::filesystem::path data = home.path() / "data";
  {
    UiServerProcess first(data, server_command(data), server_environment(home.path()));
    ASSERT_NE(first.port(), 0);
    ASSERT_EQ(first.stop().exit_code, 0);
  }
  // Tabs of a connection that is not saved: the restore drops them, and
  // they stay stored until a change is saved.
  const std::string tabs =
      R"({"tabs":[{"kind":"Table","connection_id":"removed","schema":"public","name":"orders","pinned":false}],)"
      R"("active":0,"preview":null})";
  {
    RawDb db(data / "vesk.db");
    db.exec("INSERT INTO ui_state (key, value) VALUES ('ui.tabs', '" + tabs + "'), ('ui.drafts', '[]')");
  }

  UiServerProcess second(data, server_command(data), server_environment(home.path()));
  ASSERT_NE(second.port(), 0);
  const ProcessResult stopped = second.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(stopped.err, "vesk: could not read the kept table drafts: the kept drafts are not an object\n");

  RawDb db(data / "vesk.db");
  EXPECT_EQ(db.rows("SELECT value FROM ui_state WHERE key = 'ui.tabs'"), std::vector<std::string>{tabs});
}

}  // namespace
}  // namespace vesk::test
