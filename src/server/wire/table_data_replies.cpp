/*
 * Describes how the table-data replies are written: each ops() builds a static table of keys or
 * words once, on its first call, and returns a reference into it that stays valid for later calls.
 * Records nest through their field types, so a page brings in its special cells and a references
 * reply its links, directions and targets. The quoted names are what clients read, so renaming a
 * C++ member leaves the reply alone while changing a string does not.
 */
#include "server/wire/table_data_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

const ReplyOps& ReplyOf<OpenTableResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&OpenTableResult::columns>("columns"), reply_field<&OpenTableResult::total>("total")});
  return type.ops;
}

const ReplyOps& ReplyOf<SpecialCellClass>::ops() {
  // The words are picked by the enum's number: Binary is 0 and gives "binary", Cut is 1 and gives
  // "cut". Reordering either list alone would swap the meanings.
  static const ReplyWordType type({"binary", "cut"}, &word_position<SpecialCellClass>);
  return type.ops;
}

const ReplyOps& ReplyOf<SpecialCellDto>::ops() {
  using R = SpecialCellDto;
  // The member is cell_class because class is reserved in C++; the key is still "class". A cell
  // without head and tail is written with just row, col and class.
  static const ReplyRecordType type({reply_field<&R::row>("row"), reply_field<&R::col>("col"),
                                     reply_field<&R::cell_class>("class"), omitted_when_absent<&R::head>("head"),
                                     omitted_when_absent<&R::tail>("tail")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::TablePage>::ops() {
  static const ReplyRecordType type(
      {reply_field<&core::TablePage::offset>("offset"), reply_field<&core::TablePage::rows>("rows")});
  return type.ops;
}

const ReplyOps& ReplyOf<PageResult>::ops() {
  using R = PageResult;
  // An entry of "keys" belongs to the row at the same index, and is null for a row without a key.
  // An unknown total or filtered total keeps its key with null.
  static const ReplyRecordType type({reply_field<&R::offset>("offset"), reply_field<&R::rows>("rows"),
                                     reply_field<&R::special>("special"), reply_field<&R::keys>("keys"),
                                     reply_field<&R::total>("total"), reply_field<&R::filtered_total>("filteredTotal"),
                                     reply_field<&R::generation>("generation")});
  return type.ops;
}

const ReplyOps& ReplyOf<LinkTargetDto>::ops() {
  static const ReplyRecordType type({reply_field<&LinkTargetDto::schema>("schema"),
                                     reply_field<&LinkTargetDto::name>("name"),
                                     reply_field<&LinkTargetDto::filters>("filters")});
  return type.ops;
}

const ReplyOps& ReplyOf<LinkDirection>::ops() {
  // Same order as LinkDirection: Incoming is 0, Outgoing is 1.
  static const ReplyWordType type({"incoming", "outgoing"}, &word_position<LinkDirection>);
  return type.ops;
}

const ReplyOps& ReplyOf<TableLinkDto>::ops() {
  using R = TableLinkDto;
  // Target and reason lose their keys when absent, while the six members above them are present in
  // each link.
  static const ReplyRecordType type({
      reply_field<&R::direction>("direction"),
      reply_field<&R::name>("name"),
      reply_field<&R::columns>("columns"),
      reply_field<&R::other_table>("otherTable"),
      reply_field<&R::other_columns>("otherColumns"),
      reply_field<&R::other_label>("otherLabel"),
      omitted_when_absent<&R::target>("target"),
      omitted_when_absent<&R::reason>("reason"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<TableReferencesResult>::ops() {
  static const ReplyRecordType type({reply_field<&TableReferencesResult::links>("links"),
                                     reply_field<&TableReferencesResult::truncated>("truncated")});
  return type.ops;
}

const ReplyOps& ReplyOf<ValueImageDto>::ops() {
  using R = ValueImageDto;
  static const ReplyRecordType type({reply_field<&R::format>("format"), reply_field<&R::mime>("mime"),
                                     reply_field<&R::size>("size"), reply_field<&R::base64>("base64")});
  return type.ops;
}

const ReplyOps& ReplyOf<ValueImageResult>::ops() {
  // Written with a plain field, so a cell without a showable image gives {"image": null} and not
  // an empty object.
  static const ReplyRecordType type({reply_field<&ValueImageResult::image>("image")});
  return type.ops;
}

}  // namespace vesk::server
