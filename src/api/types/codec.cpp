#include "api/types/codec.hpp"

#include "base/encoding.hpp"

namespace keyvera::api::types {

const Json& Any::value() const {
  static const Json kNull;
  return value_ ? *value_ : kNull;
}

namespace codec {

void throwMismatch(std::string_view kind, std::string_view type) {
  throw FieldError{FieldError::What::Mismatch, std::string(kind), std::string(type), {}};
}

void throwNumber(std::string_view number, std::string_view type) {
  throw FieldError{
      FieldError::What::Mismatch, "number " + std::string(number), std::string(type), {}};
}

void throwBase64() {
  throw FieldError{FieldError::What::Base64, {}, {}, {}};
}

std::string fieldErrorText(const FieldError& error, std::string_view root) {
  std::string path(root);
  for (auto key = error.keys.rbegin(); key != error.keys.rend(); ++key) {
    path += '.';
    path += *key;
  }
  if (error.what == FieldError::What::Base64) {
    return "illegal base64 data in field " + path;
  }
  const std::string target = error.keys.empty() ? "value of type " + error.type
                                                : "field " + path + " of type " + error.type;
  return "json: cannot unmarshal " + error.detail + " into " + target;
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

bool readText(std::string_view text, bool whole, void* target, void (*read)(JsonReader&, void*),
              std::string_view root) {
  JsonReader reader(text);
  if (!whole && reader.atEnd()) {
    return false;
  }
  // A syntax error anywhere in what is read counts before a value that does not fit: a fresh
  // reader looks for one (and throws it) before the first failure is reported.
  const auto checkSyntax = [&] {
    if (!reader.failedOnSyntax()) {
      JsonReader check(text);
      check.skip();
      if (whole) {
        check.expectEnd();
      }
    }
  };
  try {
    read(reader, target);
    if (whole) {
      reader.expectEnd();
    }
  } catch (const FieldError& e) {
    checkSyntax();
    throw base::Error(fieldErrorText(e, root));
  } catch (...) {
    checkSyntax();
    throw;
  }
  return true;
}

}  // namespace codec
}  // namespace keyvera::api::types
