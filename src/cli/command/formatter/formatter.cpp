#include "cli/command/formatter/formatter.hpp"

#include <exception>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/formatter/row.hpp"
#include "cli/command/formatter/tabwriter.hpp"
#include "templates/funcs.hpp"
#include "templates/template.hpp"

namespace keyvera::cli::command::formatter {

namespace {

Accessor fullHeaderAccessor() {
  Accessor out;
  out.method.name = "FullHeader";
  out.method.call = [](const templates::Object& self, std::span<const templates::Value>) {
    return static_cast<const SubContext&>(self).FullHeader();
  };
  return out;
}

bool startsUpper(std::string_view name) {
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

}  // namespace

const templates::Method* SubContext::FindMethod(std::string_view name) const {
  const auto all = Accessors();
  auto it =
      std::lower_bound(all.begin(), all.end(), name,
                       [](const Accessor& a, std::string_view n) { return a.method.name < n; });
  if (it != all.end() && it->method.name == name) {
    return &it->method;
  }
  return nullptr;
}

templates::Value HeaderValue(const SubHeaderContext& titles) {
  templates::Map entries;
  for (const auto& [name, title] : titles) {
    entries.emplace(name, templates::Value(title));
  }
  return templates::Value::MakeMap(std::move(entries), "map[string]string");
}

std::span<const Accessor> HeaderContext::Accessors() const {
  static const AccessorTable table("*formatter.HeaderContext", {});
  return table.All();
}

AccessorTable::AccessorTable(std::string typeName, std::vector<Accessor> accessors)
    : typeName_(std::move(typeName)), accessors_(std::move(accessors)) {
  accessors_.push_back(fullHeaderAccessor());
  std::stable_sort(accessors_.begin(), accessors_.end(), [](const Accessor& a, const Accessor& b) {
    return a.method.name < b.method.name;
  });
}

void Context::preFormat() {
  std::string_view text = Format.text;
  if (Format.IsTable()) {
    text.remove_prefix(5);
  }
  text = base::trim(text, " ");
  finalFormat = base::replaceAll(base::replaceAll(text, "\\t", "\t"), "\\n", "\n");
}

void Context::Write(const SubContext& header, const Feeder& feeder) {
  buffer.clear();
  preFormat();
  templates::Template tmpl("");
  try {
    tmpl = templates::NewParse("", finalFormat);
  } catch (const std::exception& e) {
    throw base::Error(base::sprintf("Template parsing error: %v\n", e.what()));
  }
  if (Output == nullptr) {
    throw base::Error("formatter: no output set");
  }
  if (!Format.IsTable()) {
    templates::Renderer renderer(tmpl);
    feeder([&](const SubContext& row) {
      renderRow(renderer, row);
      buffer.push_back('\n');
    });
    *Output << buffer;
    return;
  }
  // A table's rows go to the writer one by one, the header row first; the writer keeps them until
  // the last is in, as the columns' widths depend on every row.
  TabWriter writer(*Output, 20, 1, 3, ' ');
  try {
    templates::Template headerTemplate = tmpl;
    headerTemplate.Funcs(templates::HeaderFunctions());
    headerTemplate.Execute(buffer, header.FullHeader());
  } catch (const std::exception&) {
    // A header row that fails keeps what it rendered so far.
  }
  buffer.push_back('\n');
  writer.Write(buffer);
  templates::Renderer renderer(tmpl);
  feeder([&](const SubContext& row) {
    buffer.clear();
    renderRow(renderer, row);
    buffer.push_back('\n');
    writer.Write(buffer);
  });
  buffer.clear();
  writer.Flush();
}

void Context::renderRow(templates::Renderer& renderer, const SubContext& row) {
  try {
    renderer.Execute(buffer, templates::Value::Ref(row));
  } catch (const std::exception& e) {
    throw base::Error(base::sprintf("Template parsing error: %v\n", e.what()));
  }
}

std::string MarshalJSON(const SubContext* row) {
  if (row == nullptr) {
    throw base::Error("expected a pointer to a struct, got nil pointer");
  }
  templates::Map members;
  for (const Accessor& a : row->Accessors()) {
    if (a.method.name == "FullHeader" || !a.method.signature.params.empty() || a.results != 1 ||
        !startsUpper(a.method.name)) {
      continue;
    }
    members.insert_or_assign(a.method.name, a.method.call(*row, {}));
  }
  return templates::EncodeJson(templates::Value(std::move(members)), true);
}

std::string MarshalJSON(const templates::Value& value) {
  using Kind = templates::Value::Kind;
  switch (value.kind()) {
    case Kind::kNil:
      throw base::Error("expected a pointer to a struct, got nil pointer");
    case Kind::kObject:
      if (auto* row = dynamic_cast<const SubContext*>(&value.asObject())) {
        return MarshalJSON(row);
      }
      throw base::Error("expected a pointer to a struct, got struct");
    case Kind::kInvalid:
      throw base::Error("expected a pointer to a struct, got invalid");
    case Kind::kList:
      throw base::Error("expected a pointer to a struct, got slice");
    case Kind::kMap:
      throw base::Error("expected a pointer to a struct, got map");
    default:
      throw base::Error(base::sprintf("expected a pointer to a struct, got %v", value.TypeName()));
  }
}

}  // namespace keyvera::cli::command::formatter
