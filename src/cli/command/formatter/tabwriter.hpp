#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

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

  void Write(std::string_view text) { pending_ += text; }
  void Write(std::string&& text) {
    if (pending_.empty()) {
      pending_ = std::move(text);
    } else {
      pending_ += text;
    }
  }
  // Formats and writes everything written so far.
  void Flush();

 private:
  std::ostream& out_;
  int minWidth_;
  int tabWidth_;
  int padding_;
  char padChar_;
  std::string pending_;
};

}  // namespace keyvera::cli::command::formatter
