/*
 * Maps the members of a preferences patch onto PrefsPatchDto. The RecordType is built on the first
 * call, takes its keys from kPrefsPatchKeys and rejects keys outside that list.
 */
#include "server/params/prefs_patch_dto.h"

#include "server/params/record_key_lists.h"
#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<PrefsPatchDto>::ops() {
  using P = PrefsPatchDto;
  // The pairing is by position, and the compiler can't check it: k[2] is "sidebarOpen" and must
  // stay beside sidebar_open. Reordering the key list means reordering these entries too, and it
  // also changes the array form.
  const auto& k = kPrefsPatchKeys;
  static const RecordType type("PrefsPatchDto", UnknownKeys::Reject,
                               {defaulted_field<&P::sidebar_width>(k[0]),
                                defaulted_field<&P::query_editor_h>(k[1]),
                                defaulted_field<&P::sidebar_open>(k[2]),
                                defaulted_field<&P::sidebar_panel>(k[3]),
                                defaulted_field<&P::panel_place>(k[4]),
                                defaulted_field<&P::panel_bottom_h>(k[5]),
                                defaulted_field<&P::panel_right_w>(k[6]),
                                defaulted_field<&P::panel_collapsed>(k[7]),
                                defaulted_field<&P::folded_groups>(k[8]),
                                defaulted_field<&P::expanded_envs>(k[9]),
                                defaulted_field<&P::history_keep_sql>(k[10]),
                                defaulted_field<&P::welcome_seen>(k[11])});
  return type.ops;
}

}  // namespace vesk::server::params
