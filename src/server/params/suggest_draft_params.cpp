/*
 * Describes how a draft suggestion request is read.
 */
#include "server/params/suggest_draft_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SuggestDraftParams>::ops() {
  using R = SuggestDraftParams;
  // Leaving out "sslTouched" or "portText" gives none, which stays distinct from a sent false or
  // empty text.
  static const RecordType type("SuggestDraftParams", UnknownKeys::Reject,
                               {required_field<&R::draft>("draft"), defaulted_field<&R::ssl_touched>("sslTouched"),
                                defaulted_field<&R::port_text>("portText")});
  return type.ops;
}

}  // namespace vesk::server::params
