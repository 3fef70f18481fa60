/*
 * The choice of word sits in grant_word alone; write_grant uses it in an object written by hand,
 * the table in a declared record.
 */
#include "server/wire/grant_word.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

// A value other than Writes reads as "reads", the lesser grant.
std::string_view grant_word(ApprovalGrant grant) { return grant == ApprovalGrant::Writes ? "writes" : "reads"; }

void write_grant(ReplySink& sink, ApprovalGrant grant) {
  sink.key("grant");
  sink.string(grant_word(grant));
}

const ReplyOps& ReplyOf<ApprovalGrant>::ops() {
  static const ReplyOps ops{
      [](ReplySink& sink, const void* value, const void*) {
        sink.string(grant_word(*static_cast<const ApprovalGrant*>(value)));
      },
      nullptr, nullptr};
  return ops;
}

}  // namespace vesk::server
