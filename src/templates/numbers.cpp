/*
 * Forwards to the base float formatter, handing it 'g' and precision -1 for %v.
 */
#include "templates/numbers.hpp"

#include "base/floats.hpp"

namespace keyvera::templates {

std::string FormatFloatV(double value) {
  return base::formatFloat(value, 'g', -1);
}

std::string FormatFloatJson(double value) {
  return base::formatFloatJson(value);
}

}  // namespace keyvera::templates
