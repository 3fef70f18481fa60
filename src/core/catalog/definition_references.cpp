#include "core/catalog/definition_references.h"

#include <algorithm>
#include <string>

#include "core/catalog/definition_scanning.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

std::string object_key(const std::string& schema, const std::string& name) { return schema + "." + name; }

// The unquoted identifiers of a definition; strings and comments never count.
std::vector<std::string> definition_identifiers(const std::string& definition, SqlDialect dialect) {
  std::vector<std::string> identifiers;
  for (const TokenText& token : no_session_tokens(definition, dialect)) {
    if (token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent) {
      identifiers.push_back(unquote_identifier(token.text));
    }
  }
  return identifiers;
}

bool names_any(const std::vector<std::string>& identifiers, const std::string& name) {
  return std::any_of(identifiers.begin(), identifiers.end(),
                     [&](const std::string& identifier) { return ascii_iequals(identifier, name); });
}

}  // namespace

void definition_references(std::vector<ObjectEntry>& objects, const std::vector<TableEntry>& tables,
                           SqlDialect dialect) {
  for (ObjectEntry& entry : objects) {
    const std::vector<std::string> identifiers = definition_identifiers(entry.definition, dialect);
    std::vector<std::string> references;
    for (const TableEntry& table : tables) {
      if (table.name != entry.object.name && names_any(identifiers, table.name)) {
        references.push_back(object_key(table.schema, table.name));
      }
    }
    for (const ObjectEntry& other : objects) {
      if (other.object == entry.object || !names_any(identifiers, other.object.name)) continue;
      std::string key = object_key(other.object.schema, other.object.name);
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
        if (reference == key) referenced_by.push_back(object_key(other.object.schema, other.object.name));
      }
    }
    entry.dependents = std::move(referenced_by);
  }
}

}  // namespace vesk::core
