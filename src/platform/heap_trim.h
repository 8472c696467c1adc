// Giving the heap's freed memory back to the system. The allocator keeps
// what a burst of work freed for later use; after a one-time burst (loading
// the library at start-up) that is memory the process holds for nothing.
#pragma once

namespace qor::platform {

// Returns the free pages of every heap arena to the system. Any thread.
void ReturnFreedHeapMemory();

}  // namespace qor::platform
