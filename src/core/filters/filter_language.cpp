/*
 * Reads a typed filter into groups of conditions, or into one message that says what to change.
 * parse_filter_conditions trims the text, has the lexer cut it into tokens and hands these to a
 * Parser, whose run walks them from left to right. Each condition is resolved against the grid's
 * columns and added to the alternatives written since the last OR, while an IN list multiplies
 * those alternatives instead. The first error ends the reading, and the groups built so far are
 * thrown away. Errors travel as an optional string, where an empty optional means success.
 */
#include "core/filters/filter_language.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/dialect/value_texts.h"
#include "core/filters/filter_lexer.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

using Error = std::optional<std::string>;

std::u32string code_points(std::string_view text) { return base::to_code_points(text); }

std::string utf8(std::u32string_view text) { return base::from_code_points(text); }

// The samples carry their own quotes where a value needs them, so a message can show one just as
// it would be typed: 12 for an Integer column, 'team' with its quotes for an Enum column.
std::string_view example_value(ValueClass value_class) {
  switch (value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric: return "12";
    case ValueClass::Bool: return "true";
    case ValueClass::DateTime: return "'2026-10-01'";
    case ValueClass::Enum: return "'team'";
    default: return "'zaza%'";
  }
}

bool is_number_class(ValueClass value_class) {
  return value_class == ValueClass::Integer || value_class == ValueClass::Numeric;
}

// Null counts as no match, so callers can pass peek() or next() at the end of the tokens without a
// test. Only the Word kind matches: "and" in double quotes is a name, not a joiner.
bool is_word(const FilterToken* token, std::string_view word) {
  return token != nullptr && token->kind == FilterTokenKind::Word && ascii_iequals(token->text, word);
}

// Only bare words are held against this list; condition accepts a quoted name before it asks. The
// word "escape" is not in it, so it can still start a condition as a bare column name.
bool is_reserved(std::string_view word) {
  static constexpr std::array<std::string_view, 11> reserved = {"and",  "or",   "not",  "in",    "is",     "null",
                                                                "like", "ilike", "true", "false", "between"};
  const std::string lower = ascii_lower(word);
  return std::find(reserved.begin(), reserved.end(), lower) != reserved.end();
}

