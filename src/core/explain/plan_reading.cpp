/*
 * Turns an EXPLAIN result set into plan steps with a title, depth, figures and a fixed
 * explanation. native_plan_text first flattens the rows into text, and read_plan_nodes then picks
 * a reader: SQLite's rows are linked through their id and parent columns, text that parses as JSON
 * is walked as a tree, and other text is read by its indentation. All three readers build their
 * nodes through step, which takes the explanation from plan_step_explanation. The caller has to
 * pass the text made from the same result.
 */
#include "core/explain/plan_reading.h"

#include <array>
#include <optional>
#include <set>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

namespace json = base::json;

// The figures a step may carry, in the order they are shown.
constexpr std::array<std::string_view, 22> metric_keys = {
    "Relation Name", "Index Name",        "Plan Rows",          "Actual Rows",       "Actual Loops",
    "Startup Cost",  "Total Cost",        "Actual Startup Time", "Actual Total Time", "Index Cond",
    "Filter",        "Join Type",         "table_name",         "access_type",       "key",
    "rows_examined_per_scan", "rows_produced_per_join", "rows", "r_rows",            "r_loops",
    "r_total_time_ms", "attached_condition",
};

PlanNode step(std::string title, std::uint32_t depth, std::vector<PlanMetric> metrics = {}) {
  PlanNode node;
  // Reads the title, so it must run before the move on the next line.
  node.explanation = std::string(plan_step_explanation(title));
  node.title = std::move(title);
  node.depth = depth;
  node.metrics = std::move(metrics);
  return node;
}

std::string access_label(const json::Object& object) {
  const json::Value* access = object.find("access_type");
  if (access == nullptr || !access->is_string()) return "table access";
  const std::string_view type = access->as_string();
  if (type == "eq_ref" || type == "ref") return "Index lookup";
  if (type == "index") return "Index scan";
  if (type == "range") return "Index range";
  if (type == "ALL") return "Table scan";
  // Other access types are shown under the engine's own name.
  return std::string(type);
}

// Decides whether a JSON object is a step at all. A "Node Type" is the title as it stands;
// otherwise a "table_name" is joined to its access label, so "orders" with access type "ALL"
// becomes "Table scan · orders". Objects with neither are mere wrappers.
std::optional<std::string> step_title(const json::Object& object) {
  if (const json::Value* type = object.find("Node Type"); type != nullptr && type->is_string()) {
    return std::string(type->as_string());
  }
  if (const json::Value* table = object.find("table_name"); table != nullptr && table->is_string()) {
    return access_label(object) + " · " + std::string(table->as_string());
  }
  return std::nullopt;
}

std::vector<PlanMetric> step_metrics(const json::Object& object) {
  std::vector<PlanMetric> metrics;
  for (std::string_view key : metric_keys) {
    const json::Value* value = object.find(key);
    if (value == nullptr) continue;
    // Strings are copied bare; numbers and other values appear as JSON text, since to_string would
    // put quotes around a string.
    metrics.push_back({std::string(key), value->is_string() ? std::string(value->as_string()) : json::to_string(*value)});
  }
  return metrics;
}

bool is_container(const json::Value& value) {
  return value.kind() == json::Kind::Object || value.kind() == json::Kind::Array;
}

// Depth-first over the document; the reader's depth limit bounds the recursion.
void walk(const json::Value& value, std::uint32_t depth, std::vector<PlanNode>& nodes) {
  if (value.kind() == json::Kind::Array) {
    for (const json::Value& element : value.as_array()) walk(element, depth, nodes);
    return;
  }
  if (value.kind() != json::Kind::Object) return;
  const json::Object& object = value.as_object();
  const std::optional<std::string> title = step_title(object);
  if (title) nodes.push_back(step(*title, depth, step_metrics(object)));
  // Only a titled object moves its children one level in. A "Hash Join" inside an untitled "Plan"
  // wrapper stays at 0, and a "Seq Scan" in its "Plans" array gets 1.
  const std::uint32_t inner = depth + (title ? 1 : 0);
  for (const json::Member& member : object) {
    // The key holds an array without a title of its own, so a join step is added for it. With
    // tables a and b inside an untitled block at depth 0, the join gets 0 and both tables get 1.
    const bool nested_loop = member.key() == "nested_loop";
    if (nested_loop) nodes.push_back(step("Nested loop join", inner));
    if (is_container(member.value)) walk(member.value, nested_loop ? depth + 1 : inner, nodes);
  }
}

