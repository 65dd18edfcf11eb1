#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The lexer of the template language: splits a template text into tokens, ending with an EOF
// token or, at the first fault, an error token carrying the message.
namespace keyvera::templates::parse {

enum class Tok {
  kError,
  kBool,
  kChar,
  kCharConstant,
  kAssign,
  kDeclare,
  kEOF,
  kField,
  kIdentifier,
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,
  kString,
  kText,
  kVariable,
  kKeyword,  // marker: everything below is a keyword
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Token {
  Tok type;
  std::size_t pos;
  std::string val;
  int line;
};

// Tokens in order; the last one is kEOF or kError.
std::vector<Token> Lex(std::string_view input);

// How the engine quotes a token in "unexpected ..." errors.
std::string tokenText(const Token& t);

}  // namespace keyvera::templates::parse
