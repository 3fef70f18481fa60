// The gallery methods over "/ws" against a local HTTPS registry: the app
// reaches it only because it runs for tests, which also point it at the
// registry and trust the registry's authority.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/themes/gallery/zip_builder.h"
#include "support/https_stand_in.h"
#include "support/temp_dir.h"

namespace {

using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::text_of;

const char* kSearchTarget = "/api/-/search?query=harbor%20theme&category=Themes&sortBy=timestamp&sortOrder=desc&size=16";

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
              {"label": "Harbor Dark", "uiTheme": "vs-dark", "path": "./themes/dark.json"},
              {"label": "Harbor Light", "uiTheme": "vs", "path": "./themes/light.json"}]}})"},
       {"extension/themes/dark.json", R"({"name": "Harbor Dark", "type": "dark", "colors": {"editor.background":
            "#1B2430", "editor.foreground": "#D8DEE9", "button.background": "#5E81AC"}})"},
       {"extension/themes/light.json", R"({"name": "Harbor Light", "type": "light", "colors": {"editor.background":
            "#FAFAF7", "editor.foreground": "#20252B", "button.background": "#2F5D8A"}})"}});
}

class ThemeGalleryOverSocket : public ::testing::Test {
 protected:
  std::string api() const { return registry_.origin() + "/api"; }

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
  vesk::test::TempDir home_;
  vesk::test::UiServerProcess server_{{}, environment()};
  vesk::test::WsRequests ws_{server_.port()};
};

TEST_F(ThemeGalleryOverSocket, ASearchListsTheInstallableThemesTheRegistryHolds) {
  const std::string files = api() + "/harbor/harbor-theme/1.2.0/file/";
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
  EXPECT_EQ(vesk::base::json::to_string(member(harbor, "downloads")), "42");
  EXPECT_EQ(text_of(member(harbor, "iconUrl")), files + "icon.png");
  EXPECT_EQ(text_of(member(harbor, "sourceUrl")), "https://harbor.example/theme");

  const auto requests = registry_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, kSearchTarget);
  EXPECT_EQ(requests[0].user_agent, "VESK");

  // A registry that cannot answer fails the request, not the app.
  reply(kSearchTarget, "", 503);
  const std::string failed = ws_.ask("searchThemeGallery", R"({"query":"harbor theme","sort":"newest"})").error;
  EXPECT_EQ(failed, "refused: Open VSX search is unavailable right now");
}

TEST_F(ThemeGalleryOverSocket, AnInstallConvertsThePackagesThemesAndKeepsNothing) {
  const std::string package = harbor_package();
  publish_package(package, sha256_hex(package) + "  harbor-theme.vsix\n");
  const std::string params = R"({"namespace":"harbor","name":"harbor-theme","version":"1.2.0"})";

  auto installed = ws_.ask("installThemeExtension", params);
  ASSERT_TRUE(installed.result) << installed.error;
  const auto& added = member(*installed.result, "added").as_array();
  ASSERT_EQ(added.size(), 1U) << installed.text;
  EXPECT_EQ(text_of(member(added[0], "name")), "Harbor");
  EXPECT_TRUE(text_of(member(added[0], "id")).starts_with("custom-")) << installed.text;
  EXPECT_EQ(text_of(member(member(added[0], "dark"), "surface")), "#1B2430");
  EXPECT_EQ(text_of(member(member(added[0], "light"), "surface")), "#FAFAF7");
  EXPECT_TRUE(member(*installed.result, "existingIds").as_array().empty()) << installed.text;
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/harbor/harbor-theme/1.2.0",
                                                 "/api/harbor/harbor-theme/1.2.0/file/harbor.vsix",
                                                 "/api/harbor/harbor-theme/1.2.0/file/harbor.sha256"}));

  // The themes are the front end's to save: the owner's list is unchanged.
  auto themes = ws_.ask("themes");
  ASSERT_TRUE(themes.result) << themes.error;
  EXPECT_TRUE(member(*themes.result, "custom").as_array().empty()) << themes.text;

  // A package that is not the one the checksum names is refused.
  publish_package(package, sha256_hex(package + "x") + "\n");
  const std::string refused = ws_.ask("installThemeExtension", params).error;
  EXPECT_EQ(refused, "refused: That extension package failed its integrity check");
}

}  // namespace
