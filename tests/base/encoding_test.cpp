/*
 * Checks base64, its URL form and hex in both directions, including the malformed texts that the
 * decoders must refuse with an empty result.
 */
#include "base/encoding.hpp"

#include <gtest/gtest.h>

namespace keyvera::base {
namespace {

TEST(Base64, RoundTripAndStrictDecoding) {
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x01"}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Decode(std::string(400, 'A') + "/w=="),
            std::string(300, '\0') + std::string(1, '\xff'));
  // Besides wrong lengths, padding and letters, unused low bits must be zero: "Zm8=" is valid, but
  // 9 stands for 61, which sets a bit that no byte uses.
  for (const char* bad : {"Zm8", "Zm9=", "Zm8==", "Zm 8=", "Z===", "Zm8=Zm8=", "====", "Zm-_",
                          "Zh==", "Zm9v!A==", "Zm9vYm\x80y"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
  // Every length around whole groups, every byte value, and a bad character at every place.
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  for (std::size_t n = 0; n <= 40; ++n) {
    // The window slides back from the end: n = 40 takes bytes 136 to 175, and n = 0 starts at 256,
    // which substr allows.
    const std::string bytes = all.substr(256 - 3 * n % 256, n);
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes) << n;
  }
  // 48 bytes give 64 characters without padding, plus or slash, so both forms accept the text
  // until the '!' goes in.
  const std::string text = base64Encode(all.substr(0, 48));
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string bad = text;
    bad[i] = '!';
    EXPECT_FALSE(base64Decode(bad).has_value()) << i;
    EXPECT_FALSE(base64UrlDecode(bad).has_value()) << i;
  }
  // The URL form: no padding, its own two letters.
  EXPECT_EQ(base64UrlDecode("Zm8"), "fo");
  EXPECT_EQ(base64UrlDecode("_-8"), std::string("\xff\xef", 2));
  // A lone last character carries only six bits, too few for a byte.
  for (const char* bad : {"Z", "Zh", "Zm9", "Zm8=", "Zm+/", "Zm9vY"}) {
    EXPECT_FALSE(base64UrlDecode(bad).has_value()) << bad;
  }
}

TEST(Hex, EncodeDecode) {
  EXPECT_EQ(hexEncode("\x01\xab"), "01ab");
  std::string all;
  std::string lower;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
    lower += "0123456789abcdef"[b >> 4];
    lower += "0123456789abcdef"[b & 0xF];
  }
  EXPECT_EQ(hexEncode(all), lower);
  EXPECT_EQ(hexDecode(hexEncodeUpper(all)), all);
  EXPECT_EQ(hexEncodeUpper("\x01\xab"), "01AB");
  EXPECT_EQ(hexDecode("01AbfF"), std::string("\x01\xab\xff"));
  EXPECT_FALSE(hexDecode("abc").has_value());
  EXPECT_FALSE(hexDecode("zz").has_value());
}

}  // namespace
}  // namespace keyvera::base
