/*
 * Turns one `PaletteContext` and the typed text into the ordered rows of the palette.
 * `palette_items` picks the sections by mode and by a leading `>`, and a `PaletteBuilder` made for
 * that one request appends them to a shared output vector, so the order of the calls is the order
 * on screen. The builder's constructor prepares the key index, the lowered texts and the set of
 * open tables that the sections look things up in. Text that starts like a query takes a separate
 * path: it gives a single row that opens it in a query tab, in place of tables and connections.
 */
#include "engine/shell/command_palette.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text/white_space.h"
#include "engine/shell/keymap/keymap_command.h"
#include "engine/shell/palette_matching.h"

namespace vesk::engine {

namespace {

namespace pt = palette_target;

// Counts the rows read, not the rows shown: 500 rows with 100 repeats among them give 400 items.
constexpr std::size_t history_limit = 500;

std::string_view short_env(Environment env) { return environment_display_name(env); }

std::string_view long_env(Environment env) {
  switch (env) {
    case Environment::Dev: return "Development";
    case Environment::Qa: return "QA / Staging";
    case Environment::Prod: return "Production";
    case Environment::Local: return "On this Mac";
  }
  // Reached only by a value outside the four names, since the switch returns for each of them.
  return "Development";
}

// A summary's texts in lower case, made once per request.
struct LoweredSummary {
  // Held in a vector parallel to the summaries: entry i belongs to summary i, which is what makes
  // `index_of` usable on both.
  std::string name;
  std::string short_env;
  std::string long_env;
  std::string detail;
  std::string database;
};

// Joins the three parts into one set key. The zero bytes keep the borders apart: without them
// schema "ab" with table "c" and schema "a" with table "bc" would give the same mark.
std::string table_mark(std::string_view key, std::string_view schema, std::string_view name) {
  std::string mark;
  mark.reserve(key.size() + schema.size() + name.size() + 2);
  mark.append(key).push_back('\0');
  mark.append(schema).push_back('\0');
  mark.append(name);
  return mark;
}

// Leaves `enabled` at true and `keys` and `search_text` empty; the sections that need other values
// set them on the returned item.
PaletteItem item(std::string group, std::string title, std::string meta, std::optional<Environment> env,
                 std::string glyph, PaletteTarget target) {
  PaletteItem out;
  out.group = std::move(group);
  out.title = std::move(title);
  out.meta = std::move(meta);
  out.env = env;
  out.glyph = std::move(glyph);
  out.target = std::move(target);
  return out;
}

class PaletteBuilder {
 public:
  explicit PaletteBuilder(const PaletteContext& context)
      : context_(context), state_(command_state_of(context.commands)), active_(context.commands.active_tab()) {
    by_key_.reserve(context.summaries.size());
    lowered_.reserve(context.summaries.size());
    for (std::size_t i = 0; i < context.summaries.size(); ++i) {
      const OpenDatabaseSummary& s = context.summaries[i];
      // Keeps the first index when a key occurs twice, so lookups by key find the earlier summary.
      // The map's key is a view of the summary's own string.
      by_key_.try_emplace(s.key, i);
      lowered_.push_back(LoweredSummary{palette_lower(s.name), palette_lower(short_env(s.env)),
                                        palette_lower(long_env(s.env)), palette_lower(s.detail),
                                        palette_lower(s.current_database.value_or(""))});
    }
    for (const Tab& tab : context.commands.tabs) {
      // Only table tabs leave a mark; a query tab never hides a table from the lists.
      if (const auto* table = tab.kind.as<TabKind::Table>()) {
        open_tables_.insert(table_mark(tab.connection_id, table->schema, table->name));
      }
    }
  }

