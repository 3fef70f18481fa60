#pragma once
// Options on the command line, read alike by every role: "--name value", or
// "--name=value" in one argument. The argument after an option that takes a
// value is its value, whatever it looks like, so a name or a path that
// begins with "--" is given as it is ("--name --x").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::server {

struct OptionWord {
  std::string_view name;                   // the argument up to its first "=", or all of it
  std::optional<std::string_view> joined;  // what follows that "=" (only for an argument beginning with "--")
};

OptionWord option_word(std::string_view arg);

// The value of the option `word` read from `args[i]`: its joined value, else
// the next argument, and `i` then moves past it. None when there is no next
// argument.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i, const OptionWord& word);

}  // namespace vesk::server
