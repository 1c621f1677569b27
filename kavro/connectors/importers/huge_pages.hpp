// Huge-page hints for the large buffers the statement readers fill.
#pragma once

#include <cstddef>

namespace kavro::connectors::importers {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages. Fresh memory is otherwise faulted in 4 KiB at a time, and
// on a virtual machine those faults cost more than filling the memory. Does
// nothing for buffers under 4 MiB; the hint changes nothing but speed.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace kavro::connectors::importers
