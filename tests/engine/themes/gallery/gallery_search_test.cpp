#include "engine/themes/gallery/gallery_search.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/themes/gallery/gallery_rules.h"
#include "engine/themes/gallery/gallery_fixture.h"

namespace vesk::engine {
namespace {

// The defaults describe an extension the search keeps: an accepted licence, the same licence in
// the manifest, and one theme. A test changes just the member it wants to be wrong.
struct Listing {
  std::string license = "MIT";
  std::string manifest_license;  // the details' licence when empty
  std::string extra;             // more members of the details, each followed by ","
  bool themes = true;
};

class GallerySearch : public GalleryFixture {
 protected:
  // The details and manifest of one extension.
  void publish(const std::string& ns, const std::string& name, const Listing& listing = {}) {
    // The details link to the manifest by absolute URL. This prefix must match the path of the
    // manifest reply set below, or the client's second request would miss it.
    const std::string files = api() + "/" + ns + "/" + name + "/1.0.0/file/";
    // Doubled braces are fmt's escape for literal ones. The extra members land directly after the
    // opening brace, which is why they must bring their own trailing comma.
    reply("/" + ns + "/" + name,
          fmt::format(R"({{{}"namespace":"{}","name":"{}","version":"1.0.0","license":"{}",
                         "files":{{"manifest":"{}package.json","icon":"{}icon.png"}}}})",
                      listing.extra, ns, name, listing.license, files, files));
    // Falls back to the details' licence so that the two agree unless a test sets both, as the
    // "differs" extension does with MIT against ISC.
    const std::string manifest_license = listing.manifest_license.empty() ? listing.license : listing.manifest_license;
    reply("/" + ns + "/" + name + "/1.0.0/file/package.json",
          fmt::format(R"({{"license":"{}","contributes":{{"themes":[{}]}}}})", manifest_license,
                      listing.themes ? R"({"path":"./themes/t.json"})" : ""));
  }

  void search_answers(const std::string& hits) {
    registry_.set(path("/-/search?query=q&category=Themes&sortBy=downloadCount&sortOrder=desc&size=16"),
                  test::StandInReply{200, R"({"extensions":[)" + hits + "]}", {}, false});
  }

  core::Result<std::vector<ThemeExtension>> search(std::string_view query = "q",
                                                   ThemeGallerySort sort = ThemeGallerySort::Downloads) {
    return run(search_theme_gallery(client(), std::string(query), sort));
  }
};

// One element of the search response's list. The extra members come first and need a trailing
// comma, as in a Listing.
std::string hit(const std::string& ns, const std::string& name, const std::string& extra = "") {
  return fmt::format(R"({{{}"namespace":"{}","name":"{}"}})", extra, ns, name);
}

TEST_F(GallerySearch, QueryTextLengthAndEncoding) {
  // A space, a tab and the ideographic space U+3000 trim down to nothing. That counts as an empty
  // success, not an error, and sends no request.
  auto blank = search(" \t\u3000 ");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_TRUE(registry_.requests().empty());

  // 101 characters of two bytes make 202 bytes. The refusal comes before any request is sent.
  std::string long_query;
  for (int i = 0; i < 101; ++i) long_query += "\u00e9";
  EXPECT_EQ(search(long_query).error().message, "Use a shorter search");
  EXPECT_TRUE(registry_.requests().empty());
  long_query.resize(long_query.size() - 2);  // 100 characters, 200 bytes
  // At exactly 100 characters the query is sent, so the error is now the registry's miss. A limit
  // counted in bytes would have refused these 200.
  EXPECT_EQ(search(long_query).error().message, "Open VSX search is unavailable right now");

  EXPECT_EQ(search("  a b&c ").error().detail, "not found");
  search("\u00e9~", ThemeGallerySort::Newest);
  search("x", ThemeGallerySort::Rating);
  search("x", ThemeGallerySort::Relevance);
  // The blank and the 101-character queries sent nothing, so index 0 is the 100-character one and
  // index 1 is "a b&c". That one was trimmed at the ends, with its inner space sent as %20 and the
  // ampersand as %26, since a bare ampersand would start a new parameter.
  const auto sent = targets();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1], "/api/-/search?query=a%20b%26c&category=Themes&sortBy=downloadCount&sortOrder=desc&size=16");
  EXPECT_EQ(sent[2], "/api/-/search?query=%C3%A9~&category=Themes&sortBy=timestamp&sortOrder=desc&size=16");
  EXPECT_TRUE(sent[3].find("&sortBy=rating&") != std::string::npos);
  EXPECT_TRUE(sent[4].find("&sortBy=relevance&") != std::string::npos);
}

