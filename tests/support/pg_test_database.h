#pragma once
// A PostgreSQL database of the test's own on the test server, dropped with
// its sessions when the test ends. Tests that list or check every object of
// their database need one: the other test processes create and drop their
// own tables and views at the same moment, and a listing or a check of every
// view that meets one of them mid-drop fails.

#include <unistd.h>

#include <random>
#include <string>

#include "core/driver/pg_connection.h"
#include "support/driver_test_support.h"
#include "support/test_servers.h"

namespace vesk::test {

class PgTestDatabase {
 public:
  explicit PgTestDatabase(const ServerSettings& server) : server_(server) {
    std::random_device random;
    name_ = "vesk_t_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000000u);
    created_ = admin("CREATE DATABASE " + name_);
    inside_ = server_;
    inside_.database = name_;
  }
  ~PgTestDatabase() {
    // FORCE ends the sessions a pool of the test may still hold.
    if (created_) admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  PgTestDatabase(const PgTestDatabase&) = delete;
  PgTestDatabase& operator=(const PgTestDatabase&) = delete;

  bool created() const { return created_; }
  const std::string& name() const { return name_; }
  // The server's settings with this database as the one to connect to.
  const ServerSettings& settings() const { return inside_; }

 private:
  bool admin(const std::string& sql) const {
    auto connection = run(core::PgConnection::connect(pg_options(server_)));
    if (!connection) {
      ADD_FAILURE() << "no connection to the test server for " << sql;
      return false;
    }
    auto done = run(connection->execute(sql));
    if (!done) ADD_FAILURE() << sql << " failed";
    return done.has_value();
  }

  ServerSettings server_;
  ServerSettings inside_;
  std::string name_;
  bool created_ = false;
};

}  // namespace vesk::test
