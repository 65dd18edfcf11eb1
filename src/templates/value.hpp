#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// The one value model the template engine evaluates over: texts, numbers, booleans, lists, maps,
// generic JSON values and objects (row contexts and records) that expose their members by name.
namespace keyvera::templates {

class Value;
class Object;

using Map = std::map<std::string, Value, std::less<>>;

struct ListValue;
struct MapValue;

class Value {
 public:
  // kInvalid is "no value" (a missing map key, or no data at all); kNil is an explicit nil (a JSON
  // null, the literal nil). The two differ as Go's invalid value and nil interface do.
  enum class Kind { kInvalid, kNil, kBool, kInt, kFloat, kString, kList, kMap, kObject };

  Value() = default;
  Value(bool v) : data_(v) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Value(T v)
      : data_(static_cast<std::int64_t>(v)) {}
  Value(double v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(std::vector<std::string> items);
  Value(std::vector<Value> items);
  Value(Map entries);

  static Value Nil();
  // A list or map with the Go type name shown in error texts ("[]string", "map[string]string").
  static Value List(std::vector<Value> items, std::string typeName);
  static Value MakeMap(Map entries, std::string typeName);
  // Shares a map that its owner may keep changing between renderings.
  static Value SharedMap(std::shared_ptr<const MapValue> map);
  static Value SharedList(std::shared_ptr<const ListValue> list);
  // An object that the caller keeps alive while the value is in use.
  static Value Ref(const Object& object);
  static Value Own(std::shared_ptr<const Object> object);
  // Objects become maps, arrays lists, numbers double-precision values (as a generic JSON decoder
  // does), null the explicit nil.
  static Value FromJson(const nlohmann::json& json);
  static Value FromJson(const nlohmann::ordered_json& json);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool valid() const { return kind() != Kind::kInvalid; }

  bool asBool() const { return std::get<bool>(data_); }
  std::int64_t asInt() const { return std::get<std::int64_t>(data_); }
  double asFloat() const { return std::get<double>(data_); }
  const std::string& asString() const { return std::get<std::string>(data_); }
  const std::vector<Value>& asList() const;
  const Map& asMap() const;
  const Object& asObject() const { return *std::get<std::shared_ptr<const Object>>(data_); }

  // The Go type name of the value, for error texts ("string", "int", "[]interface {}", ...).
  std::string TypeName() const;
  // Go's truth: false, 0, empty text, list or map, nil and no value are false; objects are true.
  bool Truth() const;
  // Go's default text form (fmt's %v); "<no value>" for no value, "<nil>" for nil.
  std::string String() const;
  void AppendTo(std::string& out) const;

 private:
  struct NilTag {};
  using Data = std::variant<std::monostate, NilTag, bool, std::int64_t, double, std::string,
                            std::shared_ptr<const ListValue>, std::shared_ptr<const MapValue>,
                            std::shared_ptr<const Object>>;
  Data data_;
};

struct ListValue {
  std::vector<Value> items;
  std::string typeName = "[]interface {}";
};

struct MapValue {
  Map entries;
  std::string typeName = "map[string]interface {}";
};

// The parameter types that functions and methods declare, checked as Go checks assignability.
enum class ParamType {
  kValue,  // anything, passed as it is (the built-ins)
  kAny,    // an empty interface: no value arrives as nil
  kBool,
  kInt,
  kFloat,
  kString,
  kStringList,  // []string
};
std::string_view ParamTypeName(ParamType type);

struct Signature {
  std::vector<ParamType> params;
  bool variadic = false;  // the last parameter takes any number of arguments
};

// A function of a function map. Failures are thrown; the engine reports them as
// "error calling <name>: <text>".
struct Function {
  Signature signature;
  std::function<Value(std::span<const Value>)> call;
  bool shortCircuit = false;  // `and` and `or`: arguments evaluated only as far as needed
};

using FuncMap = std::map<std::string, Function, std::less<>>;

// A method of an object, taking arguments as a function does.
struct Method {
  std::string name;
  Signature signature;
  std::function<Value(const Object& self, std::span<const Value> args)> call;
  // May be set for a method without parameters whose result prints as a text (a text, a
  // boolean): appends to `out` what printing call's result would, without making a value of it
  // first.
  std::function<void(const Object& self, std::string& out)> appendText;
};

// A value with named members: a row context (methods) or a record (fields). `.Name` finds a
// method first, then a field.
class Object {
 public:
  virtual ~Object() = default;
  // As Go names the type in error texts: "*keypair.keypairContext", "types.User".
  virtual std::string TypeName() const = 0;
  virtual const Method* FindMethod(std::string_view name) const;
  // For objects whose FindMethod answers alike for every object of their type (a row type's
  // accessor table): an address naming that set of methods, by which an execution keeps each
  // name's method for later objects of the type. nullptr (the default): looked up every time.
  virtual const void* MethodTable() const { return nullptr; }
  virtual std::optional<Value> FindField(std::string_view name) const;
  // fmt's %v form.
  virtual std::string String() const;
  // The object's own JSON encoding when it has one (a MarshalJSON method); nullopt otherwise.
  virtual std::optional<std::string> MarshalJSON() const;
  // Fields for the JSON encoding of an object without its own: name and value in order.
  virtual std::vector<std::pair<std::string, Value>> JsonFields() const;
};

// A plain record: a type name and its fields in declaration order. Printed as Go prints a struct.
class Record : public Object {
 public:
  Record(std::string typeName, std::vector<std::pair<std::string, Value>> fields);
  std::string TypeName() const override { return typeName_; }
  std::optional<Value> FindField(std::string_view name) const override;
  std::string String() const override;
  std::vector<std::pair<std::string, Value>> JsonFields() const override { return fields_; }

