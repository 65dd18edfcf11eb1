#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keyvera::cli::command::formatter {

// Aligns tab-terminated cells into columns, as text/tabwriter does without flags: a column block is
// a run of adjacent lines that all have a cell in that column; every cell of a block is padded to
// the widest cell plus `padding`, at least `minWidth` characters; the text after a line's last tab
// is no cell and stays unpadded. Widths count characters (code points), not bytes. A line feed
// ends a line; a vertical tab ends a cell as a tab does; a form feed ends a line and every block.
class TabWriter {
 public:
  TabWriter(std::ostream& out, int minWidth, int tabWidth, int padding, char padChar);
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  void Write(std::string_view text);
  // Formats and writes everything written so far.
  void Flush();

 private:
  std::ostream& out_;
  int minWidth_;
  int tabWidth_;
  int padding_;
  char padChar_;
  // The text written so far, in pieces of at least kPieceBytes whose room is reserved when they
  // are begun; every piece but the last ends with a line.
  std::vector<std::string> pieces_;
  static constexpr std::size_t kPieceBytes = 256 * 1024;
};

}  // namespace keyvera::cli::command::formatter
