#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Go-style formatting, so that messages read in the code exactly as they are defined:
// sprintf("failed to setup restclient for host %q", host).
namespace keyvera::base {

// One formatting operand. Holds views: an Arg must not outlive the call it is made for.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kBool, kFloat, kError, kNil, kTextList };

  FormatArg(std::string_view v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const char* v) : kind_(Kind::kText), text_(v) {}
  FormatArg(bool v) : kind_(Kind::kBool), unsigned_(v ? 1 : 0) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v) : kind_(Kind::kSigned), signed_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(double v) : kind_(Kind::kFloat), float_(v) {}
  FormatArg(const std::exception& e) : kind_(Kind::kError), text_(e.what()) {}
  // A null exception_ptr prints as Go's nil error, "<nil>".
  FormatArg(const std::exception_ptr& e);
  FormatArg(std::nullptr_t) : kind_(Kind::kNil) {}
  FormatArg(const std::vector<std::string>& v) : kind_(Kind::kTextList), list_(&v) {}
  // Anything with a String() method (Go's Stringer) prints through it.
  template <class T>
  requires requires(const T& t) {
    { t.String() } -> std::convertible_to<std::string>;
  }
  FormatArg(const T& v) : kind_(Kind::kText), owned_(v.String()), text_(owned_) {}

  FormatArg(const FormatArg& other);
  FormatArg& operator=(const FormatArg&) = delete;

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t asSigned() const { return signed_; }
  std::uint64_t asUnsigned() const { return unsigned_; }
  double asFloat() const { return float_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  Kind kind_;
  std::string owned_;
  std::string_view text_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double float_ = 0;
  const std::vector<std::string>* list_ = nullptr;
};

std::string vsprintf(std::string_view format, std::initializer_list<FormatArg> args);
// Go's Sprint: operands' default forms concatenated, a blank between two neighbours when neither
// of them is a text.
std::string vsprint(std::initializer_list<FormatArg> args);

// Verbs: %s %v %q %d %x %X %t %c %f %e %g %%, with flags (- + # 0 blank), width and precision.
// Floats are written by base::formatFloat (Go's rules, any length); a width or precision that Go
// refuses as too large ends the text with "%!(NOVERB)".
template <class... Args>
std::string sprintf(std::string_view format, const Args&... args) {
  return vsprintf(format, {FormatArg(args)...});
}

template <class... Args>
std::string sprint(const Args&... args) {
  return vsprint({FormatArg(args)...});
}

}  // namespace keyvera::base
