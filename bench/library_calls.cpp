/*
 * Stands between the encoder and the maths library: the exported functions at the end pass each
 * call to Keep and then return the real function's result, so callers get unchanged values. While
 * a recording runs, Keep files the arguments twice, per function and in call order, and a full
 * buffer is replayed on the spot against the clock. StartRecording clears the totals and
 * StopRecording replays the remainder and reports. All of this shares one Recorder without a lock,
 * so calls have to come from one thread.
 */
#include "bench/library_calls.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace library_calls {
namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);
using SinCos = void (*)(double, double*, double*);

// RTLD_NEXT searches the objects after this one, which skips the definitions below; a plain lookup
// could find them and recurse. A missing function aborts, as there is nothing to forward to.
template <class F>
F Real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "cannot find the library's %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

// The order is shared with kNames and with the table in RealUnary, so a new function needs its
// place in all three; kFunctions is the count.
enum Function { kAtan2, kCos, kExp, kLog, kLog10, kPow, kSin, kSinCos, kSqrt, kFunctions };
const char* const kNames[kFunctions] = {"atan2", "cos", "exp", "log", "log10",
                                        "pow",   "sin", "sincos", "sqrt"};
constexpr size_t kBatch = 1 << 20;  // arguments kept per function before a replay

// first and second run in parallel for atan2 and pow; for the other functions second stays empty.
struct Recorder {
  bool on = false;
  bool caught = false;
  std::vector<double> first[kFunctions], second[kFunctions];
  uint64_t calls[kFunctions] = {};
  double seconds[kFunctions] = {};
  struct Call {
    Function f;
    double x, y;
  };
  std::vector<Call> in_order;
  double in_order_seconds = 0.0;
  double sink = 0.0;
};
// Built on first use, so a maths call made during static initialisation still finds a constructed
// Recorder.
Recorder& State() {
  static Recorder r;
  return r;
}

// The null slots are atan2, pow and sincos, whose signatures differ; callers must branch on those
// before coming here.
Unary RealUnary(Function f) {
  static const Unary table[kFunctions] = {nullptr,           Real<Unary>("cos"),   Real<Unary>("exp"),
                                          Real<Unary>("log"), Real<Unary>("log10"), nullptr,
                                          Real<Unary>("sin"), nullptr,              Real<Unary>("sqrt")};
  return table[f];
}
Binary RealAtan2() {
  static const Binary f = Real<Binary>("atan2");
  return f;
}
Binary RealPow() {
  static const Binary f = Real<Binary>("pow");
  return f;
}
SinCos RealSinCos() {
  static const SinCos f = Real<SinCos>("sincos");
  return f;
}

// Times the kept calls of one function alone and forgets them.
void Replay(Function f) {
  Recorder& r = State();
  std::vector<double>& a = r.first[f];
  std::vector<double>& b = r.second[f];
  if (a.empty()) return;
  double sink = 0.0;
  const auto t0 = std::chrono::steady_clock::now();
  if (f == kAtan2) {
    const Binary g = RealAtan2();
    for (size_t i = 0; i < a.size(); ++i) sink += g(a[i], b[i]);
  } else if (f == kPow) {
    const Binary g = RealPow();
    for (size_t i = 0; i < a.size(); ++i) sink += g(a[i], b[i]);
  } else if (f == kSinCos) {
    const SinCos g = RealSinCos();
    for (double x : a) {
      double s, c;
      g(x, &s, &c);
      sink += s + c;
    }
  } else {
    const Unary g = RealUnary(f);
    for (double x : a) sink += g(x);
  }
  r.seconds[f] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.sink += sink;
  a.clear();
  b.clear();
}

