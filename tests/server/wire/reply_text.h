#pragma once
// The compact text of a reply record, as its result value gives it.

#include <string>

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server::test {

template <class T>
std::string reply_text(const T& record) {
  return base::json::to_string(to_reply_value(record));
}

}  // namespace vesk::server::test
