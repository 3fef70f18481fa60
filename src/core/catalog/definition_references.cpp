/*
 * Finds which tables and objects each definition text names, working from the text alone. Each
 * definition is broken into name lists once, every table and object is tested against those lists,
 * and the matches are stored as keys. A second pass turns the finished dependency lists around to
 * get the dependents, so it has to run after the first has filled every entry.
 */
#include "core/catalog/definition_references.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/catalog/definition_scanning.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

std::string object_key(const std::string& schema, const std::string& name) { return schema + "." + name; }

// The unquoted identifiers of a definition, and those written after a
// schema ("schema.name"); strings and comments never count.
struct DefinitionNames {
  std::vector<std::string> identifiers;
  std::vector<std::pair<std::string, std::string>> qualified;

  DefinitionNames(const std::string& definition, SqlDialect dialect) {
    const std::vector<TokenText> tokens = no_session_tokens(definition, dialect);
    const auto is_name = [&tokens](std::size_t i) {
      return i < tokens.size() &&
             (tokens[i].kind == SqlTokenKind::Word || tokens[i].kind == SqlTokenKind::QuotedIdent);
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!is_name(i)) continue;
      identifiers.push_back(unquote_identifier(tokens[i].text));
      // A name, a dot and a name in neighbouring tokens make a pair. The loop still moves on by
      // one token, so "a.b.c" gives the pairs (a, b) and (b, c), and all three names as
      // identifiers.
      if (i + 2 < tokens.size() && tokens[i + 1].text == "." && is_name(i + 2)) {
        qualified.emplace_back(identifiers.back(), unquote_identifier(tokens[i + 2].text));
      }
    }
  }

  // A table or object of `schema` counts when the object lives in that
  // schema too and names it, or when the text names it with its schema: a
  // bare name says nothing of what other databases hold.
  bool name(const std::string& own_schema, const std::string& schema, const std::string& name) const {
    if (schema == own_schema) {
      return std::any_of(identifiers.begin(), identifiers.end(),
                         [&](const std::string& identifier) { return ascii_iequals(identifier, name); });
    }
    return std::any_of(qualified.begin(), qualified.end(), [&](const auto& written) {
      return ascii_iequals(written.first, schema) && ascii_iequals(written.second, name);
    });
  }
};

}  // namespace

void definition_references(std::vector<ObjectEntry>& objects, const std::vector<TableEntry>& tables,
                           SqlDialect dialect) {
  for (ObjectEntry& entry : objects) {
    const DefinitionNames names(entry.definition, dialect);
    const std::string& own = entry.object.schema;
    std::vector<std::string> references;
    for (const TableEntry& table : tables) {
      // A view can be in both lists and its definition may contain its own name, so a table named
      // like the object is passed over, whatever its schema.
      if (table.name != entry.object.name && names.name(own, table.schema, table.name)) {
        references.push_back(object_key(table.schema, table.name));
      }
    }
    for (const ObjectEntry& other : objects) {
      if (other.object == entry.object || !names.name(own, other.object.schema, other.object.name)) continue;
      std::string key = object_key(other.object.schema, other.object.name);
      // A view already added from the tables, or routines that differ only in their identity, give
      // the same key; it is kept once.
      if (std::find(references.begin(), references.end(), key) == references.end()) {
        references.push_back(std::move(key));
      }
    }
    entry.dependencies = std::move(references);
  }
  for (ObjectEntry& entry : objects) {
    const std::string key = object_key(entry.object.schema, entry.object.name);
    std::vector<std::string> referenced_by;
    for (const ObjectEntry& other : objects) {
      for (const std::string& reference : other.dependencies) {
        // Exact comparison is enough here: both keys are built from the catalog's spelling, not
        // from the definition's.
        if (reference == key) referenced_by.push_back(object_key(other.object.schema, other.object.name));
      }
    }
    entry.dependents = std::move(referenced_by);
  }
}

}  // namespace vesk::core
