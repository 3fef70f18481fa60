#pragma once
// One decoded UI request: the method, and its params already read into the
// method's record. The record is held beside the method rather than in a
// variant of every record type, which would make each file that sees it
// slow to build; `params<T>()` checks that T is the method's record.

#include <memory>
#include <stdexcept>
#include <utility>

#include "server/dispatch/method.h"
#include "server/params/params_type.h"

namespace vesk::server {

// How one record type is made, read and dropped; one per type.
struct RecordHolder {
  const params::TypeOps& (*ops)();
  void* (*make)();
  void (*destroy)(void*) noexcept;
};

template <class T>
const RecordHolder& holder_of() {
  static const RecordHolder holder{&params::TypeOf<T>::ops, []() -> void* { return new T(); },
                                   [](void* record) noexcept { delete static_cast<T*>(record); }};
  return holder;
}

// A record of the type `holder` names, made empty.
class RecordBox {
 public:
  RecordBox() = default;
  explicit RecordBox(const RecordHolder& holder) : holder_(&holder), record_(holder.make(), holder.destroy) {}

  void* get() const { return record_.get(); }
  template <class T>
  bool holds() const {
    return holder_ != nullptr && holder_->ops == &params::TypeOf<T>::ops;
  }

 private:
  const RecordHolder* holder_ = nullptr;
  std::unique_ptr<void, void (*)(void*) noexcept> record_{nullptr, [](void*) noexcept {}};
};

class UiRequest {
 public:
  explicit UiRequest(Method method) : method_(method) {}
  UiRequest(Method method, RecordBox params) : method_(method), params_(std::move(params)) {}

  Method method() const { return method_; }
  std::string_view name() const { return method_name(method_); }

  // The method's record. Asking for another type is a broken invariant:
  // it throws, which fails the request's task.
  template <class T>
  T& params() {
    if (!params_.holds<T>()) throw std::logic_error("the request does not hold that params record");
    return *static_cast<T*>(params_.get());
  }

 private:
  Method method_;
  RecordBox params_;
};

}  // namespace vesk::server
