#pragma once
// The params of "searchStep": the search bar's state as the front end holds
// it, the text in the bar, and the one input to apply to them.

#include <optional>
#include <variant>
#include <vector>

#include "server/params/filter_dto.h"
#include "server/params/params_type.h"
#include "server/params/search_pick_dto.h"
#include "server/params/table_params.h"
#include "server/params/text.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

// Every key may be left out; the array form may end early too.
struct SearchStateDto {
  std::vector<FilterDto> chips;   // the chips made so far, in bar order
  std::optional<Text> column;     // of the chip being built
  std::optional<FilterOp> op;     // of the chip being built
  std::optional<Usize> editing;   // the position in `chips` of the chip being edited

  friend bool operator==(const SearchStateDto&, const SearchStateDto&) = default;
};

namespace search_input {
struct Text {
  params::Text text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Pick {
  SearchPickDto pick;
  friend bool operator==(const Pick&, const Pick&) = default;
};
// Enter pressed: `index` is the highlighted item of the suggestion list.
struct Enter {
  Usize index;
  friend bool operator==(const Enter&, const Enter&) = default;
};
struct Backspace {
  friend bool operator==(const Backspace&, const Backspace&) = default;
};
struct Escape {
  bool menu_open = false;
  friend bool operator==(const Escape&, const Escape&) = default;
};
// Edit and Remove: `index` is a position in the state's chips.
struct Edit {
  Usize index;
  friend bool operator==(const Edit&, const Edit&) = default;
};
struct Remove {
  Usize index;
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
struct RepickColumn {
  friend bool operator==(const RepickColumn&, const RepickColumn&) = default;
};
struct RepickOperator {
  friend bool operator==(const RepickOperator&, const RepickOperator&) = default;
};
struct Blur {
  friend bool operator==(const Blur&, const Blur&) = default;
};
}  // namespace search_input

// One input of the search bar, tagged by "kind" (a word only, never a
// position).
using SearchInputDto =
    std::variant<search_input::Text, search_input::Pick, search_input::Enter, search_input::Backspace,
                 search_input::Escape, search_input::Edit, search_input::Remove, search_input::Clear,
                 search_input::RepickColumn, search_input::RepickOperator, search_input::Blur>;

struct SearchStepParams {
  SearchStateDto state;
  Text text;
  SearchInputDto input;
  std::optional<std::vector<Text>> values;  // value texts for the column being chosen
  std::optional<Text> today;                // a year-month-day text, parsed by the search
  TableParams table;

  friend bool operator==(const SearchStepParams&, const SearchStepParams&) = default;
};

VESK_PARAMS_TYPE(SearchStateDto);
VESK_PARAMS_TYPE(SearchInputDto);
VESK_PARAMS_TYPE(SearchStepParams);

}  // namespace vesk::server::params
