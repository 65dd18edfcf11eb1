#pragma once

// The member walks of the records, included only by the source files of the record families:
// each family compiles its records' walks once (KEYVERA_JSON_RECORD), and every other file sees
// only their declarations in codec.hpp.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api/types/codec.hpp"

namespace keyvera::api::types::codec {

template <Record T>
Json encodeRecord(const T& record) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... field) {
        (
            [&](const auto& f) {
              const auto& value = record.*(f.member);
              if (f.write == Write::OmitEmpty && isEmpty(value)) {
                return;
              }
              using F = std::remove_cvref_t<decltype(f)>;
              if constexpr (F::base64) {
                object[std::string(f.key)] = base64Text(value);
              } else {
                object[std::string(f.key)] = encode(value);
              }
            }(field),
            ...);
      },
      Schema<T>::fields);
  return object;
}

// Key order for the lookup table: shorter keys first, then bytes, so that most comparisons are
// settled by the length alone.
constexpr bool keyBefore(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

template <Record T>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::fields)>>;

// A record's JSON keys in keyBefore order with their field positions, for looking members up.
template <Record T>
constexpr auto sortedKeys() {
  std::array<std::pair<std::string_view, std::size_t>, kFieldCount<T>> keys{};
  std::size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        ((keys[i] = {field.key, i}, ++i), ...);
      },
      Schema<T>::fields);
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return keyBefore(a.first, b.first); });
  return keys;
}

template <Record T>
constexpr bool keysUnique() {
  constexpr auto keys = sortedKeys<T>();
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i - 1].first == keys[i].first) {
      return false;
    }
  }
  return true;
}

// Reads one member's value into the field at position I.
template <Record T, std::size_t I>
void readField(JsonReader& reader, T& record, Path& path) {
  const auto& f = std::get<I>(Schema<T>::fields);
  using F = std::remove_cvref_t<decltype(f)>;
  auto& target = record.*(f.member);
  path.push(f.key);
  if constexpr (F::base64) {
    const JsonReader::Kind kind = reader.peek();
    if (kind == JsonReader::Kind::String) {
      if (!base64Bytes(reader.string(), target)) {
        throwBase64(path);
      }
    } else if (kind == JsonReader::Kind::Null) {
      reader.null();
      target.clear();
    } else {
      throwMismatch(kindName(kind), path, "[]byte");
    }
  } else {
    readValue(reader, target, path);
  }
  path.pop();
}

template <Record T>
void readRecord(JsonReader& reader, T& record, Path& path) {
  static_assert(keysUnique<T>(), "two members of a record share a key");
  static constexpr auto keys = sortedKeys<T>();
  using FieldReader = void (*)(JsonReader&, T&, Path&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldReader, sizeof...(I)>{&readField<T, I>...};
  }
  (std::make_index_sequence<kFieldCount<T>>{});

  static constexpr auto declared = std::apply(
      [](const auto&... field) {
        return std::array<std::string_view, kFieldCount<T>>{field.key...};
      },
      Schema<T>::fields);

  reader.beginObject();
  std::string_view key;
  // The service writes members in declared order, so the field after the last one found is
  // tried first; a key elsewhere is looked up.
  std::size_t expected = 0;
  while (reader.nextMember(key)) {
    std::size_t field = kFieldCount<T>;
    if (expected < declared.size() && declared[expected] == key) {
      field = expected;
    } else {
      const auto it = std::lower_bound(
          keys.begin(), keys.end(), key,
          [](const auto& entry, std::string_view k) { return keyBefore(entry.first, k); });
      if (it != keys.end() && it->first == key) {
        field = it->second;
      }
    }
    if (field == kFieldCount<T>) {
      reader.skip();
      continue;
    }
    readers[field](reader, record, path);
    expected = field + 1;
  }
}

}  // namespace keyvera::api::types::codec

// Compiles the member walks of record T in this file (at namespace keyvera::api::types scope).
#define KEYVERA_JSON_RECORD(T)                    \
  template Json codec::encodeRecord<T>(const T&); \
  template void codec::readRecord<T>(JsonReader&, T&, codec::Path&)
