#pragma once
// A table's kept draft: its staged changes as "ui.drafts" keeps them across
// restarts, one member per table whose name is the draft key (the saved
// connection's id, the database the open connection uses or empty, the
// schema and the table name, joined by U+001F).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.h"

namespace vesk::engine {

struct KeptColumn {
  std::string name;
  std::string kind;
  std::string type_name;
  std::optional<std::uint16_t> pk_ordinal;
  bool nullable = false;
  bool generated = false;

  friend bool operator==(const KeptColumn&, const KeptColumn&) = default;
};

// An edited row: its key, the cells as loaded and the staged cells; a null
// cell is SQL NULL.
struct KeptRow {
  std::vector<std::string> key;
  std::vector<std::optional<std::string>> original;
  std::vector<std::optional<std::string>> values;

  friend bool operator==(const KeptRow&, const KeptRow&) = default;
};

struct KeptCell {
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  struct Value {
    std::string text;
    friend bool operator==(const Value&, const Value&) = default;
  };
  std::variant<Default, Null, Value> value;

  friend bool operator==(const KeptCell&, const KeptCell&) = default;
};

struct KeptInsert {
  std::uint64_t id = 0;
  std::vector<KeptCell> cells;

  friend bool operator==(const KeptInsert&, const KeptInsert&) = default;
};

struct KeptDelete {
  std::vector<std::string> key;
  std::vector<std::optional<std::string>> row;

  friend bool operator==(const KeptDelete&, const KeptDelete&) = default;
};

struct KeptDraft {
  std::vector<KeptColumn> columns;
  std::vector<KeptRow> updates;
  std::vector<KeptInsert> inserts;
  std::vector<KeptDelete> deletes;

  friend bool operator==(const KeptDraft&, const KeptDraft&) = default;
};

using KeptDrafts = std::map<std::string, KeptDraft>;

// The drafts of a "ui.drafts" document; a key given twice keeps its last
// draft. Fails with the reason when the value is not an object of drafts.
std::expected<KeptDrafts, std::string> read_kept_drafts(const base::json::Value& document);

}  // namespace vesk::engine
