// The gallery methods over "/ws" against a local HTTPS registry: the app
// reaches it only because it runs for tests, which also point it at the
// registry and trust the registry's authority.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/themes/gallery/zip_builder.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/https_stand_in.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace {

using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::text_of;

const char* kSearchTarget = "/api/-/search?query=harbor%20theme&category=Themes&sortBy=timestamp&sortOrder=desc&size=16";

// Each byte becomes two lower-case digits, with a leading zero where needed: 0x0a gives "0a". The
// 32 bytes of a SHA-256 digest therefore always make 64 characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string harbor_package() {
  return vesk::test::build_zip(
      {{"extension/package.json",
        R"({"publisher": "harbor", "name": "harbor-theme", "version": "1.2.0", "license": "MIT",
            "contributes": {"themes": [
              {"label": "Harbor\u0007 Dark\u202e", "uiTheme": "vs-dark", "path": "./themes/dark.json"},
              {"label": "Harbor Light\u0000", "uiTheme": "vs", "path": "./themes/light.json"}]}})"},
       {"extension/themes/dark.json", R"({"name": "Harbor Dark", "type": "dark", "colors": {"editor.background":
            "#1B2430", "editor.foreground": "#D8DEE9", "button.background": "#5E81AC"}})"},
       {"extension/themes/light.json", R"({"name": "Harbor Light", "type": "light", "colors": {"editor.background":
            "#FAFAF7", "editor.foreground": "#20252B", "button.background": "#2F5D8A"}})"}});
}

// Every test gets its own registry, home folder and server process. Members are built in the order
// they are declared and destroyed in reverse, so the server starts after everything its
// environment names and goes away before the registry it talks to.
class ThemeGalleryOverSocket : public ::testing::Test {
 protected:
  std::string api() const { return registry_.origin() + "/api"; }

  // Setting a target again replaces its earlier reply, which tests use to change the registry's
  // behaviour midway. The final false means the reply is sent; tests that need a silent registry
  // pass true there.
  void reply(const std::string& target, std::string body, unsigned status = 200) {
    registry_.set(target, vesk::test::StandInReply{status, std::move(body), {}, false});
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : registry_.requests()) out.push_back(request.target);
    return out;
  }

  // Version 1.2.0 of harbor/harbor-theme with this package and checksum file.
  void publish_package(const std::string& package, const std::string& checksum) {
    const std::string files = api() + "/harbor/harbor-theme/1.2.0/file/";
    reply("/api/harbor/harbor-theme/1.2.0",
          fmt::format(R"({{"displayName": "Harbor", "license": "MIT",
                          "files": {{"download": "{}harbor.vsix", "sha256": "{}harbor.sha256"}}}})",
                      files, files));
    reply("/api/harbor/harbor-theme/1.2.0/file/harbor.vsix", package);
    reply("/api/harbor/harbor-theme/1.2.0/file/harbor.sha256", checksum);
  }

  vesk::test::ProcessOptions environment() const {
    vesk::test::ProcessOptions options;
    options.env = {{"HOME", home_.path().string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"VESK_E2E", "1"},
                   {"VESK_THEME_GALLERY_URL", api()},
                   {"SSL_CERT_FILE", authority_.ca_file().string()}};
    return options;
  }

  vesk::test::TempDir dir_;
  vesk::test::TestAuthority authority_{dir_.path()};
  vesk::test::HttpsStandIn registry_{authority_};
  // The web folder, with a page the server can be asked for.
  std::string web_folder() const {
    // The page is written while server_ is being initialised, because its arguments call this
    // function. web_ must therefore be declared before server_.
    vesk::test::write_file(web_.path() / "index.html", "<!doctype html>");
    return web_.path().string();
  }

  vesk::test::TempDir home_;
  vesk::test::TempDir web_;
  // Both helpers called here read members declared above: web_, home_, authority_ and registry_.
  // Moving this line above any of them would use an object that is not built yet. ws_ comes after
  // because it needs the port of the running server.
  vesk::test::UiServerProcess server_{{"--web", web_folder()}, environment()};
  vesk::test::WsRequests ws_{server_.port()};
};