  // The words are matched against "group: title", while the whole filter, trimmed, is looked for
  // in the title alone. Rows whose title holds it in one piece come first. With an empty filter
  // every title contains it, so all rows land in the first part and the table's order stands.
  void command_list(std::string_view filter, std::vector<PaletteItem>& out) const {
    const PaletteWords words(filter);
    const std::string whole = palette_lower(base::trim_white_space(filter));
    std::vector<std::pair<const CommandRow*, bool>> kept;
    for (const CommandRow& row : command_rows()) {
      const std::string text = std::string(row.group) + ": " + std::string(row.title);
      if (!words.empty() && !words.match({palette_lower(text)})) continue;
      kept.emplace_back(&row, palette_lower(row.title).find(whole) != std::string::npos);
    }
    // Stable, so that both parts keep the order of the command table.
    std::stable_partition(kept.begin(), kept.end(), [](const auto& entry) { return entry.second; });
    for (const auto& [row, first] : kept) {
      const bool enabled = command_enabled(row->command, state_);
      PaletteItem entry = item("Commands", std::string(row->group) + ": " + std::string(row->title),
                               enabled ? "" : "Unavailable", std::nullopt, std::string(row->glyph),
                               pt::Command{std::string(keymap_command_name(row->command))});
      entry.enabled = enabled;
      entry.keys = std::string(row->label);
      out.push_back(std::move(entry));
    }
  }

  // Only the query shortcut when `shortcut_only`.
  void connection_section(std::string_view query, bool legacy, bool shortcut_only,
                          std::vector<PaletteItem>& out) const {
    // Query text ends the section here even when there is no connection to open it on; then
    // nothing is added, and no table is searched for words of SQL.
    if (starts_like_query(query)) {
      if (const OpenDatabaseSummary* current = current_summary()) {
        out.push_back(item("Query",
                           "Open in a query tab on " + current->name + " " + std::string(short_env(current->env)),
                           current->read_only ? "read only" : "", current->env, "code",
                           pt::Query{current->key, std::string(query)}));
      }
      return;
    }
    if (shortcut_only) return;

    const PaletteWords words(query);
    const TabKind::Table* active_table = active_ ? active_->kind.as<TabKind::Table>() : nullptr;
    // Goes before the main loop so that the same table on other connections heads the list.
    if (active_table) same_table_elsewhere(words, *active_table, legacy, out);

    for (std::size_t i = 0; i < context_.summaries.size(); ++i) {
      const OpenDatabaseSummary& s = context_.summaries[i];
      const LoweredSummary& l = lowered_[i];
      // Without a table list the connection is not open, so it gives at most one row, the offer to
      // connect.
      if (!s.tables) {
        if (words.match({"connect", l.name, l.short_env, l.long_env, l.detail})) {
          out.push_back(item("Connections", "Connect to " + s.name, s.name, s.env, "plugs", pt::Connect{s.key}));
        }
        continue;
      }
      // Words found in the connection's own texts hold for every table, so
      // only the others are looked for in each table's name.
      std::vector<const std::string*> rest;
      for (const std::string& word : words.words()) {
        const std::string_view parts[] = {l.name, l.short_env, l.long_env, l.database};
        const bool found = std::any_of(std::begin(parts), std::end(parts), [&](std::string_view part) {
          return part.find(word) != std::string_view::npos;
        });
        if (!found) rest.push_back(&word);
      }
      for (const core::TableEntry& table : *s.tables) {
        if (!rest.empty()) {
          const std::string name = palette_lower(table.name);
          const bool all = std::all_of(rest.begin(), rest.end(), [&](const std::string* word) {
            return name.find(*word) != std::string::npos;
          });
          if (!all) continue;
        }
        const bool open = table_open(s.key, table.schema, table.name);
        // Quick open shows an open table among the open tabs, so a second row is left out here.
        // The legacy list has no tab section and marks the table as open instead.
        if (open && !legacy) continue;
        out.push_back(item("Tables", open ? table.name + "  open" : table.name, s.name, s.env, "table",
                           pt::Table{s.key, table.schema, table.name}));
      }
    }

    // The current summary may be the active tab's connection while it is closed, hence the second
    // test.
    if (const OpenDatabaseSummary* current = current_summary(); current && current->tables) {
      const LoweredSummary& l = lowered_[index_of(*current)];
      for (const OtherDatabase& database : current->other_databases) {
        const std::string env_label = database.env ? palette_lower(short_env(*database.env)) : std::string();
        if (!words.match({"switch", "use", "database", palette_lower(database.name), l.name, env_label})) continue;
        out.push_back(item("Databases", "Switch to " + database.name, current->name, database.env, "database",
                           pt::Database{current->key, database.name}));
      }
    }

    // These fixed words stand in for a title, so the row is found by "add" as well, which its
    // title does not contain.
    if (words.match({"new", "connection", "add", "database"})) {
      out.push_back(item("Connections", "New connection\u2026", "", std::nullopt, "plus", pt::New{}));
    }
    if (active_table && words.match({"refresh", "reload", palette_lower(active_table->name)})) {
      out.push_back(
          item("Connections", "Refresh " + active_table->name, "", std::nullopt, "arrow-clockwise", pt::Refresh{}));
    }
  }

