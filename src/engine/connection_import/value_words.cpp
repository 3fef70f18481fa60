/*
 * Turns free words into enum values by normalising the input and scanning a constant table for an
 * exact match. Both entry points trim white space, give nothing for a blank word and lower-case
 * the rest, so they differ only in table and in how they treat underscores. Several words may
 * share one value.
 */
#include "engine/connection_import/value_words.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"

namespace vesk::engine::connection_import {
namespace {

// Keys stay in lower case and with hyphens, the form ssl_mode_from_word compares; an entry holding
// "_" could never match.
constexpr std::pair<std::string_view, SslMode> kSslWords[] = {
    {"allow", SslMode::Prefer},
    {"prefer", SslMode::Prefer},
    {"preferred", SslMode::Prefer},
    {"trust", SslMode::Require},
    {"require", SslMode::Require},
    {"required", SslMode::Require},
    {"off", SslMode::Off},
    {"false", SslMode::Off},
    {"disable", SslMode::Off},
    {"disabled", SslMode::Off},
    {"verify-ca", SslMode::VerifyCa},
    {"verify-full", SslMode::VerifyFull},
    {"verify-identity", SslMode::VerifyFull},
};

constexpr std::pair<std::string_view, Environment> kEnvironmentWords[] = {
    {"local", Environment::Local},
    {"localhost", Environment::Local},
    {"dev", Environment::Dev},
    {"development", Environment::Dev},
    {"qa", Environment::Qa},
    {"uat", Environment::Qa},
    {"test", Environment::Qa},
    {"testing", Environment::Qa},
    {"stage", Environment::Qa},
    {"staging", Environment::Qa},
    {"prod", Environment::Prod},
    {"prd", Environment::Prod},
    {"production", Environment::Prod},
};

template <class T, std::size_t N>
std::optional<T> look_up(const std::pair<std::string_view, T> (&table)[N], std::string_view word) {
  for (const auto& [known, value] : table)
    if (known == word) return value;
  return std::nullopt;
}

}  // namespace

std::optional<SslMode> ssl_mode_from_word(std::string_view word) {
  const std::string_view trimmed = base::trim_white_space(word);
  if (trimmed.empty()) return std::nullopt;
  std::string lowered = core::ascii_lower(trimmed);
  // "VERIFY_FULL" is by now "verify_full" and becomes "verify-full", which finds VerifyFull.
  std::ranges::replace(lowered, '_', '-');
  return look_up(kSslWords, lowered);
}

std::optional<Environment> environment_from_word(std::string_view word) {
  const std::string_view trimmed = base::trim_white_space(word);
  if (trimmed.empty()) return std::nullopt;
  // The result holds a copied enum value, so the lowered text need not outlive this expression.
  // Underscores are left as they are here.
  return look_up(kEnvironmentWords, core::ascii_lower(trimmed));
}

}  // namespace vesk::engine::connection_import
