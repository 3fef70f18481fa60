#pragma once
// Where a reply record's writer puts its tokens: into a JSON value (the
// result of a reply) or straight into a text through base::json::Writer (a
// push frame). One record writer serves both, so both give the same text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"

namespace vesk::server {

class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // `members` and `elements` are the counts that will follow, for reserving;
  // a sink that reserves nothing is given 0 members, which spares the writer
  // a pass over the record's fields to count them.
  virtual bool counts_members() const { return true; }
  virtual void begin_object(std::size_t members) = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array(std::size_t elements) = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void string(std::string_view text) = 0;
  virtual void unsigned_integer(std::uint64_t n) = 0;
  virtual void signed_integer(std::int64_t n) = 0;
  virtual void f64(double d) = 0;
  virtual void f32(float f) = 0;
  virtual void value(const base::json::Value& v) = 0;
  // An array of rows of texts and nulls; a sink that can take them whole
  // spares the call a cell that the tokens cost.
  virtual void text_rows(std::span<const base::json::TextRow> rows);
  virtual void text_rows(std::span<const base::json::TextRow* const> rows);
  virtual void text_lists(std::span<const std::optional<std::vector<std::string>>> lists);
};

// Builds one JSON value; `take()` gives it once the tokens are balanced.
class ValueSink final : public ReplySink {
 public:
  void begin_object(std::size_t members) override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array(std::size_t elements) override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void string(std::string_view text) override;
  void unsigned_integer(std::uint64_t n) override;
  void signed_integer(std::int64_t n) override;
  void f64(double d) override;
  void f32(float f) override;
  void value(const base::json::Value& v) override;

  base::json::Value take() { return std::move(root_); }

 private:
  struct Open {
    base::json::Value container;
    std::string key;  // the member key waiting for its value
  };
  void put(base::json::Value v);

  std::vector<Open> open_;
  base::json::Value root_;
};

// Writes the tokens as compact JSON text.
class TextSink final : public ReplySink {
 public:
  explicit TextSink(base::json::Writer& writer) noexcept : w_(writer) {}
  bool counts_members() const override { return false; }
  void begin_object(std::size_t members) override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array(std::size_t elements) override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void string(std::string_view text) override;
  void unsigned_integer(std::uint64_t n) override;
  void signed_integer(std::int64_t n) override;
  void f64(double d) override;
  void f32(float f) override;
  void value(const base::json::Value& v) override;
  void text_rows(std::span<const base::json::TextRow> rows) override;
  void text_rows(std::span<const base::json::TextRow* const> rows) override;
  void text_lists(std::span<const std::optional<std::vector<std::string>>> lists) override;

 private:
  base::json::Writer& w_;
};

}  // namespace vesk::server
