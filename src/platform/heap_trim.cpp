/*
 * Passes zero to malloc_trim, so no spare room is kept at the heap's top.
 */
#include "platform/heap_trim.h"

#include <malloc.h>

namespace qor::platform {

void ReturnFreedHeapMemory() {
  ::malloc_trim(0);
}

}  // namespace qor::platform