  // Order on screen: recent tables, open tabs, the connection section, saved queries. Recent
  // tables appear only while nothing but white space is typed.
  void quick_open(std::string_view query, std::vector<PaletteItem>& out) const {
    const PaletteWords words(query);
    if (base::trim_white_space(query).empty()) recent_tables(out);

    for (const Tab& tab : context_.commands.tabs) {
      // A tab whose connection is no longer in the list is still offered, with an empty meta text
      // and no environment.
      const OpenDatabaseSummary* s = summary(tab.connection_id);
      const std::string_view name = s ? std::string_view(lowered_[index_of(*s)].name) : std::string_view();
      if (!words.empty() && !words.match({palette_lower(tab.title()), name})) continue;
      out.push_back(item("Open tabs", std::string(tab.title()), s ? s->name : std::string(),
                         s ? std::optional<Environment>(s->env) : std::nullopt,
                         tab.kind.as<TabKind::Table>() ? "table" : "code", pt::Tab{tab.id}));
    }

    connection_section(query, false, false, out);

    for (const SavedQuery& saved : context_.saved_queries) {
      if (!words.empty() && !words.match({palette_lower(saved.title), palette_lower(saved.note),
                                          palette_lower(saved.connection_name), palette_lower(short_env(saved.env))})) {
        continue;
      }
      // A query whose own connection is gone may open on another one, and the meta text then names
      // that one. When none can be chosen the row stays, but disabled.
      const std::optional<std::string> key = resolve_key(saved.connection_id);
      std::string meta = saved.connection_name;
      if (key && *key != saved.connection_id) {
        if (const OpenDatabaseSummary* s = summary(*key)) meta = "opens on " + s->name;
      }
      PaletteItem entry = item("Saved queries", saved.title, std::move(meta), saved.env, "bookmark-simple",
                               pt::Saved{saved.id});
      entry.enabled = key.has_value();
      out.push_back(std::move(entry));
    }
  }

  // The typed text decides only two things here, the query shortcut and whether recent tables
  // stay; the rest is built unfiltered. The order is shortcut, quick open, commands, history.
  void candidates(std::string_view query, std::vector<PaletteItem>& out) const {
    connection_section(query, false, true, out);
    const std::size_t quick_start = out.size();
    quick_open("", out);
    // `quick_open` was given an empty query and so added the recent tables; they are taken out
    // again once something is typed. Starting at `quick_start` leaves the shortcut row alone.
    if (!base::trim_white_space(query).empty()) {
      out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(quick_start), out.end(),
                               [](const PaletteItem& entry) { return entry.group == "Recent tables"; }),
                out.end());
    }
    command_list("", out);
    // Must run before `history`, which sets its own search text. This loop overwrites the field on
    // every item, and a query target yields none, so run later it would wipe the SQL of the past
    // queries.
    for (PaletteItem& entry : out) entry.search_text = search_text_of(entry.target);
    history(out);
  }

 private:
  void recent_tables(std::vector<PaletteItem>& out) const {
    for (const RecentTable& recent : context_.recent_tables) {
      const OpenDatabaseSummary* s = summary(recent.connection_id);
      // A table already open is listed as a tab, and one whose connection is not in the list has
      // nothing to open on. A closed connection does not exclude it.
      if (!s || table_open(recent.connection_id, recent.schema, recent.name)) continue;
      const std::string tag = s->label && !s->label->empty() ? *s->label : std::string(short_env(s->env));
      out.push_back(item("Recent tables", recent.name, s->name + " " + tag, s->env, "clock",
                         pt::Table{recent.connection_id, recent.schema, recent.name}));
    }
  }

