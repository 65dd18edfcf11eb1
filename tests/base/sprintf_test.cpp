#include "base/sprintf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/error.hpp"

namespace keyvera::base {
namespace {

struct Named {
  std::string String() const { return "named"; }
};

TEST(Sprintf, VerbsAsGoPrintsThem) {
  const std::string host = "https://h\"x";
  const std::vector<std::string> list = {"a", "b c"};
  struct Row {
    std::string got;
    std::string want;
  } rows[] = {
      {sprintf("%s|%v", "text", "text"), "text|text"},
      {sprintf("host %q", host), R"(host "https://h\"x")"},
      {sprintf("%q", "tab\there\n\x01\x7f"), R"("tab\there\n\x01\x7f")"},
      {sprintf("%q", "caf\xc3\xa9 \xe2\x80\x8b"), "\"caf\xc3\xa9 \\u200b\""},
      {sprintf("%q", "bad\xff"), R"("bad\xff")"},
      {sprintf("%d %d %d", 42, -7, 18446744073709551615ull), "42 -7 18446744073709551615"},
      {sprintf("%x %X %08x", 255, 255, 0xC0000005u), "ff FF c0000005"},
      {sprintf("0x%08x", 5), "0x00000005"},
      {sprintf("%x", std::string("\x01\xab")), "01ab"},
      {sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {sprintf("%-6s|%6s", "ab", "ab"), "ab    |    ab"},
      {sprintf("%v %v %t", true, false, true), "true false true"},
      {sprintf("%v", 1.5), "1.5"},
      {sprintf("%.2f", 3.14159), "3.14"},
      {sprintf("100%%"), "100%"},
      {sprintf("%v", nullptr), "<nil>"},
      {sprintf("%v", std::exception_ptr()), "<nil>"},
      {sprintf("%v", std::runtime_error("boom")), "boom"},
      {sprintf("%v %q", list, list), R"([a b c] ["a" "b c"])"},
      {sprintf("%s", Named{}), "named"},
      {sprintf("%d"), "%!d(MISSING)"},
      {sprintf("%d", "x"), "%!d(string=x)"},
      {sprintf("a", 1), "a%!(EXTRA int=1)"},
      {sprintf("%c", 0x263A), "\xe2\x98\xba"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.got, row.want);
  }
}

TEST(Sprintf, FloatVerbsAsGoPrintsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, const char*> rows[] = {
      // %v is Go's shortest %g, the same text the template engine prints.
      {sprintf("%v %v %v", 1234567.0, 123456.0, 1e-5), "1.234567e+06 123456 1e-05"},
      {sprintf("%v", 0.1 + 0.2), "0.30000000000000004"},
      {sprintf("%e|%f|%g", 1234.5678, 1234.5678, 1234.5678), "1.234568e+03|1234.567800|1234.5678"},
      {sprintf("%+.2f|% .1f|%08.3f|%-8.2f|%8.2f", 3.14159, 3.14159, -3.14159, 3.14159, 3.14159),
       "+3.14| 3.1|-003.142|3.14    |    3.14"},
      {sprintf("%06.2f|%+06.1f|% 06.1f", 2.5, 2.5, 2.5), "002.50|+002.5| 002.5"},
      {sprintf("%#g|%#.0f|%#.3g|%#e", 1.0, 3.0, 1.0, 2.0), "1.00000|3.|1.00|2.000000e+00"},
      {sprintf("%5v|%+v|%v|%05v|%-5v|", std::nan(""), inf, -inf, inf, std::nan("")),
       "  NaN|+Inf|-Inf| +Inf|NaN  |"},
      {sprintf("%.3g|%.10g|%.0e", 1234567.0, 0.1, 25.0), "1.23e+06|0.1|2e+01"},
  };
  for (const auto& [got, want] : rows) {
    EXPECT_EQ(got, want);
  }
}

TEST(Sprintf, LongFloatsAreNotCut) {
  const std::string text = sprintf("%.600f", 1e300);
  EXPECT_EQ(text.size(), 301u + 1 + 600);
  EXPECT_EQ(text.substr(0, 4), "1000");
  EXPECT_EQ(text.substr(text.size() - 3), "000");
  // The smallest subnormal: its first digit is the 324th after the point, its last the 1074th.
  const std::string tiny = sprintf("%.1100f", 5e-324);
  EXPECT_EQ(tiny.substr(0, 8), "0.000000");
  EXPECT_EQ(tiny.substr(325, 12), "494065645841");
  EXPECT_EQ(tiny.substr(1075), "5" + std::string(26, '0'));
}

TEST(Sprintf, WidthAndPrecisionAreBoundedAsGoBoundsThem) {
  const std::pair<std::string, const char*> refused[] = {
      {sprintf("%99999999999d", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {sprintf("a%999999999d|%s", 1, "b"), "a%!(NOVERB)%!(EXTRA int=1, string=b)"},
      {sprintf("%.999999999f", 1.5), "%!(NOVERB)%!(EXTRA float64=1.5)"},
      {sprintf("%5.99999999999s", "x"), "%!(NOVERB)%!(EXTRA string=x)"},
  };
  for (const auto& [got, want] : refused) {
    EXPECT_EQ(got, want);
  }
  // Up to a million, widths and precisions are honoured.
  EXPECT_EQ(sprintf("%1000000d", 7).size(), 1000000u);
  EXPECT_EQ(sprintf("%.1000000f", 1.0).size(), 1000002u);
  EXPECT_EQ(sprintf("%-1000000s|", "x").size(), 1000001u);
}

TEST(Sprint, BlankOnlyBetweenTwoNonTexts) {
  EXPECT_EQ(sprint("a", "b"), "ab");
  EXPECT_EQ(sprint("a", 1, 2, "b"), "a1 2b");
  EXPECT_EQ(sprint(1, true), "1 true");
  EXPECT_EQ(sprint(), "");
}

}  // namespace
}  // namespace keyvera::base