std::vector<PlanNode> text_tree(std::string_view native) {
  std::vector<PlanNode> nodes;
  while (!native.empty()) {
    const std::size_t end = native.find('\n');
    std::string_view line = native.substr(0, end);
    native = end == std::string_view::npos ? std::string_view() : native.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view title = base::trim_white_space(line);
    if (title.empty()) continue;
    // Counted on the untrimmed line, as `title` has already lost its indentation. Four characters
    // make one level: "    -> Table scan on a" has depth 1, and a tab counts as one character.
    std::size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    while (title.starts_with("->")) title.remove_prefix(2);
    nodes.push_back(step(std::string(base::trim_white_space(title)), static_cast<std::uint32_t>(indent / 4)));
  }
  return nodes;
}

// The fallback is the position to use when no column has that name; letter case is ignored.
std::size_t column_position(const ResultSet& result, std::string_view name, std::size_t fallback) {
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    if (ascii_iequals(result.columns[i].name, name)) return i;
  }
  return fallback;
}

const Cell& cell_at(const Row& row, std::size_t position) {
  // Static, so that the returned reference stays valid for a row too short to have the position.
  static const Cell missing;
  return position < row.size() ? row[position] : missing;
}

// Depth is the number of ancestors found among the rows. With ids 2 and 5, whose parents are 0 and
// 2, row 2 gets depth 0 because no row has id 0, and row 5 gets depth 1.
std::vector<PlanNode> sqlite_rows(const ResultSet& result) {
  const std::size_t detail = column_position(result, "detail", 3);
  const std::size_t id = column_position(result, "id", 0);
  const std::size_t parent = column_position(result, "parent", 1);
  std::vector<PlanNode> nodes;
  for (const Row& row : result.rows) {
    std::uint32_t depth = 0;
    std::set<std::string> seen;
    Cell current = cell_at(row, parent);
    // Ends on a NULL parent, on a parent already visited, which would otherwise loop forever, or
    // at 32 levels.
    while (depth < 32 && current && seen.insert(*current).second) {
      const Row* above = nullptr;
      for (const Row& other : result.rows) {
        if (cell_at(other, id) == current) {
          above = &other;
          break;
        }
      }
      if (above == nullptr) break;
      ++depth;
      current = cell_at(*above, parent);
    }
    nodes.push_back(step(cell_at(row, detail).value_or(""), depth));
  }
  return nodes;
}

}  // namespace

// Separators go only between cells and rows, so a plan returned as a single cell comes out
// unchanged and can be parsed as JSON.
std::string native_plan_text(const ResultSet& result) {
  std::string out;
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    if (r > 0) out += '\n';
    for (std::size_t c = 0; c < result.rows[r].size(); ++c) {
      if (c > 0) out += '\t';
      out += result.rows[r][c].value_or("NULL");
    }
  }
  return out;
}

std::vector<PlanNode> read_plan_nodes(EngineKind kind, const ResultSet& result, std::string_view native) {
  std::vector<PlanNode> nodes;
  if (kind == EngineKind::Sqlite) {
    nodes = sqlite_rows(result);
  } else if (auto document = json::parse(native)) {
    walk(*document, 0, nodes);
  } else {
    nodes = text_tree(native);
  }
  // Also reached when JSON parses but holds no known step, so the caller gets at least one node.
  if (nodes.empty()) {
    PlanNode native_step;
    native_step.title = "Native plan";
    native_step.explanation = "The engine returned a plan without recognized steps. Inspect the complete raw output.";
    nodes.push_back(std::move(native_step));
  }
  return nodes;
}

// The first match wins, so the order matters: "Index Scan" must meet the index test before the
// scan test. The returned views point at string literals and stay valid after the call.
std::string_view plan_step_explanation(std::string_view title) {
  const std::string lower = base::to_lower_unicode(title);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("index") || has("search ")) {
    return "Uses an access path to find or read matching entries. Check the row counts and conditions before "
           "deciding an index is useful.";
  }
  // "all" is compared as a whole title, because as a part it would also match "parallel".
  if (has("scan") || lower == "all") {
    return "Reads rows from the table or input. A scan can be appropriate for a small table or a broad result.";
  }
  if (has("join") || has("loop")) return "Combines related inputs. Repeated inner work can make this step expensive.";
  if (has("sort") || has("order")) return "Orders its input. Large sorts may use temporary storage.";
  if (has("aggregate") || has("group")) return "Combines input rows into grouped or summarized results.";
  return "An engine-native execution step. Inspect the raw plan for its complete conditions and details.";
}

}  // namespace vesk::core
