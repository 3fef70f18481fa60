#pragma once
// The one hook a params record's header needs: it names the record's type
// table, which its .cpp file defines. Everything heavier stays out of the
// record headers.

namespace vesk::server::params {

struct TypeOps;

// Specialized for every type a params record can hold: `ops()` gives its
// reading table.
template <class T>
struct TypeOf;

}  // namespace vesk::server::params

// Declares the reading table of `T`; used inside namespace
// vesk::server::params, defined in T's .cpp file.
#define VESK_PARAMS_TYPE(T)          \
  template <>                        \
  struct TypeOf<T> {                 \
    static const TypeOps& ops();     \
  }
