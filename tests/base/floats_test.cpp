#include "base/floats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace keyvera::base {
namespace {

// C's printf of the same conversion: exact in glibc, and for 'e', 'f' and a given precision of
// 'g' the same text as Go's, so it checks rounding and digits at every precision.
std::string cFormat(double v, char format, int precision) {
  const char spec[] = {'%', '.', '*', format, '\0'};
  const int n = std::snprintf(nullptr, 0, spec, precision, v);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, spec, precision, v);
  return out;
}

TEST(FloatsTest, GivenPrecisionMatchesExactRounding) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           0.1,
                           2.5,
                           0.125,
                           -1234.5678,
                           1e-300,
                           1e300,
                           5e-324,
                           123456789,
                           1e21,
                           9.5,
                           0.000123,
                           1.0 / 3,
                           2.0 / 3,
                           1.7976931348623157e308,
                           4.35,
                           999.9999};
  const int precisions[] = {0, 1, 2, 3, 6, 17, 25, 100, 800, 1100};
  for (double v : values) {
    for (int p : precisions) {
      for (char format : {'e', 'f', 'g', 'E', 'G'}) {
        ASSERT_EQ(formatFloat(v, format, p), cFormat(v, format, p)) << v << " " << format << p;
      }
    }
  }
}

TEST(FloatsTest, PrecisionBeyondTheExactDigitsPadsWithZeros) {
  // 1e300 has 301 integer digits; its exact expansion is all of them.
  const std::string f = formatFloat(1e300, 'f', 2000);
  EXPECT_EQ(f.size(), 301u + 1 + 2000);
  EXPECT_EQ(f, cFormat(1e300, 'f', 2000));
  EXPECT_EQ(formatFloat(0.1, 'e', 3000), cFormat(0.1, 'e', 3000));
}

TEST(FloatsTest, FewestDigitsAsGoWritesThem) {
  const struct {
    double value;
    char format;
    const char* text;
  } cases[] = {
      {1234567.0, 'g', "1.234567e+06"},
      {123456, 'g', "123456"},
      {1e6, 'g', "1e+06"},
      {0.0001, 'g', "0.0001"},
      {0.00001, 'g', "1e-05"},
      {1e21, 'g', "1e+21"},
      {0.1, 'g', "0.1"},
      {100, 'g', "100"},
      {18446744073709551616.0, 'g', "1.8446744073709552e+19"},
      {5e-324, 'g', "5e-324"},
      {1.7976931348623157e308, 'g', "1.7976931348623157e+308"},
      {-0.0, 'g', "-0"},
      {0, 'g', "0"},
      {-2.25, 'G', "-2.25"},
      {1e-7, 'G', "1E-07"},
      {3, 'e', "3e+00"},
      {1234.5, 'e', "1.2345e+03"},
      {1e21, 'f', "1000000000000000000000"},
      {1.5e-7, 'f', "0.00000015"},
      {std::numeric_limits<double>::infinity(), 'g', "+Inf"},
      {-std::numeric_limits<double>::infinity(), 'f', "-Inf"},
      {std::nan(""), 'e', "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFloat(c.value, c.format, -1), c.text) << c.text;
  }
}

TEST(FloatsTest, JsonForm) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-3.5e-9, "-3.5e-9"},
      {1e-10, "1e-10"},
      {1.5e300, "1.5e+300"},
      {-1234567.0, "-1234567"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(formatFloatJson(value), text) << text;
  }
}

}  // namespace
}  // namespace keyvera::base
