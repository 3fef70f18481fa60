#pragma once
// The AWS profiles of the owner's AWS configuration and credentials files.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <optional>

namespace vesk::core {

struct AwsProfile {
  std::string name;  // "default" for the default profile
  std::optional<std::string> region;
  bool sso = false;  // signs in through AWS single sign-on

  friend bool operator==(const AwsProfile&, const AwsProfile&) = default;
};

// One [section] of an INI text with its key = value entries, in file order.
struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;

  friend bool operator==(const IniSection&, const IniSection&) = default;
};

// Sections of the AWS files' INI dialect: lines trimmed, "#" and ";" start
// comments, entries before the first section and lines without "=" ignored.
std::vector<IniSection> parse_ini_sections(std::string_view text);

// The profiles of AWS_CONFIG_FILE (default ~/.aws/config) and then
// AWS_SHARED_CREDENTIALS_FILE (default ~/.aws/credentials): "default" first,
// the rest by name. A file that is missing or unreadable counts as empty;
// without a home folder for a file that needs one, the list is empty.
// Blocking file reads.
std::vector<AwsProfile> list_aws_profiles();

}  // namespace vesk::core