  // Call only with an active table tab, since `active_` is read without a test. Names are compared
  // exactly, case included, and the schema is ignored; the first table of that name counts, so
  // each connection gives at most one row.
  void same_table_elsewhere(const PaletteWords& words, const TabKind::Table& shown, bool legacy,
                            std::vector<PaletteItem>& out) const {
    const std::string table = palette_lower(shown.name);
    for (std::size_t i = 0; i < context_.summaries.size(); ++i) {
      const OpenDatabaseSummary& s = context_.summaries[i];
      if (s.key == active_->connection_id || !s.tables) continue;
      auto found = std::find_if(s.tables->begin(), s.tables->end(),
                                [&](const core::TableEntry& entry) { return entry.name == shown.name; });
      if (found == s.tables->end()) continue;
      if (!legacy && table_open(s.key, found->schema, found->name)) continue;
      const LoweredSummary& l = lowered_[i];
      if (!words.match({table, l.name, l.short_env, l.long_env, "switch", "env"})) continue;
      out.push_back(item(shown.name + " on another env", shown.name + " on " + std::string(long_env(s.env)), s.name,
                         s.env, "circle", pt::Table{s.key, found->schema, found->name}));
    }
  }

  void history(std::vector<PaletteItem>& out) const {
    std::unordered_set<std::string> seen;
    const std::size_t count = std::min(context_.history.size(), history_limit);
    for (std::size_t i = 0; i < count; ++i) {
      const HistoryEntry& row = context_.history[i];
      std::string mark = row.connection_id;
      mark.push_back('\0');
      // The `\1` tells a missing database from one with an empty name: the middle part is empty
      // for the first and holds one byte for the second.
      if (row.database) mark.append(1, '\1').append(*row.database);
      mark.push_back('\0');
      mark.append(row.sql);
      // The first of equal rows wins, and as the history comes newest first, that is the latest
      // run. The same SQL on another connection or database counts as different.
      if (!seen.insert(std::move(mark)).second) continue;

      const std::optional<std::string> key = resolve_key(row.connection_id);
      const OpenDatabaseSummary* s = key ? summary(*key) : nullptr;
      // With no connection to open on, the row keeps the name and environment stored in the
      // history, its target has an empty connection, and it is disabled below.
      PaletteItem entry = item("Query history", row.title, s ? s->name : row.connection_name,
                               s ? s->env : row.env, "clock-counter-clockwise", pt::Query{key.value_or(""), row.sql});
      entry.enabled = key.has_value();
      entry.search_text = row.sql + " " + row.database.value_or("");
      out.push_back(std::move(entry));
    }
  }

