#pragma once

#include <string>

// Float texts by Go's rules, exact at any precision. The one float formatter of the project:
// base::sprintf's float verbs and the template engine's printing both go through it.
namespace keyvera::base {

// strconv.FormatFloat(value, format, precision, 64). `format` is 'e', 'E', 'f', 'g' or 'G';
// `precision` counts digits after the point for 'e' and 'f' and significant digits for 'g'
// (0 counts as 1); -1 asks for the fewest digits that read back to the same value.
//   'g' writes exponent form when the decimal exponent is below -4 or at least the precision;
//   with the fewest digits, when it is below -4 or at least 6 (so 1234567 is "1.234567e+06",
//   123456 is "123456"), which is also fmt's %v of a float64.
//   The exponent has at least two digits ("1e+06"); digits are rounded half to even on the
//   exact binary value; NaN is "NaN", infinities are "+Inf" and "-Inf"; -0 keeps its sign.
std::string formatFloat(double value, char format, int precision);

// encoding/json's text of a finite float64: the fewest digits, plain from 1e-6 up to 1e21,
// exponent form outside that with a one-digit exponent kept short ("1e-7", "1e+21").
std::string formatFloatJson(double value);

}  // namespace keyvera::base
