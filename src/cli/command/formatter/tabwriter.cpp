#include "cli/command/formatter/tabwriter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keyvera::cli::command::formatter {

namespace {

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

// Calls cell(text, width, terminator) for every cell of the text in `pieces`, line after line, the
// text after a line's last tab included: its terminator is the line feed or form feed that ends
// the line, or NUL for the text after the last one. Widths count characters.
template <class OnCell>
void walk(const std::vector<std::string>& pieces, const OnCell& cell) {
  const char* end = nullptr;
  for (const std::string& piece : pieces) {
    // Every piece but the last ends a line, so a piece starts a line of its own.
    const char* start = piece.data();
    end = start + piece.size();
    for (const char* p = start;; ++p) {
      bool high = false;
      p = nextTerminator(p, end, high);
      const std::string_view text(start, static_cast<std::size_t>(p - start));
      const std::size_t width = high ? base::utf8::runeCount(text) : text.size();
      if (p == end) {
        if (&piece == &pieces.back()) {
          cell(text, width, '\0');
        }
        break;  // any other piece ends with its last line
      }
      // Tab, line feed, vertical tab and form feed end a cell; any other byte, NUL too, is text.
      cell(text, width, *p);
      start = p + 1;
    }
  }
  if (end == nullptr) {
    cell(std::string_view(), 0, '\0');  // nothing written: one empty line
  }
}

// The column blocks of a text: a block of column c is a run of adjacent lines that all have a cell
// in column c (a tab after it), ended by a line without one and by a form feed. Every cell of a
// block is padded to the same width, so a line of k cells takes its padding from k blocks, one of
// each column 0 to k-1, and a line's blocks are known from the cells of the line before it.
class Blocks {
 public:
  Blocks(std::size_t minWidth, std::size_t padding) : minWidth_(minWidth), padding_(padding) {}

  // First pass: each cell in column `column` widens its block.
  void measure(std::size_t column, std::size_t width) {
    const std::size_t needed = std::max(minWidth_, width + padding_);
    if (column < before_) {
      open_[column] = std::max(open_[column], needed);
    } else if (column < open_.size()) {
      open_[column] = needed;  // a block begins
    } else {
      open_.push_back(needed);
    }
  }
  // A line of `cells` cells is over; a form feed or the end of the text (`last`) ends every block.
  void endMeasuredLine(std::size_t cells, bool last) {
    const std::size_t kept = last ? 0 : cells;
    for (std::size_t c = kept; c < std::max(before_, cells); ++c) {
      if (widths_.size() <= c) {
        widths_.resize(c + 1);
      }
      widths_[c].push_back(open_[c]);
    }
    before_ = kept;
  }

  // Second pass, in the same order: the width of the block that holds the cell in `column`.
  void startWriting() {
    before_ = 0;
    next_.assign(widths_.size(), 0);
  }
  std::size_t width(std::size_t column) {
    if (column >= before_) {
      ++next_[column];  // the line before had no cell here: the next block begins
    }
    return widths_[column][next_[column] - 1];
  }
  void endWrittenLine(std::size_t cells, bool last) { before_ = last ? 0 : cells; }

 private:
  std::size_t minWidth_;
  std::size_t padding_;
  std::size_t before_ = 0;                        // cells of the line before, in its section
  std::vector<std::size_t> open_;                 // widths of the blocks being measured
  std::vector<std::vector<std::size_t>> widths_;  // each column's blocks, in order
  std::vector<std::size_t> next_;                 // each column's blocks written into so far
};

// The padded text, handed to the stream in chunks: a long table is never held twice.
class Output {
 public:
  explicit Output(std::ostream& sink) : sink_(sink), buffer_(kChunk, '\0') {}

  void text(std::string_view bytes) {
    if (bytes.size() > kChunk - used_) {
      drain();
      if (bytes.size() > kChunk) {
        sink_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void fill(char c, std::size_t n) {
    while (n > kChunk - used_) {
      const std::size_t part = kChunk - used_;
      std::memset(buffer_.data() + used_, c, part);
      used_ = kChunk;
      drain();
      n -= part;
    }
    std::memset(buffer_.data() + used_, c, n);
    used_ += n;
  }
  void drain() {
    sink_.write(buffer_.data(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::ostream& sink_;
  std::string buffer_;
  std::size_t used_ = 0;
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
  // Two passes over the text instead of an index of its cells: the widths of the column blocks
  // first, then the text with each cell padded to its block's width.
  Blocks blocks(static_cast<std::size_t>(minWidth_), static_cast<std::size_t>(padding_));
  std::size_t column = 0;
  walk(pieces_, [&](std::string_view, std::size_t width, char terminator) {
    if (terminator == '\t' || terminator == '\v') {
      blocks.measure(column++, width);
    } else {
      blocks.endMeasuredLine(column, terminator != '\n');
      column = 0;
    }
  });
  blocks.startWriting();
  Output out(out_);
  walk(pieces_, [&](std::string_view text, std::size_t width, char terminator) {
    out.text(text);
    if (terminator == '\t' || terminator == '\v') {
      out.fill(padChar_, blocks.width(column++) - width);
      return;
    }
    // A form feed ends its line as a line feed does; the text after the last one has none.
    if (terminator != '\0') {
      out.text("\n");
    }
    blocks.endWrittenLine(column, terminator != '\n');
    column = 0;
  });
  out.drain();
  pieces_.clear();
}

}  // namespace keyvera::cli::command::formatter
