// The table export job over a scripted core: the core's row counts pushed
// in order before the "exported" payload with the bytes put in place, and a
// core that drops the request failing the job with the destination
// untouched; no part folder is left either way.

#include "engine/transfer/table_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json/writer.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

// What a subscriber saw of one job. The outcome keeps its default value if the job did not start
// or the events ended early.
struct JobStory {
  std::vector<std::string> payloads;
  JobOutcome outcome;
};

class TableExportTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c1"));
    mark_open("c1", 1);
    register_handle(1, "c1");
  }

  // Starts the export of every row to `path` and follows it to its end.
  JobStory export_to(const std::filesystem::path& path) {
    TableExportSpec spec;
    spec.table = {"public", "orders"};
    spec.format = core::ExportFormat::Csv;
    spec.scope.value = TableExportScope::All{};
    spec.path = path.string();
    // Subscribes before the start, so that events sent while the job is starting are not missed.
    auto events = engine_->jobs->subscribe();
    auto started = runtime_.block_on(start_table_export(engine_, 1, std::move(spec)));
    // EXPECT rather than ASSERT, since ASSERT can be used only in functions that return void. The
    // check below then leaves early.
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    JobStory story;
    if (!started) return story;
    auto follow = [&]() -> base::Async<void> {
      for (;;) {
        auto event = co_await events.recv();
        if (!event) co_return;
        // The subscription carries the events of other jobs too.
        if (event->job_id != *started) continue;
        if (const auto* payload = std::get_if<JobPayload>(&event->body)) {
          story.payloads.push_back(base::json::to_string(payload->payload));
        } else if (const auto* ended = std::get_if<JobEnded>(&event->body)) {
          // Following stops here, so a payload sent after the end would be missing from the story;
          // the "exported" one has to come before it.
          story.outcome = ended->outcome;
          co_return;
        }
      }
    };
    runtime_.block_on(follow());
    return story;
  }

  // Lists folders as well as files, so a part folder left behind shows up. The order is
  // unspecified, so sort the names before comparing more than one.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  vesk::test::TempDir files_;
};

TEST_F(TableExportTest, CountsAndNoticesComeInOrderBeforeTheFileIsInPlace) {
  core_->respond(K::ExportRows, [](const core::CoreRequest& request) {
    const auto& rows = std::get<core::requests::ExportRows>(request.value);
    rows.progress.send(core::TransferProgress::notice("Reading from a replica"));
    rows.progress.send(core::TransferProgress::rows(1));
    rows.progress.send(core::TransferProgress::rows(2));
    rows.progress.send(core::TransferProgress::notice("Almost there"));
    // The bytes go where the request says, not to the path the test asked for. The temporary
    // stream closes at the end of the statement, so the file is complete before the reply goes
    // out.
    std::ofstream(rows.export_request.destination, std::ios::binary) << "id\n1\n2\n";
    return core::CoreReply(core::TransferDone{"Exported 2 rows", 2});
  });
  const std::filesystem::path path = files_.path() / "orders.csv";
  const JobStory story = export_to(path);
  // The 7 bytes are "id", "1" and "2" with a line break after each. The path goes through the JSON
  // writer so that its escapes match on any platform.
  EXPECT_EQ(story.payloads, (std::vector<std::string>{
                                R"({"type":"notice","message":"Reading from a replica"})",
                                R"({"type":"progress","rows":1})",
                                R"({"type":"progress","rows":2})",
                                R"({"type":"notice","message":"Almost there"})",
                                R"({"type":"exported","rows":2,"bytes":7,"path":)" +
                                    base::json::to_string(base::json::Value(path.string())) + "}",
                            }));
  EXPECT_EQ(story.outcome, JobOutcome::completed());
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "id\n1\n2\n");
  // The file is the sole entry, so nothing used on the way to it remains.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"orders.csv"});
}

TEST_F(TableExportTest, ACoreThatDropsTheRequestFailsTheJobAndWritesNothing) {
  // Drop lets go of the request without an answer, so the job has to notice that no reply will
  // come.
  core_->script(K::ExportRows, test::FakeCore::Drop{});
  const JobStory story = export_to(files_.path() / "orders.csv");
  EXPECT_TRUE(story.payloads.empty());
  // ASSERT, because the next line reads through the optional.
  ASSERT_TRUE(story.outcome.error);
  EXPECT_EQ(story.outcome.error->message, "The export worker stopped");
  EXPECT_TRUE(folder_entries().empty());
}

}  // namespace
}  // namespace vesk::engine
