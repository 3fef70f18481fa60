#pragma once  // Notes on this area: docs/server/dispatch.md
// What the decoder reads for each method: nothing, or the method's params
// record (an object, or for importableConnections also null). The message
// form of a bad read is not kept here: the params engine decides it by the
// method's name (`params::is_listed_params_method`).

#include <string_view>

#include "server/dispatch/method.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

struct MethodRow {
  enum class Params : std::uint8_t {
    None,         // the params value is never looked at
    Record,       // read into `record`
    NullAsEmpty,  // the same, null (or no params member) read as {}
  };
  Method method;
  Params params = Params::None;
  const RecordHolder* record = nullptr;
};

const MethodRow& method_row(Method method);

}  // namespace vesk::server
