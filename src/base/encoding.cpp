#include "base/encoding.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace keyvera::base {

namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool padded) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) {
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) {
      out.push_back(alphabet[(v >> 6) & 63]);
    }
    if (padded) {
      out.append(3 - rest, '=');
    }
  }
  return out;
}

using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable decodeTable(std::string_view alphabet) {
  DecodeTable table{};
  for (std::int8_t& value : table) {
    value = -1;
  }
  for (std::size_t k = 0; k < alphabet.size(); ++k) {
    table[static_cast<unsigned char>(alphabet[k])] = static_cast<std::int8_t>(k);
  }
  return table;
}

// The bits of each character at each place of a group of four, already where they land among
// the group's three bytes (first byte lowest); a character outside the alphabet sets a bit above
// them. One load per character and an OR per group then decode a whole group.
struct GroupTables {
  std::array<std::array<std::uint32_t, 256>, 4> place{};
};
constexpr std::uint32_t kBadChar = 1u << 24;

constexpr GroupTables groupTables(const DecodeTable& table) {
  GroupTables t;
  for (std::size_t c = 0; c < 256; ++c) {
    if (table[c] < 0) {
      for (auto& place : t.place) {
        place[c] = kBadChar;
      }
      continue;
    }
    const auto v = static_cast<std::uint32_t>(table[c]);
    t.place[0][c] = v << 2;                           // the first byte's top six bits
    t.place[1][c] = v >> 4 | (v & 0xF) << 12;         // two into the first, four into the second
    t.place[2][c] = (v >> 2) << 8 | (v & 0x3) << 22;  // four into the second, two into the third
    t.place[3][c] = v << 16;                          // the third byte's low six bits
  }
  return t;
}

struct Alphabet {
  DecodeTable table;
  GroupTables groups;
};

constexpr Alphabet kStdDecode{decodeTable(kStd), groupTables(decodeTable(kStd))};
constexpr Alphabet kUrlDecode{decodeTable(kUrl), groupTables(decodeTable(kUrl))};

std::optional<std::string> decode(std::string_view text, const Alphabet& alphabet, bool padded) {
  std::size_t padding = 0;
  if (padded) {
    if (text.size() % 4 != 0) {
      return std::nullopt;
    }
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
      ++padding;
    }
    text.remove_suffix(padding);
  } else if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  // What is left is whole groups of four and at most one group of two or three.
  const std::size_t rest = text.size() % 4;
  if (padded && padding != (4 - rest) % 4) {
    return std::nullopt;
  }
  const DecodeTable& table = alphabet.table;
  const auto& place = alphabet.groups.place;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto at = [&](std::size_t i) { return table[in[i]]; };
  std::string out(text.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1), '\0');
  char* o = out.data();
  const std::size_t whole = text.size() - rest;
  std::size_t i = 0;
  // Every group but the last writes four bytes, the fourth of which the next group overwrites.
  for (; i + 4 < whole; i += 4, o += 3) {
    const std::uint32_t v =
        place[0][in[i]] | place[1][in[i + 1]] | place[2][in[i + 2]] | place[3][in[i + 3]];
    if (v >= kBadChar) {
      return std::nullopt;
    }
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(o, &v, 4);
    } else {
      o[0] = static_cast<char>(v);
      o[1] = static_cast<char>(v >> 8);
      o[2] = static_cast<char>(v >> 16);
    }
  }
  if (i < whole) {
    const std::uint32_t v =
        place[0][in[i]] | place[1][in[i + 1]] | place[2][in[i + 2]] | place[3][in[i + 3]];
    if (v >= kBadChar) {
      return std::nullopt;
    }
    o[0] = static_cast<char>(v);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v >> 16);
    i += 4;
    o += 3;
  }
  if (rest > 0) {
    const int a = at(i);
    const int b = at(i + 1);
    const int c = rest == 3 ? at(i + 2) : 0;
    if ((a | b | c) < 0) {
      return std::nullopt;
    }
    // The bits after the last whole byte must be zero.
    if ((rest == 2 && (b & 0xF) != 0) || (rest == 3 && (c & 0x3) != 0)) {
      return std::nullopt;
    }
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
    o[0] = static_cast<char>(v >> 16);
    if (rest == 3) {
      o[1] = static_cast<char>(v >> 8);
    }
  }
  return out;
}

// The two digits of every byte value, written with one copy per byte.
using HexPairs = std::array<std::array<char, 2>, 256>;

constexpr HexPairs hexPairs(std::string_view digits) {
  HexPairs pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) {
    pairs[b] = {digits[b >> 4], digits[b & 0xF]};
  }
  return pairs;
}

constexpr HexPairs kLowerHex = hexPairs("0123456789abcdef");
constexpr HexPairs kUpperHex = hexPairs("0123456789ABCDEF");

std::string hex(std::string_view bytes, const HexPairs& pairs) {
  std::string out(bytes.size() * 2, '\0');
  char* o = out.data();
  for (const char c : bytes) {
    std::memcpy(o, pairs[static_cast<unsigned char>(c)].data(), 2);
    o += 2;
  }
  return out;
}

}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string base64Encode(std::string_view bytes) {
  return encode(bytes, kStd, true);
}
std::optional<std::string> base64Decode(std::string_view text) {
  return decode(text, kStdDecode, true);
}
std::string base64UrlEncode(std::string_view bytes) {
  return encode(bytes, kUrl, false);
}
std::optional<std::string> base64UrlDecode(std::string_view text) {
  return decode(text, kUrlDecode, false);
}

std::string hexEncode(std::string_view bytes) {
  return hex(bytes, kLowerHex);
}
std::string hexEncodeUpper(std::string_view bytes) {
  return hex(bytes, kUpperHex);
}

std::optional<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigitValue(text[i]);
    const int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace keyvera::base
