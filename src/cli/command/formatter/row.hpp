#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/command/formatter/formatter.hpp"

// The row-context mechanism: one declaration per row type lists its accessors, and that one table
// serves the template engine, the header row and MarshalJSON.
//
//   class keypairContext : public formatter::RowContext<keypairContext> {
//    public:
//     std::string ID() const;
//     std::string Name() const;
//     static const formatter::AccessorTable& Table() {
//       static const formatter::AccessorTable table("*keypair.keypairContext", {
//           formatter::MakeAccessor("ID", &keypairContext::ID),
//           formatter::MakeAccessor("Name", &keypairContext::Name),
//       });
//       return table;
//     }
//   };
namespace keyvera::cli::command::formatter {

// The accessors of one row type, sorted by name, FullHeader added.
class AccessorTable {
 public:
  AccessorTable(std::string typeName, std::vector<Accessor> accessors);

  const std::string& TypeName() const { return typeName_; }
  std::span<const Accessor> All() const { return accessors_; }

 private:
  std::string typeName_;
  std::vector<Accessor> accessors_;
};

namespace detail {

template <class Row, class R, class... A, std::size_t... I>
templates::Value invoke(const Row& row, R (Row::*fn)(A...) const,
                        [[maybe_unused]] std::span<const templates::Value> args,
                        std::index_sequence<I...>) {
  return templates::detail::ToValue(
      (row.*fn)(templates::detail::ParamOf<templates::detail::Bare<A>>::From(args[I])...));
}

}  // namespace detail

// An accessor from a const member function; its parameters (bool, int, std::string, ...) become
// the literal arguments a format may give (`{{.GetCredentials true}}`).
template <class Row, class R, class... A>
Accessor MakeAccessor(std::string name, R (Row::*fn)(A...) const) {
  Accessor out;
  out.method.name = std::move(name);
  out.method.signature.params = {templates::detail::ParamOf<templates::detail::Bare<A>>::kType...};
  out.method.call = [fn](const templates::Object& self, std::span<const templates::Value> args) {
    return detail::invoke(static_cast<const Row&>(self), fn, args, std::index_sequence_for<A...>{});
  };
  if constexpr (sizeof...(A) == 0 && std::is_convertible_v<R, std::string_view>) {
    // Columns print straight into the rendering.
    out.method.appendText = [fn](const templates::Object& self, std::string& text) {
      text += (static_cast<const Row&>(self).*fn)();
    };
  } else if constexpr (sizeof...(A) == 0 && std::is_same_v<R, bool>) {
    // As a boolean value prints.
    out.method.appendText = [fn](const templates::Object& self, std::string& text) {
      text += (static_cast<const Row&>(self).*fn)() ? "true" : "false";
    };
  }
  return out;
}

// An accessor from a getter of text and a member that appends the same text: calls take the
// getter, columns the writer, which prints straight into the rendering without a text of its own.
template <class Row>
Accessor MakeAccessor(std::string name, std::string (Row::*get)() const,
                      void (Row::*write)(std::string&) const) {
  Accessor out = MakeAccessor(std::move(name), get);
  out.method.appendText = [write](const templates::Object& self, std::string& text) {
    (static_cast<const Row&>(self).*write)(text);
  };
  return out;
}

// The MarshalJSON accessor of a row type that offers one: the row's JSON object (see
// formatter::MarshalJSON).
template <class Row>
Accessor MarshalJSONAccessor() {
  Accessor out;
  out.method.name = "MarshalJSON";
  out.method.call = [](const templates::Object& self, std::span<const templates::Value>) {
    return templates::Value(MarshalJSON(&static_cast<const Row&>(self)));
  };
  out.results = 2;
  return out;
}

// Base of every row context: embeds the header holder and answers from Row::Table().
template <class Row>
class RowContext : public HeaderContext {
 public:
  std::string TypeName() const override { return Row::Table().TypeName(); }
  std::span<const Accessor> Accessors() const override { return Row::Table().All(); }
  // Asked once per column and row: straight to the table.
  const void* MethodTable() const override { return Row::Table().All().data(); }
  // The row's JSON encoding (as the json function writes it) when the row offers MarshalJSON.
  std::optional<std::string> MarshalJSON() const override {
    for (const Accessor& a : Accessors()) {
      if (a.method.name == "MarshalJSON") {
        return a.method.call(*this, {}).asString();
      }
    }
    return std::nullopt;
  }
};

}  // namespace keyvera::cli::command::formatter
