#include "templates/lex.hpp"

#include <cstdint>

#include "base/encoding.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "templates/parse.hpp"

namespace keyvera::templates::parse {

// ---- Quoted texts ----

namespace {

// One escape after a backslash at text[i]; advances i. `quote` is the enclosing quote character.
bool unescape(std::string_view text, std::size_t& i, char quote, std::string& out) {
  if (i >= text.size()) {
    return false;
  }
  const char c = text[i++];
  switch (c) {
    case 'a':
      out.push_back('\a');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'v':
      out.push_back('\v');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '\'':
    case '"':
      if (c != quote) {
        return false;
      }
      out.push_back(c);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      const int n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (i + static_cast<std::size_t>(n) > text.size()) {
        return false;
      }
      std::uint32_t v = 0;
      for (int k = 0; k < n; ++k) {
        const int d = base::hexDigitValue(text[i++]);
        if (d < 0) {
          return false;
        }
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      if (c == 'x') {
        out.push_back(static_cast<char>(v));
        return true;
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return false;
      }
      base::utf8::appendRune(out, static_cast<char32_t>(v));
      return true;
    }
    default:
      if (c >= '0' && c <= '7') {
        if (i + 2 > text.size()) {
          return false;
        }
        int v = c - '0';
        for (int k = 0; k < 2; ++k) {
          const char d = text[i++];
          if (d < '0' || d > '7') {
            return false;
          }
          v = v * 8 + (d - '0');
        }
        if (v > 255) {
          return false;
        }
        out.push_back(static_cast<char>(v));
        return true;
      }
      return false;
  }
}

}  // namespace

bool Unquote(std::string_view quoted, std::string& out) {
  out.clear();
  if (quoted.size() < 2 || quoted.front() != quoted.back()) {
    return false;
  }
  const char quote = quoted.front();
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) {
      return false;
    }
    for (char c : body) {
      if (c != '\r') {
        out.push_back(c);
      }
    }
    return true;
  }
  if (quote != '"' && quote != '\'') {
    return false;
  }
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == quote || c == '\n') {
      return false;
    }
    if (c == '\\') {
      ++i;
      if (!unescape(body, i, quote, out)) {
        return false;
      }
      continue;
    }
    out.push_back(c);
    ++i;
  }
  if (quote == '\'') {
    // A character constant holds exactly one character.
    if (out.empty()) {
      return false;
    }
    const auto d = base::utf8::decodeRune(out, 0);
    return d.size == out.size() || out.size() == 1;
  }
  return true;
}

// ---- Tokens ----

// How the engine quotes a token in "unexpected ..." errors.
std::string tokenText(const Token& t) {
  if (t.type == Tok::kEOF) {
    return "EOF";
  }
  if (t.type == Tok::kError) {
    return t.val;
  }
  if (t.type > Tok::kKeyword) {
    return "<" + t.val + ">";
  }
  if (base::utf8::runeCount(t.val) > 10) {
    return base::sprintf("%.10q...", t.val);
  }
  return base::quote(t.val);
}

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isAlphaNumeric(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return false;
  }
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  // Letters and digits beyond ASCII: anything printable that is not white space.
  const auto d = base::utf8::decodeRune(text, pos);
  return d.rune != base::utf8::kRuneError && !base::utf8::isSpace(d.rune) &&
         base::utf8::isPrint(d.rune);
}

std::size_t runeSize(std::string_view text, std::size_t pos) {
  return pos < text.size() ? base::utf8::decodeRune(text, pos).size : 0;
}