TEST_F(ThemeGalleryOverSocket, ASearchListsTheInstallableThemesTheRegistryHolds) {
  const std::string files = api() + "/harbor/harbor-theme/1.2.0/file/";
  // The search reply only names the extensions; licence, version and files come from one further
  // reply for each. The second extension has a proprietary licence and no manifest, and must be
  // missing from the result, which leaves one of two.
  reply(kSearchTarget, R"({"extensions":[{"namespace":"harbor","name":"harbor-theme"},)"
                       R"({"namespace":"closed","name":"closed-theme"}]})");
  reply("/api/harbor/harbor-theme",
        fmt::format(R"({{"namespace":"harbor","name":"harbor-theme","version":"1.2.0","license":"MIT",
                       "displayName":"Harbor","description":"Calm blues","downloadCount":42,
                       "homepage":"https://harbor.example/theme",
                       "files":{{"manifest":"{}package.json","icon":"{}icon.png"}}}})",
                    files, files));
  reply("/api/harbor/harbor-theme/1.2.0/file/package.json",
        R"({"license":"MIT","contributes":{"themes":[{"path":"./themes/dark.json"}]}})");
  reply("/api/closed/closed-theme",
        R"({"namespace":"closed","name":"closed-theme","version":"2.0.0","license":"Proprietary"})");

  // The blanks around the query are deliberate: the request recorded by the registry must not
  // contain them.
  auto found = ws_.ask("searchThemeGallery", R"({"query":"  harbor theme ","sort":"newest"})");
  ASSERT_TRUE(found.result) << found.error;
  const auto& extensions = member(*found.result, "extensions").as_array();
  ASSERT_EQ(extensions.size(), 1U) << found.text;
  const Value& harbor = extensions[0];
  EXPECT_EQ(text_of(member(harbor, "namespace")), "harbor");
  EXPECT_EQ(text_of(member(harbor, "name")), "harbor-theme");
  EXPECT_EQ(text_of(member(harbor, "displayName")), "Harbor");
  EXPECT_EQ(text_of(member(harbor, "description")), "Calm blues");
  EXPECT_EQ(text_of(member(harbor, "version")), "1.2.0");
  EXPECT_EQ(text_of(member(harbor, "license")), "MIT");
  // The count is a JSON number, so it is compared in its serialised form, unlike the text members
  // around it.
  EXPECT_EQ(vesk::base::json::to_string(member(harbor, "downloads")), "42");
  EXPECT_EQ(text_of(member(harbor, "iconUrl")), files + "icon.png");
  EXPECT_EQ(text_of(member(harbor, "sourceUrl")), "https://harbor.example/theme");

  // The search has to be the first request, since the details can only be asked for once the names
  // are known. Later requests are not checked here, so their order is free.
  const auto requests = registry_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, kSearchTarget);
  EXPECT_EQ(requests[0].user_agent, "VESK");

  // A registry that cannot answer fails the request, not the app.
  reply(kSearchTarget, "", 503);
  // This query trims to the same target as the one that succeeded above. It must report the 503
  // and not repeat the earlier result.
  const std::string failed = ws_.ask("searchThemeGallery", R"({"query":"harbor theme","sort":"newest"})").error;
  EXPECT_EQ(failed, "refused: Open VSX search is unavailable right now");
}

