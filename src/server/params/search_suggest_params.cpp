#include "server/params/search_suggest_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SuggestStage>::ops() {
  static const WordType type({"column", "operator", "value"}, &set_word<SuggestStage>);
  return type.ops;
}

// In the array form only "stage" and "text" must be reached: an array that
// ends before "text" is short by the position of "text".
const TypeOps& TypeOf<SuggestRequestDto>::ops() {
  static const RecordType type("SuggestRequestDto", UnknownKeys::Ignore,
                               {required_field<&SuggestRequestDto::stage>("stage"),
                                defaulted_field<&SuggestRequestDto::column>("column"),
                                defaulted_field<&SuggestRequestDto::op>("op"),
                                required_field<&SuggestRequestDto::text>("text"),
                                defaulted_field<&SuggestRequestDto::today>("today")});
  return type.ops;
}

const TypeOps& TypeOf<SearchSuggestParams>::ops() {
  static const RecordType type("SearchSuggestParams", UnknownKeys::Ignore,
                               {required_field<&SearchSuggestParams::request>("request"),
                                optional_field<&SearchSuggestParams::values>("values"),
                                flattened_group<&SearchSuggestParams::table>()});
  return type.ops;
}

}  // namespace vesk::server::params
