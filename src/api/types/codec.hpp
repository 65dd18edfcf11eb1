#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "api/types/json.hpp"
#include "api/types/time.hpp"
#include "base/error.hpp"

// The JSON form of the service records. Each record declares its members once, in a Schema
// specialisation (JSON key, member, when it is written); the templates below serve every record.
// The member walk of each record is compiled once, in its family's source file (record_codec.hpp),
// so that code using the records compiles only calls.
//
// Member types and their JSON form:
//   std::string              text ("bytes" fields: standard padded base64)
//   std::int64_t, bool       number, true/false
//   TimeStamp                RFC 3339 text keeping its offset; JavaLocalDateTime: zone-less text
//   std::optional<T>         a reference: null when absent
//   std::vector<T>           array; std::optional<std::vector<T>> tells a list never set (null)
//                            from an empty one ([])
//   std::map<std::string, V> object
//   Any                      whatever JSON the service sent, or a record the caller put there
//   GenericOr<R>             a generic member that the reader has chosen to read as record R
//   records                  object
//
// Writing: a member written if not empty is left out when it is false, 0, "", absent, or an empty
// list or map; records and time stamps held by value are always written; a present reference is
// always written. Records that are only ever received declare every member as always written.
// Reading: straight from the text, one member after the other, keeping nothing of the text; keys
// match exactly; unknown members are ignored, a missing member leaves the field as it was, a
// repeated member is read again into the same field, null empties references, lists, maps, bytes
// and generic values and leaves everything else as it was (a JavaLocalDateTime refuses it), and a
// value of the wrong JSON type, an integer beyond 64 bits or a number with a fraction or exponent
// where an integer belongs fails the whole value.
namespace keyvera::api::types {

enum class Write { OmitEmpty, Always };

template <class Owner, class Member, bool Base64 = false>
struct Field {
  using OwnerType = Owner;
  using MemberType = Member;
  static constexpr bool base64 = Base64;
  std::string_view key;
  Member Owner::*member;
  Write write;
};

// Field constructors for the Schema tables.
template <class Owner, class Member>
constexpr Field<Owner, Member> omitEmpty(std::string_view key, Member Owner::*member) {
  return {key, member, Write::OmitEmpty};
}
template <class Owner, class Member>
constexpr Field<Owner, Member> always(std::string_view key, Member Owner::*member) {
  return {key, member, Write::Always};
}
template <class Owner>
constexpr Field<Owner, std::string, true> omitEmptyBytes(std::string_view key,
                                                         std::string Owner::*member) {
  return {key, member, Write::OmitEmpty};
}
template <class Owner>
constexpr Field<Owner, std::string, true> alwaysBytes(std::string_view key,
                                                      std::string Owner::*member) {
  return {key, member, Write::Always};
}

// Specialised per record: `static constexpr std::string_view name` and
// `static constexpr auto fields = std::make_tuple(...)` in declared order.
template <class T>
struct Schema;

template <class T>
concept Record = requires {
  { Schema<T>::name } -> std::convertible_to<std::string_view>;
  Schema<T>::fields;
};

template <class T>
Json toJson(const T& value);

// A generic JSON value: absent, or any JSON. Values read from the service keep their objects'
// members sorted by name; a record put here is written in its own member order.
class Any {
 public:
  Any() = default;
  Any(Json value) : value_(std::move(value)) {}  // NOLINT: a JSON value is a generic value
  Any(const nlohmann::json& value) : value_(Json(value)) {}  // NOLINT
  template <Record T>
  Any(const T& record) : value_(toJson(record)) {}  // NOLINT: records go in as themselves

  bool present() const { return value_.has_value(); }
  // JSON null when absent.
  const Json& value() const;
  void reset() { value_.reset(); }

  friend bool operator==(const Any&, const Any&) = default;

