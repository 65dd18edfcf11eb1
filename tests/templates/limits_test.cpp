// Inputs at the edges of the parser: nesting depth and number literals beyond the integer range.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "templates/funcs.hpp"
#include "templates/parse.hpp"
#include "templates/template.hpp"

namespace keyvera::templates {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// Renders over a map holding t = true and the list [1]; the error text on failure.
std::string outcome(const std::string& text) {
  try {
    std::string out;
    Map data;
    data["t"] = true;
    data["l"] = Value(std::vector<Value>{Value(1)});
    NewParse("", text).Execute(out, Value(std::move(data)));
    return out;
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(LimitsTest, NestingBeyondTheLimitIsAParseError) {
  struct Shape {
    const char* name;
    std::function<std::string(int)> text;  // a template nesting n levels deep, rendering "x"
    const char* error;
  };
  const Shape shapes[] = {
      {"if", [](int n) { return repeat("{{if .t}}", n) + "x" + repeat("{{end}}", n); },
       "template: :1: max nesting depth exceeded"},
      {"range", [](int n) { return repeat("{{range $.l}}", n) + "x" + repeat("{{end}}", n); },
       "template: :1: max nesting depth exceeded"},
      {"with", [](int n) { return repeat("{{with .}}", n) + "x" + repeat("{{end}}", n); },
       "template: :1: max nesting depth exceeded"},
      {"else if",
       [](int n) {
         return "{{if not .t}}" + repeat("{{else if not .t}}", n - 1) + "{{else}}x{{end}}";
       },
       "template: :1: max nesting depth exceeded"},
      {"parentheses", [](int n) { return "{{" + repeat("(", n) + "\"x\"" + repeat(")", n) + "}}"; },
       "template: :1: max expression depth exceeded"},
      {"mixed",
       [](int n) {
         // Ten control levels, the rest parentheses inside them: both count to the limit.
         return repeat("{{if .t}}", 10) + "{{" + repeat("(", n - 10) + "\"x\"" +
                repeat(")", n - 10) + "}}" + repeat("{{end}}", 10);
       },
       "template: :1: max expression depth exceeded"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(outcome(shape.text(parse::kMaxDepth)), "x");
    EXPECT_EQ(outcome(shape.text(parse::kMaxDepth + 1)), shape.error);
    // Deep enough to have overflowed the stack before the limit.
    EXPECT_EQ(outcome(shape.text(50000)), shape.error);
  }
}

TEST(LimitsTest, FloatLiteralsOutsideTheIntegerRangeStayFloats) {
  const std::pair<const char*, const char*> cases[] = {
      {"{{1e30}}", "1e+30"},
      {"{{-1e30}}", "-1e+30"},
      {"{{9.25e18}} {{-9.25e18}}", "9.25e+18 -9.25e+18"},
      {"{{1.8e19}}", "1.8e+19"},
      {"{{printf \"%v\" 1e300}}", "1e+300"},
      // printf's %v and plain printing are one float formatter.
      {"{{1234567.0}} {{printf \"%v\" 1234567.0}}", "1.234567e+06 1.234567e+06"},
      // An integer parameter takes an integral float literal only inside int64's range.
      {"{{truncate \"abcdef\" 2e0}}", "ab"},
      {"{{truncate \"abcdef\" 1e30}}",
       "template: :1:20: executing \"\" at <1e30>: expected integer; found 1e30"},
      {"{{truncate \"abcdef\" -9.25e18}}",
       "template: :1:20: executing \"\" at <-9.25e18>: expected integer; found -9.25e18"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(text), expected) << text;
  }
}

}  // namespace
}  // namespace keyvera::templates