std::string runeDescription(std::string_view text, std::size_t pos) {
  // Go's %#U: U+0023 '#'.
  if (pos >= text.size()) {
    return "U+FFFFFFFFFFFFFFFF";
  }
  const auto d = base::utf8::decodeRune(text, pos);
  std::string hex = base::sprintf("%X", static_cast<unsigned>(d.rune));
  while (hex.size() < 4) {
    hex.insert(0, "0");
  }
  std::string out = "U+" + hex;
  if (base::utf8::isPrint(d.rune)) {
    std::string rune;
    base::utf8::appendRune(rune, d.rune);
    out += " '" + rune + "'";
  }
  return out;
}

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  std::vector<Token> Run() {
    lexText();
    return std::move(tokens_);
  }

 private:
  void emit(Tok type, std::size_t start, std::size_t end) {
    tokens_.push_back(
        Token{type, start, std::string(input_.substr(start, end - start)), lineAt(start)});
  }
  void error(std::string message, std::size_t at) {
    tokens_.push_back(Token{Tok::kError, at, std::move(message), lineAt(at)});
    failed_ = true;
  }
  int lineAt(std::size_t pos) {
    // Positions only grow, so the count continues from the last one.
    for (; lineScan_ < pos && lineScan_ < input_.size(); ++lineScan_) {
      if (input_[lineScan_] == '\n') {
        ++line_;
      }
    }
    return line_;
  }

  bool hasLeftTrimMarker(std::size_t pos) const {
    return pos + 1 < input_.size() && input_[pos] == '-' && isSpace(input_[pos + 1]);
  }
  bool hasRightTrimMarker(std::size_t pos) const {
    return pos + 1 < input_.size() && isSpace(input_[pos]) && input_[pos + 1] == '-';
  }
  bool startsWith(std::size_t pos, std::string_view s) const {
    return input_.substr(std::min(pos, input_.size())).starts_with(s);
  }
  // At a closing delimiter: whether there is one and whether it carries a trim marker.
  std::pair<bool, bool> atRightDelim(std::size_t pos) const {
    if (hasRightTrimMarker(pos) && startsWith(pos + 2, kRightDelim)) {
      return {true, true};
    }
    return {startsWith(pos, kRightDelim), false};
  }
  std::size_t skipSpace(std::size_t pos) const {
    while (pos < input_.size() && isSpace(input_[pos])) {
      ++pos;
    }
    return pos;
  }

  void lexText() {
    while (!failed_) {
      const std::size_t x = input_.find(kLeftDelim, pos_);
      if (x == std::string_view::npos) {
        if (pos_ < input_.size()) {
          emit(Tok::kText, pos_, input_.size());
        }
        tokens_.push_back(Token{Tok::kEOF, input_.size(), "", lineAt(input_.size())});
        return;
      }
      std::size_t end = x;
      if (hasLeftTrimMarker(x + kLeftDelim.size())) {
        while (end > pos_ && isSpace(input_[end - 1])) {
          --end;
        }
      }
      if (end > pos_) {
        emit(Tok::kText, pos_, end);
      }
      pos_ = x;
      lexLeftDelim();
    }
  }

  void lexLeftDelim() {
    const std::size_t start = pos_;
    pos_ += kLeftDelim.size();
    const bool trim = hasLeftTrimMarker(pos_);
    const std::size_t afterMarker = trim ? 2 : 0;
    if (startsWith(pos_ + afterMarker, kLeftComment)) {
      pos_ += afterMarker;
      lexComment();
      return;
    }
    emit(Tok::kLeftDelim, start, pos_);
    pos_ += afterMarker;
    lexInsideAction();
  }

  void lexComment() {
    const std::size_t start = pos_;
    pos_ += kLeftComment.size();
    const std::size_t x = input_.find(kRightComment, pos_);
    if (x == std::string_view::npos) {
      error("unclosed comment", start);
      return;
    }
    pos_ = x + kRightComment.size();
    auto [delim, trim] = atRightDelim(pos_);
    if (!delim) {
      error("comment ends before closing delimiter", start);
      return;
    }
    pos_ += (trim ? 2 : 0) + kRightDelim.size();
    if (trim) {
      pos_ = skipSpace(pos_);
    }
  }

  void lexInsideAction() {
    int parenDepth = 0;
    while (!failed_) {
      auto [delim, trim] = atRightDelim(pos_);
      if (delim) {
        if (parenDepth != 0) {
          error("unclosed left paren", pos_);
          return;
        }
        if (trim) {
          pos_ += 2;
        }
        emit(Tok::kRightDelim, pos_, pos_ + kRightDelim.size());
        pos_ += kRightDelim.size();
        if (trim) {
          pos_ = skipSpace(pos_);
        }
        return;
      }
      if (pos_ >= input_.size()) {
        error("unclosed action", pos_);
        return;
      }
      const std::size_t start = pos_;
      const char c = input_[pos_];
      if (isSpace(c)) {
        lexSpace();
        continue;
      }
      switch (c) {
        case '=':
          ++pos_;
          emit(Tok::kAssign, start, pos_);
          continue;
        case ':':
          if (!startsWith(pos_, ":=")) {
            error("expected :=", start);
            return;
          }
          pos_ += 2;
          emit(Tok::kDeclare, start, pos_);
          continue;
        case '|':
          ++pos_;
          emit(Tok::kPipe, start, pos_);
          continue;
        case '"':
          lexQuote();
          continue;
        case '`':
          lexRawQuote();
          continue;
        case '\'':
          lexChar();
          continue;
        case '$':
          ++pos_;
          lexFieldOrVariable(Tok::kVariable, start);
          continue;
        case '(':
          ++pos_;
          ++parenDepth;
          emit(Tok::kLeftParen, start, pos_);
          continue;
        case ')':
          ++pos_;
          if (--parenDepth < 0) {
            error("unexpected right paren", start);
            return;
          }
          emit(Tok::kRightParen, start, pos_);
          continue;
        default:
          break;
      }
      if (c == '.' &&
          !(pos_ + 1 < input_.size() && input_[pos_ + 1] >= '0' && input_[pos_ + 1] <= '9')) {
        ++pos_;
        lexFieldOrVariable(Tok::kField, start);
        continue;
      }
      if (c == '.' || c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        lexNumber();
        continue;
      }
      if (isAlphaNumeric(input_, pos_)) {
        lexIdentifier();
        continue;
      }
      const auto uc = static_cast<unsigned char>(c);
      if (uc < 0x80 && uc >= 0x20 && uc < 0x7F) {
        ++pos_;
        emit(Tok::kChar, start, pos_);
        continue;
      }
      error("unrecognized character in action: " + runeDescription(input_, pos_), start);
      return;
    }
  }

  void lexSpace() {
    const std::size_t start = pos_;
    std::size_t spaces = 0;
    while (pos_ < input_.size() && isSpace(input_[pos_])) {
      ++pos_;
      ++spaces;
    }
    // A trim-marked closing delimiter begins with a blank: leave that blank to the delimiter.
    if (hasRightTrimMarker(pos_ - 1) && startsWith(pos_ + 1, kRightDelim)) {
      --pos_;
      if (spaces == 1) {
        return;
      }
    }
    emit(Tok::kSpace, start, pos_);
  }

  bool atTerminator() const {
    if (pos_ >= input_.size()) {
      return true;
    }
    const char c = input_[pos_];
    if (isSpace(c)) {
      return true;
    }
    switch (c) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        return startsWith(pos_, kRightDelim);
    }
  }

  void lexFieldOrVariable(Tok type, std::size_t start) {
    if (atTerminator()) {
      emit(type == Tok::kVariable ? Tok::kVariable : Tok::kDot, start, pos_);
      return;
    }
    while (isAlphaNumeric(input_, pos_)) {
      pos_ += runeSize(input_, pos_);
    }
    if (!atTerminator()) {
      error("bad character " + runeDescription(input_, pos_), start);
      return;
    }
    emit(type, start, pos_);
  }

  void lexIdentifier() {
    const std::size_t start = pos_;
    while (isAlphaNumeric(input_, pos_)) {
      pos_ += runeSize(input_, pos_);
    }
    if (!atTerminator()) {
      error("bad character " + runeDescription(input_, pos_), start);
      return;
    }
    const std::string_view word = input_.substr(start, pos_ - start);
    static const std::pair<std::string_view, Tok> kKeywords[] = {{"block", Tok::kBlock},
                                                                 {"break", Tok::kBreak},
                                                                 {"continue", Tok::kContinue},
                                                                 {"define", Tok::kDefine},
                                                                 {"else", Tok::kElse},
                                                                 {"end", Tok::kEnd},
                                                                 {"if", Tok::kIf},
                                                                 {"range", Tok::kRange},
                                                                 {"nil", Tok::kNil},
                                                                 {"template", Tok::kTemplate},
                                                                 {"with", Tok::kWith}};
    for (const auto& [name, type] : kKeywords) {
      if (word == name) {
        emit(type, start, pos_);
        return;
      }
    }
    emit(word == "true" || word == "false" ? Tok::kBool : Tok::kIdentifier, start, pos_);
  }

  void lexQuote() {
    const std::size_t start = pos_++;
    while (true) {
      if (pos_ >= input_.size() || input_[pos_] == '\n') {
        error("unterminated quoted string", start);
        return;
      }
      const char c = input_[pos_++];
      if (c == '\\') {
        if (pos_ >= input_.size() || input_[pos_] == '\n') {
          error("unterminated quoted string", start);
          return;
        }
        ++pos_;
      } else if (c == '"') {
        break;
      }
    }
    emit(Tok::kString, start, pos_);
  }

  void lexRawQuote() {
    const std::size_t start = pos_++;
    const std::size_t end = input_.find('`', pos_);
    if (end == std::string_view::npos) {
      error("unterminated raw quoted string", start);
      return;
    }
    pos_ = end + 1;
    emit(Tok::kRawString, start, pos_);
  }

  void lexChar() {
    const std::size_t start = pos_++;
    while (true) {
      if (pos_ >= input_.size() || input_[pos_] == '\n') {
        error("unterminated character constant", start);
        return;
      }
      const char c = input_[pos_++];
      if (c == '\\') {
        if (pos_ >= input_.size() || input_[pos_] == '\n') {
          error("unterminated character constant", start);
          return;
        }
        ++pos_;
      } else if (c == '\'') {
        break;
      }
    }
    emit(Tok::kCharConstant, start, pos_);
  }

  bool accept(std::string_view valid) {
    if (pos_ < input_.size() && valid.find(input_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  void acceptRun(std::string_view valid) {
    while (accept(valid)) {
    }
  }

  void lexNumber() {
    const std::size_t start = pos_;
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    acceptRun(digits);
    if (accept(".")) {
      acceptRun(digits);
    }
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    accept("i");
    if (isAlphaNumeric(input_, pos_)) {
      pos_ += runeSize(input_, pos_);
      error(base::sprintf("bad number syntax: %q", input_.substr(start, pos_ - start)), start);
      return;
    }
    emit(Tok::kNumber, start, pos_);
  }

  std::string_view input_;
  std::size_t pos_ = 0;
  std::vector<Token> tokens_;
  bool failed_ = false;
  int line_ = 1;
  std::size_t lineScan_ = 0;
};

}  // namespace

std::vector<Token> Lex(std::string_view input) {
  return Lexer(input).Run();
}

}  // namespace keyvera::templates::parse