  // Gives the extra text the front end can search besides what a row shows. Targets without a
  // branch here, such as commands and databases, get none.
  std::optional<std::string> search_text_of(const PaletteTarget& target) const {
    if (const auto* table = std::get_if<pt::Table>(&target)) {
      const OpenDatabaseSummary* s = summary(table->connection);
      return table->schema + " " + (s ? s->detail : "") + " " + (s ? s->current_database.value_or("") : "");
    }
    if (const auto* connect = std::get_if<pt::Connect>(&target)) {
      const OpenDatabaseSummary* s = summary(connect->connection);
      return (s ? s->detail : "") + " " + (s ? s->current_database.value_or("") : "");
    }
    if (const auto* saved = std::get_if<pt::Saved>(&target)) {
      for (const SavedQuery& query : context_.saved_queries) {
        if (query.id == saved->id) return query.note + " " + query.sql + " " + query.database.value_or("");
      }
      return std::nullopt;
    }
    if (const auto* tab = std::get_if<pt::Tab>(&target)) {
      for (const Tab& open : context_.commands.tabs) {
        if (open.id != tab->id) continue;
        if (const auto* table = open.kind.as<TabKind::Table>()) return table->schema;
        if (const auto* query = open.kind.as<TabKind::Query>()) return query->sql;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Null for an unknown key. The result points into the context's own vector, as `index_of`
  // requires.
  const OpenDatabaseSummary* summary(std::string_view key) const {
    auto found = by_key_.find(key);
    return found == by_key_.end() ? nullptr : &context_.summaries[found->second];
  }

  // Works by address, so `s` must be an element of `context_.summaries` itself; a copy would give
  // a meaningless index.
  std::size_t index_of(const OpenDatabaseSummary& s) const {
    return static_cast<std::size_t>(&s - context_.summaries.data());
  }

  // The active tab's connection, else the first connected one.
  const OpenDatabaseSummary* current_summary() const {
    if (active_) {
      // This one is returned even when it is closed, so callers must test `tables` themselves.
      if (const OpenDatabaseSummary* s = summary(active_->connection_id)) return s;
    }
    for (const OpenDatabaseSummary& s : context_.summaries) {
      if (s.tables) return &s;
    }
    return nullptr;
  }

  // Where a saved query or a past query opens: its own connection, else
  // the active tab's, else the first by position; never one marked to be
  // passed over.
  std::optional<std::string> resolve_key(std::string_view connection_id) const {
    // `no_default` is not looked at here: the mark keeps a connection from being a fallback, not
    // from running its own queries.
    if (const OpenDatabaseSummary* s = summary(connection_id)) return s->key;
    if (active_) {
      if (const OpenDatabaseSummary* s = summary(active_->connection_id); s && !s->no_default) return s->key;
    }
    const OpenDatabaseSummary* best = nullptr;
    for (const OpenDatabaseSummary& s : context_.summaries) {
      // The strict comparison lets the earlier entry win a tie: positions 3, 1, 1 choose the
      // second.
      if (!s.no_default && (!best || s.position < best->position)) best = &s;
    }
    return best ? std::optional<std::string>(best->key) : std::nullopt;
  }

  bool table_open(std::string_view key, std::string_view schema, std::string_view name) const {
    // The first test spares building a mark for every table when no table tab is open.
    return !open_tables_.empty() && open_tables_.contains(table_mark(key, schema, name));
  }

  // The context must outlive the builder and stay unchanged: `active_` points into its tabs and
  // the keys of `by_key_` are views of its strings.
  const PaletteContext& context_;
  CommandState state_;
  const Tab* active_;
  std::unordered_map<std::string_view, std::size_t> by_key_;
  std::vector<LoweredSummary> lowered_;
  std::unordered_set<std::string> open_tables_;
};

bool starts_with_command_mark(std::string_view query) {
  const std::string_view text = base::trim_white_space_start(query);
  return !text.empty() && text.front() == '>';
}

}  // namespace

// Has to agree with the branches of `palette_items`: only `candidates` reads the history, and a
// leading `>` bypasses it.
bool palette_reads_history(std::string_view query, PaletteMode mode) {
  return mode == PaletteMode::Candidates && !starts_with_command_mark(query);
}

std::vector<PaletteItem> palette_items(const PaletteContext& context, std::string_view query, PaletteMode mode) {
  const PaletteBuilder builder(context);
  std::vector<PaletteItem> out;
  const std::string_view text = base::trim_white_space_start(query);
  const bool commands_only = !text.empty() && text.front() == '>';
  if (mode == PaletteMode::Candidates) {
    if (commands_only) {
      // The filter after the `>` is not applied, as in this mode the front end does the filtering.
      builder.command_list("", out);
    } else {
      builder.candidates(query, out);
    }
    return out;
  }
  if (commands_only) {
    // Applies in each remaining mode. " >side" loses its leading space, then the mark, and filters
    // by "side".
    builder.command_list(text.substr(1), out);
    return out;
  }
  switch (mode) {
    case PaletteMode::Commands: builder.command_list(query, out); break;
    case PaletteMode::Legacy: builder.connection_section(query, true, false, out); break;
    // Quick open; candidates mode has already returned above.
    default: builder.quick_open(query, out); break;
  }
  return out;
}

// The mark is tested before the mode, as in `palette_items`, so the text fits the list that came
// out empty. The legacy text quotes the query just as typed, spaces included.
std::string quick_open_empty_text(std::string_view query, PaletteMode mode) {
  if (starts_with_command_mark(query)) {
    return "No matching commands. Try \u201csidebar\u201d, \u201cquery\u201d, or \u201cconnection\u201d.";
  }
  if (mode == PaletteMode::Legacy) {
    return "Nothing called \u201c" + std::string(query) +
           "\u201d. Try a table name, an env like \u201cprod\u201d, or start with SELECT to write a query.";
  }
  return "No matching tables, queries or connections. Start with SELECT to write a query, or type > for commands.";
}

}  // namespace vesk::engine