TEST_F(ThemeGalleryOverSocket, AnInstallConvertsThePackagesThemesAndKeepsNothing) {
  const std::string package = harbor_package();
  // The checksum file has the usual layout of digest, two spaces and file name. The name in it
  // differs from the downloaded harbor.vsix and the install still succeeds, so the digest is what
  // counts.
  publish_package(package, sha256_hex(package) + "  harbor-theme.vsix\n");
  const std::string params = R"({"namespace":"harbor","name":"harbor-theme","version":"1.2.0"})";

  auto installed = ws_.ask("installThemeExtension", params);
  ASSERT_TRUE(installed.result) << installed.error;
  const auto& added = member(*installed.result, "added").as_array();
  // The package contributes two themes, yet one is added: the dark and the light one become the
  // two sides of a single theme. Each side's surface is the editor.background of its own file,
  // #1B2430 and #FAFAF7.
  ASSERT_EQ(added.size(), 1U) << installed.text;
  EXPECT_EQ(text_of(member(added[0], "name")), "Harbor");
  EXPECT_TRUE(text_of(member(added[0], "id")).starts_with("custom-")) << installed.text;
  EXPECT_EQ(text_of(member(member(added[0], "dark"), "surface")), "#1B2430");
  EXPECT_EQ(text_of(member(member(added[0], "light"), "surface")), "#FAFAF7");
  EXPECT_TRUE(member(*installed.result, "existingIds").as_array().empty()) << installed.text;
  // Comparing the whole list fixes the order, metadata then package then checksum, and also rules
  // out any extra request.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/harbor/harbor-theme/1.2.0",
                                                 "/api/harbor/harbor-theme/1.2.0/file/harbor.vsix",
                                                 "/api/harbor/harbor-theme/1.2.0/file/harbor.sha256"}));

  // The themes are the front end's to save: the owner's list is unchanged.
  auto themes = ws_.ask("themes");
  ASSERT_TRUE(themes.result) << themes.error;
  EXPECT_TRUE(member(*themes.result, "custom").as_array().empty()) << themes.text;

  // A package that is not the one the checksum names is refused.
  publish_package(package, sha256_hex(package + "x") + "\n");
  // The published digest is well formed but belongs to the package with one more byte, so the
  // refusal comes from the comparison and not from an unreadable checksum.
  const std::string refused = ws_.ask("installThemeExtension", params).error;
  EXPECT_EQ(refused, "refused: That extension package failed its integrity check");
}

std::string gzipped(const std::string& text) {
  // For zlib, 15 is the largest window and adding 16 asks for a gzip header and trailer in place
  // of the zlib ones. The output is sized by deflateBound, so a single deflate call with Z_FINISH
  // has room to complete; the string is then cut to the bytes really written.
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The query goes into the JSON unescaped, so it must be a plain word without quotes or
// backslashes.
std::string search_frame(std::uint64_t id, const std::string& query) {
  return R"({"id":)" + std::to_string(id) + R"(,"method":"searchThemeGallery","params":{"query":")" + query +
         R"(","sort":"newest"}})";
}

// The query is expected in its encoded form already; a plain word such as "silent" is the same in
// both.
std::string search_target(const std::string& query) {
  return "/api/-/search?query=" + query + "&category=Themes&sortBy=timestamp&sortOrder=desc&size=16";
}

TEST_F(ThemeGalleryOverSocket, RepliesAreReadWithinTheirBoundsWhateverTheirFraming) {
  const std::string empty = R"({"extensions":[]})";
  const std::string closing = "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string raw_repeat;
    std::string outcome;
  };
  // These replies are raw bytes, so each case controls its own framing. The first opens a chunk of
  // size 1 with an extension and goes on with letters, never ending the line, so a reader waiting
  // for the line break would buffer without limit. In the gzip case Content-Length counts the
  // compressed bytes. In the last, a 100 and a 103 must be skipped before the 200 is taken as the
  // answer.
  const Case cases[] = {
      {"an endless chunk line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + closing + "1;a=",
       std::string(64 * 1024, 'a'), "refused: Open VSX search is unavailable right now"},
      {"a gzip body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          std::to_string(gzipped(empty).size()) + "\r\n" + closing + gzipped(empty),
       "", "ok"},
      {"interim answers before the final one",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " +
           std::to_string(empty.size()) + "\r\n" + closing + empty,
       "", "ok"},
  };
  const pid_t pid = server_.process().pid();
  // The peak only ever rises, so the difference taken after the loop is the growth caused by all
  // cases together, even if the memory was released in between.
  const std::size_t peak_before = vesk::test::peak_resident_bytes_of(pid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::test::StandInReply reply;
    reply.raw = c.raw;
    reply.raw_repeat = c.raw_repeat;
    registry_.set(kSearchTarget, reply);
    EXPECT_EQ(ws_.outcome("searchThemeGallery", R"({"query":"harbor theme","sort":"newest"})"), c.outcome);
  }
  // Generous: what one reply may make the app hold is far below it.
  EXPECT_LT(vesk::test::peak_resident_bytes_of(pid) - peak_before, std::size_t{256} * 1024 * 1024);
}

