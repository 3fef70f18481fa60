/*
 * Copies the environment and the command line into owned strings, from which a separate step makes
 * the pointer arrays that exec-style calls take.
 */
#include "base/process/spawn_parts.h"

#include <string_view>

extern char** environ;

namespace vesk::base {

std::vector<std::string> child_environment(const ChildCommand& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : command.env) {
    // The "=" must follow the name directly: changing PATH leaves PATHEXT=x alone, since its
    // character 4 is "E". The size test keeps that index in range.
    std::erase_if(entries, [&name](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name);
    });
    // The old entry is already gone, so a change without a value unsets the variable.
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<std::string> child_argv(const ChildCommand& command) {
  std::vector<std::string> texts;
  texts.reserve(command.args.size() + 1);
  texts.push_back(command.program);
  texts.insert(texts.end(), command.args.begin(), command.args.end());
  return texts;
}

std::vector<char*> c_string_pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace vesk::base
