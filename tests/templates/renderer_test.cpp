// One renderer over rows of several types: what a field name resolved to is kept per type.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "templates/funcs.hpp"
#include "templates/template.hpp"

namespace keyvera::templates {
namespace {

Method method(std::string name, std::function<Value(const Object&)> f) {
  Method m;
  m.name = std::move(name);
  m.call = [f = std::move(f)](const Object& self, std::span<const Value>) { return f(self); };
  return m;
}

// A row type: one method table for all its objects, which carry their own text.
class Row : public Object {
 public:
  Row(const std::vector<Method>& methods, std::string text) : methods_(methods), text_(text) {}
  std::string TypeName() const override { return "*test.row"; }
  const Method* FindMethod(std::string_view name) const override {
    for (const Method& m : methods_) {
      if (m.name == name) {
        return &m;
      }
    }
    return nullptr;
  }
  const void* MethodTable() const override { return &methods_; }
  const std::string& text() const { return text_; }

 private:
  const std::vector<Method>& methods_;
  std::string text_;
};

std::string text(const Object& self) {
  return static_cast<const Row&>(self).text();
}

TEST(RendererTest, MethodsAreKeptPerRowType) {
  const std::vector<Method> typeA = {
      method("Name", [](const Object& o) { return "A:" + text(o); })};
  const std::vector<Method> typeB = {
      method("Name", [](const Object& o) { return "B:" + text(o); }),
      method("Fail", [](const Object&) -> Value { throw std::runtime_error("boom"); })};
  // The direct print of a column, the general path, and a chain through a record.
  Template t = NewParse("", "{{.Name}} {{.Name | printf \"%s\"}} {{with .}}{{.Name}}{{end}}|");
  Renderer renderer(t);
  std::string out;
  for (const Row& row : {Row(typeA, "1"), Row(typeB, "2"), Row(typeA, "3"), Row(typeB, "4")}) {
    renderer.Execute(out, Value::Ref(row));
  }
  EXPECT_EQ(out, "A:1 A:1 A:1|B:2 B:2 B:2|A:3 A:3 A:3|B:4 B:4 B:4|");

  // A name that one type lacks is no method there, whatever the other type had.
  Template fail = NewParse("", "{{.Fail}}");
  Renderer failing(fail);
  std::string rendered;
  EXPECT_THROW(failing.Execute(rendered, Value::Ref(Row(typeB, "x"))), std::exception);
  try {
    failing.Execute(rendered, Value::Ref(Row(typeA, "x")));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "template: :1:2: executing \"\" at <.Fail>: can't evaluate field Fail in type "
                 "*test.row");
  }
}

// A column that prints its text straight into the rendering, as listings' columns do.
Method column(std::string name, std::function<std::string(const Object&)> f) {
  Method m = method(name, [f](const Object& o) { return Value(f(o)); });
  m.appendText = [f = std::move(f)](const Object& self, std::string& out) { out += f(self); };
  return m;
}

// Rows of texts and plain columns skip the walk: what they print and how they fail must be what
// the walk gives, for every row type and template shape.
TEST(RendererTest, PlainColumnRowsRenderAsTheWalkDoes) {
  const std::vector<Method> typeA = {
      column("ID", text), column("Kind", [](const Object&) { return std::string("a"); })};
  const std::vector<Method> typeB = {column("ID", [](const Object& o) { return "b-" + text(o); }),
                                     column("Kind",
                                            [](const Object& o) -> std::string {
                                              if (text(o) == "bad") {
                                                throw std::runtime_error("no kind");
                                              }
                                              return "b";
                                            }),
                                     method("Plain", [](const Object&) { return Value("p"); })};
  const std::vector<std::string> formats = {
      "{{.ID}}\t{{.Kind}}",            // columns only
      "row {{.ID}}\t{{.Kind}} end",    // texts around them
      "{{.ID}}\t{{.Missing}}",         // a name the type lacks
      "{{.ID}}\t{{.Plain}}",           // a method without a text printer
      "{{.ID}} {{if .Kind}}k{{end}}",  // a tree of another shape
  };
  const std::vector<Row> rows = {Row(typeA, "1"), Row(typeB, "2"), Row(typeB, "bad"),
                                 Row(typeA, "3"), Row(typeB, "4")};
  for (const std::string& format : formats) {
    SCOPED_TRACE(format);
    const Template t = NewParse("", format);
    // The same tree walked: bare escaping prints these texts alike but never takes the layout.
    Template walked("", Escaping::kBare);
    walked.Parse(format);
    Renderer renderer(t);
    // What a rendering prints, then its error text.
    const auto render = [](const auto& execute) {
      std::pair<std::string, std::string> result;
      try {
        execute(result.first);
      } catch (const std::exception& e) {
        result.second = e.what();
      }
      return result;
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.text());
      EXPECT_EQ(render([&](std::string& out) { renderer.Execute(out, Value::Ref(row)); }),
                render([&](std::string& out) { walked.Execute(out, Value::Ref(row)); }));
    }
  }
}

TEST(RendererTest, ParsingAgainForgetsWhatWasResolved) {
  const std::vector<Method> methods = {method("A", [](const Object&) { return "a"; }),
                                       method("B", [](const Object&) { return "b"; })};
  const Row row(methods, "");
  Template t = NewParse("", "{{.A}}");
  Renderer renderer(t);
  std::string out;
  renderer.Execute(out, Value::Ref(row));
  t.Parse("{{.B}}");
  renderer.Execute(out, Value::Ref(row));
  EXPECT_EQ(out, "ab");
}

}  // namespace
}  // namespace keyvera::templates
