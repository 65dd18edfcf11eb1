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

  // A tree of nothing but texts and plain columns ({{.Name}} of a method without parameters
  // that prints text), laid out for the rows of one method table: the shape of nearly every
  // listing row, rendered without walking the tree. A step is a text node (no method) or a
  // column's field node with its method.
  struct Step {
    const parse::Node* node;
    const Method* method;
  };

 private:
  void layOut(const Object& row, const void* table);

  const Template& template_;
  const parse::Tree* tree_ = nullptr;  // the tree `resolved_` and the layout belong to
  std::vector<Resolved> resolved_;
  const void* layoutTable_ = nullptr;  // the method table the layout was made for
  bool laidOut_ = false;  // whether `layout_` holds the tree (else it has another shape)
  std::vector<Step> layout_;
  std::vector<std::pair<std::string, Value>> vars_;
};

// The built-in functions: and, or, not, eq, ne, len, index, printf.
const FuncMap& Builtins();

// HTML escaping of a printed value: & ' " + < > as character references, NUL as U+FFFD.
std::string HtmlEscape(std::string_view text);

}  // namespace keyvera::templates
