/*
 * Declares how the params of the methods on a held result are read: which keys each record takes,
 * in what order, and which may be missing. A shared macro opens each record with the same four
 * required fields, and the record's own fields follow. Each table is a function-local static,
 * built once on the first call, so the returned reference stays valid while the program runs. The
 * order of the entries is the array form, so moving one changes the meaning of arrays that callers
 * already send.
 */
#include "server/params/result_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The reference's four fields, spelled out in each record so its key list
// and array form stay one plain declaration.
#define VESK_RESULT_REFERENCE(R)                                                                 \
  required_field<&R::conn>("conn"), required_field<&R::tab>("tab"), required_field<&R::run>("run"), \
      required_field<&R::index>("index")

const TypeOps& TypeOf<ResultRefParams>::ops() {
  static const RecordType type("ResultRefParams", UnknownKeys::Reject, {VESK_RESULT_REFERENCE(ResultRefParams)});
  return type.ops;
}

// The array form needs six elements: [1,2,3,0,100,50] reads as conn 1, tab 2, run 3, index 0,
// offset 100 and limit 50, with sort and filter left none.
const TypeOps& TypeOf<ResultRowsParams>::ops() {
  using R = ResultRowsParams;
  static const RecordType type("ResultRowsParams", UnknownKeys::Reject,
                               {VESK_RESULT_REFERENCE(R), required_field<&R::offset>("offset"),
                                required_field<&R::limit>("limit"), defaulted_field<&R::sort>("sort"),
                                defaulted_field<&R::filter>("filter")});
  return type.ops;
}

const TypeOps& TypeOf<OpenResultTabParams>::ops() {
  using R = OpenResultTabParams;
  static const RecordType type(
      "OpenResultTabParams", UnknownKeys::Reject,
      {VESK_RESULT_REFERENCE(R), defaulted_field<&R::sort>("sort"), defaulted_field<&R::filter>("filter")});
  return type.ops;
}

// No field here is defaulted, so the array form needs all six elements, with row before column.
const TypeOps& TypeOf<ResultCellParams>::ops() {
  using R = ResultCellParams;
  static const RecordType type(
      "ResultCellParams", UnknownKeys::Reject,
      {VESK_RESULT_REFERENCE(R), required_field<&R::row>("row"), required_field<&R::column>("column")});
  return type.ops;
}

// `options` stands before the required `path`, so the array form always
// holds it.
const TypeOps& TypeOf<ExportResultParams>::ops() {
  using R = ExportResultParams;
  static const RecordType type("ExportResultParams", UnknownKeys::Reject,
                               {VESK_RESULT_REFERENCE(R), required_field<&R::format>("format"),
                                optional_field<&R::options>("options"), required_field<&R::path>("path"),
                                defaulted_field<&R::overwrite>("overwrite")});
  return type.ops;
}

// The five fields after `format` may be left off the end, but not skipped: an array that gives
// `cell` holds ten elements, with null for each of the four before it that has no value.
const TypeOps& TypeOf<CopyResultParams>::ops() {
  using R = CopyResultParams;
  static const RecordType type(
      "CopyResultParams", UnknownKeys::Reject,
      {VESK_RESULT_REFERENCE(R), required_field<&R::format>("format"), defaulted_field<&R::rows>("rows"),
       defaulted_field<&R::columns>("columns"), defaulted_field<&R::sort>("sort"),
       defaulted_field<&R::filter>("filter"), defaulted_field<&R::cell>("cell")});
  return type.ops;
}

#undef VESK_RESULT_REFERENCE

}  // namespace vesk::server::params
