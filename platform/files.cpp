// Plain file functions with 16-bit handles: -1 is a failed or closed file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace {

// Descriptors that do not fit a 16-bit handle are given back at once.
int16_t ToHandle(int fd) {
  if (fd < 0) return kFileError;
  if (fd > INT16_MAX) {
    close(fd);
    return kFileError;
  }
  return static_cast<int16_t>(fd);
}

}  // namespace

int16_t FileOpenRead(const char* name) {
  if (name == nullptr) return kFileError;
  return ToHandle(open(name, O_RDONLY | O_CLOEXEC));
}

FileKind FileKindOf(const char* name) {
  struct stat info;
  if (name == nullptr || stat(name, &info) != 0) return FileKind::kMissing;
  return S_ISREG(info.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

int16_t FileCreate(const char* name) {
  if (name == nullptr) return kFileError;
  return ToHandle(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

int32_t FileSeekEnd(int16_t file) {
  if (file < 0) return -1;
  off_t end = lseek(file, 0, SEEK_END);
  if (end < 0) return -1;
  // The platform's lengths are 32-bit; a larger file reports the largest.
  return end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
}

uint16_t FileWrite(int16_t file, const void* data, uint16_t count) {
  if (file < 0 || (data == nullptr && count != 0)) return 0xFFFF;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(file, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0xFFFF;
    }
    if (n == 0) return 0xFFFF;
    done += static_cast<size_t>(n);
  }
  return count;
}

int16_t FileClose(int16_t file) {
  if (file < 0) return kFileError;
  return close(file) == 0 ? 0 : kFileError;
}