// Times the kept calls of every function in the order they were made,
// and forgets them.
void ReplayInOrder() {
  Recorder& r = State();
  if (r.in_order.empty()) return;
  const Binary atan2_of = RealAtan2(), pow_of = RealPow();
  const SinCos sincos_of = RealSinCos();
  double sink = 0.0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const Recorder::Call& c : r.in_order) {
    if (c.f == kAtan2) {
      sink += atan2_of(c.x, c.y);
    } else if (c.f == kPow) {
      sink += pow_of(c.x, c.y);
    } else if (c.f == kSinCos) {
      double s, co;
      sincos_of(c.x, &s, &co);
      sink += s + co;
    } else {
      sink += RealUnary(c.f)(c.x);
    }
  }
  r.in_order_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.sink += sink;
  r.in_order.clear();
}

// Replays go through the library's pointers, so they do not re-enter here. With 2,500,000 calls of
// cos, two batches of 1,048,576 are replayed during the encode and 402,848 are left for
// StopRecording.
inline void Keep(Function f, double x, double y = 0.0) {
  Recorder& r = State();
  r.caught = true;
  if (!r.on) return;
  r.first[f].push_back(x);
  if (f == kAtan2 || f == kPow) r.second[f].push_back(y);
  ++r.calls[f];
  if (r.first[f].size() >= kBatch) Replay(f);
  r.in_order.push_back({f, x, y});
  if (r.in_order.size() >= kBatch) ReplayInOrder();
}

}  // namespace

void StartRecording() {
  Recorder& r = State();
  for (int f = 0; f < kFunctions; ++f) {
    r.first[f].clear();
    r.second[f].clear();
    // Reserving a whole batch now keeps the vectors from reallocating during the encode.
    r.first[f].reserve(kBatch);
    if (f == kAtan2 || f == kPow) r.second[f].reserve(kBatch);
    r.calls[f] = 0;
    r.seconds[f] = 0.0;
  }
  r.in_order.clear();
  r.in_order.reserve(kBatch);
  r.in_order_seconds = 0.0;
  r.on = true;
}

Recording StopRecording() {
  Recorder& r = State();
  // Recording stops before the last replays; functions never called are left out of the result.
  r.on = false;
  Recording out;
  for (int f = 0; f < kFunctions; ++f) {
    Replay(static_cast<Function>(f));
    if (r.calls[f] != 0) out.functions.push_back({kNames[f], r.calls[f], r.seconds[f]});
  }
  ReplayInOrder();
  out.in_order_seconds = r.in_order_seconds;
  if (r.sink == 12345.678) std::printf(" ");  // keeps the replayed results alive
  return out;
}

bool Caught() { return State().caught; }

}  // namespace library_calls

// The definitions the plug-in's calls bind to.
#define MPEG_BENCH_EXPORT extern "C" __attribute__((visibility("default")))
using library_calls::Keep;

MPEG_BENCH_EXPORT double atan2(double y, double x) {
  // Keep's x is the first argument whatever its name, so the replay passes y and x in the right
  // order.
  Keep(library_calls::kAtan2, y, x);
  return library_calls::RealAtan2()(y, x);
}
MPEG_BENCH_EXPORT double pow(double x, double y) {
  Keep(library_calls::kPow, x, y);
  return library_calls::RealPow()(x, y);
}
MPEG_BENCH_EXPORT void sincos(double x, double* s, double* c) {
  Keep(library_calls::kSinCos, x);
  library_calls::RealSinCos()(x, s, c);
}
// The index picks both the buffer and the real function, so it must match the name.
#define MPEG_BENCH_UNARY(name, index)                        \
  MPEG_BENCH_EXPORT double name(double x) {                  \
    Keep(library_calls::index, x);                           \
    return library_calls::RealUnary(library_calls::index)(x); \
  }
MPEG_BENCH_UNARY(cos, kCos)
MPEG_BENCH_UNARY(exp, kExp)
MPEG_BENCH_UNARY(log, kLog)
MPEG_BENCH_UNARY(log10, kLog10)
MPEG_BENCH_UNARY(sin, kSin)
MPEG_BENCH_UNARY(sqrt, kSqrt)