TEST_F(GallerySearch, SearchFailures) {
  EXPECT_EQ(search().error().detail, "not found");
  search_answers("");
  registry_.set(path("/-/search?query=q&category=Themes&sortBy=downloadCount&sortOrder=desc&size=16"),
                test::StandInReply{503, "", {}, false});
  auto unavailable = search();
  EXPECT_EQ(unavailable.error().message, "Open VSX search is unavailable right now");
  EXPECT_EQ(unavailable.error().detail, "status 503");
  // The key is "extension", not "extensions": a valid JSON object that lacks the expected list
  // must be an error, not an empty result.
  registry_.set(path("/-/search?query=q&category=Themes&sortBy=downloadCount&sortOrder=desc&size=16"),
                test::StandInReply{200, R"({"extension":[]})", {}, false});
  EXPECT_EQ(search().error().detail, "no extensions list");
  registry_.set(path("/-/search?query=q&category=Themes&sortBy=downloadCount&sortOrder=desc&size=16"),
                test::StandInReply{200, "{nope", {}, false});
  EXPECT_EQ(search().error().detail, "The search response is not valid JSON");
}

TEST_F(GallerySearch, CandidatesAndResultsAreCapped) {
  // Five hits that test the filter. A boolean true marks an extension as deprecated, while the
  // string "true" does not. The namespaces ".dot" and "has space" break the name rule, and the
  // last element is not an object. Only "stringly" stays a candidate.
  std::string hits = hit("skip", "deprecated", R"("deprecated":true,)") + "," +
                     hit("keep", "stringly", R"("deprecated":"true",)") + "," + hit(".dot", "x") + "," +
                     hit("has space", "x") + "," + R"("not an object")";
  publish("keep", "stringly");
  // All twenty are published, so it is the caps, not missing replies, that keep the later ones
  // out.
  for (int i = 0; i < 20; ++i) {
    hits += "," + hit("ns", "ext" + std::to_string(i));
    publish("ns", "ext" + std::to_string(i));
  }
  search_answers(hits);
  auto found = search();
  ASSERT_TRUE(found) << found.error().message;
  // Of the 21 valid candidates, 16 are looked up: "stringly" and ext0 to ext14. The first 12
  // installable ones are returned, ending with ext10, in the order of the search response.
  ASSERT_EQ(found->size(), 12u);
  EXPECT_EQ((*found)[0].name, "stringly");
  for (std::size_t i = 1; i < found->size(); ++i) EXPECT_EQ((*found)[i].name, "ext" + std::to_string(i - 1));
  // The search, then details and manifest of the first 16 candidates only.
  const auto sent = targets();
  // 1 search plus 16 details and 16 manifests makes 33 requests. ext15 would be the seventeenth
  // candidate, so its name must not appear in a target.
  EXPECT_EQ(sent.size(), 1u + 16u * 2u);
  for (const auto& target : sent) {
    EXPECT_EQ(target.find("deprecated"), std::string::npos);
    EXPECT_EQ(target.find("ext15"), std::string::npos);
  }
}

TEST_F(GallerySearch, LicencesManifestsAndLinks) {
  publish("a", "lower", {.license = "mit"});
  publish("a", "wordy", {.license = "MIT License"});
  publish("a", "either", {.license = "MIT OR Apache-2.0"});
  publish("a", "differs", {.license = "MIT", .manifest_license = "ISC"});
  publish("a", "themeless", {.themes = false});
  // Each odd member has its own fallback: a blank display name gives way to the name, 500
  // characters of description are cut to 300, a fractional count becomes 0, and the "git+https"
  // repository is passed over for the homepage's url. The padded licence is trimmed.
  publish("a", "shown", {.license = " Apache-2.0 ",
                         .extra = R"("displayName":"   ","description":")" + std::string(500, 'd') +
                                  R"(","downloadCount":12.5,"repository":"git+https://github.com/a/b",)"
                                  R"("homepage":{"url":"https://example.org/home"},)"});
  search_answers(hit("a", "lower") + "," + hit("a", "wordy") + "," + hit("a", "either") + "," + hit("a", "differs") +
                 "," + hit("a", "themeless") + "," + hit("a", "shown"));
  auto found = search();
  ASSERT_TRUE(found) << found.error().message;
  // Just "lower" and "shown" survive. Wordy or combined licences, a manifest that disagrees with
  // the details, and a manifest without themes each drop the extension silently.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].name, "lower");
  // Licences match without regard to case, but the text is reported as the registry wrote it.
  EXPECT_EQ((*found)[0].license, "mit");
  EXPECT_EQ((*found)[0].icon_url, api() + "/a/lower/1.0.0/file/icon.png");
  EXPECT_EQ((*found)[0].source_url, std::nullopt);
  const ThemeExtension& shown = (*found)[1];
  EXPECT_EQ(shown.display_name, "shown");
  EXPECT_EQ(shown.description, std::string(300, 'd'));
  EXPECT_EQ(shown.license, "Apache-2.0");
  EXPECT_EQ(shown.downloads, 0u);
  EXPECT_EQ(shown.source_url, "https://example.org/home");
}

