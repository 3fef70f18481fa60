/*
 * Writes the import replies: the draft with its preview and options, then the mode, mapping,
 * problem and review records. Most types go through a word, record or choice table. Where a
 * member's C++ type does not tell how it should look on the wire, a small hand-written ReplyOps is
 * attached to the field by a ReplyFieldSpec. Such a writer receives an untyped pointer, so it must
 * be paired with a member of exactly the type it casts to.
 */
#include "server/wire/data_import_replies.h"

#include <string_view>

#include "base/text/unicode_text.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/job_payload.h"  // params::Text

namespace vesk::server {

namespace {

// A delimiter is one character, written as its text.
void write_delimiter(ReplySink& sink, char32_t delimiter) {
  // The view covers the parameter itself as a string of length one, so it is valid only during
  // this call. A tab, U+0009, goes out as a string holding one tab.
  sink.string(base::from_code_points(std::u32string_view(&delimiter, 1)));
}

const ReplyOps& delimiter_ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              write_delimiter(sink, *static_cast<const char32_t*>(value));
                            },
                            nullptr, nullptr};
  return ops;
}

// Separate from delimiter_ops because the pointer leads to an optional here, not to a bare
// char32_t; exchanging the two would read the wrong type. An absent delimiter is written as null,
// so the key still has a value.
const ReplyOps& optional_delimiter_ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto& delimiter = *static_cast<const std::optional<char32_t>*>(value);
                              if (delimiter) {
                                write_delimiter(sink, *delimiter);
                              } else {
                                sink.null();
                              }
                            },
                            nullptr, nullptr};
  return ops;
}

// Turns a bool into a word: true is "warning", false is "error".
const ReplyOps& severity_ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              sink.string(*static_cast<const bool*>(value) ? "warning" : "error");
                            },
                            nullptr, nullptr};
  return ops;
}

}  // namespace

// The words here and for the encoding below are found by position, so they follow the order of
// their enumerators.
const ReplyOps& ReplyOf<core::ExportFormat>::ops() {
  static const ReplyWordType type({"csv", "json", "sql"}, &word_position<core::ExportFormat>);
  return type.ops;
}

const ReplyOps& ReplyOf<core::ImportEncoding>::ops() {
  static const ReplyWordType type({"utf8", "utf16", "latin1"}, &word_position<core::ImportEncoding>);
  return type.ops;
}

const ReplyOps& ReplyOf<core::ImportSourceCell>::ops() {
  // The tag first; only a text cell has a member of its own.
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto& cell = *static_cast<const core::ImportSourceCell*>(value);
                              using Kind = core::ImportSourceCell::Kind;
                              // Decides both the announced key count and whether the second key is
                              // written, which keeps the two in step. A text cell holding a gives
                              // {"kind":"text","text":"a"} with 2 keys, a null cell
                              // {"kind":"null"} with 1.
                              const bool text = cell.kind == Kind::Text;
                              sink.begin_object(text ? 2 : 1);
                              sink.key("kind");
                              // Any kind other than Text and Null goes out as "missing", so a new
                              // kind would need its own branch.
                              sink.string(text ? "text" : cell.kind == Kind::Null ? "null" : "missing");
                              if (text) {
                                sink.key("text");
                                sink.string(cell.text);
                              }
                              sink.end_object();
                            },
                            nullptr, nullptr};
  return ops;
}

const ReplyOps& ReplyOf<core::ImportParseOptions>::ops() {
  using R = core::ImportParseOptions;
  // The delimiter is spelled out as a ReplyFieldSpec to name delimiter_ops as its writer; the
  // other members find theirs by type.
  static const ReplyRecordType type({
      ReplyFieldSpec{"delimiter", false, &reply_detail::member_at<&R::delimiter>, &delimiter_ops},
      reply_field<&R::encoding>("encoding"),
      reply_field<&R::header>("header"),
      reply_field<&R::null_text>("nullText"),
      reply_field<&R::unescape_backslash>("unescapeBackslash"),
      reply_field<&R::empty_is_null>("emptyIsNull"),
  });
  return type.ops;
}

// The member called key is sent as "code".
const ReplyOps& ReplyOf<core::ImportNote>::ops() {
  using R = core::ImportNote;
  static const ReplyRecordType type({reply_field<&R::key>("code"), reply_field<&R::message>("message")});
  return type.ops;
}

// The rows match the order of ImportModeDto's alternatives. "append" has no members, hence its
// null table.
const ReplyOps& ReplyOf<ImportModeDto>::ops() {
  namespace m = params::import_mode;
  static const ReplyRecordType upsert({reply_field<&m::Upsert::columns>("columns")});
  static const ReplyChoiceType type("kind", {{"append", nullptr}, {"upsert", &upsert}},
                                    &choice_index<ImportModeDto>, &choice_get<ImportModeDto>);
  return type.ops;
}

// The third alternative, Source, has index 2 and so takes the "source" row; moving a row without
// the variant would send the wrong tag. A cell taken from source column 3 carries 3 under
// "column".
const ReplyOps& ReplyOf<MappingDto>::ops() {
  namespace m = params::mapping;
  static const ReplyRecordType source({reply_field<&m::Source::column>("column")});
  static const ReplyChoiceType type("kind", {{"default", nullptr}, {"null", nullptr}, {"source", &source}},
                                    &choice_index<MappingDto>, &choice_get<MappingDto>);
  return type.ops;
}

// All twelve keys are written for every draft. Those with nothing to say, such as a suggested
// delimiter that was not found, still appear. Preview cells go through the ImportSourceCell writer
// above.
const ReplyOps& ReplyOf<ImportDraftResult>::ops() {
  using R = ImportDraftResult;
  static const ReplyRecordType type({
      reply_field<&R::draft_id>("draftId"),
      reply_field<&R::conn>("conn"),
      reply_field<&R::format>("format"),
      reply_field<&R::headers>("headers"),
      reply_field<&R::preview>("preview"),
      reply_field<&R::total_rows>("totalRows"),
      reply_field<&R::options>("options"),
      reply_field<&R::legacy>("legacy"),
      reply_field<&R::detected_encoding>("detectedEncoding"),
      ReplyFieldSpec{"suggestedDelimiter", false, &reply_detail::member_at<&R::suggested_delimiter>,
                     &optional_delimiter_ops},
      reply_field<&R::warnings>("warnings"),
      reply_field<&R::file_bytes>("fileBytes"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ImportProblemDto>::ops() {
  using R = ImportProblemDto;
  // Key and member differ on purpose of the wire form: "severity" reads the bool called warning,
  // and severity_ops turns it into a word.
  static const ReplyRecordType type({
      ReplyFieldSpec{"severity", false, &reply_detail::member_at<&R::warning>, &severity_ops},
      reply_field<&R::row>("row"),
      reply_field<&R::column>("column"),
      reply_field<&R::message>("message"),
      reply_field<&R::hint>("hint"),
      reply_field<&R::text>("text"),
  });
  return type.ops;
}

// The value stays optional up to the wire, which keeps an empty string distinct from NULL.
const ReplyOps& ReplyOf<ImportReviewCellDto>::ops() {
  using R = ImportReviewCellDto;
  static const ReplyRecordType type({reply_field<&R::column>("column"), reply_field<&R::value>("value")});
  return type.ops;
}

}  // namespace vesk::server