 private:
  std::optional<Json> value_;
};

// A generic member that a reader decided, before reading, to read as the record R (the answer of
// a connector, for instance). Null in the answer makes it an absent Any.
template <class R>
using GenericOr = std::variant<Any, R>;

// Every list answer: `items`, `total`, `offset` (a page index) and `limit`.
template <class Item>
struct ListResponse {
  std::vector<Item> Items;
  std::int64_t Total = 0;
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
  friend bool operator==(const ListResponse&, const ListResponse&) = default;
};

// Name of a list envelope in error texts; each item header names its envelope.
template <class Item>
inline constexpr std::string_view kListName = "ListResponse";

template <class Item>
struct Schema<ListResponse<Item>> {
  static constexpr std::string_view name = kListName<Item>;
  static constexpr auto fields = std::make_tuple(
      always("items", &ListResponse<Item>::Items), always("total", &ListResponse<Item>::Total),
      always("offset", &ListResponse<Item>::Offset), always("limit", &ListResponse<Item>::Limit));
};

namespace codec {

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool isVector = false;
template <class T>
inline constexpr bool isVector<std::vector<T>> = true;
template <class T>
inline constexpr bool isMap = false;
template <class V>
inline constexpr bool isMap<std::map<std::string, V>> = true;
template <class T>
inline constexpr bool isGenericOr = false;
template <class R>
inline constexpr bool isGenericOr<std::variant<Any, R>> = true;
template <class T>
inline constexpr bool isJson = std::is_same_v<T, Json> || std::is_same_v<T, nlohmann::json>;
template <class T>
inline constexpr bool dependentFalse = false;

// A value that does not fit where it stands. The reader keeps no path while it reads: the keys
// walked are gathered while this unwinds (innermost first), and readText turns it into the
// base::Error that names the field.
struct FieldError {
  enum class What { Mismatch, Base64 };
  What what = What::Mismatch;
  std::string detail;  // "string" or "number 1.5": what was found
  std::string type;    // what the field takes
  std::vector<std::string> keys;
};

// JSON kind names as the error texts use them: string, number, bool, array, object, null.
std::string_view kindName(JsonReader::Kind kind);

[[noreturn]] void throwMismatch(std::string_view kind, std::string_view type);
[[noreturn]] void throwNumber(std::string_view number, std::string_view type);
[[noreturn]] void throwBase64();
// The text of a FieldError under the outermost type `root`.
std::string fieldErrorText(const FieldError& error, std::string_view root);
std::string base64Text(std::string_view bytes);
bool base64Bytes(std::string_view text, std::string& out);
// A number as the error texts show it: integers exactly, others in their shortest form.
std::string numberText(const JsonReader::Number& number);

template <class T>
std::string typeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, TimeStamp>) {
    return "TimeStamp";
  } else if constexpr (std::is_same_v<T, JavaLocalDateTime>) {
    return "JavaLocalDateTime";
  } else if constexpr (std::is_same_v<T, Any> || isJson<T>) {
    return "any";
  } else if constexpr (isOptional<T>) {
    return "*" + typeName<typename T::value_type>();
  } else if constexpr (isVector<T>) {
    return "[]" + typeName<typename T::value_type>();
  } else if constexpr (isMap<T>) {
    return "map[string]" + typeName<typename T::mapped_type>();
  } else if constexpr (isGenericOr<T>) {
    return typeName<std::variant_alternative_t<1, T>>();
  } else if constexpr (Record<T>) {
    return std::string(Schema<T>::name);
  } else {
    static_assert(dependentFalse<T>, "not a JSON member type");
  }
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, Any>) {
    return !v.present();
  } else if constexpr (isJson<T>) {
    return v.is_null();
  } else if constexpr (isOptional<T>) {
    // An optional list or map stands for a list that may never have been set: absent and
    // empty are both empty. Any other present reference is written, even when it holds zero.
    if constexpr (isVector<typename T::value_type> || isMap<typename T::value_type>) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else if constexpr (isVector<T> || isMap<T>) {
    return v.empty();
  } else if constexpr (isGenericOr<T>) {
    const Any* generic = std::get_if<Any>(&v);
    return generic != nullptr && !generic->present();
  } else {
    // Records, time stamps and local date-times held by value never count as empty.
    return false;
  }
}

// Each record's own member walk: declared here, defined in record_codec.hpp and compiled once per
// record in the source file of its family.
template <Record T>
Json encodeRecord(const T& record);
template <Record T>
void readRecord(JsonReader& reader, T& record);