 private:
  std::string typeName_;
  std::vector<std::pair<std::string, Value>> fields_;
};

Value MakeRecord(std::string typeName, std::vector<std::pair<std::string, Value>> fields);

// Go's JSON encoding of a value: compact, map keys sorted; with `escapeHtml`, <, > and & are
// written as \u003c, \u003e and \u0026 as Go's json.Marshal does.
std::string EncodeJson(const Value& value, bool escapeHtml);

// ---- Adapting typed C++ callables ----

namespace detail {

template <class T>
struct ParamOf;
template <>
struct ParamOf<bool> {
  static constexpr ParamType kType = ParamType::kBool;
  static bool From(const Value& v) { return v.asBool(); }
};
template <>
struct ParamOf<int> {
  static constexpr ParamType kType = ParamType::kInt;
  static int From(const Value& v) { return static_cast<int>(v.asInt()); }
};
template <>
struct ParamOf<std::int64_t> {
  static constexpr ParamType kType = ParamType::kInt;
  static std::int64_t From(const Value& v) { return v.asInt(); }
};
template <>
struct ParamOf<double> {
  static constexpr ParamType kType = ParamType::kFloat;
  static double From(const Value& v) { return v.asFloat(); }
};
template <>
struct ParamOf<std::string> {
  static constexpr ParamType kType = ParamType::kString;
  static const std::string& From(const Value& v) { return v.asString(); }
};
template <>
struct ParamOf<std::vector<std::string>> {
  static constexpr ParamType kType = ParamType::kStringList;
  static std::vector<std::string> From(const Value& v) {
    std::vector<std::string> out;
    for (const Value& item : v.asList()) {
      out.push_back(item.asString());
    }
    return out;
  }
};
template <>
struct ParamOf<Value> {
  static constexpr ParamType kType = ParamType::kAny;
  static const Value& From(const Value& v) { return v; }
};

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class R>
Value ToValue(R&& result) {
  return Value(std::forward<R>(result));
}

template <class Callable>
struct Traits : Traits<decltype(&Callable::operator())> {};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<Bare<A>...>;
};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...)> : Traits<R (C::*)(A...) const> {};

template <class... A, class F, std::size_t... I>
Value CallWith(const F& f, [[maybe_unused]] std::span<const Value> args,
               std::index_sequence<I...>) {
  return ToValue(f(ParamOf<A>::From(args[I])...));
}

template <class F, class... A>
Function MakeFunctionImpl(F f, std::tuple<A...>*) {
  Function out;
  out.signature.params = {ParamOf<A>::kType...};
  out.call = [f = std::move(f)](std::span<const Value> args) {
    return CallWith<A...>(f, args, std::index_sequence_for<A...>{});
  };
  return out;
}

}  // namespace detail

// A function-map entry from a lambda whose parameters are bool, int, int64_t, double,
// std::string, std::vector<std::string> or Value, returning anything a Value is made from.
template <class F>
Function MakeFunction(F f) {
  using Args = typename detail::Traits<F>::Args;
  return detail::MakeFunctionImpl(std::move(f), static_cast<Args*>(nullptr));
}

}  // namespace keyvera::templates
