/*
 * Holds the field tables by which the params reader fills the connection tools' records, from a
 * bare connection id to AWS session details. The tables settle only which keys must be present, in
 * what order an array gives them and whether extra keys are refused; acting on the values is left
 * to the methods.
 */
#include "server/params/connection_tool_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The strict record here: {"id": "c1", "force": true} is refused by it but read by
// RestartConnectionParams, so the two cannot be swapped freely.
const TypeOps& TypeOf<ConnectionIdParams>::ops() {
  static const RecordType type("ConnectionIdParams", UnknownKeys::Reject,
                               {required_field<&ConnectionIdParams::id>("id")});
  return type.ops;
}

const TypeOps& TypeOf<RestartConnectionParams>::ops() {
  using R = RestartConnectionParams;
  static const RecordType type("RestartConnectionParams", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), defaulted_field<&R::force>("force")});
  return type.ops;
}

// `port` is required, so the member's initial 0 does not stand in for a port that was left out. It
// is a 16-bit number, 65535 at most.
const TypeOps& TypeOf<ForgetHostKeyParams>::ops() {
  using R = ForgetHostKeyParams;
  static const RecordType type("ForgetHostKeyParams", UnknownKeys::Ignore,
                               {required_field<&R::host>("host"), required_field<&R::port>("port")});
  return type.ops;
}

const TypeOps& TypeOf<TrustHostKeyParams>::ops() {
  using R = TrustHostKeyParams;
  static const RecordType type("TrustHostKeyParams", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), required_field<&R::fingerprint>("fingerprint"),
                                defaulted_field<&R::after_forget>("afterForget")});
  return type.ops;
}

// With its one field defaulted, {} is a full request and leaves `profile` empty.
const TypeOps& TypeOf<AwsSignInParams>::ops() {
  static const RecordType type("AwsSignInParams", UnknownKeys::Ignore,
                               {defaulted_field<&AwsSignInParams::profile>("profile")});
  return type.ops;
}

const TypeOps& TypeOf<AwsWhoAmIParams>::ops() {
  using R = AwsWhoAmIParams;
  static const RecordType type("AwsWhoAmIParams", UnknownKeys::Ignore,
                               {defaulted_field<&R::profile>("profile"), defaulted_field<&R::region>("region")});
  return type.ops;
}

// An array cannot skip the two optional places: in ["s1"] the text lands on `profile` and
// `sessionId` is still lacking. An object may simply leave both out.
const TypeOps& TypeOf<AwsTerminateParams>::ops() {
  using R = AwsTerminateParams;
  static const RecordType type("AwsTerminateParams", UnknownKeys::Ignore,
                               {defaulted_field<&R::profile>("profile"), defaulted_field<&R::region>("region"),
                                required_field<&R::session_id>("sessionId")});
  return type.ops;
}

const TypeOps& TypeOf<ParseConnectionUrlParams>::ops() {
  static const RecordType type("ParseConnectionUrlParams", UnknownKeys::Ignore,
                               {required_field<&ParseConnectionUrlParams::url>("url")});
  return type.ops;
}

// `env` is not optional here, unlike in the database label records, so the request cannot ask
// about a database without an environment.
const TypeOps& TypeOf<DefaultReadOnlyParams>::ops() {
  static const RecordType type("DefaultReadOnlyParams", UnknownKeys::Ignore,
                               {required_field<&DefaultReadOnlyParams::env>("env")});
  return type.ops;
}

}  // namespace vesk::server::params
