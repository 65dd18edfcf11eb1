#include "cli/command/formatter/tabwriter.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace keyvera::cli::command::formatter {

namespace {

// A cell of the text, kept small: a long table has millions of them.
struct Cell {
  std::uint32_t size;   // in bytes
  std::uint32_t width;  // in characters
};

// The lines of a section, their cells kept one after another: line i is cells[first[i]] up to
// cells[first[i + 1]], the last one being the text after the line's last terminator; its text
// starts at offset[i], each cell after its predecessor's terminator.
struct Lines {
  std::vector<Cell> cells;
  std::vector<std::size_t> first{0};
  std::vector<std::size_t> offset{0};

  std::size_t count() const { return first.size() - 1; }
  std::size_t size(std::size_t line) const { return first[line + 1] - first[line]; }
  const Cell& cell(std::size_t line, std::size_t column) const {
    return cells[first[line] + column];
  }
  void endLine(std::size_t next) {
    first.push_back(cells.size());
    offset.push_back(next);
  }
  void clear(std::size_t next) {
    cells.clear();
    first.assign(1, 0);
    offset.assign(1, next);
  }
};

class Section {
 public:
  Section(std::string_view text, const Lines& lines, bool endsText, std::string& out,
          std::ostream& sink, std::size_t minWidth, std::size_t padding, char padChar)
      : text_(text),
        lines_(lines),
        endsText_(endsText),
        out_(out),
        sink_(sink),
        minWidth_(minWidth),
        padding_(padding),
        padChar_(padChar) {}

  void Format() { format(0, lines_.count()); }

 private:
  // Column blocks, column by column, as the widths of the enclosing columns stay fixed.
  void format(std::size_t line0, std::size_t line1) {
    const std::size_t column = widths_.size();
    for (std::size_t current = line0; current < line1; ++current) {
      if (column + 1 >= lines_.size(current)) {
        continue;
      }
      // A block of this column starts here: lines before it are complete.
      writeLines(line0, current);
      line0 = current;
      std::size_t width = minWidth_;
      for (; current < line1; ++current) {
        if (column + 1 >= lines_.size(current)) {
          break;
        }
        width = std::max(width, lines_.cell(current, column).width + padding_);
      }
      widths_.push_back(width);
      format(line0, current);
      widths_.pop_back();
      line0 = current;
    }
    writeLines(line0, line1);
  }

  void writeLines(std::size_t line0, std::size_t line1) {
    for (std::size_t i = line0; i < line1; ++i) {
      const std::size_t cells = lines_.size(i);
      const Cell* const cell = &lines_.cell(i, 0);
      const bool lineFeed = i + 1 < lines_.count() || !endsText_;
      // The line's length first, then its bytes in place.
      std::size_t length = lineFeed ? 1 : 0;
      for (std::size_t j = 0; j < cells; ++j) {
        length += j < widths_.size() ? std::max<std::size_t>(widths_[j], cell[j].width) -
                                           cell[j].width + cell[j].size
                                     : cell[j].size;
      }
      const std::size_t start = out_.size();
      out_.resize(start + length);
      char* p = out_.data() + start;
      const char* from = text_.data() + lines_.offset[i];
      for (std::size_t j = 0; j < cells; ++j) {
        std::memcpy(p, from, cell[j].size);
        p += cell[j].size;
        from += cell[j].size + 1;
        if (j < widths_.size() && widths_[j] > cell[j].width) {
          std::memset(p, padChar_, widths_[j] - cell[j].width);
          p += widths_[j] - cell[j].width;
        }
      }
      if (lineFeed) {
        *p = '\n';
      }
      // Written on in pieces, so a long table is never held twice.
      if (out_.size() >= kChunk) {
        sink_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
        out_.clear();
      }
    }
  }

  static constexpr std::size_t kChunk = 64 * 1024;

  std::string_view text_;
  const Lines& lines_;
  bool endsText_;
  std::string& out_;
  std::ostream& sink_;
  std::size_t minWidth_;
  std::size_t padding_;
  char padChar_;
  std::vector<std::size_t> widths_;
};

}  // namespace

TabWriter::TabWriter(std::ostream& out, int minWidth, int tabWidth, int padding, char padChar)
    : out_(out), minWidth_(minWidth), tabWidth_(tabWidth), padding_(padding), padChar_(padChar) {}

void TabWriter::Flush() {
  // With a blank as the padding character the tab width plays no part.
  (void)tabWidth_;
  std::string out;
  const std::string_view text = pending_;
  Lines lines;
  std::size_t cellStart = 0;
  auto endCell = [&](std::size_t end) {
    const std::string_view cell = text.substr(cellStart, end - cellStart);
    if (cell.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw base::Error("formatter: a table cell of 4 GiB or more");
    }
    unsigned char highBits = 0;  // ASCII unless the top one is set
    for (const char c : cell) {
      highBits |= static_cast<unsigned char>(c);
    }
    const std::size_t width = highBits < 0x80 ? cell.size() : base::utf8::runeCount(cell);
    lines.cells.push_back(
        Cell{static_cast<std::uint32_t>(cell.size()), static_cast<std::uint32_t>(width)});
    cellStart = end + 1;
  };
  auto formatSection = [&](bool endsText) {
    Section(text, lines, endsText, out, out_, static_cast<std::size_t>(minWidth_),
            static_cast<std::size_t>(padding_), padChar_)
        .Format();
    lines.clear(cellStart);
  };
  // Tab, line feed, vertical tab and form feed end a cell. The text is a std::string, so it ends
  // in a NUL that stops the search; a NUL inside the text is passed over as any other byte.
  const char* const chars = pending_.c_str();
  for (std::size_t i = 0; i < text.size(); ++i) {
    i += std::strcspn(chars + i, "\t\n\v\f");
    if (i >= text.size() || chars[i] == '\0') {
      continue;
    }
    const char c = chars[i];
    endCell(i);
    if (c == '\n' || c == '\f') {
      lines.endLine(i + 1);
      if (c == '\f') {
        formatSection(false);
      }
    }
  }
  // The text after the last line feed is a last line without one.
  endCell(text.size());
  lines.endLine(text.size());
  formatSection(true);
  pending_.clear();
  out_ << out;
}

}  // namespace keyvera::cli::command::formatter
