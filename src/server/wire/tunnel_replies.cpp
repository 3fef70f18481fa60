/*
 * Writes the tunnel list, its snapshot and the import counts. A tunnel item joins two records, its
 * catalog entry and its service status, into one flat object, so clients see no nesting between
 * them.
 */
#include "server/wire/tunnel_replies.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<TunnelItemDto>::ops() {
  using R = TunnelItemDto;
  using S = TunnelServiceStatus;
  // These two tables only describe members; the writer below opens the object once and puts both
  // sets inside it.
  static const ReplyRecordType catalog({
      reply_field<&R::id>("id"),
      reply_field<&R::name>("name"),
      reply_field<&R::profile>("profile"),
      reply_field<&R::region>("region"),
      reply_field<&R::target>("target"),
      reply_field<&R::host>("host"),
      reply_field<&R::remote_port>("remotePort"),
      reply_field<&R::local_port>("localPort"),
  });
  static const ReplyRecordType status({
      reply_field<&S::state>("state"),
      reply_field<&S::error>("error"),
      reply_field<&S::needs_sign_in>("needsSignIn"),
      reply_field<&S::note>("note"),
      reply_field<&S::can_use_outside>("canUseOutside"),
  });
  // Stands in for an item with no service status, so the five status keys are still written, with
  // "disconnected" as the state. The values are given by position and depend on the member order.
  static const TunnelServiceStatus unreported{"disconnected", std::nullopt, false, std::nullopt, false};
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    const auto& item = *static_cast<const TunnelItemDto*>(v);
    // Both branches name existing objects, so the reference binds without a copy.
    const TunnelServiceStatus& service = item.service ? *item.service : unreported;
    // The member count is given up front: 8 + 5 = 13. It holds because no field in either table is
    // omitted when absent.
    sink.begin_object(catalog.fields.size() + status.fields.size());
    write_reply_members(sink, catalog, &item);
    write_reply_members(sink, status, &service);
    sink.end_object();
  }};
  return ops;
}

const ReplyOps& ReplyOf<TunnelSnapshotResult>::ops() {
  using R = TunnelSnapshotResult;
  static const ReplyRecordType type({reply_field<&R::revision>("revision"),
                                     reply_field<&R::service_running>("serviceRunning"),
                                     reply_field<&R::items>("items"), reply_field<&R::setup_prompt>("setupPrompt"),
                                     reply_field<&R::cli_command>("cliCommand")});
  return type.ops;
}

const ReplyOps& ReplyOf<TunnelImportResult>::ops() {
  using R = TunnelImportResult;
  static const ReplyRecordType type({reply_field<&R::revision>("revision"), reply_field<&R::added>("added"),
                                     reply_field<&R::updated>("updated"), reply_field<&R::unchanged>("unchanged"),
                                     reply_field<&R::dry_run>("dryRun")});
  return type.ops;
}

}  // namespace vesk::server
