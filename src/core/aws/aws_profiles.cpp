/*
 * Reads the two AWS INI files and merges their sections into one sorted list of profiles.
 * list_aws_profiles resolves both paths and passes each file's text through parse_ini_sections.
 * Region and single sign-on come from the configuration file alone; the credentials file only adds
 * names not listed yet. Nothing is kept between calls, so each call reads the files again.
 */
#include "core/aws/aws_profiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/env/home_folder.h"
#include "base/fs/read_whole_file.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace vesk::core {

namespace {

// The file a variable names, else the one under the home folder.
std::optional<std::filesystem::path> aws_file(const char* variable, std::string_view under_home) {
  const char* value = std::getenv(variable);
  // A variable that is unset, empty or not UTF-8 falls back to the home folder. Whether the named
  // file exists is not checked here.
  if (value != nullptr && *value != '\0' && base::is_valid_utf8(value)) return std::filesystem::path(value);
  auto home = base::home_folder();
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / under_home;
}

std::string file_text(const std::filesystem::path& path) {
  constexpr std::size_t aws_file_limit = 4 * 1024 * 1024;
  auto text = base::read_owner_file(path, aws_file_limit);
  // Empty text parses to no sections, so the caller needs no separate path for a failed read.
  if (!text || !base::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

AwsProfile profile_of(std::string name, const IniSection& section) {
  AwsProfile profile{std::move(name), std::nullopt, false};
  bool region_seen = false;
  for (const auto& [key, value] : section.entries) {
    if (key == "sso_session" || key == "sso_start_url") profile.sso = true;
    // The first "region" key decides, even when its value is empty: "region =" followed by "region
    // = eu-west-1" leaves the region unset.
    if (key == "region" && !region_seen) {
      region_seen = true;
      if (!value.empty()) profile.region = value;
    }
  }
  return profile;
}

}  // namespace

std::vector<IniSection> parse_ini_sections(std::string_view text) {
  std::vector<IniSection> sections;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Removes the line together with its newline, so each pass makes progress: for "a=1\nb=2" the
    // newline is at 3 and 4 characters go. Without a newline the rest is the last line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_white_space(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // "[ profile dev ]" gives the name "profile dev". A repeated header starts a new section; it
      // is not merged with the earlier one.
      sections.push_back({std::string(base::trim_white_space(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || sections.empty()) continue;
    // The split is at the first "=", so a value may contain more of them: "a = b=c" gives "a" and
    // "b=c".
    sections.back().entries.emplace_back(std::string(base::trim_white_space(line.substr(0, equals))),
                                         std::string(base::trim_white_space(line.substr(equals + 1))));
  }
  return sections;
}

std::vector<AwsProfile> list_aws_profiles() {
  const auto config = aws_file("AWS_CONFIG_FILE", ".aws/config");
  const auto credentials = aws_file("AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials");
  if (!config || !credentials) return {};

  std::vector<AwsProfile> profiles;
  for (const auto& section : parse_ini_sections(file_text(*config))) {
    if (section.name == "default") {
      profiles.push_back(profile_of("default", section));
    } else if (section.name.starts_with("profile ")) {
      // 8 is the length of "profile ", so "profile dev" gives "dev". Sections that are neither
      // "default" nor start with this prefix are not listed.
      auto name = base::trim_white_space(std::string_view(section.name).substr(8));
      if (!name.empty()) profiles.push_back(profile_of(std::string(name), section));
    }
  }
  for (const auto& section : parse_ini_sections(file_text(*credentials))) {
    // The search covers names added earlier in this loop too, so a section repeated in the
    // credentials file is added once.
    const bool listed = std::any_of(profiles.begin(), profiles.end(),
                                    [&section](const AwsProfile& p) { return p.name == section.name; });
    if (!section.name.empty() && !listed) profiles.push_back({section.name, std::nullopt, false});
  }
  std::stable_sort(profiles.begin(), profiles.end(), [](const AwsProfile& a, const AwsProfile& b) {
    const bool a_default = a.name == "default";
    const bool b_default = b.name == "default";
    if (a_default != b_default) return a_default;
    // Compares bytes, so capitals sort before small letters: "Zed" comes before "alpha".
    return a.name < b.name;
  });
  return profiles;
}

}  // namespace vesk::core
