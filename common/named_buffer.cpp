// Named working buffers on top of the platform's zero-filled raw blocks.
#include "common/named_buffer.h"

#include "platform/platform.h"
#include "common/messages.h"

void* AllocBuffer(uint32_t size, const char* tag) {
  // Buffers are sized in 16 bits; a larger request is refused rather than
  // silently shortened to its low 16 bits.
  void* block = size < 65536 ? PlatformAllocZeroed(size) : nullptr;
  if (block == nullptr) {
    DebugFormat(MessageText(CommonMessage::kCannotAllocate), tag != nullptr ? tag : "");
    return nullptr;
  }
  return block;
}

void FreeBufferRaw(void* block) { PlatformFree(block); }
