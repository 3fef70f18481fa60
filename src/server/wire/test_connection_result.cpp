/*
 * Writes the connection test's reply from one static field table built on first use.
 */
#include "server/wire/test_connection_result.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<TestConnectionResult>::ops() {
  using R = TestConnectionResult;
  // An absent database list drops its key, while an empty one is written as [], so clients can
  // tell "not listed" from "none found".
  static const ReplyRecordType type({reply_field<&R::version>("version"), reply_field<&R::table_count>("tableCount"),
                                     reply_field<&R::connect_ms>("connectMs"),
                                     reply_field<&R::url_had_no_password>("urlHadNoPassword"),
                                     omitted_when_absent<&R::databases>("databases")});
  return type.ops;
}

}  // namespace vesk::server
