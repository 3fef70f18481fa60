#pragma once

#include <cstddef>

namespace vesk::base {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages when they are first written (MADV_HUGEPAGE). For a large
// buffer that is about to be written front to back, such as the place
// list of a dump's statements: fresh memory is otherwise faulted in 4 KiB
// at a time, and where faults are dear (a virtual machine) that costs more
// than filling it. Does nothing where the kernel has no transparent huge
// pages or the range holds no whole huge page.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace vesk::base
