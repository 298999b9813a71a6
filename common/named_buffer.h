// Named working buffers: zero-filled blocks taken under a short tag that
// names them in the failure message "Unable to allocate %s\n".
#pragma once

#include <cstdint>

// Returns a zero-filled block of size bytes, or null after the message.
// Sizes of 65536 bytes or more are refused (the platform's blocks are < 64 KB).
void* AllocBuffer(uint32_t size, const char* tag);
void FreeBufferRaw(void* block);

// Frees the block and clears the pointer; a null pointer is left alone.
template <class T>
void FreeBuffer(T*& block) {
  if (block != nullptr) {
    FreeBufferRaw(static_cast<void*>(block));
    block = nullptr;
  }
}
