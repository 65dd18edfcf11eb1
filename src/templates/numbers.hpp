#pragma once

#include <string>

// Number texts as Go writes them, from the project's one float formatter (base/floats.hpp).
namespace keyvera::templates {

// fmt's %v of a float64: the fewest digits that read back to the value, in exponent form when
// the decimal exponent is below -4 or at least 6 ("1.234567e+06").
std::string FormatFloatV(double value);
// encoding/json's form of a float64: plain digits from 1e-6 up to 1e21, exponent form outside
// ("1e-7", "1e+21").
std::string FormatFloatJson(double value);

}  // namespace keyvera::templates
