// A real browser against the UI server: headless Chromium loads a page from
// the web folder that opens "/ws" as the front end does, and writes every
// reply, the close code and each Content-Security-Policy violation into the
// page, which the test reads back from the dumped DOM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/ui_server_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vesk::test::encoded;
using vesk::test::run_process;
using vesk::test::UiServerProcess;
using vesk::test::web_token;

const fs::path browser = "/usr/bin/chromium";

// Lines of the page's log, in the order the page wrote them.
std::vector<std::string> page_log(const std::string& dom) {
  const auto start = dom.find("<pre id=\"log\">");
  const auto end = dom.find("</pre>", start);
  std::vector<std::string> lines;
  if (start == std::string::npos || end == std::string::npos) return lines;
  std::string_view text(dom);
  text = text.substr(start + 14, end - start - 14);
  while (!text.empty()) {
    const auto line_end = text.find('\n');
    lines.emplace_back(text.substr(0, line_end));
    if (line_end == std::string_view::npos) break;
    text.remove_prefix(line_end + 1);
  }
  return lines;
}

// The page's log after the browser has run it; "other.test" reaches this
// machine's loopback.
std::vector<std::string> run_page(const std::string& url) {
  vesk::test::TempDir profile;
  vesk::test::ProcessOptions options;
  options.env = {{"HOME", profile.path().string()}, {"PATH", "/usr/bin:/bin"}};
  options.limit = std::chrono::seconds(60);
  // The sandbox cannot start as root; the page is our own.
  const auto result = run_process({browser.string(), "--headless", "--no-sandbox", "--disable-gpu",
                                   "--user-data-dir=" + (profile.path() / "profile").string(),
                                   "--host-resolver-rules=MAP other.test 127.0.0.1", "--virtual-time-budget=10000",
                                   "--dump-dom", url},
                                  options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return page_log(result.out);
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Browser, PageOpensTheSocketWithinThePolicy) {
  if (!fs::exists(browser)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << browser << " is missing";
    GTEST_SKIP() << browser << " is missing";
  }
  const std::string page_folder = std::string(VESK_SOURCE_DIR) + "/tests/e2e/browser_page";
  UiServerProcess server({"--web", page_folder});
  ASSERT_NE(server.port(), 0);
  // A second server stands for a page of another origin.
  UiServerProcess other({"--web", page_folder});
  ASSERT_NE(other.port(), 0);

  const std::string port = std::to_string(server.port());
  const std::string token = "token=" + encoded(web_token);
  const std::string inline_blocked = "violation script-src-elem inline";
  const std::vector<std::string> answered = {
      "open",
      R"(reply {"id":1,"ok":false,"error":{"kind":"badRequest","message":"Unknown method noSuchMethod","hint":null,"detail":null}})",
      R"(reply {"id":0,"ok":false,"error":{"kind":"badRequest","message":"Not a request: syntax error","hint":null,"detail":null}})",
      "close 1000",
      "done",
  };
  auto with = [](std::vector<std::string> lines, std::vector<std::string> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  struct Case {
    const char* name;
    std::string url;
    // Replies run concurrently and events arrive as they come: compared
    // without their order.
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"served from 127.0.0.1, with a fetch to another origin",
       "http://127.0.0.1:" + port + "/?" + token + "&other=http://other.test:9/x",
       with(answered, {inline_blocked, "fetch other origin failed", "violation connect-src http://other.test:9/x"})},
      {"served through localhost", "http://localhost:" + port + "/?" + token, with(answered, {inline_blocked})},
      {"served by another origin", "http://other.test:" + std::to_string(other.port()) + "/?" + token +
                                       "&socket=127.0.0.1:" + port,
       {inline_blocked, "error", "close 1006", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted(run_page(c.url)), sorted(c.log));
  }
}

}  // namespace