// The theme includes itself, so following its includes would never end. Forty entries share that
// one file, which makes both repeated reading and holding a copy per level show up in the peak
// memory.
TEST_F(ThemeGalleryOverSocket, ASelfIncludingThemeFailsAtOnceAndIsReadOnceForEveryEntry) {
  // Many small members: a file whose parsed form is many times its size.
  std::string colors;
  // Each round adds 17 to 22 characters, such as "c0": "#101010", so reaching 6 MiB takes about
  // 291,000 members. Every one ends in a comma, which is why the object is closed with a "last"
  // member.
  for (int i = 0; colors.size() < 6 * 1024 * 1024; ++i) colors += fmt::format(R"("c{}": "#101010", )", i);
  const std::string theme = R"({"include": "./loop.json", "colors": {)" + colors + R"("last": "#000000"}})";
  std::string entries;
  // Only the first entry goes without a leading comma. The labels run from Loop 0 to Loop 39 and
  // all point at the same path.
  for (int i = 0; i < 40; ++i) entries += fmt::format(R"({}{{"label": "Loop {}", "path": "./themes/loop.json"}})", i ? "," : "", i);
  const std::string package = vesk::test::build_zip(
      {{"extension/package.json",
        R"({"publisher": "harbor", "name": "harbor-theme", "version": "1.2.0", "license": "MIT",
            "contributes": {"themes": [)" + entries + "]}}"},
       {"extension/themes/loop.json", theme, true}});
  publish_package(package, sha256_hex(package));

  const pid_t pid = server_.process().pid();
  const std::size_t peak_before = vesk::test::peak_resident_bytes_of(pid);
  auto installed = ws_.ask("installThemeExtension", R"({"namespace":"harbor","name":"harbor-theme","version":"1.2.0"})");
  EXPECT_EQ(installed.error, "refused: None of that extension's color themes could be imported") << installed.text;
  // Loop 39 is the last entry, so finding its reason in the reply shows that the entries after the
  // first were reported too, and that the failure was the include depth and not the file's size.
  EXPECT_NE(installed.text.find("Loop 39: theme includes nest too deeply"), std::string::npos) << installed.text;
  // Generous: read once, the file costs about a hundred MiB here; held once
  // per include level it would cost several times this bound.
  EXPECT_LT(vesk::test::peak_resident_bytes_of(pid) - peak_before, std::size_t{320} * 1024 * 1024);
}