template <class T>
Json encode(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_same_v<T, std::int64_t>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, TimeStamp>) {
    return Json(v.checkedFormat());
  } else if constexpr (std::is_same_v<T, JavaLocalDateTime>) {
    return Json(v.format());
  } else if constexpr (std::is_same_v<T, Any>) {
    return v.value();
  } else if constexpr (isJson<T>) {
    return Json(v);
  } else if constexpr (isOptional<T>) {
    return v.has_value() ? encode(*v) : Json(nullptr);
  } else if constexpr (isVector<T>) {
    Json array = Json::array();
    for (const auto& item : v) {
      array.push_back(encode(item));
    }
    return array;
  } else if constexpr (isMap<T>) {
    Json object = Json::object();
    for (const auto& [key, item] : v) {
      object[key] = encode(item);
    }
    return object;
  } else if constexpr (isGenericOr<T>) {
    return std::visit([](const auto& alternative) { return encode(alternative); }, v);
  } else if constexpr (Record<T>) {
    return encodeRecord(v);
  } else {
    static_assert(dependentFalse<T>, "not a JSON member type");
  }
}

// Arrays are read with the usual growth while their items are few; once they take this many
// bytes, the rest is counted ahead once, so that a long list never holds its items twice while it
// grows. Counting reads the rest of the array's text, so it is left out where the text still to
// come is no longer than the text read for the array so far: items as dense as those read fit
// in the doubled room, and only a guess that fails counts after all.
inline constexpr std::size_t kCountAheadBytes = 64 * 1024;
// The list of a page (a top-level array, or one in the top-level object) gets room for the items
// its text seems to hold once its first item is read. Lists inside the items are left to the
// usual growth: the rest of the text is not theirs to weigh.
inline constexpr int kOuterListDepth = 2;

// Reads the next value of `reader` into `out` under the reading rules.
template <class T>
void readValue(JsonReader& reader, T& out) {
  using Kind = JsonReader::Kind;
  if constexpr (std::is_same_v<T, JavaLocalDateTime>) {
    bool plain = false;
    const std::string_view raw = reader.raw(plain);
    if (plain) {
      // The quotes are all that unmarshalling would take off.
      out = JavaLocalDateTime::parse(raw.substr(1, raw.size() - 2));
    } else {
      out.UnmarshalJSON(raw);  // null fails here too
    }
  } else if constexpr (std::is_same_v<T, Any>) {
    if (reader.peek() == Kind::Null) {
      reader.null();
      out.reset();
    } else {
      out = Any(Json(reader.generic()));  // generic objects are held sorted by name
    }
  } else if constexpr (isJson<T>) {
    out = T(reader.generic());
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Most members are texts, read here without asking for the kind of value first.
    if (!reader.atString()) {
      const Kind kind = reader.peek();
      if (kind == Kind::Null) {
        reader.null();
        return;  // a text keeps its value
      }
      if (kind != Kind::String) {
        throwMismatch(kindName(kind), "string");
      }
    }
    const std::string_view text = reader.string();
    // Records are read into fresh values: appending to an empty text skips the overlap checks
    // of a general assignment.
    if (out.empty()) {
      out.append(text);
    } else {
      out.assign(text);
    }
  } else {
    const Kind kind = reader.peek();
    if (kind == Kind::Null) {
      reader.null();
      if constexpr (isOptional<T>) {
        out.reset();
      } else if constexpr (isVector<T> || isMap<T>) {
        out.clear();
      } else if constexpr (isGenericOr<T>) {
        out = Any();
      }
      // Numbers, booleans, held records and time stamps keep their value.
    } else if constexpr (std::is_same_v<T, bool>) {
      if (kind != Kind::Boolean) {
        throwMismatch(kindName(kind), "bool");
      }
      out = reader.boolean();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      if (kind != Kind::Number) {
        throwMismatch(kindName(kind), "int64");
      }
      const JsonReader::Number n = reader.number();
      if (n.kind == JsonReader::NumberKind::Integer) {
        out = n.i;
      } else if (n.kind == JsonReader::NumberKind::Unsigned &&
                 n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(n.u);
      } else {
        throwNumber(numberText(n), "int64");  // 1.5 must not become 1
      }
    } else if constexpr (std::is_same_v<T, TimeStamp>) {
      if (kind != Kind::String) {
        throw base::Error("Time.UnmarshalJSON: input is not a JSON string");
      }
      out = TimeStamp::parse(reader.string());
    } else if constexpr (isOptional<T>) {
      if (!out.has_value()) {
        out.emplace();
      }
      readValue(reader, *out);
    } else if constexpr (isVector<T>) {
      if (kind != Kind::Array) {
        throwMismatch(kindName(kind), typeName<T>());
      }
      // The list is read anew into the room it already has, as a page read after another keeps
      // the first page's room.
      out.clear();
      reader.beginArray();
      const std::size_t start = reader.position();
      bool guessed = false;
      while (reader.nextElement()) {
        if (out.size() == out.capacity()) {
          if (out.size() == 1 && reader.depth() <= kOuterListDepth) {
            // A page's list: room for as many items as the rest of the text holds at the first
            // item's length, so that items are not moved while the list doubles; never more
            // room than twice the text left (a short first item would ask for too much).
            const std::size_t length = std::max<std::size_t>(reader.position() - start, 1);
            const std::size_t left = reader.bytesLeft();
            out.reserve(std::min(1 + left / length, 1 + (2 * left + kCountAheadBytes) /
                                                            sizeof(typename T::value_type)));
          } else if (out.size() * sizeof(typename T::value_type) >= kCountAheadBytes) {
            if (!guessed && reader.bytesLeft() <= reader.position() - start) {
              guessed = true;
            } else {
              out.reserve(out.size() + 1 + reader.remainingElements());
            }
          }
        }
        readValue(reader, out.emplace_back());
      }
    } else if constexpr (isMap<T>) {
      if (kind != Kind::Object) {
        throwMismatch(kindName(kind), typeName<T>());
      }
      reader.beginObject();
      std::string_view key;
      while (reader.nextMember(key)) {
        std::string name(key);
        typename T::mapped_type item{};
        try {
          readValue(reader, item);
        } catch (FieldError& e) {
          e.keys.push_back(std::move(name));
          throw;
        }
        out.insert_or_assign(std::move(name), std::move(item));  // keys already held stay
      }
    } else if constexpr (isGenericOr<T>) {
      std::visit([&](auto& alternative) { readValue(reader, alternative); }, out);
    } else if constexpr (Record<T>) {
      if (kind != Kind::Object) {
        throwMismatch(kindName(kind), typeName<T>());
      }
      readRecord(reader, out);
    } else {
      static_assert(dependentFalse<T>, "not a JSON member type");
    }
  }
}

