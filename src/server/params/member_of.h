#pragma once
// The record and value type of a data member pointer, for the declaration
// helpers of params records and reply records.

namespace vesk::server::detail {

template <class>
struct MemberOf;

template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};

}  // namespace vesk::server::detail
