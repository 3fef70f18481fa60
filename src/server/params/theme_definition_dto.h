#pragma once
// A colour theme as requests carry it: an id, a name and the colours of the
// light and dark appearance, each five colours and, when the theme gives
// them, five colours for code. Read as sent; what the colours mean is
// checked by the methods that take the theme.

#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct CodeTokensDto {
  Text keyword;
  Text string;
  Text number;
  Text literal;
  Text type_name;

  friend bool operator==(const CodeTokensDto&, const CodeTokensDto&) = default;
};

struct ThemeTokensDto {
  Text surface;
  Text side;
  Text ink;
  Text line;
  Text accent;
  std::optional<CodeTokensDto> code;

  friend bool operator==(const ThemeTokensDto&, const ThemeTokensDto&) = default;
};

struct ThemeDefinitionDto {
  Text id;
  Text name;
  ThemeTokensDto light;
  ThemeTokensDto dark;

  friend bool operator==(const ThemeDefinitionDto&, const ThemeDefinitionDto&) = default;
};

VESK_PARAMS_TYPE(CodeTokensDto);
VESK_PARAMS_TYPE(ThemeTokensDto);
VESK_PARAMS_TYPE(ThemeDefinitionDto);

}  // namespace vesk::server::params
