#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "templates/parse.hpp"
#include "templates/value.hpp"

// Templates in the double-brace language: text with actions ({{.Field}}, {{if}}, {{range}},
// {{with}}, variables, pipelines, functions, trim markers, comments), evaluated over a Value.
namespace keyvera::templates {

enum class Escaping {
  kNone,  // plain text: values print as they are, a missing map key as "<no value>"
  kHtml,  // every printed value HTML-escaped; nil and missing keys print nothing
  kBare,  // values as they are; nil and missing keys print nothing (tool command lines)
};

class Template {
 public:
  explicit Template(std::string name, Escaping escaping = Escaping::kNone);

  const std::string& Name() const { return name_; }
  Escaping GetEscaping() const { return escaping_; }

  // Adds functions, replacing any of the same name. Names must be known before Parse; a copy of a
  // parsed template may swap in other functions of the same names for one execution.
  Template& Funcs(const FuncMap& funcs);
  // Throws base::Error ("template: NAME:LINE: ...") on a syntax fault.
  Template& Parse(std::string_view text);
  // Appends the rendering to `out`. Throws base::Error ("template: NAME:LINE:COL: executing ...")
  // when evaluation fails; what was rendered before the failure stays in `out`.
  void Execute(std::string& out, const Value& data) const;

 private:
  std::string name_;
  Escaping escaping_;
  FuncMap funcs_;
  std::shared_ptr<const parse::Tree> tree_;
};

// The built-in functions: and, or, not, eq, ne, len, index, printf.
const FuncMap& Builtins();

// HTML escaping of a printed value: & ' " + < > as character references, NUL as U+FFFD.
std::string HtmlEscape(std::string_view text);

}  // namespace keyvera::templates