// Reads the first value of `text` through `read`: the whole text (`whole`: nothing but white
// space may follow), or its first value. A syntax error anywhere in what is read counts before a
// value that does not fit. Without `whole`, a text of only white space reads nothing: false.
bool readText(std::string_view text, bool whole, void* target, void (*read)(JsonReader&, void*),
              std::string_view root);

template <class T>
bool readText(std::string_view text, bool whole, T& target) {
  return readText(
      text, whole, &target,
      [](JsonReader& reader, void* t) { readValue(reader, *static_cast<T*>(t)); }, typeName<T>());
}

}  // namespace codec

// The JSON value of a record, list, map or member value, members in declared order. Throws
// base::Error for a time stamp that RFC 3339 cannot express.
template <class T>
Json toJson(const T& value) {
  return codec::encode(value);
}

// Compact JSON text (no trailing newline).
template <class T>
std::string marshal(const T& value) {
  if constexpr (codec::isJson<T>) {
    return dumpJson(value);
  } else {
    return dumpJson(toJson(value));
  }
}

// A whole JSON text into `target`; throws base::Error for bad JSON or a value that does not fit.
template <class T>
void unmarshal(std::string_view text, T& target) {
  codec::readText(text, true, target);
}

// An answer body into `target`: the first JSON value is read and anything after it ignored; a
// body of only white space leaves `target` unchanged and returns false.
template <class T>
bool decodeFirst(std::string_view text, T& target) {
  return codec::readText(text, false, target);
}

// Fills `target` from a generic JSON value under the reading rules; throws base::Error.
template <class T, class BasicJson>
void fromJson(const BasicJson& json, T& target) {
  unmarshal(dumpJson(json), target);
}

}  // namespace keyvera::api::types
