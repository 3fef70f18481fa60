#pragma once
// A hook on a store's own connection that runs just before it opens a write
// transaction: another process writing between a load and the write that
// follows it.

#include <sqlite3.h>

#include <functional>
#include <string_view>
#include <utility>

namespace vesk::test {

class BeforeEachWrite {
 public:
  BeforeEachWrite() = default;
  BeforeEachWrite(const BeforeEachWrite&) = delete;
  BeforeEachWrite& operator=(const BeforeEachWrite&) = delete;
  ~BeforeEachWrite() { remove(); }

  void install(sqlite3* db, std::function<void()> before_write) {
    db_ = db;
    before_write_ = std::move(before_write);
    auto trace = [](unsigned, void* context, void*, void* sql) -> int {
      if (std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN IMMEDIATE")) {
        (*static_cast<std::function<void()>*>(context))();
      }
      return 0;
    };
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, trace, &before_write_);
  }

  void remove() {
    if (db_ != nullptr) sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  std::function<void()> before_write_;
};

}  // namespace vesk::test
