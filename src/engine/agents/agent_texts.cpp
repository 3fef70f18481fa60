/*
 * Builds the short texts that agent tools reply with and finds the table an agent means by its
 * name. The functions keep no state and work only on their arguments. find_agent_table returns
 * either the table or a text telling the agent how to ask again.
 */
#include "engine/agents/agent_texts.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/runs/count_text.h"

namespace vesk::engine {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  // Sizes are compared first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string qualified(const core::TableRef& table) { return table.schema + "." + table.name; }

}  // namespace

std::string join_with_and(std::span<const std::string> items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items.front();
  std::string text;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  return text + " and " + items.back();
}

std::string count_with_noun(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", format_thousands(count), count == 1 ? singular : plural);
}

std::variant<core::TableRef, std::string> find_agent_table(std::span<const core::TableRef> tables,
                                                           std::string_view text, std::string_view label) {
  // Collects every match instead of stopping at the first, so an ambiguous name is noticed. With
  // public.users and audit.users, "users" finds two and is refused, while "audit.users" finds one.
  std::vector<const core::TableRef*> found;
  for (const auto& table : tables) {
    if (qualified(table) == text || table.name == text) found.push_back(&table);
  }
  // Case is ignored only when nothing matched exactly, so "users" still picks that table when
  // "Users" exists in the same schema.
  if (found.empty()) {
    for (const auto& table : tables) {
      if (equal_ignoring_ascii_case(qualified(table), text) || equal_ignoring_ascii_case(table.name, text)) {
        found.push_back(&table);
      }
    }
  }
  if (found.size() == 1) return *found.front();
  if (found.empty()) return fmt::format("No table named '{}' on {}. Use list_objects.", text, label);
  std::vector<std::string> names;
  // Listed with their schema, since the bare names may be identical.
  for (const auto* table : found) names.push_back(qualified(*table));
  return fmt::format("More than one table is named '{}': {}. Name one of them.", text, fmt::join(names, ", "));
}

std::string agent_error_text(std::string_view message, std::optional<std::uint32_t> line,
                             const std::optional<std::string>& hint, const std::optional<std::string>& detail) {
  std::string text(message);
  if (line) text += fmt::format("\nLine {}.", *line);
  if (hint) text += "\n" + *hint;
  if (detail) text += "\n" + *detail;
  return text;
}

std::string parameters_refusal_text(std::span<const std::string> names) {
  return fmt::format("This SQL has parameters ({}). Agents cannot fill parameters; inline the values.",
                     fmt::join(names, ", "));
}

}  // namespace vesk::engine