// The result points into the caller's span and is null when no name matches byte for byte.
const GridColumn* exact_column(std::span<const GridColumn> columns, std::string_view name) {
  for (const GridColumn& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

// Where several names differ only in case, the first one in the span wins, which is why resolve
// tries exact_column before this.
const GridColumn* column_ignoring_case(std::span<const GridColumn> columns, std::string_view name) {
  for (const GridColumn& column : columns) {
    if (ascii_iequals(column.name, name)) return &column;
  }
  return nullptr;
}

// The byte length of "<table>." at the start of `text`, the table's letters
// compared lower-cased one code point at a time; none when it is not there.
std::optional<std::size_t> table_prefix(std::string_view text, std::string_view table) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* n = reinterpret_cast<const std::uint8_t*>(table.data());
  const auto t_length = static_cast<std::int32_t>(text.size());
  const auto n_length = static_cast<std::int32_t>(table.size());
  std::int32_t i = 0;
  for (std::int32_t j = 0; j < n_length;) {
    // The text ran out before the table's name did, as with "use" against "users".
    if (i >= t_length) return std::nullopt;
    UChar32 a;
    UChar32 b;
    U8_NEXT(t, i, t_length, a);
    U8_NEXT(n, j, n_length, b);
    // U8_NEXT yields a negative value for malformed UTF-8, which counts as no match.
    if (a < 0 || b < 0 || u_tolower(a) != u_tolower(b)) return std::nullopt;
  }
  if (i >= t_length || text[static_cast<std::size_t>(i)] != '.') return std::nullopt;
  // Measured in `text` rather than `table`, because the two cases of a letter can differ in byte
  // length. "Users.plan" with the table users gives 6, which leaves "plan".
  return static_cast<std::size_t>(i) + 1;
}

// Counts the insertions, deletions and replacements that turn one text into the other, keeping a
// single row of the usual table. When an outer pass begins, row[j] holds the distance between the
// first i - 1 characters of `a` and the first j of `b`. Swapped neighbours cost two: "naem" to
// "name" gives 2.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, since the next j needs the old value as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Looks for the column with the smallest edit distance, then for one whose name contains the typed
// part or is contained in it, and otherwise lists up to six names. Only the part before the first
// dot is compared, so a JSON path doesn't count against the match.
std::string no_such_column(std::string_view text, std::string_view table, std::span<const GridColumn> columns) {
  const std::string part = base::to_lower_unicode(text.substr(0, text.find('.')));
  const std::u32string part_points = code_points(part);
  // Two edits are accepted for short names, a third of the byte length for longer ones: 15 bytes
  // allow 5. For "plan_identifier" and a single column plan the distance is 11, so the edit match
  // is dropped and the containment search finds plan.
  const std::size_t limit = std::max<std::size_t>(2, part.size() / 3);
  const GridColumn* closest = nullptr;
  std::size_t best = 0;
  for (const GridColumn& column : columns) {
    const std::size_t distance = edit_distance(part_points, code_points(base::to_lower_unicode(column.name)));
    // The strict comparison keeps the earlier column on a tie.
    if (closest == nullptr || distance < best) {
      closest = &column;
      best = distance;
    }
  }
  if (closest != nullptr && best > limit) closest = nullptr;
  if (closest == nullptr) {
    for (const GridColumn& column : columns) {
      if (column.name.find(part) != std::string::npos || part.find(column.name) != std::string::npos) {
        closest = &column;
        break;
      }
    }
  }
  if (closest != nullptr) return fmt::format("There's no column called “{}”. Did you mean {}?", text, closest->name);
  std::string names;
  for (std::size_t i = 0; i < columns.size() && i < 6; ++i) {
    if (i > 0) names += ", ";
    names += columns[i].name;
  }
  return fmt::format("There's no column called “{}” in {}. Try {}.", text, table, names);
}

struct Column {
  base::SharedText text;  // the condition's column, shared by every condition on it
  std::string shown;  // how messages name it
  ValueClass value_class = ValueClass::Text;
  // Set when the table's own name stands before LIKE. `text` then holds any_column_marker, and
  // like() accepts only a contains pattern.
  bool any = false;
};

// A LIKE pattern of literal characters between unescaped "%" signs.
struct PatternChar {
  char32_t c;
  // True when the character followed "!" in the pattern, so that a "%" or "_" stands for itself.
  bool escaped;
  bool literal() const { return escaped || (c != U'%' && c != U'_'); }
  bool wildcard_percent() const { return !escaped && c == U'%'; }
};

// Each reading method starts at pos_ and moves it past the tokens it accepts. tokens_ doesn't
// change after construction, so pointers from peek and next stay valid while the Parser lives. The
// table name and the columns are borrowed and must outlive it.
class Parser {
 public:
  Parser(std::vector<FilterToken> tokens, std::string_view table, std::span<const GridColumn> columns)
      : tokens_(std::move(tokens)), table_(table), columns_(columns) {}

  // `branch` is the index of the first group since the last OR, and a condition goes into every
  // group from there on. "a IN (1, 2) AND b = 3 OR c = 4" starts with one empty group, becomes
  // [a=1] [a=2], then [a=1, b=3] [a=2, b=3], and the OR opens a third group that gets only c=4.
  Error run(FilterGroups& groups) {
    groups.assign(1, {});
    std::size_t branch = 0;
    if (tokens_.empty()) return std::nullopt;
    for (;;) {
      std::vector<FilterCondition> added;
      bool expanded = false;
      if (Error error = condition(groups, branch, added, expanded)) return error;
      if (!expanded) {
        // A condition is copied into each open group, so with three groups since the last OR it
        // counts three times.
        if (Error error = grow(added.size() * (groups.size() - branch), 0)) return error;
        for (std::size_t g = branch; g < groups.size(); ++g) {
          groups[g].insert(groups[g].end(), added.begin(), added.end());
        }
      }
      const FilterToken* joiner = next();
      if (joiner == nullptr) return std::nullopt;
      if (is_word(joiner, "or")) {
        groups.emplace_back();
        branch = groups.size() - 1;
      } else if (!is_word(joiner, "and")) {
        return fmt::format("Join conditions with AND or OR. Something is missing before “{}”.", joiner->text);
      }
      // Tested here so that a trailing AND or OR gets its own message; condition would only report
      // that the text ended too early.
      if (peek() == nullptr) {
        return std::string(
            "The condition ends with AND or OR. Add one more condition after it, or remove the last word.");
      }
    }
  }

 private:
  const FilterToken* peek(std::size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }

  const FilterToken* next() { return pos_ < tokens_.size() ? &tokens_[pos_++] : nullptr; }

  // Reads an optional NOT, a column and an operator, then leaves the rest to the method for that
  // operator. Simple conditions come back in `added`. For IN, `expanded` is set and the groups
  // themselves are rewritten, so run must not copy or count anything again.
  Error condition(FilterGroups& groups, std::size_t branch, std::vector<FilterCondition>& added, bool& expanded) {
    bool negated = false;
    if (is_word(peek(), "not")) {
      negated = true;
      ++pos_;
    }
    const FilterToken* first = next();
    // Reached when NOT is the last word, since run calls this only while a token is left.
    if (first == nullptr) {
      return std::string("The condition ends too early. Finish it with a column, an operator and a value.");
    }
    if (first->kind == FilterTokenKind::Open) {
      return std::string("Brackets aren’t supported here yet. Write the conditions without them, joined by AND or OR.");
    }
    const bool name = first->kind == FilterTokenKind::QuotedName ||
                      (first->kind == FilterTokenKind::Word && !is_reserved(first->text));
    if (!name) {
      return fmt::format("Start each condition with a column name, like plan = 'team'. “{}” isn’t a column.",
                         first->text);
    }
    Column column;
    if (Error error = resolve(first->text, column)) return error;
    // Comes after resolve so that the message can name the column and show a value of its class.
    // It also guarantees that the next() below returns a token.
    if (peek() == nullptr) {
      return fmt::format("Say what {} should be: add an operator and a value, like {} = {}.", column.shown,
                         column.shown, example_value(column.value_class));
    }

    const FilterToken* op = next();
    if (op->kind == FilterTokenKind::Operator) return comparison(column, op->text, negated, added);
    if (is_word(op, "is")) return is_test(column, negated, added);
    if (is_word(op, "in")) {
      expanded = true;
      return in_list(column, negated, groups, branch);
    }
    if (is_word(op, "between")) return between(column, negated, added);
    if (is_word(op, "like") || is_word(op, "ilike")) return like(column, negated, added);
    // The "not" is already consumed, so peek sees the word after it. A "not" followed by anything
    // but LIKE or ILIKE drops to the message below.
    if (is_word(op, "not") && (is_word(peek(), "like") || is_word(peek(), "ilike"))) {
      ++pos_;
      return like(column, true, added);
    }
    return fmt::format("“{}” isn’t an operator. Use =, <>, >, <, LIKE, IN or IS NULL after {}.", op->text,
                       column.shown);
  }

  // Brings the written name to the column's own spelling. With the table users and a column
  // settings, "users.Settings.theme" first loses its six-byte prefix, then "Settings" is replaced,
  // which gives "settings.theme". pos_ must stand right after the name, because the LIKE test
  // peeks at the next token.
  Error resolve(const std::string& written, Column& column) {
    std::string text = written;
    // An exact match is tried on the untouched text, so a column whose own name contains a dot or
    // the table's prefix is not cut.
    if (exact_column(columns_, text) == nullptr) {
      bool found = false;
      if (auto prefix = table_prefix(text, table_)) {
        text.erase(0, *prefix);
        found = exact_column(columns_, text) != nullptr;
      }
      if (!found) {
        const std::size_t dot = text.find('.');
        if (const GridColumn* match = column_ignoring_case(columns_, std::string_view(text).substr(0, dot))) {
          // Only the part before the dot is replaced; the keys of a JSON path keep the case they
          // were typed in.
          text.replace(0, dot == std::string::npos ? text.size() : dot, match->name);
        }
      }
    }
    // Stands before the column lookup, so in front of LIKE the table's name means any column even
    // when a column has the same name.
    if (text == table_ && (is_word(peek(), "like") || is_word(peek(), "ilike"))) {
      // Messages name what the owner typed, never the marker's control character.
      column = Column{std::string(any_column_marker), text, ValueClass::Text, true};
      return std::nullopt;
    }
    if (const GridColumn* exact = exact_column(columns_, text)) {
      column = Column{text, text, exact->value_class, false};
      return std::nullopt;
    }
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos && exact_column(columns_, std::string_view(text).substr(0, dot)) != nullptr) {
      // A JSON path's value is compared as text.
      column = Column{text, text, ValueClass::Text, false};
      return std::nullopt;
    }
    return no_such_column(text, table_, columns_);
  }

  // Strings and numbers both come back as bare text, so 5 and '5' are the same from here on. A
  // bare word is refused with a message that shows it quoted; op_text serves only the messages.
  Error read_value(const Column& column, std::string_view op_text, std::string& value) {
    const FilterToken* token = next();
    if (token != nullptr && (token->kind == FilterTokenKind::String || token->kind == FilterTokenKind::Number)) {
      value = token->text;
      return std::nullopt;
    }
    if (is_word(token, "true") || is_word(token, "false")) {
      value = ascii_lower(token->text);
      return std::nullopt;
    }
    if (token != nullptr && (token->kind == FilterTokenKind::Word || token->kind == FilterTokenKind::QuotedName)) {
      return fmt::format("Put “{}” in single quotes to use it as a value: {} {} '{}'.", token->text, column.shown,
                         op_text, token->text);
    }
    return fmt::format("Add a value after “{}”, for example {}.", op_text, example_value(column.value_class));
  }

  // Used for the ordering operators and for both bounds of BETWEEN; = and <> don't call it. The
  // value is trimmed for the test alone, and the condition keeps it as written.
  static Error number_check(const Column& column, std::string_view value) {
    if (!is_number_class(column.value_class) || is_finite_number_text(base::trim_white_space(value))) {
      return std::nullopt;
    }
    return std::string("That is not a number");
  }

  Error comparison(const Column& column, const std::string& op_text, bool negated,
                   std::vector<FilterCondition>& added) {
    std::string value;
    if (Error error = read_value(column, op_text, value)) return error;
    FilterOp op = FilterOp::Is;
    bool ordering = true;
    // A leading NOT is folded into the operator, so NOT plan = 'team' becomes IsNot and NOT plan
    // <> 'team' becomes Is.
    if (op_text == "=") {
      op = negated ? FilterOp::IsNot : FilterOp::Is;
      ordering = false;
    } else if (op_text == "<>") {
      op = negated ? FilterOp::Is : FilterOp::IsNot;
      ordering = false;
    } else if (op_text == ">") {
      op = FilterOp::Gt;
    } else if (op_text == "<") {
      op = FilterOp::Lt;
    } else if (op_text == ">=") {
      op = FilterOp::Gte;
    } else if (op_text == "<=") {
      op = FilterOp::Lte;
    } else {
      // The lexer can also deliver "!" and "==", which end here.
      return fmt::format("“{}” isn’t an operator. Use =, <>, >, <, LIKE, IN or IS NULL after {}.", op_text,
                         column.shown);
    }
    if (ordering) {
      if (negated) return std::string("NOT supports = and <> only.");
      if (Error error = number_check(column, value)) return error;
    }
    added.push_back({column.text, std::move(value), op});
    return std::nullopt;
  }

  Error is_test(const Column& column, bool negated, std::vector<FilterCondition>& added) {
    // A second NOT cancels the first: "NOT plan IS NOT NULL" flips the flag back and gives IsNull.
    if (is_word(peek(), "not")) {
      negated = !negated;
      ++pos_;
    }
    const FilterToken* token = next();
    if (is_word(token, "null")) {
      added.push_back({column.text, "", negated ? FilterOp::IsNotNull : FilterOp::IsNull});
      return std::nullopt;
    }
    if (is_word(token, "true") || is_word(token, "false")) {
      added.push_back({column.text, ascii_lower(token->text), negated ? FilterOp::IsNot : FilterOp::Is});
      return std::nullopt;
    }
    return std::string("After “is”, write null, not null, true or false.");
  }

  // Replaces each group since the last OR with one copy per value. With [seats=5] open, "plan IN
  // ('team', 'pro')" gives [seats=5, plan=team] and [seats=5, plan=pro]. A value listed twice
  // makes two equal groups.
  Error in_list(const Column& column, bool negated, FilterGroups& groups, std::size_t branch) {
    if (negated) return std::string("NOT supports = and <> only.");
    const FilterToken* open = next();
    if (open == nullptr || open->kind != FilterTokenKind::Open) {
      return fmt::format("Put the choices in brackets: {} IN ('team', 'pro').", column.shown);
    }
    std::vector<base::SharedText> values;
    for (;;) {
      const FilterToken* token = next();
      if (token == nullptr) return std::string("The list of choices never closes. Add a “)” at the end.");
      if (token->kind == FilterTokenKind::Close) break;
      if (token->kind == FilterTokenKind::Comma) continue;
      if (token->kind != FilterTokenKind::String && token->kind != FilterTokenKind::Number) {
        return fmt::format("Put each choice in quotes: {} IN ('team', 'pro').", column.shown);
      }
      values.push_back(token->text);
    }
    if (values.empty()) return std::string("The list of choices is empty. Add at least one value.");
    // Brackets are not part of the language, so an IN list is distributed over
    // the alternatives written since the last OR.
    std::size_t removed_conditions = 0;
    for (std::size_t g = branch; g < groups.size(); ++g) removed_conditions += groups[g].size();
    const std::size_t copies = groups.size() - branch;
    // Every new group holds the old conditions plus one, so one group of one condition and three
    // values cost (1 + 1) * 3 = 6 and free 1. Asking before the copies are made stops an oversized
    // filter before it takes the memory.
    if (Error error = grow((removed_conditions + copies) * values.size(), removed_conditions)) return error;
    FilterGroups removed(std::make_move_iterator(groups.begin() + static_cast<std::ptrdiff_t>(branch)),
                         std::make_move_iterator(groups.end()));
    // Drops the moved-from groups; the alternatives before the last OR keep their places.
    groups.resize(branch);
    for (const auto& group : removed) {
      for (const base::SharedText& value : values) {
        groups.push_back(group);
        groups.back().push_back({column.text, value, FilterOp::Is});
      }
    }
    return std::nullopt;
  }

  // Gives two conditions for the same group with both ends included: "seats BETWEEN 5 AND 9"
  // becomes seats >= 5 and seats <= 9. The AND is consumed here, so run doesn't take it for a
  // joiner.
  Error between(const Column& column, bool negated, std::vector<FilterCondition>& added) {
    if (negated) return std::string("NOT BETWEEN isn’t supported yet. Use < low OR > high instead.");
    std::string low;
    if (Error error = read_value(column, "between", low)) return error;
    if (!is_word(next(), "and")) return fmt::format("Write BETWEEN low AND high after {}.", column.shown);
    std::string high;
    if (Error error = read_value(column, "and", high)) return error;
    if (Error error = number_check(column, low)) return error;
    if (Error error = number_check(column, high)) return error;
    added.push_back({column.text, std::move(low), FilterOp::Gte});
    added.push_back({column.text, std::move(high), FilterOp::Lte});
    return std::nullopt;
  }

  // LIKE and ILIKE both end here and the difference is not passed on. The pattern's shape picks
  // the operator: Contains, Starts or, without ESCAPE, a general Like.
  Error like(const Column& column, bool negated, std::vector<FilterCondition>& added) {
    std::string value;
    if (Error error = read_value(column, "like", value)) return error;
    if (negated) return std::string("NOT LIKE isn’t supported yet. Use <> for an exact value instead.");
    FilterCondition condition{column.text, {}, FilterOp::Like};
    if (is_word(peek(), "escape")) {
      // Looks past "escape" without consuming it; pos_ moves over both tokens only once the '!' is
      // confirmed.
      const FilterToken* escape = peek(1);
      if (escape == nullptr || escape->kind != FilterTokenKind::String || escape->text != "!") {
        return std::string("Use ESCAPE '!' for literal percent and underscore characters.");
      }
      pos_ += 2;
      if (Error error = escaped_pattern(value, condition)) return error;
    } else {
      plain_pattern(value, condition);
    }
    if (column.any && condition.op != FilterOp::Contains) return std::string("Any column supports contains");
    added.push_back(std::move(condition));
    return std::nullopt;
  }

  // Resolves each "!" first, so the shape tests can tell literal signs from wildcards. "%50!%%"
  // reads as Contains "50%", and "sale!_%" as Starts "sale_".
  static Error escaped_pattern(std::string_view value, FilterCondition& condition) {
    std::vector<PatternChar> chars;
    const std::u32string points = code_points(value);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i] != U'!') {
        chars.push_back({points[i], false});
        continue;
      }
      if (i + 1 >= points.size()) return std::string("The LIKE escape needs a character after it.");
      chars.push_back({points[++i], true});
    }
    // Stops at the first wildcard but leaves what it has already appended in `out`, which is why
    // `text` is cleared before the second attempt.
    auto literal_text = [&](std::size_t from, std::size_t to, std::u32string& out) {
      for (std::size_t i = from; i < to; ++i) {
        if (!chars[i].literal()) return false;
        out.push_back(chars[i].c);
      }
      return true;
    };
    std::u32string text;
    // Two characters are required so that a lone "%" isn't taken for both the first and the last
    // sign.
    if (chars.size() >= 2 && chars.front().wildcard_percent() && chars.back().wildcard_percent() &&
        literal_text(1, chars.size() - 1, text)) {
      condition.op = FilterOp::Contains;
      condition.value = utf8(text);
      return std::nullopt;
    }
    text.clear();
    if (!chars.empty() && chars.back().wildcard_percent() && literal_text(0, chars.size() - 1, text)) {
      condition.op = FilterOp::Starts;
      condition.value = utf8(text);
      return std::nullopt;
    }
    return std::string("ESCAPE supports literal contains and starts-with conditions here.");
  }

  // "%zaza%" gives Contains "zaza" and "zaza%" gives Starts "zaza". A wildcard elsewhere, as in
  // "za_a%", keeps the whole pattern as Like.
  static void plain_pattern(const std::string& value, FilterCondition& condition) {
    const std::u32string points = code_points(value);
    auto plain = [](std::u32string_view text) { return text.find_first_of(U"%_") == std::u32string_view::npos; };
    const std::u32string_view view(points);
    // The length test also keeps size() - 2 from wrapping around; a lone "%" ends as Like.
    if (points.size() >= 2 && points.front() == U'%' && points.back() == U'%' &&
        plain(view.substr(1, points.size() - 2))) {
      condition.op = FilterOp::Contains;
      condition.value = utf8(view.substr(1, points.size() - 2));
    } else if (points.size() >= 2 && points.back() == U'%' && plain(view.substr(0, points.size() - 1))) {
      condition.op = FilterOp::Starts;
      condition.value = utf8(view.substr(0, points.size() - 1));
    } else {
      condition.op = FilterOp::Like;
      condition.value = value;
    }
  }

  // Every IN list multiplies the alternatives written since the last OR, so a
  // short text could otherwise ask for more conditions than memory holds.
  Error grow(std::size_t added, std::size_t removed) {
    // `added` is tested by itself first, which keeps the sum after it from overflowing. `removed`
    // must already be part of conditions_, or the subtraction would wrap.
    if (added > max_filter_conditions || conditions_ - removed + added > max_filter_conditions) {
      return fmt::format("This filter expands to more than {} conditions. Use fewer IN lists or fewer choices.",
                         max_filter_conditions);
    }
    conditions_ = conditions_ - removed + added;
    return std::nullopt;
  }

  std::vector<FilterToken> tokens_;
  std::size_t pos_ = 0;
  // The number of conditions over all groups. It changes only in grow, so code that adds or
  // replaces conditions must report to grow first.
  std::size_t conditions_ = 0;
  std::string_view table_;
  std::span<const GridColumn> columns_;
};

}  // namespace

FilterParse parse_filter_conditions(std::string_view text, std::string_view table_name,
                                    std::span<const GridColumn> columns, SqlDialect dialect) {
  text = base::trim_white_space(text);
  // The length is tested before text[5] is read. The blank is required so that a column such as
  // "wherever" keeps its full name.
  if (text.size() >= 6 && ascii_iequals(text.substr(0, 5), "where") && text[5] == ' ') {
    text = base::trim_white_space(text.substr(6));
  }
  FilterParse out;
  if (text.empty()) return out;
  FilterLexing lexed = lex_filter_text(text, dialect);
  if (lexed.message) {
    out.message = std::move(lexed.message);
    return out;
  }
  if (Error error = Parser(std::move(lexed.tokens), table_name, columns).run(out.groups)) {
    // run fills the groups as it goes, so an error can leave half a filter behind; the result then
    // carries the message alone.
    out.groups.clear();
    out.message = std::move(error);
  }
  return out;
}

}  // namespace vesk::core
