// The maths functions the program defines over the libm it opens on first use give libm's
// own results, bit for bit, and leave errno as libm leaves it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

void* libm() {
  static void* handle = dlopen("libm.so.6", RTLD_NOW);
  return handle;
}

template <class Fn>
Fn* direct(const char* name) {
  void* p = dlsym(libm(), name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<Fn*>(p);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The program's calls reach its own definitions, not libm's directly: otherwise the
// comparisons below would compare libm with itself.
TEST(LibmCalls, ProgramDefinesThem) {
  Dl_info ours{}, theirs{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&::exp), &ours), 0);
  ASSERT_NE(dladdr(reinterpret_cast<void*>(direct<double(double)>("exp")), &theirs), 0);
  EXPECT_STRNE(ours.dli_fname, theirs.dli_fname);
}

TEST(LibmCalls, SameResultsAsLibm) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // volatile: the compiler must call the functions, not fold them.
  volatile double inputs[] = {0.0, -0.0, 0.5, -0.5, 1.0, 2.5, -2.5, 3.141592653589793, 1e-300, 1e300, 709.78, -745.2, inf, -inf, nan};
  for (double x : inputs) {
    for (double y : inputs) {
      EXPECT_TRUE(same_bits(::pow(x, y), direct<double(double, double)>("pow")(x, y))) << x << " " << y;
      EXPECT_TRUE(same_bits(::fmod(x, y), direct<double(double, double)>("fmod")(x, y))) << x << " " << y;
      EXPECT_TRUE(same_bits(::fma(x, y, 0.25), direct<double(double, double, double)>("fma")(x, y, 0.25))) << x << " " << y;
    }
    EXPECT_TRUE(same_bits(::exp(x), direct<double(double)>("exp")(x))) << x;
    EXPECT_TRUE(same_bits(::log(x), direct<double(double)>("log")(x))) << x;
    EXPECT_TRUE(same_bits(::log1p(x), direct<double(double)>("log1p")(x))) << x;
    EXPECT_TRUE(same_bits(::sin(x), direct<double(double)>("sin")(x))) << x;
    EXPECT_TRUE(same_bits(::round(x), direct<double(double)>("round")(x))) << x;
    if (std::isfinite(x) && std::fabs(x) < 1e18) {
      EXPECT_EQ(::lround(x), direct<long(double)>("lround")(x)) << x;
      EXPECT_EQ(::llround(x), direct<long long(double)>("llround")(x)) << x;
    }
  }
}

TEST(LibmCalls, RoundingModeAndErrno) {
  const int before = ::fegetround();
  ASSERT_EQ(::fesetround(FE_UPWARD), 0);
  EXPECT_EQ(::fegetround(), FE_UPWARD);
  EXPECT_EQ(direct<int()>("fegetround")(), FE_UPWARD);
  ASSERT_EQ(::fesetround(before), 0);

  volatile double huge = 1e308, one = 1.0;
  volatile double out = 0;
  errno = 0;
  out = ::exp(huge);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  out = ::exp(one);
  EXPECT_EQ(errno, 0);
  (void)out;
}

}  // namespace
