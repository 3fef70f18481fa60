#pragma once
// The hook a reply record's header needs: it names the record's writing
// table, which its .cpp file defines (see reply_types.h).

namespace vesk::server {

struct ReplyOps;

template <class T>
struct ReplyOf;

}  // namespace vesk::server

#define VESK_REPLY_TYPE(T)       \
  template <>                    \
  struct ReplyOf<T> {            \
    static const ReplyOps& ops(); \
  }
