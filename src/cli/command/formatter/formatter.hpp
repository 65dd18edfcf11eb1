#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "templates/value.hpp"

namespace keyvera::templates {
class Renderer;
}

// Renders service records through a fixed format: a table format (text beginning with "table")
// becomes tab-aligned columns under a header row; a raw format is written as it renders, once per
// item. Formats are fixed texts of the commands, never user input.
namespace keyvera::cli::command::formatter {

// A format text; a table format begins with the five bytes "table".
struct Format {
  Format() = default;
  Format(std::string t) : text(std::move(t)) {}
  Format(const char* t) : text(t) {}
  bool IsTable() const { return text.size() >= 5 && text.compare(0, 5, "table") == 0; }
  std::string text;
};

// One accessor of a row context: a method the formats name (`ID`, `Name`, `GetCredentials`).
// `results` is the number of results the accessor gives; MarshalJSON counts two (text and
// failure) and is therefore never recorded by MarshalJSON itself.
struct Accessor {
  templates::Method method;
  int results = 1;
};

// A row context: the engine sees its accessors by name, the header row its FullHeader.
class SubContext : public templates::Object {
 public:
  virtual templates::Value FullHeader() const = 0;
  // Every accessor, FullHeader included, sorted by name: one table for all rows of a type.
  virtual std::span<const Accessor> Accessors() const = 0;
  const templates::Method* FindMethod(std::string_view name) const override;
  const void* MethodTable() const override { return Accessors().data(); }
};

// Column titles by accessor name: the header value of every table format.
using SubHeaderContext = std::map<std::string, std::string>;
templates::Value HeaderValue(const SubHeaderContext& titles);

// The header holder every row context embeds; on its own it serves as the header row context of a
// listing.
class HeaderContext : public SubContext {
 public:
  HeaderContext() = default;
  explicit HeaderContext(templates::Value header) : Header(std::move(header)) {}
  explicit HeaderContext(const SubHeaderContext& titles) : Header(HeaderValue(titles)) {}

  templates::Value FullHeader() const override { return Header; }
  std::string TypeName() const override { return "*formatter.HeaderContext"; }
  std::span<const Accessor> Accessors() const override;

  templates::Value Header;
};

// Receives the row context of one item; throws to stop the feeder.
using Callback = std::function<void(const SubContext&)>;
// Calls the callback once per item, in item order; a failure of its own or of the callback is
// thrown.
using Feeder = std::function<void(const Callback&)>;

// The records of a rendering handed over one at a time, so that a listing can pass each page on
// as it comes instead of holding every record.
template <class Item>
using ItemFeeder = std::function<void(const std::function<void(const Item&)>&)>;

template <class Item>
ItemFeeder<Item> FeedAll(const std::vector<Item>& items) {
  return [&items](const std::function<void(const Item&)>& each) {
    for (const Item& item : items) {
      each(item);
    }
  };
}

// One rendering.
class Context {
 public:
  std::ostream* Output = nullptr;
  formatter::Format Format;
  bool Trunc = false;

  // Renders every item, then writes all of it to Output (with the header row for a table
  // format). A feeder failure is thrown and nothing is written. Template faults are thrown as
  // "Template parsing error: <cause>\n".
  void Write(const SubContext& header, const Feeder& feeder);

 private:
  void preFormat();
  // Appends one row's rendering to buffer.
  void renderRow(templates::Renderer& renderer, const SubContext& row);

  std::string finalFormat;
  std::string buffer;
};

// The JSON object of a row context: one member per accessor without arguments that gives one
// result and whose name begins with an upper-case letter, FullHeader left out, keys sorted.
// Fails with "expected a pointer to a struct, got ..." for anything but a row context.
std::string MarshalJSON(const templates::Value& value);
std::string MarshalJSON(const SubContext* row);

}  // namespace keyvera::cli::command::formatter
