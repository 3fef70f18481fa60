#pragma once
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
  // A record that has not landed yet: the params are kept as sent (the
  // method answers that it is not available), and its name and extra-member
  // rule stand here until the record replaces them.
  std::string_view pending_record;
  bool pending_rejects_extra = false;

  bool is_pending() const { return !pending_record.empty(); }
};

const MethodRow& method_row(Method method);

}  // namespace vesk::server
