#include "server/startup/command_options.h"

namespace vesk::server {

OptionWord option_word(std::string_view arg) {
  if (!arg.starts_with("--")) return {arg, std::nullopt};
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i, const OptionWord& word) {
  if (word.joined) return std::string(*word.joined);
  if (i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

}  // namespace vesk::server
