/*
 * Sorts the text of a failed `aws` run into fixed titles, kinds and hints by looking for known
 * phrases. aws_error_from_output is the entry: classify picks the error, then output_tail shortens
 * the text for the detail. is_aws_failure_title works the other way and recognises a title from
 * its wording alone, so a title changed in classify must be changed there too.
 */
#include "core/aws/aws_errors.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text/white_space.h"

namespace vesk::core {

namespace {

// UTF-8 continuation bytes have the bit form 10xxxxxx. In "é" (C3 A9), A9 masks to 80 and is a
// continuation, while C3 masks to C0 and starts the character.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Changes only A to Z, so the bytes of other UTF-8 characters stay intact and the locale plays no
// part.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The profile a "config profile (name) could not be found" text names, when
// it names one.
std::optional<std::string> missing_profile_name(std::string_view text) {
  // This is matched against the original text, not the lowered copy, so the name keeps its case:
  // "The config profile (Dev) could not be found" gives "Dev".
  constexpr std::string_view opening = "config profile (";
  const auto start = text.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  const auto name_start = start + opening.size();
  const auto close = text.find(')', name_start);
  if (close == std::string_view::npos) return std::nullopt;
  if (!contains(text.substr(close + 1), "could not be found")) return std::nullopt;
  const auto name = base::trim_white_space(text.substr(name_start, close - name_start));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

VeskError aws_error(ErrorKind kind, std::string message, std::optional<std::string> hint) {
  VeskError error(kind, std::move(message));
  error.hint = std::move(hint);
  return error;
}

// The first matching rule wins, so the order carries meaning. Phrases compared with `lower` must
// themselves be written in lower case, or they can never match.
VeskError classify(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (contains(lower, "sessionmanagerplugin is not found")) {
    return aws_error(ErrorKind::Other, "The Session Manager plugin is not installed",
                     "brew install --cask session-manager-plugin");
  }
  if (contains(lower, "token has expired") || (contains(lower, "sso session") && contains(lower, "expired")) ||
      contains(lower, "aws sso login") || contains(lower, "expiredtoken") ||
      contains(lower, "the security token included in the request is expired")) {
    return aws_error(ErrorKind::Auth, "Your AWS sign-in has expired", "Sign in with AWS, then try again.");
  }
  // Must come before the next rule, whose "profile" and "could not be found" would also match this
  // text and lose the profile's name.
  if (auto name = missing_profile_name(text)) {
    return aws_error(ErrorKind::NotFound, "No AWS profile named " + *name,
                     "Add it to ~/.aws/config or ~/.aws/credentials, for example with aws configure --profile " + *name +
                         ".");
  }
  if (contains(lower, "unable to locate credentials") ||
      (contains(lower, "profile") && contains(lower, "could not be found"))) {
    return aws_error(ErrorKind::Auth, "AWS has no sign-in for this profile",
                     "Run aws configure --profile <name> for access keys, or aws configure sso for SSO.");
  }
  if (contains(lower, "targetnotconnected")) {
    return aws_error(ErrorKind::Unreachable, "The instance is not connected to Systems Manager",
                     "Check that the instance is running and its SSM agent is online.");
  }
  // Matching part of a word also covers longer error codes, such as "AccessDeniedException".
  if (contains(lower, "accessdenied") || contains(lower, "is not authorized")) {
    return aws_error(ErrorKind::Auth, "AWS refused the session", "Your AWS role needs ssm:StartSession on this instance.");
  }
  if (contains(lower, "invalidtarget") || contains(lower, "invalidinstanceid")) {
    return aws_error(ErrorKind::NotFound, "AWS does not know that instance", "Check the instance ID and the region.");
  }
  // Reached when no phrase matched, including for empty text.
  return aws_error(ErrorKind::Unreachable, "The AWS session did not open", std::nullopt);
}

}  // namespace

std::string output_tail(std::string_view text) {
  std::size_t chars = 0;
  std::size_t start = text.size();
  // Walks back from the end and counts only bytes that start a character. It stops on the first
  // byte of the 1500th character from the end, so with 1501 characters just the first one is
  // dropped.
  while (start > 0) {
    --start;
    if (is_continuation_byte(text[start])) continue;
    if (++chars == kAwsOutputTailChars) break;
  }
  if (chars < kAwsOutputTailChars) return std::string(text);
  return std::string(text.substr(start));
}

VeskError aws_error_from_output(std::string_view text) {
  VeskError error = classify(text);
  // The text is classified whole and cut only afterwards, so a phrase near the start of a long
  // error output still counts.
  error.detail = output_tail(base::trim_white_space(text));
  return error;
}

bool is_aws_failure_title(std::string_view message) {
  // The array size must match the list: with too few titles the spare entries are empty strings,
  // and an empty message would then count as a failure title.
  static constexpr std::array<std::string_view, 13> titles = {
      "The AWS session ended",
      "AWS refused the session",
      "No free port on this Mac",
      "AWS did not answer in time",
      "Could not start the AWS CLI",
      "AWS did not say who you are",
      "Your AWS sign-in has expired",
      "The AWS session did not open",
      "The AWS CLI is not installed",
      "AWS does not know that instance",
      "AWS has no sign-in for this profile",
      "The Session Manager plugin is not installed",
      "The instance is not connected to Systems Manager",
  };
  if (std::find(titles.begin(), titles.end(), message) != titles.end()) return true;
  // Titles with a changing part are recognised by their fixed words, for example "No AWS profile
  // named dev" or "Port 8080 on this Mac is already in use".
  return message.starts_with("The AWS session did not open in ") || message.starts_with("No AWS profile named ") ||
         (message.starts_with("Port ") && message.ends_with(" on this Mac is already in use"));
}

}  // namespace vesk::core
