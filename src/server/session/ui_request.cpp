#include "server/session/ui_request.h"

#include "server/wire/request_envelope.h"

namespace vesk::server {

namespace {

// The dispatcher's paths do not agree on this one failure's kind; the front
// end tells a closed table by "notFound".
constexpr std::string_view table_not_open = "This table is not open on the connection";

}  // namespace

base::Async<ReplyRecord> answer_ui_request(const ServerState& state, std::shared_ptr<UiSessionShared> shared,
                                           std::string_view text, const UiDispatcher& dispatcher) {
  auto envelope = read_envelope(text);
  if (!envelope) co_return ReplyRecord::failure(0, ErrorDto::bad_request("Not a request: " + envelope.error()));
  // Named first: g++ 12 mishandles temporaries inside a co_await expression.
  auto dispatching = dispatcher.dispatch(std::move(envelope->method), std::move(envelope->params), state, std::move(shared));
  DispatchOutcome outcome = co_await std::move(dispatching);
  if (!outcome && outcome.error().message == table_not_open) outcome.error().kind = "notFound";
  co_return ReplyRecord{envelope->id, std::move(outcome)};
}

}  // namespace vesk::server