TEST_F(GallerySearch, DownloadCountsAndIconLinks) {
  // A count is kept when it is a plain whole number that fits 64 unsigned bits. The largest such
  // value survives, while one more, a negative, an exponent form or a string turns into 0 and the
  // extension is still listed.
  const std::vector<std::pair<std::string, std::uint64_t>> counts{
      {"42", 42}, {"-3", 0}, {"1e3", 0}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0}, {"\"7\"", 0}};
  std::string hits;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::string name = "c" + std::to_string(i);
    publish("n", name, {.extra = R"("downloadCount":)" + counts[i].first + ","});
    hits += (i ? "," : "") + hit("n", name);
  }
  search_answers(hits);
  auto found = search();
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ((*found)[i].downloads, counts[i].second) << counts[i].first;

  const std::string origin = registry_.origin();
  // A link must start with the origin and its slash. The last case shows why the slash matters:
  // origin + "x/icon.png" begins with the origin's text but names another authority. Parent steps,
  // an at sign and a backslash are refused even under the right origin.
  const std::vector<std::pair<std::string, bool>> icons{
      {origin + "/api/x/icon.png", true},       {origin + "/api/../icon.png", false},
      {"https://elsewhere.example/icon.png", false}, {origin + "/api/a@b/icon.png", false},
      {origin + "/api\\icon.png", false},        {origin + "x/icon.png", false}};
  for (const auto& [link, kept] : icons) {
    // Writing the link out as JSON escapes the backslash, so parsing gives back exactly the text
    // under test.
    const std::string text = base::json::to_string(base::json::Value(link));
    auto value = base::json::parse(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(registry_link(&*value, origin + "/").has_value(), kept) << link;
  }
}

TEST_F(GallerySearch, EveryDetailsFailureFailsTheSearchButOneSuccessDoesNot) {
  // Neither extension is published, so both details requests miss and the search as a whole fails.
  search_answers(hit("a", "one") + "," + hit("a", "two"));
  auto failed = search();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Open VSX theme details is unavailable right now");
  EXPECT_EQ(failed.error().detail, "not found");
  reply("/a/one", "{broken");
  // Both still fail, now for different reasons, and the error reported is that of "one", the first
  // hit.
  EXPECT_EQ(search().error().detail, "The details is not valid JSON");
  publish("a", "two");
  auto one = search();
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].name, "two");
  // Not installable is an answer, not a failure.
  search_answers(hit("a", "two") + "," + hit("a", "one"));
  publish("a", "two", {.license = "GPL-3.0"});
  // "one" still answers with broken JSON, but "two" gave a proper answer with a licence that is
  // not accepted, so the result is an empty list.
  auto none = search();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

// Names run from 1 to 128 characters. A licence is compared whole, after trimming and ignoring
// case, so "Apache-2" does not pass as a prefix.
TEST(GalleryRules, NamesAndLicences) {
  EXPECT_TRUE(is_extension_name("vscode-theme_1.2"));
  EXPECT_TRUE(is_extension_name(std::string(128, 'a')));
  EXPECT_FALSE(is_extension_name(std::string(129, 'a')));
  for (const char* bad : {"", ".hidden", "a b", "1.0.0 ", "caf\u00e9", "a/b"}) EXPECT_FALSE(is_extension_name(bad)) << bad;
  for (const char* good : {"MIT", "mit", " 0bsd ", "bsd-3-clause", "Unlicense", "CC0-1.0"}) {
    EXPECT_TRUE(is_open_source_license(good)) << good;
  }
  for (const char* bad : {"MIT License", "GPL-3.0", "MIT OR Apache-2.0", "Apache-2", ""}) {
    EXPECT_FALSE(is_open_source_license(bad)) << bad;
  }
  auto source = [](std::string_view json) {
    auto value = base::json::parse(json);
    return source_link(value ? &*value : nullptr);
  };
  EXPECT_EQ(source(R"("https://github.com/a/b")"), "https://github.com/a/b");
  EXPECT_EQ(source(R"({"url":"https://github.com"})"), "https://github.com");
  EXPECT_EQ(source(R"("https://user@github.com/a")"), std::nullopt);
  EXPECT_EQ(source(R"("https:///a")"), std::nullopt);
  EXPECT_EQ(source(R"("HTTPS://github.com")"), std::nullopt);
  EXPECT_EQ(source(R"({"type":"git"})"), std::nullopt);
  // In a raw string the escapes reach the JSON parser untouched, so the parsed link holds a real
  // line break here and a real NUL in the next case.
  EXPECT_EQ(source(R"("https://git\nhub.com/a")"), std::nullopt);
  EXPECT_EQ(source(R"("https://github.com/a\u0000b")"), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
