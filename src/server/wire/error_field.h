#pragma once
// Record fields that hold the engine's error itself, written as its
// `ErrorDto` (`ErrorDto::from_error`) when the reply is written, so the
// records keep the error as the engine gave it.

#include <string_view>

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

// A `core::VeskError`, always written.
const ReplyOps& vesk_error_ops();
// A `std::optional<core::VeskError>`, null when absent.
const ReplyOps& optional_vesk_error_ops();

// A member of a member: `Outer` of the record, then `Inner` of that, written
// by the inner member's own type; for engine records that nest what the
// wire writes flat.
template <auto Outer, auto Inner>
const void* nested_member_at(const void* record) {
  using R = typename reply_detail::MemberOf<decltype(Outer)>::Record;
  return &((static_cast<const R*>(record)->*Outer).*Inner);
}

template <auto Outer, auto Inner>
ReplyFieldSpec nested_field(std::string_view key) {
  using M = typename reply_detail::MemberOf<decltype(Inner)>::Type;
  return ReplyFieldSpec{key, false, &nested_member_at<Outer, Inner>, &ReplyOf<M>::ops};
}

}  // namespace vesk::server
