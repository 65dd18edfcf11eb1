// Parses arbitrary text as a template with the standard functions and, when it parses, executes
// it in both modes over data with every kind of value. A parse or execution error is the
// expected outcome for most inputs; any other exception, a crash, a memory fault or undefined
// behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "templates/funcs.hpp"
#include "templates/template.hpp"

namespace {

using namespace keyvera::templates;

const Value& data() {
  static const Value value = [] {
    Map m;
    m["s"] = "text";
    m["n"] = 0;
    m["i"] = 42;
    m["f"] = 1.5;
    m["big"] = 1e300;
    m["t"] = true;
    m["list"] = Value(std::vector<std::string>{"a", "b"});
    m["any"] = Value(std::vector<Value>{Value("x"), Value(1), Value::Nil()});
    m["m"] = Value(Map{{"k", Value("v")}});
    m["nil"] = Value::Nil();
    m["rec"] = MakeRecord("types.User", {{"ID", Value("u1")}, {"Name", Value("Ann")}});
    return Value(std::move(m));
  }();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  for (Escaping escaping : {Escaping::kNone, Escaping::kHtml}) {
    Template t("fuzz", escaping);
    t.Funcs(BasicFunctions());
    try {
      t.Parse(text);
    } catch (const keyvera::base::Error&) {
      return 0;
    }
    std::string out;
    try {
      t.Execute(out, data());
    } catch (const keyvera::base::Error&) {
    }
  }
  return 0;
}
