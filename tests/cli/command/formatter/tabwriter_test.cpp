#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/command/formatter/tabwriter.hpp"

namespace keyvera::cli::command::formatter {
namespace {

std::string align(std::string_view text) {
  std::ostringstream out;
  TabWriter writer(out, 20, 1, 3, ' ');
  writer.Write(text);
  writer.Flush();
  return out.str();
}

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

TEST(TabWriterTest, AlignsColumns) {
  const std::string wide(20, 'w');
  const std::pair<std::string, std::string> cases[] = {
      // A column is at least 20 characters wide, padding included.
      {"a\tb\n", "a" + blanks(19) + "b\n"},
      // A cell of 20 characters makes its column 23 wide for every row of the block.
      {"ID\tNAME\n" + wide + "\tn\n", "ID" + blanks(21) + "NAME\n" + wide + blanks(3) + "n\n"},
      // Widths count characters, not bytes.
      {"\xC3\xA9t\xC3\xA9\tx\n\xE2\x82\xAC\ty\n",
       "\xC3\xA9t\xC3\xA9" + blanks(17) + "x\n\xE2\x82\xAC" + blanks(19) + "y\n"},
      // The text after the last tab is not padded, and a line without tabs ends every block.
      {"a\tb\tc\n" + std::string(25, 'l') + "\tb\nx\ny\tz\n",
       "a" + blanks(27) + "b" + blanks(19) + "c\n" + std::string(25, 'l') + blanks(3) + "b\nx\ny" +
           blanks(19) + "z\n"},
      // A header row alone.
      {"ID\tNAME\n", "ID" + blanks(18) + "NAME\n"},
      // A tab inside a value opens one more column for that row.
      {"ID\tNAME\na\tb\tc\n",
       "ID" + blanks(18) + "NAME\na" + blanks(19) + "b" + blanks(19) + "c\n"},
      // Empty cells are padded too; a last line without a line feed stays without one.
      {"\tx\nlast", blanks(20) + "x\nlast"},
      {"", ""},
      // A vertical tab ends a cell as a tab does; a NUL is one more character of its cell.
      {"a\vb\n", "a" + blanks(19) + "b\n"},
      {std::string("a\0b\tc\n", 6), std::string("a\0b", 3) + blanks(17) + "c\n"},
  };
  for (const auto& [in, expected] : cases) {
    EXPECT_EQ(align(in), expected) << in;
  }
}

TEST(TabWriterTest, FormFeedEndsTheBlocks) {
  EXPECT_EQ(align(std::string(30, 'a') + "\tx\f" + "b\ty\n"),
            std::string(30, 'a') + blanks(3) + "x\nb" + blanks(19) + "y\n");
}

}  // namespace
}  // namespace keyvera::cli::command::formatter
