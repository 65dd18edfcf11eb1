#include "cli/command/formatter/tabwriter.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keyvera::cli::command::formatter {

namespace {

// A cell of the text, kept small: a long table has millions of them.
struct Cell {
  std::uint32_t size;   // in bytes
  std::uint32_t width;  // in characters
};

// The lines of a section, their cells kept one after another: line i is cells[first[i]] up to
// cells[first[i + 1]], the last one being the text after the line's last terminator; its text
// starts at start[i], each cell after its predecessor's terminator.
struct Lines {
  std::vector<Cell> cells;
  std::vector<std::size_t> first{0};
  std::vector<const char*> start{nullptr};

  std::size_t count() const { return first.size() - 1; }
  std::size_t size(std::size_t line) const { return first[line + 1] - first[line]; }
  const Cell& cell(std::size_t line, std::size_t column) const {
    return cells[first[line] + column];
  }
  // Room for `cells` cells and `lines` lines, so that a long table's index is written once
  // instead of being copied at every doubling.
  void reserve(std::size_t cellCount, std::size_t lineCount) {
    cells.reserve(cellCount);
    first.reserve(lineCount + 1);
    start.reserve(lineCount + 1);
  }
  void endLine(const char* next) {
    first.push_back(cells.size());
    start.push_back(next);
  }
  void clear(const char* next) {
    cells.clear();
    first.assign(1, 0);
    start.assign(1, next);
  }
};

struct Terminators {
  std::size_t cells = 0;  // tabs, vertical tabs, line feeds and form feeds: each ends a cell
  std::size_t lines = 0;  // line feeds and form feeds: each ends a line too
};

// Tab, line feed, vertical tab and form feed end a cell: the bytes 9 to 12.
bool endsCell(unsigned char c) {
  return c >= 9 && c <= 12;
}

#if defined(__SSE2__)
// All ones in every byte of `v` that ends a cell, sixteen at a time.
__m128i cellEnds(__m128i v) {
  const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(9));
  return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(3)), offset);
}
#endif

// The terminators of `text`, sixteen bytes at a time where the processor can.
void count(std::string_view text, Terminators& n) {
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i formFeed = _mm_set1_epi8('\f');
  const __m128i zero = _mm_setzero_si128();
  const auto total = [&zero](__m128i bytes) {
    const __m128i sums = _mm_sad_epu8(bytes, zero);
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  };
  while (end - p >= 16) {
    // Per-byte tallies, summed before any of them can pass 255.
    __m128i cells = zero;
    __m128i lines = zero;
    for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A matching byte compares as all ones, that is minus one.
      cells = _mm_sub_epi8(cells, cellEnds(v));
      lines = _mm_sub_epi8(lines,
                           _mm_or_si128(_mm_cmpeq_epi8(v, lineFeed), _mm_cmpeq_epi8(v, formFeed)));
    }
    n.cells += total(cells);
    n.lines += total(lines);
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    n.cells += endsCell(c) ? 1 : 0;
    n.lines += c == '\n' || c == '\f' ? 1 : 0;
  }
}

// The first terminator at or after `p`, or `end`; `high` collects whether a byte before it has
// its top bit set (the cell is then not plain ASCII and its width is counted in characters).
const char* nextTerminator(const char* p, const char* end, bool& high) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(cellEnds(v)));
    const auto tops = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops != 0) {
      const int at = std::countr_zero(stops);
      high = high || (tops & ((1u << at) - 1)) != 0;
      return p + at;
    }
    high = high || tops != 0;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (endsCell(c)) {
      return p;
    }
    high = high || c >= 0x80;
  }
  return end;
}

class Section {
 public:
  Section(const Lines& lines, bool endsText, std::string& out, std::ostream& sink,
          std::size_t minWidth, std::size_t padding, char padChar)
      : lines_(lines),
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
      const char* from = lines_.start[i];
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

void TabWriter::Write(std::string_view text) {
  if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < text.size()) {
    // A new piece, its room reserved once: the text is never moved while it grows. An unfinished
    // line moves along with it, so that no line spans two pieces.
    std::string_view tail;
    std::size_t cut = 0;
    if (!pieces_.empty()) {
      const std::string& last = pieces_.back();
      const std::size_t end = last.find_last_of("\n\f");
      cut = end == std::string::npos ? 0 : end + 1;
      tail = std::string_view(last).substr(cut);
    }
    std::string piece;
    piece.reserve(std::max(kPieceBytes, tail.size() + text.size()));
    piece.append(tail);
    if (!pieces_.empty()) {
      pieces_.back().resize(cut);
    }
    pieces_.push_back(std::move(piece));
  }
  pieces_.back().append(text);
}

void TabWriter::Flush() {
  // With a blank as the padding character the tab width plays no part.
  (void)tabWidth_;
  std::string out;
  Lines lines;
  const char* cellStart = nullptr;
  auto endCell = [&](const char* end, bool high) {
    const std::string_view cell(cellStart, static_cast<std::size_t>(end - cellStart));
    if (cell.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw base::Error("formatter: a table cell of 4 GiB or more");
    }
    const std::size_t width = high ? base::utf8::runeCount(cell) : cell.size();
    lines.cells.push_back(
        Cell{static_cast<std::uint32_t>(cell.size()), static_cast<std::uint32_t>(width)});
    cellStart = end + 1;
  };
  auto formatSection = [&](bool endsText) {
    Section(lines, endsText, out, out_, static_cast<std::size_t>(minWidth_),
            static_cast<std::size_t>(padding_), padChar_)
        .Format();
    lines.clear(cellStart);
  };
  Terminators terminators;
  for (const std::string& piece : pieces_) {
    count(piece, terminators);
  }
  // The text after the last terminator makes one cell and one line more.
  lines.reserve(terminators.cells + 1, terminators.lines + 1);
  static const std::string kNothing;
  const std::string* last = &kNothing;
  bool lastHigh = false;  // whether the text after the last terminator is beyond ASCII
  for (const std::string& piece : pieces_) {
    if (piece.empty()) {
      continue;
    }
    // Every piece but the last ends a line, so a piece starts a line of its own.
    last = &piece;
    cellStart = piece.data();
    lines.start.back() = cellStart;
    // Tab, line feed, vertical tab and form feed end a cell; any other byte, NUL too, is text.
    const char* const pieceEnd = piece.data() + piece.size();
    for (const char* p = piece.data();; ++p) {
      bool high = false;
      p = nextTerminator(p, pieceEnd, high);
      if (p == pieceEnd) {
        lastHigh = high;
        break;
      }
      const char c = *p;
      endCell(p, high);
      if (c == '\n' || c == '\f') {
        lines.endLine(p + 1);
        if (c == '\f') {
          formatSection(false);
        }
      }
    }
  }
  // The text after the last line feed is a last line without one.
  const char* const end = last->data() + last->size();
  if (cellStart == nullptr) {
    cellStart = end;
    lines.start.back() = cellStart;
  }
  endCell(end, lastHigh);
  lines.endLine(end);
  formatSection(true);
  pieces_.clear();
  out_ << out;
}

}  // namespace keyvera::cli::command::formatter
