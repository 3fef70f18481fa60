#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql/tokenizer.h"

// Small walks over the significant tokens of one statement (`significant_tokens`),
// shared by the statement effects, the run policy and the agent's estimates.
// Each token carries its slice of the text, so no text argument is needed.
namespace vesk::core {

// One depth per token: a "(" records the depth and then raises it, a ")"
// lowers it first and records the lowered value. None when a ")" has no "("
// or a "(" is never closed.
std::optional<std::vector<std::uint32_t>> paren_depths(std::span<const TokenText> tokens);

// The index of the first token from `start` on that is not a word equal
// (ASCII case-insensitive) to one of `keywords`.
std::size_t skip_keywords(std::span<const TokenText> tokens, std::size_t start,
                          std::initializer_list<std::string_view> keywords);

struct DottedName {
  std::string name;    // the parts as written, quotes included, joined by "."
  std::size_t next = 0;  // the index after the name

  friend bool operator==(const DottedName&, const DottedName&) = default;
};

// Words and quoted identifiers joined by "." from `start`. A trailing "."
// without a name after it stays in the name and is consumed. Empty name (and
// `next` = `start`) when the token at `start` is no name.
DottedName read_dotted_name(std::span<const TokenText> tokens, std::size_t start);

// A word equal to `keyword`, ASCII case-insensitive.
bool token_is_keyword(const TokenText& token, std::string_view keyword);

}  // namespace vesk::core
