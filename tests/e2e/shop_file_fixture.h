#pragma once
// A server of the test's own with an SQLite file "~/shop.sqlite" built by
// the test's SQL, saved as "Shop" and connected: the setting of the black-box
// tests of the table and tool methods.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/support/raw_db.h"

namespace vesk::test {

class ShopFileOverSocket : public ::testing::Test {
 protected:
  // Builds the file with `sql`, then saves and connects it into `conn_`.
  void open_shop(const std::string& sql) {
    {
      RawDb shop(server_.home() / "shop.sqlite");
      shop.exec(sql);
    }
    conn_ = save_and_connect(ws_, sqlite_draft("Shop", "~/shop.sqlite"));
  }
  void TearDown() override { server_.stop(); }

  // The reference of table `name` in schema "main", with the request's own
  // keys after it.
  std::string params(std::string_view name, std::string_view more = {}) const {
    std::string text = R"({"conn":)" + conn_ + R"(,"schema":"main","name":")" + std::string(name) + '"';
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }

  // The result as JSON text, or "kind: message".
  std::string answer(std::string_view method, std::string_view request) {
    auto reply = ws_.ask(method, request);
    return reply.result ? text_of(*reply.result) : reply.error;
  }

  UiServerProcess server_;
  WsRequests ws_{server_.port()};
  std::string conn_;
};

}  // namespace vesk::test
