#include "api/types/codec.hpp"

#include "base/encoding.hpp"

namespace keyvera::api::types {

const Json& Any::value() const {
  static const Json kNull;
  return value_ ? *value_ : kNull;
}

namespace codec {

std::string Path::text() const {
  std::string out = root_;
  for (const auto key : keys_) {
    out += '.';
    out += key;
  }
  return out;
}

namespace {

std::string target(const Path& path, std::string_view type) {
  if (path.atRoot()) {
    return "value of type " + std::string(type);
  }
  return "field " + path.text() + " of type " + std::string(type);
}

}  // namespace

void throwMismatch(std::string_view kind, const Path& path, std::string_view type) {
  throw base::Error("json: cannot unmarshal " + std::string(kind) + " into " + target(path, type));
}

void throwNumber(std::string_view number, const Path& path, std::string_view type) {
  throw base::Error("json: cannot unmarshal number " + std::string(number) + " into " +
                    target(path, type));
}

void throwBase64(const Path& path) {
  throw base::Error("illegal base64 data in field " + path.text());
}

std::string base64Text(std::string_view bytes) {
  return base::base64Encode(bytes);
}

bool base64Bytes(std::string_view text, std::string& out) {
  auto decoded = base::base64Decode(text);
  if (!decoded) {
    return false;
  }
  out = std::move(*decoded);
  return true;
}

std::string_view kindName(JsonReader::Kind kind) {
  switch (kind) {
    case JsonReader::Kind::String:
      return "string";
    case JsonReader::Kind::Number:
      return "number";
    case JsonReader::Kind::Boolean:
      return "bool";
    case JsonReader::Kind::Array:
      return "array";
    case JsonReader::Kind::Object:
      return "object";
    case JsonReader::Kind::Null:
      break;
  }
  return "null";
}

std::string numberText(const JsonReader::Number& number) {
  switch (number.kind) {
    case JsonReader::NumberKind::Unsigned:
      return std::to_string(number.u);
    case JsonReader::NumberKind::Integer:
      return std::to_string(number.i);
    case JsonReader::NumberKind::Float:
      break;
  }
  std::string out;
  appendJsonFloat(out, number.d);
  return out;
}

bool readText(std::string_view text, bool whole, void* target,
              void (*read)(JsonReader&, void*, Path&), std::string root) {
  JsonReader reader(text);
  if (!whole && reader.atEnd()) {
    return false;
  }
  Path path(std::move(root));
  try {
    read(reader, target, path);
    if (whole) {
      reader.expectEnd();
    }
  } catch (...) {
    if (!reader.failedOnSyntax()) {
      JsonReader check(text);
      check.skip();
      if (whole) {
        check.expectEnd();
      }
    }
    throw;
  }
  return true;
}

}  // namespace codec
}  // namespace keyvera::api::types
