// The schema graph through the tools handler against a scripted core: a
// second request with the catalog unchanged is served from the cache, a
// moved catalog is read again, and storing a graph drops the cached graphs
// of connections that closed.

#include "server/dispatch/tool_read_methods.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/support/engine_fixture.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/request_decoder.h"

namespace vesk::server {
namespace {

using K = core::CoreRequestKind;

class SchemaGraphMethod : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine::insert_open_handle(engine(), 7, postgres("c"), std::nullopt);
    engine::insert_open_handle(engine(), 8, postgres("d"), std::nullopt);
    core_->respond(K::Cancellable, [this](const core::CoreRequest& request) -> test::FakeCore::Reply {
      const auto& wrapped = *std::get<core::requests::Cancellable>(request.value).wrapped;
      if (core::request_kind(wrapped) != K::AllColumns) return std::unexpected(core::VeskError::other("unexpected"));
      ++reads_;
      core::CatalogSnapshot graph;
      graph.tables.push_back({core::TableEntry{"app", "orders", false, 10}, {}});
      graph.tables.push_back({core::TableEntry{"app", "open_orders", true, std::nullopt}, {}});
      return test::FakeCore::Reply(core::CoreReply(std::move(graph)));
    });
  }

  std::string graph_of(std::uint64_t conn) {
    auto request = decode_ui_request("schemaGraph", *base::json::parse(R"({"conn":)" + std::to_string(conn) + "}"));
    EXPECT_TRUE(request) << request.error();
    MethodResult result = runtime_.block_on(handle_tools_method(std::move(*request), engine_));
    EXPECT_TRUE(result) << result.error().message;
    return result ? base::json::to_string(*result) : std::string();
  }

  std::atomic<int> reads_{0};
};

TEST_F(SchemaGraphMethod, AnUnchangedCatalogIsServedFromTheCache) {
  const std::string first = graph_of(7);
  // Each table's kind in words.
  EXPECT_EQ(first, R"({"tables":[{"table":{"schema":"app","name":"orders","kind":"table","estRows":10},"columns":[]},)"
                   R"({"table":{"schema":"app","name":"open_orders","kind":"view","estRows":null},"columns":[]}],)"
                   R"("relationships":[],"truncated":false,"totalTables":2})");
  EXPECT_EQ(graph_of(7), first);
  EXPECT_EQ(reads_, 1);

  engine::bump_catalog_version(engine(), 7);
  EXPECT_EQ(graph_of(7), first);
  EXPECT_EQ(reads_, 2);

  // A store prunes the graphs of connections no longer open.
  ASSERT_TRUE(engine().catalog->graphs.contains(7));
  {
    auto& table = engine().sessions->handles();
    std::lock_guard guard(table.mutex);
    table.records.erase(7);
  }
  (void)graph_of(8);
  EXPECT_EQ(reads_, 3);
  EXPECT_FALSE(engine().catalog->graphs.contains(7));
  EXPECT_TRUE(engine().catalog->graphs.contains(8));
}

}  // namespace
}  // namespace vesk::server
