#pragma once
// A database server behind the fake core: opens get fresh handles (a
// database named "broken" never opens), tables list empty, and the server
// lists "app" (current), "shop", "locked" (no connect right) and "broken".

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/support/fake_core.h"

namespace vesk::test {

class FakeDatabaseServer {
 public:
  explicit FakeDatabaseServer(FakeCore& core) : opens_(std::make_shared<Opens>()) {
    using K = core::CoreRequestKind;
    using Reply = FakeCore::Reply;
    core.respond(K::OpenConnection, [opens = opens_](const core::CoreRequest& request) -> Reply {
      const auto& open = std::get<core::requests::OpenConnection>(request.value).open;
      {
        std::lock_guard guard(opens->mutex);
        opens->specs.push_back(open.spec);
      }
      if (open.spec.database == "broken") return std::unexpected(core::VeskError::other("database is broken"));
      core::OpenedConnection connection;
      connection.connection = opens->next_handle++;
      return core::CoreReply(std::move(connection));
    });
    core.respond(K::ListTables, [](const core::CoreRequest&) -> Reply {
      return core::CoreReply(std::vector<core::TableEntry>{});
    });
    auto databases = []() -> Reply {
      std::vector<core::DatabaseEntry> list{{"app", true}, {"shop"}, {"locked"}, {"broken"}};
      list[2].can_connect = false;
      return core::CoreReply(std::move(list));
    };
    core.respond(K::ListDatabases, [databases](const core::CoreRequest&) -> Reply { return databases(); });
    // The catalog views send the list as a cancellable request.
    core.respond(K::Cancellable, [databases](const core::CoreRequest& request) -> Reply {
      const auto& wrapped = *std::get<core::requests::Cancellable>(request.value).wrapped;
      if (core::request_kind(wrapped) != K::ListDatabases) {
        return std::unexpected(core::VeskError::other("The fake database server answers only the database list"));
      }
      return databases();
    });
  }

  // The settings of every open asked for, in order.
  std::vector<core::ConnectionSpec> opened() const {
    std::lock_guard guard(opens_->mutex);
    return opens_->specs;
  }
  void forget_opens() {
    std::lock_guard guard(opens_->mutex);
    opens_->specs.clear();
  }

 private:
  struct Opens {
    std::mutex mutex;
    std::vector<core::ConnectionSpec> specs;
    std::atomic<std::uint64_t> next_handle{100};
  };
  std::shared_ptr<Opens> opens_;
};

}  // namespace vesk::test
