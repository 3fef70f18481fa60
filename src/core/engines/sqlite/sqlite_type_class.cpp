/*
 * Sorts a declared column type into a value class by searching its upper-cased text for known
 * words; the first rule with a match decides.
 */
#include "core/engines/sqlite/sqlite_type_class.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

struct ClassWords {
  std::vector<std::string_view> words;
  ValueClass value_class;
};

}  // namespace

ValueClass sqlite_type_class(std::string_view declared) {
  // The order decides mixed names: BOOL before INT, TEXT before DATE.
  static const std::array<ClassWords, 7> rules{{
      {{"BOOL"}, ValueClass::Bool},
      {{"INT"}, ValueClass::Integer},
      {{"CHAR", "CLOB", "TEXT"}, ValueClass::Text},
      {{"REAL", "FLOA", "DOUB", "NUMERIC", "DECIMAL"}, ValueClass::Numeric},
      {{"DATE", "TIME"}, ValueClass::DateTime},
      {{"JSON"}, ValueClass::Json},
      {{"UUID"}, ValueClass::Uuid},
  }};
  const std::string upper = ascii_upper(declared);
  // A word counts anywhere in the type: VARCHAR(20) holds CHAR and is Text, TIMESTAMP holds TIME
  // and is DateTime.
  for (const auto& rule : rules) {
    for (std::string_view word : rule.words) {
      if (upper.find(word) != std::string::npos) return rule.value_class;
    }
  }
  // BLOB holds none of the words and ends here.
  return ValueClass::Other;
}

}  // namespace vesk::core
