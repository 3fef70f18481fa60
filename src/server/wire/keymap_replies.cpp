/*
 * Writes the engine's keymap types straight to JSON, with no reply structs between, and adds a
 * writer for counts of unsupported engines. A view is written through its row table, and a row's
 * command through the command writer, which puts out a name in place of the enum value. The tables
 * hold no per-reply state, so one instance serves each call.
 */
#include "server/wire/keymap_replies.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<engine::KeymapCommand>::ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto command = *static_cast<const engine::KeymapCommand*>(value);
                              sink.string(engine::keymap_command_name(command));
                            },
                            nullptr, nullptr};
  return ops;
}

// The keys are the same as those of KeyBindingRowDto, so both ways of sending a row give the front
// end one shape; a change here belongs there too.
const ReplyOps& ReplyOf<engine::KeyBindingRow>::ops() {
  using R = engine::KeyBindingRow;
  static const ReplyRecordType type({
      reply_field<&R::command>("command"),
      reply_field<&R::group>("group"),
      reply_field<&R::title>("title"),
      reply_field<&R::context>("context"),
      reply_field<&R::default_label>("defaultLabel"),
      reply_field<&R::label>("label"),
      reply_field<&R::bindings>("bindings"),
      reply_field<&R::default_bindings>("defaultBindings"),
      reply_field<&R::customized>("customized"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::KeyBindingsView>::ops() {
  using R = engine::KeyBindingsView;
  static const ReplyRecordType type({reply_field<&R::groups>("groups"), reply_field<&R::rows>("rows")});
  return type.ops;
}

// Writes name and count pairs as an array of objects, in their order. An empty list gives an empty
// array.
const ReplyOps& unsupported_engines_ops() {
  using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              // Counts are held to the 32-bit maximum: 5000000000 goes out as
                              // 4294967295. The constant is 64 bits wide because std::min needs
                              // both arguments of one type.
                              constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
                              const auto& engines = *static_cast<const Pairs*>(value);
                              sink.begin_array(engines.size());
                              for (const auto& [name, count] : engines) {
                                // The 2 is the number of keys that follow and has to change with
                                // them.
                                sink.begin_object(2);
                                sink.key("engine");
                                sink.string(name);
                                sink.key("count");
                                sink.unsigned_integer(std::min(count, most));
                                sink.end_object();
                              }
                              sink.end_array();
                            },
                            nullptr, nullptr};
  return ops;
}

}  // namespace vesk::server
