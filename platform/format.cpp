// wsprintf-style formatting of the diagnostics. The platform's %d, %i, %u,
// %x and %X take a 16-bit value and %ld, %li, %lu, %lx a 32-bit one, so an
// argument is narrowed to that width before it is printed: a sample rate of
// 44100 given to %d prints as -21436, as it does on the 16-bit platform.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// Room for the longest diagnostic: a message around a full path.
constexpr size_t kDebugTextSize = 4096 + 512;

struct Output {
  char* out;
  size_t capacity;  // bytes of out, terminator included
  size_t length;    // characters written so far
};

void Put(Output& o, const char* text, size_t count) {
  if (o.capacity == 0) return;
  size_t room = o.capacity - 1 - o.length;
  if (count > room) count = room;
  std::memcpy(o.out + o.length, text, count);
  o.length += count;
  o.out[o.length] = '\0';
}

// Formats one conversion with the C library into a bounded piece.
// spec holds '%', the flags, width, precision and the final conversion
// character (no length modifier).
template <class T>
void PutConverted(Output& o, const char* spec, T value) {
  char piece[512];
  int n = std::snprintf(piece, sizeof piece, spec, value);
  if (n < 0) return;
  size_t count = static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1;
  Put(o, piece, count);
}

int FormatList(char* out, size_t capacity, const char* format, va_list args) {
  Output o{out, capacity, 0};
  if (capacity == 0) return 0;
  out[0] = '\0';
  if (format == nullptr) return 0;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      const char* run = p;
      while (*p != '\0' && *p != '%') ++p;
      Put(o, run, static_cast<size_t>(p - run));
      continue;
    }
    const char* start = p++;
    // spec: '%' flags width .precision conversion; at most a few characters.
    char spec[32];
    size_t s = 0;
    spec[s++] = '%';
    while (*p == '-' || *p == '0' || *p == '#') {
      if (s < 8) spec[s++] = *p;
      ++p;
    }
    while (*p >= '0' && *p <= '9') {
      if (s < 16) spec[s++] = *p;
      ++p;
    }
    if (*p == '.') {
      if (s < 17) spec[s++] = *p;
      ++p;
      while (*p >= '0' && *p <= '9') {
        if (s < 24) spec[s++] = *p;
        ++p;
      }
    }
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      ++p;
    } else if (*p == 'h') {
      ++p;
    }
    char conversion = *p;
    if (conversion == '\0') {
      Put(o, start, static_cast<size_t>(p - start));
      break;
    }
    ++p;
    spec[s++] = conversion;
    spec[s] = '\0';
    switch (conversion) {
      case 'd':
      case 'i':
        if (is_long) {
          PutConverted(o, spec, static_cast<int>(static_cast<int32_t>(va_arg(args, long))));
        } else {
          PutConverted(o, spec, static_cast<int>(static_cast<int16_t>(va_arg(args, int))));
        }
        break;
      case 'u':
      case 'x':
      case 'X':
        if (is_long) {
          PutConverted(o, spec,
                       static_cast<unsigned>(static_cast<uint32_t>(va_arg(args, unsigned long))));
        } else {
          PutConverted(o, spec,
                       static_cast<unsigned>(static_cast<uint16_t>(va_arg(args, unsigned))));
        }
        break;
      case 'c':
        PutConverted(o, spec, static_cast<int>(static_cast<unsigned char>(va_arg(args, int))));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        // Long texts (paths) bypass the piece buffer when no padding applies.
        if (s == 2) {
          Put(o, text, std::strlen(text));
        } else {
          PutConverted(o, spec, text);
        }
        break;
      }
      case '%':
        Put(o, "%", 1);
        break;
      default:
        // Unknown conversion: shown as written, no argument taken.
        Put(o, start, static_cast<size_t>(p - start));
        break;
    }
  }
  return static_cast<int>(o.length);
}

}  // namespace

int FormatText(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = FormatList(out, capacity, format, args);
  va_end(args);
  return length;
}

void DebugFormat(const char* format, ...) {
  char text[kDebugTextSize];
  va_list args;
  va_start(args, format);
  FormatList(text, sizeof text, format, args);
  va_end(args);
  DebugOutput(text);
}
