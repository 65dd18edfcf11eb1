#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  friend class Renderer;

  std::string name_;
  Escaping escaping_;
  FuncMap funcs_;
  std::shared_ptr<const parse::Tree> tree_;
};

// Executes one template again and again, as a listing does once per row. A field name's method
// on a row is kept per row type (Object::MethodTable), so later rows skip the look-up. Refers to
// the template, which must outlive it; used by one thread at a time.
class Renderer {
 public:
  explicit Renderer(const Template& tmpl);
  // As Template::Execute.
  void Execute(std::string& out, const Value& data);

  // What one field name of the tree resolved to on objects of one method table.
  struct Resolved {
    const void* table = nullptr;
    const Method* method = nullptr;
  };

 private:
  const Template& template_;
  const parse::Tree* tree_ = nullptr;  // the tree `resolved_` belongs to
  std::vector<Resolved> resolved_;
  std::vector<std::pair<std::string, Value>> vars_;
};

// The built-in functions: and, or, not, eq, ne, len, index, printf.
const FuncMap& Builtins();

// HTML escaping of a printed value: & ' " + < > as character references, NUL as U+FFFD.
std::string HtmlEscape(std::string_view text);

}  // namespace keyvera::templates
