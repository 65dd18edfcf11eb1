#pragma once

// The member walks of the records, included only by the source files of the record families:
// each family compiles its records' walks once (KEYVERA_JSON_RECORD), and every other file sees
// only their declarations in codec.hpp.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

template <Record T>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::fields)>>;

// Whether the n bytes at `a` and `b` are the same, a word at a time: keys are short, and a
// library call would cost more than the comparison.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  const auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const auto half = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (word(a + i) != word(b + i)) {
        return false;
      }
    }
    return word(a + n - 8) == word(b + n - 8);  // the last word may overlap the one before
  }
  if (n >= 4) {
    return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// A record's JSON keys grouped by length, with their field positions: a key is looked up among
// the few of its own length.
template <Record T>
struct KeyTable {
  struct Entry {
    std::string_view key;
    std::size_t field;
  };
  std::array<Entry, kFieldCount<T>> entries{};
  std::size_t longest = 0;
  // Keys of length n are entries [first[n], first[n + 1]).
  std::array<std::size_t, 66> first{};

  static constexpr std::size_t kMaxKey = 64;

  static constexpr KeyTable make() {
    KeyTable t;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
          ((t.entries[i] = {field.key, i}, ++i), ...);
        },
        Schema<T>::fields);
    std::sort(t.entries.begin(), t.entries.end(), [](const Entry& a, const Entry& b) {
      return a.key.size() != b.key.size() ? a.key.size() < b.key.size() : a.key < b.key;
    });
    for (const Entry& e : t.entries) {
      t.longest = std::max(t.longest, e.key.size());
    }
    std::size_t at = 0;
    for (std::size_t n = 0; n < t.first.size(); ++n) {
      while (at < t.entries.size() && t.entries[at].key.size() < n) {
        ++at;
      }
      t.first[n] = at;
    }
    return t;
  }

  constexpr bool unique() const {
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i - 1].key == entries[i].key) {
        return false;
      }
    }
    return longest <= kMaxKey;
  }

  // The field position of `key`, or kFieldCount<T>.
  std::size_t find(std::string_view key) const {
    const std::size_t n = key.size();
    if (n > longest) {
      return kFieldCount<T>;
    }
    for (std::size_t i = first[n]; i != first[n + 1]; ++i) {
      if (sameBytes(entries[i].key.data(), key.data(), n)) {
        return entries[i].field;
      }
    }
    return kFieldCount<T>;
  }
};

// Reads one member's value into the field at position I. A value that does not fit names the
// field's key on its way out.
template <Record T, std::size_t I>
void readField(JsonReader& reader, T& record) {
  const auto& f = std::get<I>(Schema<T>::fields);
  using F = std::remove_cvref_t<decltype(f)>;
  auto& target = record.*(f.member);
  try {
    if constexpr (F::base64) {
      const JsonReader::Kind kind = reader.peek();
      if (kind == JsonReader::Kind::String) {
        if (!base64Bytes(reader.string(), target)) {
          throwBase64();
        }
      } else if (kind == JsonReader::Kind::Null) {
        reader.null();
        target.clear();
      } else {
        throwMismatch(kindName(kind), "[]byte");
      }
    } else {
      readValue(reader, target);
    }
  } catch (FieldError& e) {
    e.keys.emplace_back(f.key);
    throw;
  }
}

template <Record T>
void readRecord(JsonReader& reader, T& record) {
  static constexpr KeyTable<T> keys = KeyTable<T>::make();
  static_assert(keys.unique(), "two members of a record share a key, or a key is too long");
  using FieldReader = void (*)(JsonReader&, T&);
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
    if (expected < declared.size() && declared[expected].size() == key.size() &&
        sameBytes(declared[expected].data(), key.data(), key.size())) {
      field = expected;
    } else {
      field = keys.find(key);
    }
    if (field == kFieldCount<T>) {
      reader.skip();
      continue;
    }
    readers[field](reader, record);
    expected = field + 1;
  }
}

}  // namespace keyvera::api::types::codec

// Compiles the member walks of record T in this file (at namespace keyvera::api::types scope).
#define KEYVERA_JSON_RECORD(T)                    \
  template Json codec::encodeRecord<T>(const T&); \
  template void codec::readRecord<T>(JsonReader&, T&)
