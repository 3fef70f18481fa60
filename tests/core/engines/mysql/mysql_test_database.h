#pragma once
// A database of its own for each MariaDB test (tests run in parallel), the
// engine opened on it, and small helpers to run statements and scripts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/driver/mysql_connection.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/run/run_event.h"
#include "core/sql/script_statement.h"
#include "core/sql/statement_splitter.h"
#include "support/driver_test_support.h"

namespace vesk::core::test_mysql {

class MySqlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_MYSQL(settings);
    my_ = settings;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string full = std::string(info->test_suite_name()) + "." + info->name();
    // The process id keeps apart the same test run at once by other suites
    // on the same server, which would drop each other's database.
    database_ = "vt_" + std::to_string(std::hash<std::string>{}(full) % 1000000007ULL) + "_" +
                std::to_string(::getpid());
    admin({"DROP DATABASE IF EXISTS `" + database_ + "`", "CREATE DATABASE `" + database_ + "`"});
    ready_ = true;
  }

  void TearDown() override {
    if (engine_) test::run(engine_->close_pool());
    engine_.reset();
    if (ready_) admin({"DROP DATABASE IF EXISTS `" + database_ + "`"});
  }

  MySqlConnectOptions options(bool in_database = true) const {
    MySqlConnectOptions options = test::mysql_options(my_);
    if (in_database) {
      options.database = database_;
    } else {
      options.database.reset();
    }
    return options;
  }

  ConnectionSpec spec() const {
    ConnectionSpec spec;
    spec.engine = EngineKind::MySql;
    spec.host = my_.host;
    spec.port = my_.port;
    spec.user = my_.user;
    spec.database = database_;
    spec.ssl = SslMode::Off;
    return spec;
  }

  MySqlEngine& engine(bool read_only = false) {
    if (!engine_) {
      ConnectionSpec settings = spec();
      settings.read_only = read_only;
      auto opened = test::run(open_mysql_connection(settings, my_.password));
      EXPECT_TRUE(opened) << (opened ? "" : debug_string(opened.error()));
      if (opened) engine_ = *opened;
    }
    return *engine_;
  }

  // Statements on a plain connection of their own, in the test's database.
  void exec(const std::vector<std::string>& statements, bool in_database = true) {
    auto connection = test::run(MySqlConnection::connect(options(in_database)));
    ASSERT_TRUE(connection) << connection.error().display;
    for (const auto& statement : statements) {
      auto done = test::run(connection->execute(statement));
      ASSERT_TRUE(done) << statement << ": " << done.error().display;
    }
    connection->close();
  }

  void admin(const std::vector<std::string>& statements) { exec(statements, false); }

  std::vector<std::vector<std::optional<std::string>>> rows(std::string sql) {
    auto connection = test::run(MySqlConnection::connect(options()));
    EXPECT_TRUE(connection) << connection.error().display;
    if (!connection) return {};
    auto found = test::run(mysql_fetch_rows(*connection, sql));
    EXPECT_TRUE(found) << sql << ": " << (found ? "" : found.error().display);
    connection->close();
    return found ? found->rows : std::vector<std::vector<std::optional<std::string>>>{};
  }

  std::string value(std::string sql) {
    auto found = rows(std::move(sql));
    if (found.empty() || found.front().empty()) return "<none>";
    return found.front().front().value_or("<null>");
  }

  // The events of one script run and its summary.
  struct ScriptResult {
    Result<RunSummary> summary;
    std::vector<RunEvent> events;
  };

  ScriptResult run_script(const std::string& script, std::uint8_t access = 2, std::uint8_t transaction_commands = 1,
                          base::CancelHandle cancel = {}) {
    auto statements = split_statements(script, SqlDialect::MySql, true, false);
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    Result<RunSummary> summary =
        test::run(engine().run_script(statements, transaction_commands, access, cancel, std::move(sender)));
    std::vector<RunEvent> events;
    while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
    return ScriptResult{std::move(summary), std::move(events)};
  }

  test::ServerSettings my_;
  std::string database_;
  bool ready_ = false;
  std::shared_ptr<MySqlEngine> engine_;
};

inline const StatementOutcome* finished_outcome(const std::vector<RunEvent>& events, std::size_t index) {
  for (const auto& event : events) {
    const auto* done = std::get_if<RunEvent::StatementFinished>(&event.value);
    if (done != nullptr && done->index == index) return done->result.outcome();
  }
  return nullptr;
}

inline std::vector<std::string> warnings(const std::vector<RunEvent>& events) {
  std::vector<std::string> texts;
  for (const auto& event : events) {
    if (const auto* warning = std::get_if<RunEvent::Warning>(&event.value)) texts.push_back(warning->text);
  }
  return texts;
}

}  // namespace vesk::core::test_mysql
