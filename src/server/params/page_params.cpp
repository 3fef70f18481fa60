/*
 * Builds the reading table of a request for one page of rows, in which the table and the range are
 * required and the rest may be left out.
 */
#include "server/params/page_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<PageParams>::ops() {
  // The order is the array form's: [3,"public","users",200,100] asks for up to 100 rows from
  // offset 200, with query, view and generation unset.
  static const RecordType type("PageParams", UnknownKeys::Ignore,
                               {required_field<&PageParams::conn>("conn"),
                                required_field<&PageParams::schema>("schema"),
                                required_field<&PageParams::name>("name"),
                                required_field<&PageParams::offset>("offset"),
                                required_field<&PageParams::limit>("limit"),
                                defaulted_field<&PageParams::query>("query"),
                                defaulted_field<&PageParams::view>("view"),
                                defaulted_field<&PageParams::generation>("generation")});
  return type.ops;
}

}  // namespace vesk::server::params
