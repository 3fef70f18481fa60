#pragma once

#include <mutex>

namespace vesk::engine {

// One lock for the whole process, held by the view preferences that read a
// stored value before writing it back (column widths, the structure view),
// so two changes cannot lose each other's parts. Never held across an
// await; taken before the store's lock.
std::mutex& view_layout_lock();

}  // namespace vesk::engine
