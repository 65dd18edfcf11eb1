/*
 * Checks how properties text is parsed and how ${name} references in it are expanded. Tables give
 * a text and either the entries it must yield or the exact error that must refuse it. References
 * are resolved while loading, so a bad one fails the whole text even if its entry is not asked
 * for. The last tests generate long chains and wide fans of references to find the limits on
 * depth, length and count.
 */
#include "pkg/credentials/properties.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace keyvera::pkg::credentials {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Follows the order of the keys, so comparing the result also checks that order. A listed key
// without a value makes value() throw and fails the test.
Pairs expanded(const Properties& properties) {
  Pairs pairs;
  for (const auto& key : properties.Keys()) {
    pairs.emplace_back(key, properties.Get(key).value());
  }
  return pairs;
}

struct ParseCase {
  const char* name;
  std::string text;
  // Entries in order of first appearance: with "a=1", "b=2", "a=3" the key a stays first and takes
  // the value 3.
  Pairs want;
};
// Test names print the case's name, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class PropertiesParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PropertiesParse, GivesEntries) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(expanded(Properties::Load(c.text)), c.want);
}

// Only one separator is dropped, so "key = = value" keeps "= value", and blanks at the end of a
// value stay. A backslash joins lines across a lone line feed or carriage return, but before CR LF
// it takes only the CR: the LF then ends the value, and "two=2" becomes an entry of its own. A
// byte order mark is not stripped but becomes part of the first key. Braces without a dollar sign,
// and a dollar sign without braces, are plain text.
INSTANTIATE_TEST_SUITE_P(
    Rules, PropertiesParse,
    ::testing::Values(
        ParseCase{"equals", "key=value", {{"key", "value"}}},
        ParseCase{"blanksAroundSeparatorDroppedTrailingKept",
                  "  key \t=  value  \n",
                  {{"key", "value  "}}},
        ParseCase{"colon", "key:value", {{"key", "value"}}},
        ParseCase{"blankSeparator", "key value", {{"key", "value"}}},
        ParseCase{"tabAndFormFeedSeparators", "a\tx\nb\fy", {{"a", "x"}, {"b", "y"}}},
        ParseCase{"onlyOneSeparatorDropped", "key = = value", {{"key", "= value"}}},
        ParseCase{"colonThenEquals", "key : =value", {{"key", "=value"}}},
        ParseCase{"keyAlone", "key\nother   \n", {{"key", ""}, {"other", ""}}},
        ParseCase{"emptyKey", "=value", {{"", "value"}}},
        ParseCase{
            "comments", "# a=1\n   ! b=2\nc=3 # not a comment\n#d=4", {{"c", "3 # not a comment"}}},
        ParseCase{"blankLinesSkipped", "\n\n \t\f\n  a=1\n\n", {{"a", "1"}}},
        ParseCase{"continuationDropsLeadingBlanks",
                  "a=one \\\n     two \\\n\tthree\nb=4",
                  {{"a", "one two three"}, {"b", "4"}}},
        ParseCase{"continuationWithCarriageReturnOnly",
                  "a=one\\\r   two\rb=2",
                  {{"a", "onetwo"}, {"b", "2"}}},
        ParseCase{
            "crlfContinuationEndsTheValue", "a=one\\\r\n  two=2\r\n", {{"a", "one"}, {"two", "2"}}},
        ParseCase{"crlfLineEnds", "a=1\r\nb = 2\r\n\r\nc\r\n", {{"a", "1"}, {"b", "2"}, {"c", ""}}},
        ParseCase{"carriageReturnLineEnds", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"escapes", "a=x\\ty\\nz\\fw\\r", {{"a", "x\ty\nz\fw\r"}}},
        ParseCase{"escapedSeparatorsInKey", "k\\ e\\:y\\=z = v\\=w", {{"k e:y=z", "v=w"}}},
        ParseCase{
            "otherEscapesGiveTheCharacter", "a=\\q\\\\\\#\\\xC3\xA9", {{"a", "q\\#\xC3\xA9"}}},
        ParseCase{"unicodeLiterals",
                  "a=\\u00e9\\u20AC\\u0041",
                  {{"a",
                    "\xC3\xA9\xE2\x82\xAC"
                    "A"}}},
        ParseCase{"unicodeLiteralInKey", "\\u0041b=1", {{"Ab", "1"}}},
        ParseCase{"lastValueWins", "a=1\nb=2\na=3", {{"a", "3"}, {"b", "2"}}},
        ParseCase{"byteOrderMarkStaysInFirstKey",
                  "\xEF\xBB\xBF"
                  "a=1\nb=2",
                  {{"\xEF\xBB\xBF"
                    "a",
                    "1"},
                   {"b", "2"}}},
        ParseCase{"invalidUtf8ReadsAsReplacement", "a=x\xFFy", {{"a", "x\xEF\xBF\xBDy"}}},
        ParseCase{"referenceToProperty", "a=<${b}>\nb=x", {{"a", "<x>"}, {"b", "x"}}},
        ParseCase{"nestedReferences",
                  "a=${b}-${c}\nb=${c}${c}\nc=z",
                  {{"a", "zz-z"}, {"b", "zz"}, {"c", "z"}}},
        ParseCase{"referenceWithoutDollarIsText", "a={b} $b $ {b}", {{"a", "{b} $b $ {b}"}}},
        ParseCase{"unsetEnvironmentVariableIsEmpty",
                  "a=[${KEYVERA_PROPERTIES_TEST_SURELY_UNSET}]",
                  {{"a", "[]"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(Properties, RawKeepsReferencesAndAbsentKeysAreNullopt) {
  // Raw gives the text before expansion, Get the text after it. A key with an empty value must
  // stay distinct from an absent one, which gives nullopt.
  Properties p = Properties::Load("a=${b}\nb=x\nempty=");
  EXPECT_EQ(p.Raw("a"), "${b}");
  EXPECT_EQ(p.Get("a"), "x");
  EXPECT_EQ(p.Get("empty"), "");
  EXPECT_EQ(p.Get("missing"), std::nullopt);
  EXPECT_EQ(p.Raw("missing"), std::nullopt);
}

TEST(Properties, ReferencesFallBackToTheEnvironmentAndPropertiesWin) {
  ::setenv("KEYVERA_PROPS_ENV_A", "from-env-${KEYVERA_PROPS_ENV_B}", 1);
  ::setenv("KEYVERA_PROPS_ENV_B", "inner", 1);
  ::setenv("KEYVERA_PROPS_SHADOWED", "env", 1);
  // The variables are set before loading because that is when references are resolved. They belong
  // to the whole process, so they are unset again at the end.
  Properties p = Properties::Load(
      "a=${KEYVERA_PROPS_ENV_A}\nb=${KEYVERA_PROPS_SHADOWED}\nKEYVERA_PROPS_SHADOWED=file");
  // An environment value is expanded in turn.
  EXPECT_EQ(p.Get("a"), "from-env-inner");
  // The property hides the variable of the same name, even though it is defined after the line
  // that refers to it.
  EXPECT_EQ(p.Get("b"), "file");
  ::unsetenv("KEYVERA_PROPS_ENV_A");
  ::unsetenv("KEYVERA_PROPS_ENV_B");
  ::unsetenv("KEYVERA_PROPS_SHADOWED");
}

struct ErrorCase {
  const char* name;
  std::string text;
  // The whole message, compared exactly, including the line number where there is one.
  std::string want;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class PropertiesError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PropertiesError, FailsTheWholeText) {
  const ErrorCase& c = GetParam();
  try {
    Properties::Load(c.text);
    FAIL() << "loaded without error";
  } catch (const base::Error& error) {
    EXPECT_EQ(std::string(error.what()), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PropertiesError,
    ::testing::Values(
        ErrorCase{"backslashAtEndOfFile", "a=1\nb=x\\", "properties: Line 2: premature EOF"},
        ErrorCase{"backslashAtEndOfFileInKey", "a\\", "properties: Line 1: premature EOF"},
        ErrorCase{"shortUnicodeLiteral", "a=1\nb=2\nc=\\u12",
                  "properties: Line 3: invalid unicode literal"},
        ErrorCase{"nonHexUnicodeLiteral", "a=\\u12G4",
                  "properties: Line 1: invalid unicode literal"},
        ErrorCase{"unicodeLiteralInKey", "# c\n\\uzzzz=1",
                  "properties: Line 2: invalid unicode literal"},
        ErrorCase{"crlfLineNumbers", "a=1\r\n\r\nb=\\u1\r\n",
                  "properties: Line 3: invalid unicode literal"},
        ErrorCase{"lineOfTheEntryStart", "a=1\nb=x\\\n  y\\\n  \\u",
                  "properties: Line 2: invalid unicode literal"},
        ErrorCase{"unclosedReference", "a=${b", "malformed expression"},
        ErrorCase{"unclosedReferenceInAnUnusedEntry", "a=fine\nb=x${", "malformed expression"},
        ErrorCase{"selfReference", "a=x${a}", "circular reference in:\na"},
        ErrorCase{"circularChain", "a=1\nb=${c}\nc=${d}\nd=${b}",
                  "circular reference in:\nb\nc\nd"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Properties, CircularReferenceNamesKeysButNoValue) {
  try {
    // The two entries refer to each other, and both values hold the word "secret", so quoting
    // either one in the message would show.
    Properties::Load("QV_API_KEY=secret-api-key${B}\nB=other-secret${QV_API_KEY}");
    FAIL() << "loaded without error";
  } catch (const base::Error& error) {
    std::string text = error.what();
    EXPECT_EQ(text, "circular reference in:\nQV_API_KEY\nB");
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("secret")));
  }
}

// Gives the message of a failed load. A load that succeeds gives a text that matches none of the
// expected messages, so the comparison fails and shows what happened.
std::string loadFailure(const std::string& text) {
  try {
    Properties::Load(text);
  } catch (const base::Error& error) {
    return error.what();
  }
  return "no error";
}

// n references: k0 -> k1 -> ... -> kn, where kn holds plain text; written from k0 down, or from
// kn up so that every name is resolved before the one that refers to it.
std::string chain(int n, bool deepestFirst) {
  std::vector<std::string> lines;
  // For n = 2 this writes k0=${k1} and k1=${k2}; the line after the loop adds k2=end, which makes
  // n + 1 lines.
  for (int i = 0; i < n; ++i) {
    lines.push_back("k" + std::to_string(i) + "=${k" + std::to_string(i + 1) + "}\n");
  }
  lines.push_back("k" + std::to_string(n) + "=end\n");
  if (deepestFirst) {
    std::reverse(lines.begin(), lines.end());
  }
  // The lines already end in a line feed, so nothing is put between them.
  return base::join(lines, "");
}

TEST(Properties, SixtyFourNestedReferencesAreTooDeepInEitherOrder) {
  // With the deepest name first, each reference meets a name that is already resolved. The depth
  // must still add up then, or the same chain would pass or fail depending on the order of its
  // lines.
  for (bool deepestFirst : {false, true}) {
    SCOPED_TRACE(deepestFirst ? "deepest first" : "outermost first");
    // 63 references are the most that load; one more is refused.
    EXPECT_EQ(Properties::Load(chain(63, deepestFirst)).Get("k0"), "end");
    EXPECT_EQ(loadFailure(chain(64, deepestFirst)), "expansion too deep");
  }
}

// Level i holds `fanOut` references to level i-1; level 0 holds `leaf`.
std::string fanOut(int levels, int fanOut, const std::string& leaf) {
  // With two levels, a fan of two and the leaf "x", the text is l0=x, l1=${l0}${l0},
  // l2=${l1}${l1}, so l2 expands to "xxxx". The top value is the leaf repeated fanOut to the power
  // of levels times.
  std::string text = "l0=" + leaf + "\n";
  for (int level = 1; level <= levels; ++level) {
    text += "l" + std::to_string(level) + "=";
    for (int i = 0; i < fanOut; ++i) {
      text += "${l" + std::to_string(level - 1) + "}";
    }
    text += "\n";
  }
  return text;
}

// References fan out exponentially; each name is resolved once, and what the references add to
// the file is bounded.
TEST(Properties, ExpansionIsBoundedInLengthAndWork) {
  // 10^9 expansions of an empty value: resolved once per level.
  Properties empty = Properties::Load(fanOut(9, 10, ""));
  // The file holds only 9 x 10 = 90 references, far below the limit on their number, which
  // therefore can't be counting the 10^9 repeated expansions.
  EXPECT_EQ(empty.Get("l9"), "");
  // Ten times longer per level: past the bound at the seventh.
  const std::string small = fanOut(5, 10, "x");
  // 10^5 copies of one byte. All five levels together add 111,110 bytes, still under the limit of
  // 1048576.
  EXPECT_EQ(Properties::Load(small).Get("l5"), std::string(100'000, 'x'));
  EXPECT_EQ(loadFailure(fanOut(9, 10, "x")), "references expand to more than 1048576 bytes");

  // The value of b is empty, so these references add no bytes and the length limit can't stop
  // them. Only the limit on their number can, and 100,001 is one past it.
  std::string many = "b=\na=";
  for (int i = 0; i < 100'001; ++i) {
    many += "${b}";
  }
  EXPECT_EQ(loadFailure(many), "more than 100000 references to expand");
}

}  // namespace
}  // namespace keyvera::pkg::credentials
