#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/connection_import/import_candidate.h"

namespace vesk::engine::connection_import {

// The most entries a reader takes from one file. Far above the 1,000 a
// listing offers, so every entry can be offered in later listings once the
// earlier ones are saved; the bound only keeps a file's candidates within
// memory, as its size limit does first for most formats.
inline constexpr std::size_t import_max_read_entries = 100'000;

// What one file gave when it could be read as its format. A connection
// found in it ends in exactly one of four places: a candidate (with notes
// on what was not carried over), a flag sentence (found, but it needs
// something the system lacks), an unsupported engine's name, or the
// malformed count (an entry that names no connection at all).
struct ImportReading {
  std::vector<ImportCandidate> candidates;
  std::vector<std::string> unsupported_engines;  // one name per connection
  std::vector<std::string> flag_reasons;         // each begins with the connection's name
  std::uint64_t malformed = 0;
  // Entries past `import_max_read_entries`, counted but not read: a file
  // that holds that many says how many more it holds.
  std::uint64_t unread = 0;

  // A candidate with a NUL in any of its texts is not added: it is flagged
  // with a sentence naming the setting, as no saved field may hold one.
  void add(ImportCandidate candidate);
  // `name` is the connection's name for sentences (see `sentence_name`),
  // `reason` the rest of the sentence.
  void flag(std::string_view name, std::string_view reason) {
    std::string sentence;
    sentence.reserve(name.size() + reason.size());
    sentence.append(name).append(reason);
    flag_reasons.push_back(std::move(sentence));
  }
  void unsupported_engine(std::string_view display_name) { unsupported_engines.emplace_back(display_name); }
  void skip_malformed() { ++malformed; }
};

// The file could not be read (missing rights, too large): its message.
struct ImportReadFailure {
  std::string message;
};

// The file was read but is not what its kind expects: the one message for
// the whole file. Nothing of what the reader found before is kept.
struct ImportContentFailure {
  std::string message;
};

// Nothing to say: the file does not exist, or it holds no connections of
// the kind its reader looks for.
struct ImportSilence {};

// How reading one file ended.
using ImportFileOutcome = std::variant<ImportReading, ImportContentFailure, ImportReadFailure, ImportSilence>;

}  // namespace vesk::engine::connection_import
