/*
 * Maps the copy settings to string literals, so the returned views stay valid for the whole
 * program; Comma and Empty leave the switch by break and share the final return.
 */
#include "engine/results/text_settings.h"

namespace vesk::engine {

std::string_view copy_delimiter_text(CopyDelimiter delimiter) {
  switch (delimiter) {
    case CopyDelimiter::Tab:
      return "\t";
    case CopyDelimiter::Semicolon:
      return ";";
    case CopyDelimiter::Comma:
      break;
  }
  return ",";
}

std::string_view copy_null_text(CopyNullText null_text) {
  switch (null_text) {
    case CopyNullText::Null:
      return "NULL";
    case CopyNullText::Backslash:
      return "\\N";
    case CopyNullText::Empty:
      break;
  }
  return "";
}

}  // namespace vesk::engine