TEST_F(ThemeGalleryOverSocket, SearchesAgainstASilentRegistryLeaveTheAppFreeAndEndWithTheirSocket) {
  registry_.set(search_target("silent"), vesk::test::StandInReply{200, "", {}, true});
  const std::string theme_file = (home_.path() / "quay.json").string();
  vesk::test::write_file(theme_file, R"({"name": "Quay", "type": "dark", "colors": {"editor.background": "#1B2430",
                                         "editor.foreground": "#D8DEE9", "button.background": "#5E81AC"}})");
  // One search occupies the registry and eight wait, so 70 - 1 - 8 = 61 must be turned away at
  // once.
  constexpr int kSearches = 70;
  {
    // This socket lives only until the end of the block. Its closing there is what the second half
    // of the test depends on.
    vesk::test::WsClient typing(server_.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
    for (int i = 1; i <= kSearches; ++i) typing.send_text(search_frame(static_cast<std::uint64_t>(i), "silent"));
    // The clock starts only when the first search has reached the registry, so from here on one is
    // known to be in flight.
    ASSERT_TRUE(registry_.wait_for_requests(1));
    const auto first_asked = std::chrono::steady_clock::now();

    // Nothing else waits behind them.
    EXPECT_EQ(vesk::test::http_request(server_.port(), "GET", "/index.html").status, 200);
    // This goes over another socket, and it must succeed while the searches are still held up.
    auto read = ws_.ask("readThemeFile", R"({"path":")" + theme_file + R"("})");
    EXPECT_TRUE(read.result) << read.error;

    // Those past the waiting room are answered at once.
    int unavailable = 0;
    // Frames that are not refusals are read but not counted, and a failed read ends the test with
    // the count so far.
    while (unavailable < kSearches - 1 - 8) {
      const auto text = typing.read_text();
      ASSERT_TRUE(text) << "after " << unavailable << " answers";
      if (text->find("Open VSX search is unavailable right now") != std::string::npos) ++unavailable;
    }
    // One search at a time reaches the registry: the next only once the
    // one before has given up, at its 15 s time-out.
    const auto waited = std::chrono::steady_clock::now() - first_asked;
    // The division drops the remainder: within the first 15 s one request is allowed, and after 40
    // s it is 1 + 2 = 3.
    EXPECT_LE(registry_.requests().size(), 1u + static_cast<std::size_t>(waited / std::chrono::seconds(15)));
  }
  // The socket that asked is closed: its searches end with it, so the next
  // one runs as soon as they are gone instead of after their time-outs
  // (which would keep the waiting room full for minutes). They go a moment
  // after the socket, so the next is asked again while it finds them there.
  registry_.set(search_target("next"), vesk::test::StandInReply{200, R"({"extensions":[]})", {}, false});
  vesk::test::WsRequests other(server_.port());
  // Eight waiting searches at 15 s each would need about two minutes, so an "ok" within 60 s
  // cannot come from their simply timing out.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string next = "not asked";
  while (next != "ok" && std::chrono::steady_clock::now() < limit) {
    next = other.outcome("searchThemeGallery", R"({"query":"next","sort":"newest"})");
  }
  EXPECT_EQ(next, "ok");
}

// Both kinds of gallery work are caught at a stop: an install, and searches of which one runs
// while the others wait.
TEST_F(ThemeGalleryOverSocket, AStopEndsGalleryWorkInFlightAndStartsNoMore) {
  // A registry that never answers.
  registry_.set("/api/harbor/harbor-theme/1.2.0", vesk::test::StandInReply{200, "", {}, true});
  registry_.set(search_target("silent"), vesk::test::StandInReply{200, "", {}, true});
  vesk::test::WsClient asking(server_.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
  asking.send_text(R"({"id":1,"method":"installThemeExtension","params":)"
                   R"({"namespace":"harbor","name":"harbor-theme","version":"1.2.0"}})");
  for (int i = 2; i <= 5; ++i) asking.send_text(search_frame(static_cast<std::uint64_t>(i), "silent"));
  // The two requests are the install's metadata and one search, as only one search runs at a time.
  // Stopping before both have arrived would not test work in flight.
  ASSERT_TRUE(registry_.wait_for_requests(2));
  const std::size_t before = registry_.requests().size();

  const auto stopped = server_.stop(SIGTERM);
  // Far past the 3 s limit, far below the registry's own time-outs.
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stopped.err.find("shutdown took longer"), std::string::npos) << stopped.err;
  // Three searches were still waiting when the stop came. An unchanged count shows that ending the
  // running one did not let the next begin.
  EXPECT_EQ(registry_.requests().size(), before);
}

}  // namespace
