#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
  std::string eleven;  // eleven characters in 22 bytes
  for (int i = 0; i < 11; ++i) {
    eleven += "\xC3\xA9";
  }
  const std::pair<std::string, std::string> cases[] = {
      // A column is at least 20 characters wide, padding included.
      {"a\tb\n", "a" + blanks(19) + "b\n"},
      // A cell of 20 characters makes its column 23 wide for every row of the block.
      {"ID\tNAME\n" + wide + "\tn\n", "ID" + blanks(21) + "NAME\n" + wide + blanks(3) + "n\n"},
      // Widths count characters, not bytes.
      {"\xC3\xA9t\xC3\xA9\tx\n\xE2\x82\xAC\ty\n",
       "\xC3\xA9t\xC3\xA9" + blanks(17) + "x\n\xE2\x82\xAC" + blanks(19) + "y\n"},
      // ... also for a cell longer than the sixteen bytes looked at at once.
      {eleven + "\tx\nab\t\xC3\xA9\tz\n",
       eleven + blanks(9) + "x\nab" + blanks(18) + "\xC3\xA9" + blanks(19) + "z\n"},
      {"\xC3\xA9" + std::string(20, 'a') + "\tx\nab\ty\n",
       "\xC3\xA9" + std::string(20, 'a') + blanks(3) + "x\nab" + blanks(22) + "y\n"},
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

// The column blocks spelled out the slow way, for texts of tabs and line feeds: what the writer
// must print, however it gets there.
std::string reference(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
  for (const char c : text) {
    if (c == '\t') {
      lines.back().emplace_back();
    } else if (c == '\n') {
      lines.emplace_back(1);
    } else {
      lines.back().back() += c;
    }
  }
  auto width = [](const std::string& cell) {
    return static_cast<std::size_t>(
        std::count_if(cell.begin(), cell.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  std::string out;
  std::vector<std::size_t> widths;
  auto write = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      for (std::size_t j = 0; j < lines[i].size(); ++j) {
        out += lines[i][j];
        if (j < widths.size()) {
          out.append(widths[j] - std::min(widths[j], width(lines[i][j])), ' ');
        }
      }
      if (i + 1 < lines.size()) {
        out += '\n';
      }
    }
  };
  std::function<void(std::size_t, std::size_t)> format = [&](std::size_t line0, std::size_t line1) {
    const std::size_t column = widths.size();
    for (std::size_t i = line0; i < line1; ++i) {
      if (column + 1 >= lines[i].size()) {
        continue;
      }
      write(line0, i);
      line0 = i;
      std::size_t w = 20;
      for (; i < line1 && column + 1 < lines[i].size(); ++i) {
        w = std::max(w, width(lines[i][column]) + 3);
      }
      widths.push_back(w);
      format(line0, i);
      widths.pop_back();
      line0 = i;
      --i;
    }
    write(line0, line1);
  };
  format(0, lines.size());
  return out;
}

// Random tables, most of them with the same cells on every line as listings have, some ragged.
TEST(TabWriterTest, AgreesWithTheColumnBlocksSpelledOut) {
  std::mt19937 random(7);
  const std::vector<std::string> words = {
      "", "a", "ID", "\xC3\xA9t\xC3\xA9", std::string(19, 'x'), std::string(23, 'y'), "PRODUCTION"};
  for (int round = 0; round < 300; ++round) {
    const bool ragged = round % 3 == 0;
    const std::size_t columns = 1 + random() % 6;
    const std::size_t rows = random() % 12;
    std::string text;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t cells = ragged ? 1 + random() % 6 : columns;
      for (std::size_t c = 0; c < cells; ++c) {
        text += words[random() % words.size()];
        if (c + 1 < cells) {
          text += '\t';
        }
      }
      if (r + 1 < rows || random() % 2 == 0) {
        text += '\n';
      }
    }
    EXPECT_EQ(align(text), reference(text)) << text;
  }
}

// The writer keeps long texts in pieces: a table of about a megabyte written in slices of any
// length, lines cut anywhere, some of them longer than a piece, prints as the same text written
// at once.
TEST(TabWriterTest, LongTextsWrittenInSlicesAlignAsOne) {
  std::mt19937 random(11);
  std::string text;
  for (int row = 0; text.size() < 1'000'000; ++row) {
    const std::size_t cells = 1 + random() % 5;
    for (std::size_t c = 0; c < cells; ++c) {
      text += std::string(random() % 30, static_cast<char>('a' + row % 26));
      text += c + 1 < cells ? "\t" : "";
    }
    if (row == 20000) {
      text += std::string(300'000, 'L');  // one line longer than a piece
    }
    text += "\n";
  }
  text += "last\tline";
  const std::string expected = reference(text);
  std::ostringstream out;
  TabWriter writer(out, 20, 1, 3, ' ');
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t slice = std::min<std::size_t>(text.size() - at, random() % 200'000);
    writer.Write(std::string_view(text).substr(at, slice));
    at += slice;
  }
  writer.Flush();
  EXPECT_TRUE(out.str() == expected)
      << "output of " << out.str().size() << " bytes, expected " << expected.size();
}

}  // namespace
}  // namespace keyvera::cli::command::formatter
