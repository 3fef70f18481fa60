/*
 * Turns parsed JSON into theme records, refusing whatever does not fit exactly. One generic
 * walker, read_record, handles the object and positional forms and hands each field's index to a
 * callback, which stores the value in the matching struct member. Themes read their two sides
 * through read_tokens, which in turn reads code colours through read_code. Refusals travel back up
 * as plain message strings and become the error side of the result, so the first problem met ends
 * the read. The tracked variants also collect the member names leading to that problem.
 */
#include "engine/settings/theme_definition.h"

#include <array>
#include <functional>
#include <span>

#include "base/json/found.h"
#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/reader_messages.h"
#include "base/text/visible_controls.h"

namespace vesk::engine {

namespace {

using base::json::Value;
using Failure = std::optional<std::string>;

constexpr base::json::Route kRoute = base::json::Route::Held;

// The order is a contract. It fixes the positional form, and the callbacks below pick the target
// member by the same index, so a name moved here must move in the matching `into` array or index
// test too.
constexpr std::array<std::string_view, 4> kThemeFields{"id", "name", "light", "dark"};
constexpr std::array<std::string_view, 6> kTokenFields{"surface", "side", "ink", "line", "accent", "code"};
constexpr std::array<std::string_view, 5> kCodeFields{"keyword", "string", "number", "literal", "type_name"};

// Reads one record in object or positional form. `read_field` reads the
// value of field `index`; `optional_last` lets the last field be missing.
// On a refusal `path` (when given) holds the member being read.
Failure read_record(const Value& value, std::string_view struct_name, std::span<const std::string_view> fields,
                    bool optional_last, const std::function<Failure(std::size_t, const Value&)>& read_field,
                    std::vector<std::string>* path) {
  // The name goes on before the read and comes off only after success. A refusal deep inside
  // therefore leaves the whole trail, outermost first: a number given for the keyword colour of a
  // side leaves "code", "keyword".
  auto read_one = [&](std::size_t index, const Value& field) -> Failure {
    if (path) path->emplace_back(fields[index]);
    Failure failed = read_field(index, field);
    if (!failed && path) path->pop_back();
    return failed;
  };
  if (const auto* array = value.if_array()) {
    // The positional form has no way to leave a field out, so `optional_last` is not consulted
    // here. A side needs all six entries; one without code colours carries null in the sixth
    // place, and five entries are refused.
    if (array->size() != fields.size()) {
      return base::json::invalid_length(array->size(), base::json::struct_with_count(struct_name, fields.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto failed = read_one(i, (*array)[i])) return failed;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return base::json::invalid_type(base::json::describe_found(value, kRoute), struct_name);
  const auto& object = value.as_object();
  // Indexed by field position, so a record may have at most eight fields; the longest list here
  // has six.
  std::array<bool, 8> seen{};
  for (const auto& member : object) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index] != member.key()) ++index;
    // An unknown or repeated member is refused before its value is read, so its own name is not
    // added to `path`.
    if (index == fields.size()) {
      return base::json::unknown_field(member.key(), base::json::name_list(fields));
    }
    if (member.repeated()) return base::json::duplicate_field(member.key());
    seen[index] = true;
    if (auto failed = read_one(index, member.value)) return failed;
  }
  // Missing members are looked for only after every present one was read. An object holding just a
  // numeric "surface" is refused for the number; with a text there, the refusal names "side", the
  // first gap in field order.
  const std::size_t required = optional_last ? fields.size() - 1 : fields.size();
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return base::json::missing_field(fields[i]);
  }
  return std::nullopt;
}

Failure read_text(const Value& value, std::string& out) {
  auto text = base::json::read_string(value, kRoute);
  if (!text) return text.error().message();
  out.assign(*text);
  return std::nullopt;
}

ThemeRead<std::optional<CodeTokens>> read_code(const Value& value, std::vector<std::string>* path) {
  // Null is a successful read holding no colours, which differs from the error side of the result.
  if (value.is_null()) return std::nullopt;
  CodeTokens code;
  std::array<std::string*, 5> into{&code.keyword, &code.string, &code.number, &code.literal, &code.type_name};
  auto failed = read_record(
      value, "struct CodeTokens", kCodeFields, false,
      [&](std::size_t i, const Value& field) { return read_text(field, *into[i]); }, path);
  if (failed) return std::unexpected(std::move(*failed));
  return code;
}

ThemeRead<ThemeTokens> read_tokens(const Value& value, std::vector<std::string>* path) {
  ThemeTokens tokens;
  std::array<std::string*, 5> into{&tokens.surface, &tokens.side, &tokens.ink, &tokens.line, &tokens.accent};
  auto failed = read_record(
      value, "struct ThemeTokens", kTokenFields, true,
      [&](std::size_t i, const Value& field) -> Failure {
        // Indexes 0 to 4 are the plain texts; the remaining index 5 is "code". It gets the same
        // `path`, so names found inside the code colours land after "code".
        if (i < into.size()) return read_text(field, *into[i]);
        auto code = read_code(field, path);
        if (!code) return std::move(code.error());
        tokens.code = std::move(*code);
        return std::nullopt;
      },
      path);
  if (failed) return std::unexpected(std::move(*failed));
  return tokens;
}

}  // namespace

ThemeRead<ThemeDefinition> theme_definition_from_value(const Value& value) {
  ThemeDefinition theme;
  auto failed = read_record(
      value, "struct ThemeDefinition", kThemeFields, false,
      [&](std::size_t i, const Value& field) -> Failure {
        if (i == 0) return read_text(field, theme.id);
        if (i == 1) return read_text(field, theme.name);
        // A whole theme is read without a trail, so its refusals carry the message alone.
        auto side = read_tokens(field, nullptr);
        if (!side) return std::move(side.error());
        (i == 2 ? theme.light : theme.dark) = std::move(*side);
        return std::nullopt;
      },
      nullptr);
  if (failed) return std::unexpected(std::move(*failed));
  // A name is shown among others: control characters and direction marks
  // from a file or an older settings document do not reach it.
  theme.name = base::without_controls(theme.name);
  return theme;
}

ThemeRead<ThemeTokens> theme_tokens_from_value(const Value& value) { return read_tokens(value, nullptr); }

ThemeRead<std::optional<CodeTokens>> code_tokens_from_value(const Value& value) { return read_code(value, nullptr); }

ThemeRead<ThemeDefinition> read_theme_definition(std::string_view text) {
  auto parsed = base::json::parse_located(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return theme_definition_from_value(*parsed);
}

ThemeRead<ThemeTokens> read_theme_tokens_tracked(const Value& value, std::vector<std::string>& path) {
  // Steps are gathered apart and appended only on a refusal, so names the caller already placed in
  // `path` stay in front.
  std::vector<std::string> steps;
  auto read = read_tokens(value, &steps);
  if (!read) path.insert(path.end(), steps.begin(), steps.end());
  return read;
}

ThemeRead<std::optional<CodeTokens>> read_code_tokens_tracked(const Value& value, std::vector<std::string>& path) {
  std::vector<std::string> steps;
  auto read = read_code(value, &steps);
  if (!read) path.insert(path.end(), steps.begin(), steps.end());
  return read;
}

// A single text has no members of its own, so there is nothing to add to the path and the
// parameter stays unnamed.
ThemeRead<std::string> read_color_text_tracked(const Value& value, std::vector<std::string>&) {
  std::string text;
  if (auto failed = read_text(value, text)) return std::unexpected(std::move(*failed));
  return text;
}

}  // namespace vesk::engine
