/*
 * Describes the wire form of one search bar step: the bar's state, the input to apply and the
 * request that holds both. The request reaches the first two descriptions through the types of its
 * `state` and `input` members. Each record skips keys it does not know.
 */
#include "server/params/search_step_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SearchStateDto>::ops() {
  // The list order is also the array order: an array of two items fills `chips` and `column` and
  // leaves `op` and `editing` empty.
  static const RecordType type("SearchStateDto", UnknownKeys::Ignore,
                               {defaulted_field<&SearchStateDto::chips>("chips"),
                                defaulted_field<&SearchStateDto::column>("column"),
                                defaulted_field<&SearchStateDto::op>("op"),
                                defaulted_field<&SearchStateDto::editing>("editing")});
  return type.ops;
}

const TypeOps& TypeOf<SearchInputDto>::ops() {
  namespace in = search_input;
  using I = SearchInputDto;
  constexpr UnknownKeys skip = UnknownKeys::Ignore;
  static const RecordType text("variant SearchInputDto::Text", skip, {required_field<&in::Text::text>("text")});
  static const RecordType pick("variant SearchInputDto::Pick", skip, {required_field<&in::Pick::pick>("pick")});
  static const RecordType enter("variant SearchInputDto::Enter", skip, {required_field<&in::Enter::index>("index")});
  // The wire key is spelled out apart from the member, so renaming `menu_open` would not change
  // what the front end sends.
  static const RecordType escape("variant SearchInputDto::Escape", skip,
                                 {required_field<&in::Escape::menu_open>("menuOpen")});
  static const RecordType edit("variant SearchInputDto::Edit", skip, {required_field<&in::Edit::index>("index")});
  static const RecordType remove("variant SearchInputDto::Remove", skip,
                                 {required_field<&in::Remove::index>("index")});
  // Inputs without data, such as "clear", are unit variants and need no record; the other six each
  // use one built above. For example, {"kind": "edit", "index": 2} goes through `edit` and gives
  // Edit with index 2.
  static const TaggedType type(
      "SearchInputDto", "kind",
      {record_variant<I, in::Text>("text", text), record_variant<I, in::Pick>("pick", pick),
       record_variant<I, in::Enter>("enter", enter), unit_variant<I, in::Backspace>("backspace"),
       record_variant<I, in::Escape>("escape", escape), record_variant<I, in::Edit>("edit", edit),
       record_variant<I, in::Remove>("remove", remove), unit_variant<I, in::Clear>("clear"),
       unit_variant<I, in::RepickColumn>("repickColumn"), unit_variant<I, in::RepickOperator>("repickOperator"),
       unit_variant<I, in::Blur>("blur")});
  return type.ops;
}

const TypeOps& TypeOf<SearchStepParams>::ops() {
  // `state` must be sent, but {} is enough for it, since its own keys may all be left out. The
  // table's keys stand beside these, not under a "table" key.
  static const RecordType type("SearchStepParams", UnknownKeys::Ignore,
                               {required_field<&SearchStepParams::state>("state"),
                                required_field<&SearchStepParams::text>("text"),
                                required_field<&SearchStepParams::input>("input"),
                                optional_field<&SearchStepParams::values>("values"),
                                optional_field<&SearchStepParams::today>("today"),
                                flattened_group<&SearchStepParams::table>()});
  return type.ops;
}

}  // namespace vesk::server::params
