// The maths functions the program and its static C++ runtime call, defined here as calls
// through libm opened on first use (platform/dynlib): the program is then linked against
// no libm, which the loader would otherwise map and relocate before main in every run,
// though only drawing, number formatting and a few parsers ever call it. `kavro
// --version`: 10 page faults and 23K instructions fewer (145 to 135 faults; callgrind
// 354K to 331K). The functions are libm's own, so every result is the same bit for bit.
//
// libm ships with the C library itself; a program that cannot open it cannot have
// started, so a failure here is reported and ends the process.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/dynlib.hpp"

namespace {

template <class Fn>
Fn* resolve_libm(const char* name) {
  // Opening the library may leave errno changed; the caller's call did not.
  const int saved = errno;
  auto found = kavro::platform::dynlib::function<Fn>(kavro::platform::dynlib::Library::m, name);
  if (!found) {
    std::fprintf(stderr, "kavro: %s\n", found.error().c_str());
    std::abort();
  }
  errno = saved;
  return *found;
}

}  // namespace

#define KAVRO_LIBM_CALL(ret, name, params, args)                  \
  extern "C" ret name params noexcept {                           \
    static auto* fn = resolve_libm<ret params noexcept>(#name);   \
    return fn args;                                               \
  }

KAVRO_LIBM_CALL(double, exp, (double x), (x))
KAVRO_LIBM_CALL(double, log, (double x), (x))
KAVRO_LIBM_CALL(double, log1p, (double x), (x))
KAVRO_LIBM_CALL(double, pow, (double x, double y), (x, y))
KAVRO_LIBM_CALL(double, sin, (double x), (x))
KAVRO_LIBM_CALL(double, fma, (double x, double y, double z), (x, y, z))
KAVRO_LIBM_CALL(double, fmod, (double x, double y), (x, y))
KAVRO_LIBM_CALL(double, round, (double x), (x))
KAVRO_LIBM_CALL(long, lround, (double x), (x))
KAVRO_LIBM_CALL(long long, llround, (double x), (x))
KAVRO_LIBM_CALL(int, fegetround, (void), ())
KAVRO_LIBM_CALL(int, fesetround, (int mode), (mode))
