/*
 * Turns the outcomes of reading one tool's files into a single ImportSource: offers to pick from,
 * counts of what was not offered, and a state with its message and hint. summarize_import_source
 * gathers the outcomes, then takes each candidate through the saved test, the repeat test and the
 * cap, and builds offers from those that remain. Both tests look up the text made by route_key.
 * settle_state runs last because it reads the finished offers and counts. Candidates are moved
 * from on the way, so the order of steps inside the loop matters.
 */
#include "engine/connection_import/import_source.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/text/random_uuid.h"
#include "engine/connection_import/offer_keys.h"
#include "engine/connections/default_connection_name.h"
#include "engine/connections/default_port.h"
#include "engine/connections/environment_suggestion.h"
#include "engine/connections/local_host.h"

namespace vesk::engine::connection_import {
namespace {

// Limits the distinct sentences kept for the message; the flagged count still covers all of them.
constexpr std::size_t kKeptFlagReasons = 5;
constexpr std::size_t kShownFailures = 3;
constexpr std::size_t kShownSavedNames = 5;

// Changes only the letters A to Z, so the result does not depend on the locale and the bytes of
// non-ASCII characters stay as they are.
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// How a connection reaches its server. Candidates and saved connections name
// their settings alike, so one view serves both sides of the comparison.
struct ServerRoute {
  // The views and references point into the connection the route was made from, so a route must
  // not outlive it or be used after its texts are moved away.
  core::EngineKind engine;
  std::string_view host;
  std::optional<std::uint16_t> port;
  std::string_view username;
  const std::optional<std::string>& database;
  const std::optional<std::string>& file;
  const std::optional<SshSettings>& ssh;
  const std::optional<SsmSettings>& ssm;
};

template <class Connection>
ServerRoute route_of(const Connection& c) {
  return {c.engine, c.host, c.port, c.username, c.database, c.file, c.ssh, c.ssm};
}

// The length in front keeps neighbouring parts apart: "ab" then "c" gives 2:ab1:c, while "a" then
// "bc" gives 1:a2:bc. Without it both would read abc and two servers could share a key.
void add_part(std::string& out, std::string_view text) {
  out.append(std::to_string(text.size())).push_back(':');
  out.append(text);
}

// One text per server: two routes give the same text exactly when they
// reach the same server the same way (host and SSH host without regard to
// ASCII case, an absent server port as the engine's default, an absent
// database as an empty one), so both the already-saved and the repeat test
// are a lookup, whatever the number of candidates and saved connections.
std::string route_key(const ServerRoute& r) {
  std::string key(1, static_cast<char>('0' + static_cast<int>(r.engine)));
  add_part(key, ascii_lowercase(r.host));
  if (r.engine == core::EngineKind::Sqlite) {
    // SQLite has no server port to fall back on, so an absent one is written as a dash, which no
    // number can equal.
    add_part(key, r.port ? std::to_string(*r.port) : std::string("-"));
  } else {
    add_part(key, std::to_string(r.port.value_or(default_server_port(r.engine))));
  }
  add_part(key, r.username);
  add_part(key, r.database ? std::string_view(*r.database) : std::string_view());
  // The marker tells an absent file from an empty one: a lone dash against f0: in the key. The SSH
  // and SSM parts below use the same scheme.
  if (r.file) {
    key.push_back('f');
    add_part(key, *r.file);
  } else {
    key.push_back('-');
  }
  // Only host, port and user of the tunnel count. Two entries that differ just in how they
  // authenticate to the SSH host have the same route.
  if (r.ssh) {
    key.push_back('s');
    add_part(key, ascii_lowercase(r.ssh->host));
    add_part(key, std::to_string(r.ssh->port));
    add_part(key, r.ssh->user);
  } else {
    key.push_back('-');
  }
  if (r.ssm) {
    key.push_back('m');
    add_part(key, r.ssm->target);
  } else {
    key.push_back('-');
  }
  return key;
}

// From the surest source to the weakest: what the candidate states, what its host, database or
// file suggests, then Local for SQLite and local hosts. An empty result means the owner has to
// choose, as run_connection_import refuses a pick with no environment from either side.
std::optional<Environment> offer_environment(const ImportCandidate& c) {
  if (c.env) return c.env;
  if (auto env = suggest_environment(c.host, c.database.value_or(""), c.file.value_or(""))) return env;
  if (c.engine == core::EngineKind::Sqlite || is_local_host(c.host)) return Environment::Local;
  return std::nullopt;
}

// Empties the candidate's texts into the new connection, so whatever else needs them must be
// computed before this call. The password is not carried over; the caller puts it in the offer.
// Both ids are new random ones on each call.
SavedConnection offer_connection(ImportCandidate& c, std::string name, std::optional<Environment> env) {
  SavedConnection connection;
  connection.id = base::new_random_uuid();
  connection.name = std::move(name);
  // SavedConnection needs some environment, so Prod fills the place when none is known. The
  // offer's own env stays empty in that case, and the run overwrites this field with the
  // environment it settled on.
  connection.env = env.value_or(Environment::Prod);
  connection.engine = c.engine;
  connection.host = std::move(c.host);
  connection.port = c.port;
  connection.username = std::move(c.username);
  connection.database = std::move(c.database);
  connection.file = std::move(c.file);
  connection.ssl = c.ssl;
  connection.read_only = c.read_only;
  connection.position = 0;
  connection.ssh = std::move(c.ssh);
  connection.tls_ca_file = std::move(c.tls_ca_file);
  connection.tls_client_cert = std::move(c.tls_client_cert);
  connection.tls_client_key = std::move(c.tls_client_key);
  connection.tls_server_name = std::move(c.tls_server_name);
  connection.time_zone = std::move(c.time_zone);
  connection.group_id = base::new_random_uuid();
  connection.ssm = std::move(c.ssm);
  return connection;
}

std::string count_phrase(std::uint64_t count, std::string_view one, std::string_view many) {
  return count == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", count, many);
}

// What all files of one source gave together. successes counts files read as their format, even
// those without a candidate. The candidates are later moved from but not removed, so whether the
// list is empty still tells if any were found.
struct Gathered {
  std::vector<ImportCandidate> candidates;
  std::vector<std::string> read_failures;
  std::vector<std::string> content_failures;
  std::size_t successes = 0;
};

std::string joined(std::span<const std::string> parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

// Two engines X and Y with counts 2 and 1 plus one malformed record give "Not imported: 3
// connections for databases VESK does not open: X (2), Y (1); 1 record that could not be read."
// With nothing to tell there is no text at all.
std::optional<std::string> not_imported_text(const ImportSource& source, const Gathered& gathered) {
  std::vector<std::string> parts;
  if (!source.unsupported_engines.empty()) {
    std::uint64_t total = 0;
    std::vector<std::string> entries;
    for (const auto& [engine, count] : source.unsupported_engines) {
      total += count;
      entries.push_back(fmt::format("{} ({})", engine, count));
    }
    parts.push_back(count_phrase(total, "connection", "connections") +
                    " for databases VESK does not open: " + joined(entries, ", "));
  }
  if (source.flagged != 0) {
    std::string part = count_phrase(source.flagged, "connection", "connections") +
                       " that VESK cannot carry over without changing how they connect";
    if (!source.flag_reasons.empty()) part += " (" + joined(source.flag_reasons, "; ") + ")";
    parts.push_back(std::move(part));
  }
  if (source.malformed != 0)
    parts.push_back(count_phrase(source.malformed, "record", "records") + " that could not be read");
  // Only the first three failures are named, read failures first.
  std::size_t shown = 0;
  for (const auto* failures : {&gathered.read_failures, &gathered.content_failures})
    for (const std::string& message : *failures)
      if (shown < kShownFailures) {
        parts.push_back(message);
        // The count runs across both lists: two read failures and four content failures show both
        // read failures and one content failure.
        ++shown;
      }
  if (parts.empty()) return std::nullopt;
  return "Not imported: " + joined(parts, "; ") + ".";
}

std::optional<std::string> already_saved_text(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  // The minimum keeps first() within the list. Seven names show five, followed by "and 2 more".
  const std::size_t shown = std::min(names.size(), kShownSavedNames);
  std::string text = "Already saved: " + joined(std::span(names).first(shown), ", ");
  if (names.size() > shown) text += fmt::format(" and {} more", names.size() - shown);
  return text + ".";
}

// A source cut at the cap says how much it left for later listings.
std::optional<std::string> left_out_text(std::uint64_t left_out) {
  if (left_out == 0) return std::nullopt;
  return fmt::format("{} not listed: at most {} are offered at a time.",
                     left_out == 1 ? std::string("1 more connection is")
                                   : fmt::format("{} more connections are", left_out),
                     import_max_candidates);
}

std::optional<std::string> join_texts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return *a + " " + *b;
  return a ? a : b;
}

// Message, hint, state and kind: the first rule that applies.
void settle_state(ImportSource& source, const Gathered& gathered, ImportSourceKind kind, bool folder_present) {
  const std::string_view tool = import_tool_label(source.tool);
  const std::string hint(import_tool_hint(source.tool));
  const auto not_imported = not_imported_text(source, gathered);
  const auto set = [&](std::optional<std::string> message, std::optional<std::string> hint_text,
                       ImportSourceState state, bool keep_kind) {
    source.message = std::move(message);
    source.hint = std::move(hint_text);
    source.state = state;
    source.kind = keep_kind ? std::optional(kind) : std::nullopt;
  };

  // One file read as its format is enough to land here, so failures of other files do not decide
  // the state.
  if (gathered.successes > 0) {
    // When candidates exist but no offer does, each of them was already saved: the first unsaved
    // one has a new route and meets an empty list, so it would have been offered.
    if (!source.offers.empty()) {
      set(join_texts(join_texts(not_imported, already_saved_text(source.already_saved)), left_out_text(source.left_out)),
          std::nullopt, ImportSourceState::Found, true);
    } else if (!gathered.candidates.empty()) {
      set(join_texts(fmt::format("Every server in {} is already saved.", tool), left_out_text(source.left_out)),
          std::nullopt, ImportSourceState::Found, true);
    } else if (!source.unsupported_engines.empty() && source.flagged == 0) {
      // Reached only with no candidate and nothing flagged. A single flagged connection moves the
      // source to the next branch, which reports UnsupportedFormat instead.
      std::string message = fmt::format("{} has no connection for PostgreSQL, MySQL, MariaDB or SQLite.", tool);
      if (not_imported) message += " " + *not_imported;
      set(std::move(message), hint, ImportSourceState::UnsupportedEngine, true);
    } else if (source.flagged != 0) {
      set(not_imported, hint, ImportSourceState::UnsupportedFormat, true);
    } else {
      set(join_texts(fmt::format("{} names no server to import.", tool), not_imported), hint, ImportSourceState::Empty,
          true);
    }
    return;
  }
  // No file was read as its format from here on. A read failure outranks a content failure, and
  // the kind is kept only if some other file failed on its content.
  if (!gathered.read_failures.empty()) {
    set(fmt::format("Could not read {}: {}", tool, gathered.read_failures.front()),
        "On macOS you may need to allow VESK to read this folder in System Settings > Privacy & Security, or choose "
        "the file yourself. " +
            hint,
        ImportSourceState::AccessUnavailable, !gathered.content_failures.empty());
    return;
  }
  if (!gathered.content_failures.empty()) {
    set(gathered.content_failures.front(), hint, ImportSourceState::UnsupportedFormat, true);
    return;
  }

  const ImportTool t = source.tool;
  // Neither a success nor a failure is left at this point, so the files were all silent or there
  // were none. A present folder then shows that the tool is there but keeps its connections
  // elsewhere or in another form.
  if (folder_present) {
    switch (t) {
      case ImportTool::Jetbrains:
        return set(fmt::format("{} keep connections in each project. Choose a project to import from.", tool), hint,
                   ImportSourceState::ExportRequired, false);
      case ImportTool::Pgadmin:
        return set(fmt::format("{} keeps its servers in a database VESK does not open. Export them to import.", tool),
                   hint, ImportSourceState::ExportRequired, false);
      case ImportTool::Postico:
      case ImportTool::Navicat:
      case ImportTool::Dbgate:
        return set(fmt::format("{} keeps its connections where VESK does not read them. Export them from the app to "
                               "import.",
                               tool),
                   hint, ImportSourceState::ExportRequired, false);
      case ImportTool::Dbvisualizer:
        return set(fmt::format("{} keeps its connections in a format VESK does not read.", tool), hint,
                   ImportSourceState::UnsupportedFormat, false);
      case ImportTool::Workbench:
        return set(fmt::format("{} names no server to import.", tool), hint, ImportSourceState::Empty, false);
      default:
        // Leaves only this switch: the remaining tools get the same not-found texts as when no
        // folder is present.
        break;
    }
  }
  switch (t) {
    case ImportTool::Pgpass:
      return set("There is no ~/.pgpass file to import.", hint, ImportSourceState::NotFound, false);
    case ImportTool::Sqltools:
      return set("No VS Code or Cursor settings file has sqltools.connections.", hint, ImportSourceState::NotFound,
                 false);
    case ImportTool::Heidisql:
      return set("HeidiSQL has no settings file chosen. Choose portable_settings.txt or a settings export.", hint,
                 ImportSourceState::NotFound, false);
    default:
      return set(fmt::format("{} has no saved connections on this Mac.", tool), hint, ImportSourceState::NotFound,
                 false);
  }
}

}  // namespace

std::string_view import_source_state_text(ImportSourceState state) {
  switch (state) {
    case ImportSourceState::Found:
      return "found";
    case ImportSourceState::Empty:
      return "empty";
    case ImportSourceState::NotFound:
      return "not_found";
    case ImportSourceState::ExportRequired:
      return "export_required";
    case ImportSourceState::AccessUnavailable:
      return "access_unavailable";
    case ImportSourceState::UnsupportedFormat:
      return "unsupported_format";
    case ImportSourceState::UnsupportedEngine:
      return "unsupported_engine";
  }
  // Reached only by a value that is none of the enumerators, since the switch returns for each of
  // them.
  return "not_found";
}

ImportSource summarize_import_source(ImportTool tool, ImportSourceKind kind, std::vector<ImportFileOutcome> readings,
                                     bool folder_present, std::span<const SavedConnection> saved) {
  ImportSource source;
  source.tool = tool;
  Gathered gathered;
  std::vector<std::string> engine_names;
  std::vector<std::string> flag_sentences;
  // An ImportSilence outcome matches no branch and leaves no trace, not even in the success count.
  for (ImportFileOutcome& outcome : readings) {
    if (auto* reading = std::get_if<ImportReading>(&outcome)) {
      ++gathered.successes;
      for (ImportCandidate& c : reading->candidates) gathered.candidates.push_back(std::move(c));
      for (std::string& name : reading->unsupported_engines) engine_names.push_back(std::move(name));
      for (std::string& sentence : reading->flag_reasons) flag_sentences.push_back(std::move(sentence));
      source.malformed += reading->malformed;
      // left_out starts with the entries the readers did not read and grows below by the
      // candidates past the cap, so the message gives one total.
      source.left_out += reading->unread;
    } else if (auto* failure = std::get_if<ImportReadFailure>(&outcome)) {
      gathered.read_failures.push_back(std::move(failure->message));
    } else if (auto* content = std::get_if<ImportContentFailure>(&outcome)) {
      gathered.content_failures.push_back(std::move(content->message));
    }
  }

  // Groups equal names while keeping the order of first sight: X, Y, X becomes X with 2 and Y with
  // 1.
  for (std::string& name : engine_names) {
    auto entry = std::find_if(source.unsupported_engines.begin(), source.unsupported_engines.end(),
                              [&](const auto& e) { return e.first == name; });
    if (entry == source.unsupported_engines.end()) {
      source.unsupported_engines.emplace_back(std::move(name), 1);
    } else {
      ++entry->second;
    }
  }
  // Taken before the loop, which drops repeats and stops at five: seven sentences of which two are
  // equal give a count of 7 and five reasons.
  source.flagged = flag_sentences.size();
  for (std::string& sentence : flag_sentences) {
    if (source.flag_reasons.size() == kKeptFlagReasons) break;
    if (std::find(source.flag_reasons.begin(), source.flag_reasons.end(), sentence) == source.flag_reasons.end())
      source.flag_reasons.push_back(std::move(sentence));
  }

  std::unordered_set<std::string> saved_routes;
  saved_routes.reserve(saved.size());
  for (const SavedConnection& s : saved) saved_routes.insert(route_key(route_of(s)));

  // The first candidate kept for each route, offered or left out past the
  // cap, so a repeat is known as one wherever it falls.
  struct Earlier {
    // Both members are copies because the candidate they come from is emptied when its offer is
    // built.
    std::optional<std::string> source_key;
    std::string name;
  };
  std::unordered_map<std::string, Earlier> earlier_routes;
  std::unordered_set<std::string> identities;
  std::unordered_map<std::string, std::uint64_t> next_counter;  // by identity
  for (ImportCandidate& c : gathered.candidates) {
    std::string name = c.name ? *c.name : default_connection_name(c.engine, c.host, c.database, c.file);
    std::string route = route_key(route_of(c));
    // Tested before repeats, so a second entry for a saved server is also treated as saved and
    // never counted as a duplicate.
    if (saved_routes.contains(route)) {
      if (source.already_saved.size() < import_max_listed_saved) source.already_saved.push_back(std::move(name));
      continue;
    }

    std::vector<std::string> notes = std::move(c.notes);
    // try_emplace leaves an existing entry alone, so later repeats are compared with, and named
    // after, the first candidate of the route.
    const auto [earlier, first] = earlier_routes.try_emplace(std::move(route), Earlier{c.source_key, name});
    if (!first) {
      // Two entries the tool itself keeps apart are both offered.
      const bool own_entry = c.source_key && earlier->second.source_key != c.source_key;
      if (!own_entry) {
        // A repeat lands here when it has no source key, or the same one as the first. A repeat
        // with a key whose first has none counts as an entry of its own.
        ++source.duplicates;
        continue;
      }
      notes.push_back(fmt::format("Same server as {}.", earlier->second.name));
    }
    // The cap comes after both tests, so what is already saved never holds
    // a place: each listing offers the next ones.
    if (source.offers.size() == import_max_candidates) {
      ++source.left_out;
      continue;
    }

    const std::optional<Environment> env = offer_environment(c);
    std::string identity = offer_identity(tool, c);
    // Keeps identities unique within the source: three candidates with identity x become x, x#2
    // and x#3. The counter is held by reference, so the third search resumes where the second
    // stopped. Each number is still tested, because another candidate's plain identity may already
    // read x#2.
    if (identities.contains(identity)) {
      std::uint64_t& n = next_counter.try_emplace(identity, 2).first->second;
      for (;; ++n) {
        std::string numbered = fmt::format("{}#{}", identity, n);
        if (!identities.contains(numbered)) {
          identity = std::move(numbered);
          break;
        }
      }
    }
    identities.insert(identity);

    ImportOffer offer;
    offer.notes = std::move(notes);
    offer.password = std::move(c.password);
    offer.env = env;
    offer.tool = tool;
    offer.connection = offer_connection(c, std::move(name), env);
    // The digest is made from the finished connection, so this has to follow the line that builds
    // it. run_connection_import later compares the whole key to notice changed settings.
    offer.key = offer_key(identity, offer_settings_digest(offer.connection));
    source.offers.push_back(std::move(offer));
  }

  settle_state(source, gathered, kind, folder_present);
  return source;
}

}  // namespace vesk::engine::connection_import
