#include "pkg/crypto/pkcs12/pkcs12.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <memory>

#include "base/error.hpp"
#include "pkg/crypto/asn1/der.hpp"
#include "pkg/crypto/pkcs12/internal.hpp"
#include "pkg/crypto/x509/keys.hpp"
#include "tools.hpp"

namespace keyvera::pkg::crypto::pkcs12 {
namespace {

using crypto::testing::hex;
using crypto::testing::Workspace;

// Certificates and PKCS#12 files made by openssl, once per test process.
class Files {
 public:
  static Files& get() {
    static Files files;
    return files;
  }

  Files() {
    ws.must(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.crt -subj /CN=TestCA -days 2");
    leaf("rsa", "-newkey rsa:2048");
    ws.must("openssl x509 -in ca.crt -outform DER -out ca.der");
  }

  // A leaf certificate and key of the given kind, signed by the CA.
  void leaf(const std::string& name, const std::string& keyOptions) {
    ws.must("openssl req " + keyOptions + " -nodes -keyout " + name + ".key -out " + name +
            ".csr -subj /CN=" + name);
    ws.must("openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -set_serial 7 -out " +
            name + ".crt -days 2");
    ws.must("openssl x509 -in " + name + ".crt -outform DER -out " + name + ".der");
  }

  // A PKCS#12 file of a leaf (chain with the CA) made with extra export options.
  std::string p12(const std::string& leafName, const std::string& options,
                  const std::string& password = "secret") {
    std::string file = "out" + std::to_string(counter_++) + ".p12";
    ws.must("openssl pkcs12 -export -inkey " + leafName + ".key -in " + leafName +
            ".crt -certfile ca.crt -name 'leaf key' -passout 'pass:" + password + "' " + options +
            " -out " + file);
    return ws.read(file);
  }

  Workspace ws;

 private:
  int counter_ = 0;
};

std::string sha1(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

TEST(ToPEM, OpensslVariantsDecodeToTheSameBlocks) {
  Files& f = Files::get();
  std::vector<PemBlock> expected = ToPEM(f.p12("rsa", ""), "secret");
  ASSERT_EQ(expected.size(), 3u);

  // Certificates in file order (leaf first, then the chain), then the key.
  std::string leafDER = f.ws.read("rsa.der");
  std::string localKeyId = hex(sha1(leafDER));
  EXPECT_EQ(expected[0].Type, "CERTIFICATE");
  EXPECT_EQ(expected[0].Bytes, leafDER);
  EXPECT_EQ(expected[0].Headers, (std::map<std::string, std::string>{{"friendlyName", "leaf key"},
                                                                     {"localKeyId", localKeyId}}));
  EXPECT_EQ(expected[1].Type, "CERTIFICATE");
  EXPECT_EQ(expected[1].Bytes, f.ws.read("ca.der"));
  EXPECT_TRUE(expected[1].Headers.empty());
  EXPECT_EQ(expected[2].Type, "PRIVATE KEY");
  EXPECT_EQ(expected[2].Headers, expected[0].Headers);
  f.ws.must("openssl rsa -in rsa.key -traditional -outform DER -out rsa.pkcs1.der");
  EXPECT_EQ(expected[2].Bytes, f.ws.read("rsa.pkcs1.der"));

  struct Variant {
    const char* name;
    const char* options;
  } variants[] = {
      {"legacy: RC2-40 certificates, 3DES key, SHA-1 MAC", "-legacy"},
      {"3DES for both", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1"},
      {"unencrypted certificates", "-certpbe NONE"},
      {"SHA-1 MAC over PBES2", "-macalg sha1 -iter 1000 -maciter"},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(ToPEM(f.p12("rsa", v.options), "secret"), expected);
  }
}

TEST(ToPEM, EcKeysBecomeSec1WithTheCurveInside) {
  Files& f = Files::get();
  f.leaf("p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256");
  std::vector<PemBlock> blocks = ToPEM(f.p12("p256", "-legacy"), "secret");
  ASSERT_EQ(blocks.size(), 3u);
  f.ws.must("openssl ec -in p256.key -outform DER -out p256.sec1.der");
  EXPECT_EQ(blocks[2].Type, "PRIVATE KEY");
  EXPECT_EQ(blocks[2].Bytes, f.ws.read("p256.sec1.der"));
}

TEST(ToKeyPair, GivesTheLeafFirstAndItsKey) {
  Files& f = Files::get();
  for (const char* options : {"", "-legacy"}) {
    SCOPED_TRACE(options);
    KeyPair pair = ToKeyPair(f.p12("rsa", options), "secret");
    ASSERT_EQ(pair.Certificates.size(), 2u);
    unsigned char* der = nullptr;
    int len = i2d_X509(pair.Certificates[0].get(), &der);
    ASSERT_GT(len, 0);
    std::string leafDER(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    EXPECT_EQ(leafDER, f.ws.read("rsa.der"));
    EXPECT_EQ(X509_check_private_key(pair.Certificates[0].get(), pair.PrivateKey.get()), 1);
  }
}

TEST(X509KeyPair, RefusesAKeyOfAnotherCertificate) {
  Files& f = Files::get();
  std::string certPEM = f.ws.read("ca.crt");
  try {
    X509KeyPair(certPEM, f.ws.read("rsa.key"));
    ADD_FAILURE();
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(), "tls: private key does not match public key");
  }
  EXPECT_THROW(X509KeyPair("", f.ws.read("rsa.key")), base::Error);
  EXPECT_THROW(X509KeyPair(certPEM, certPEM), base::Error);
}

TEST(ToPEM, FailingFiles) {
  Files& f = Files::get();
  f.leaf("ed25519", "-newkey ed25519");
  f.leaf("brainpool", "-newkey ec -pkeyopt ec_paramgen_curve:brainpoolP256r1");
  std::string good = f.p12("rsa", "");
  struct Case {
    const char* name;
    std::string data;
    std::string password;
    const char* message;
  } cases[] = {
      {"unencrypted key bag", f.p12("rsa", "-keypbe NONE"), "secret",
       "don't know how to convert a safe bag of type 1.2.840.113549.1.12.10.1.1"},
      {"AES-128 certificates", f.p12("rsa", "-certpbe AES-128-CBC"), "secret",
       "pkcs12: pbes2 algorithm 2.16.840.1.101.3.4.1.2 is not supported"},
      {"SHA-384 MAC", f.p12("rsa", "-macalg sha384"), "secret",
       "pkcs12: unknown digest algorithm: 2.16.840.1.101.3.4.2.2"},
      {"no MAC", f.p12("rsa", "-nomac"), "secret", "pkcs12: no MAC in data"},
      {"wrong password", good, "wrong", "pkcs12: decryption password incorrect"},
      {"empty password for a protected file", good, "", "pkcs12: decryption password incorrect"},
      {"password outside the BMP", good, "secret\xf0\x9f\x98\x80",
       "pkcs12: decryption password incorrect"},
      {"local machine key set attribute", f.p12("rsa", "-LMK"), "secret",
       "pkcs12: unknown attribute with OID 1.3.6.1.4.1.311.17.2"},
      {"Ed25519 key", f.p12("ed25519", ""), "secret",
       "found unknown private key type in PKCS#8 wrapping"},
      {"Brainpool key", f.p12("brainpool", ""), "secret",
       "pkcs12: error parsing PKCS#8 private key: x509: failed to parse EC private key embedded "
       "in PKCS#8: x509: unknown elliptic curve"},
      {"one trailing byte", good + std::string(1, '\0'), "secret",
       "pkcs12: error reading P12 data: pkcs12: trailing data found"},
      {"not DER at all", "hello", "secret",
       "pkcs12: error reading P12 data: asn1: syntax error: data truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ToPEM(c.data, c.password);
      ADD_FAILURE() << "decoded";
    } catch (const base::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ToPEM, NeitherEmptyPasswordFormOpensAProtectedFile) {
  std::string good = Files::get().p12("rsa", "-legacy");
  EXPECT_THROW(getSafeContents(good, std::string(2, '\0')), IncorrectPasswordError);
  EXPECT_THROW(getSafeContents(good, ""), IncorrectPasswordError);
}

TEST(ToPEM, EmptyPasswordFromOpenssl) {
  Files& f = Files::get();
  for (const char* options : {"", "-legacy"}) {
    SCOPED_TRACE(options);
    std::vector<PemBlock> blocks = ToPEM(f.p12("rsa", options, ""), "");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].Bytes, f.ws.read("rsa.der"));
  }
}

// Hand-built files for the cases the tools do not make.
class Builder {
 public:
  // A SafeContents holding one certificate bag with a localKeyId of 01 02 0A.
  static std::string safeContents(std::string_view certDER) {
    std::string keyId = asn1::sequence(
        {asn1::oid(oids::localKeyId()), asn1::set({asn1::octetString("\x01\x02\x0a")})});
    std::string certBag = asn1::sequence({asn1::oid(oids::certTypeX509Certificate()),
                                          asn1::explicitTag(0, asn1::octetString(certDER))});
    return asn1::sequence({asn1::sequence(
        {asn1::oid(oids::certBag()), asn1::explicitTag(0, certBag), asn1::set({keyId})})});
  }

  static std::string pbeAlgorithm(const asn1::ObjectIdentifier& oid, std::int64_t iterations) {
    return asn1::sequence({asn1::oid(oid), asn1::sequence({asn1::octetString("saltsalt"),
                                                           asn1::integer(iterations)})});
  }

  static std::string encryptedContentInfo(std::string_view algorithm, std::string_view ciphertext) {
    std::string encryptedData = asn1::sequence(
        {asn1::integer(0), asn1::sequence({asn1::oid(oids::dataContentType()), algorithm,
                                           asn1::tlv(asn1::kContext, ciphertext)})});
    return asn1::sequence(
        {asn1::oid(oids::encryptedDataContentType()), asn1::explicitTag(0, encryptedData)});
  }

  static std::string encrypted(std::string_view plaintext, std::string_view password,
                               std::int64_t iterations = 2048) {
    std::string algorithm = pbeAlgorithm(oids::pbeWithSHAAnd3KeyTripleDESCBC(), iterations);
    std::string ciphertext =
        pbEncrypt(parseAlgorithmIdentifier(unmarshal(algorithm)), plaintext, password);
    return encryptedContentInfo(algorithm, ciphertext);
  }

  static std::string plain(std::string_view safeContents) {
    return asn1::sequence({asn1::oid(oids::dataContentType()),
                           asn1::explicitTag(0, asn1::octetString(safeContents))});
  }

  // The PFX around an AuthenticatedSafe of the given content infos, its SHA-1 MAC computed over
  // `macPassword` (BMP bytes as given).
  static std::string pfx(std::initializer_list<std::string_view> contentInfos,
                         std::string_view macPassword, std::int64_t macIterations = 1) {
    std::string content;
    for (auto ci : contentInfos) {
      content += ci;
    }
    std::string authSafe = asn1::tlv(asn1::kSequenceId, content);
    std::string digest = computeMac(oids::sha1(), "macsalt!", 1, authSafe, macPassword);
    std::string iterations = macIterations == 1 ? "" : asn1::integer(macIterations);
    std::string macData = asn1::sequence(
        {asn1::sequence({asn1::sequence({asn1::oid(oids::sha1())}), asn1::octetString(digest)}),
         asn1::octetString("macsalt!"), iterations});
    return asn1::sequence({asn1::integer(3), plain(authSafe), macData});
  }
};

TEST(ToPEM, ZeroLengthEmptyPasswordIsRetriedAndUsedForTheContents) {
  std::string cert = Files::get().ws.read("ca.der");
  std::string safe = Builder::safeContents(cert);
  // MAC and contents keyed with the zero-length password, not its two-byte terminator form.
  std::string data = Builder::pfx({Builder::encrypted(safe, "")}, "");
  std::vector<PemBlock> blocks = ToPEM(data, "");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Type, "CERTIFICATE");
  EXPECT_EQ(blocks[0].Bytes, cert);
  EXPECT_EQ(blocks[0].Headers.at("localKeyId"), "01020a");

  // The two-zero-byte form passes at the first check.
  std::string terminated(2, '\0');
  EXPECT_EQ(ToPEM(Builder::pfx({Builder::encrypted(safe, terminated)}, terminated), ""), blocks);
  // The retry is only for the empty password.
  EXPECT_THROW(ToPEM(data, "x"), IncorrectPasswordError);
}

TEST(ToPEM, HostileParametersAreRefused) {
  std::string cert = Files::get().ws.read("ca.der");
  std::string safe = Builder::safeContents(cert);
  std::string pw = bmpString("pw");
  auto decode = [&](const std::string& data) -> std::string {
    try {
      ToPEM(data, "pw");
      return "decoded";
    } catch (const base::Error& e) {
      return e.what();
    }
  };

  std::string bigIterations = Builder::pbeAlgorithm(oids::pbeWithSHAAnd40BitRC2CBC(), 1LL << 40);
  EXPECT_EQ(decode(Builder::pfx({Builder::encryptedContentInfo(bigIterations, "12345678")}, pw)),
            "pkcs12: iteration count 1099511627776 exceeds the limit of 1000000");
  std::string zeroIterations = Builder::pbeAlgorithm(oids::pbeWithSHAAnd40BitRC2CBC(), 0);
  EXPECT_EQ(decode(Builder::pfx({Builder::encryptedContentInfo(zeroIterations, "12345678")}, pw)),
            "pkcs12: iteration count 0 is below 1");
  EXPECT_EQ(decode(Builder::pfx({Builder::plain(safe)}, pw, 1LL << 40)),
            "pkcs12: iteration count 1099511627776 exceeds the limit of 1000000");
  EXPECT_EQ(decode(Builder::pfx({Builder::plain(safe)}, pw, -5)),
            "pkcs12: iteration count -5 is below 1");

  // PBES2 with AES-256-CBC and an IV of the wrong length.
  auto pbes2 = [](std::string_view iv, const asn1::ObjectIdentifier& cipher) {
    std::string kdf = asn1::sequence(
        {asn1::oid(oids::pbkdf2()),
         asn1::sequence({asn1::octetString("saltsalt"), asn1::integer(1000),
                         asn1::sequence({asn1::oid(oids::hmacWithSHA256()), asn1::null()})})});
    std::string scheme = asn1::sequence({asn1::oid(cipher), asn1::octetString(iv)});
    return asn1::sequence({asn1::oid(oids::pbes2()), asn1::sequence({kdf, scheme})});
  };
  EXPECT_EQ(decode(Builder::pfx({Builder::encryptedContentInfo(pbes2("12345678", oids::aes256CBC()),
                                                               std::string(16, 'c'))},
                                pw)),
            "pkcs12: AES-256-CBC parameters must be a 16-byte initialization vector");
  EXPECT_EQ(
      decode(Builder::pfx(
          {Builder::encryptedContentInfo(pbes2(std::string(16, 'i'), oids::aes256CBC()), "")}, pw)),
      "pkcs12: empty encrypted data");
  EXPECT_EQ(decode(Builder::pfx({Builder::encryptedContentInfo(
                                    pbes2(std::string(16, 'i'), oids::aes256CBC()), "short")},
                                pw)),
            "pkcs12: input is not a multiple of the block size");
  // A fixed plaintext: with the freshly made certificate, about one wrong key in 256 leaves a
  // padding that looks valid, and the failure would show up later, in the DER reader.
  EXPECT_EQ(
      decode(Builder::pfx(
          {Builder::encrypted(std::string(40, 's') + "fixed content", bmpString("other"))}, pw)),
      "pkcs12: decryption error, incorrect padding");
  std::string rc4 =
      Builder::pbeAlgorithm(asn1::ObjectIdentifier::Parse("1.2.840.113549.1.12.1.1"), 1);
  EXPECT_EQ(decode(Builder::pfx({Builder::encryptedContentInfo(rc4, "12345678")}, pw)),
            "pkcs12: algorithm 1.2.840.113549.1.12.1.1 is not supported");
}

// Each bag stays within the iteration limit, but a decoding has a budget for all of them: a file
// of many such bags (inside a TLS handshake, out of any time-out's reach) ends with an error.
TEST(ToPEM, KeyDerivationWorkIsBoundedPerFile) {
  Files& f = Files::get();
  f.ws.must("openssl pkcs8 -topk8 -nocrypt -in rsa.key -outform DER -out rsa.pkcs8.der");
  const std::string pw = bmpString("pw");
  // Triple DES at the limit: three derivation rounds of a million iterations (two for the key,
  // one for the IV). The same encrypted key serves every bag.
  const std::string algorithm =
      Builder::pbeAlgorithm(oids::pbeWithSHAAnd3KeyTripleDESCBC(), kMaxIterations);
  const std::string shrouded = asn1::sequence(
      {asn1::oid(oids::pkcs8ShroudedKeyBag()),
       asn1::explicitTag(
           0, asn1::sequence({algorithm, asn1::octetString(pbEncrypt(
                                             parseAlgorithmIdentifier(unmarshal(algorithm)),
                                             f.ws.read("rsa.pkcs8.der"), pw))}))});
  const std::string fourBags = asn1::sequence({shrouded, shrouded, shrouded, shrouded});
  try {
    ToPEM(Builder::pfx({Builder::plain(fourBags)}, pw), "pw");
    FAIL() << "decoded without error";
  } catch (const base::Error& error) {
    EXPECT_STREQ(error.what(),
                 "pkcs12: error decrypting PKCS#8 shrouded key bag: pkcs12: the file needs more "
                 "than 10000000 key-derivation iterations in all");
  }
}

TEST(ToPEM, DamagedFilesFailCleanly) {
  // Every truncation and a spread of flipped bytes must end in an error, never a crash (the
  // sanitizer build checks for out-of-bounds reads).
  std::string good = Files::get().p12("rsa", "-legacy");
  int failures = 0;
  for (std::size_t n = 0; n < good.size(); ++n) {
    try {
      ToPEM(std::string_view(good).substr(0, n), "secret");
    } catch (const base::Error&) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, static_cast<int>(good.size()));
  for (std::size_t pos = 0; pos < good.size(); pos += 37) {
    std::string bad = good;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x5a);
    EXPECT_THROW(ToPEM(bad, "secret"), base::Error) << pos;
  }
}

TEST(Pkcs12Primitives, BmpStringsAndKeyDerivation) {
  EXPECT_EQ(hex(bmpString("")), "0000");
  EXPECT_EQ(hex(bmpString("Beavis")), "0042006500610076006900730000");
  EXPECT_EQ(hex(bmpString("\xc3\xa9")), "00e90000");
  EXPECT_THROW(bmpString("\xf0\x9f\x98\x80"), base::Error);
  EXPECT_EQ(decodeBMPString(bmpString("h\xc3\xa9llo")), "h\xc3\xa9llo");
  EXPECT_EQ(decodeBMPString(crypto::testing::unhex("d83dde00")), "\xf0\x9f\x98\x80");
  EXPECT_THROW(decodeBMPString("abc"), base::Error);

  EXPECT_EQ(fillWithRepeats("", 64), "");
  EXPECT_EQ(fillWithRepeats("abc", 4), "abca");
  EXPECT_EQ(fillWithRepeats("abcde", 4), "abcdeabc");

  // The PKCS#12 derivation agrees with OpenSSL's own for the key, IV and MAC ids.
  std::string salt = "\x01\x02\x03\x04\x05\x06\x07\x08";
  std::string password = bmpString("smeg");
  for (std::uint8_t id : {1, 2, 3}) {
    for (std::size_t size : {5, 8, 20, 24, 32, 45}) {
      unsigned char expected[64];
      ASSERT_EQ(PKCS12_key_gen_uni(reinterpret_cast<unsigned char*>(password.data()),
                                   static_cast<int>(password.size()),
                                   reinterpret_cast<unsigned char*>(salt.data()),
                                   static_cast<int>(salt.size()), id, 3, static_cast<int>(size),
                                   expected, EVP_sha1()),
                1);
      EXPECT_EQ(hex(pbkdf("SHA1", 20, 64, salt, password, 3, id, size)),
                hex(std::string_view(reinterpret_cast<char*>(expected), size)))
          << int(id) << "/" << size;
    }
  }
}

}  // namespace
}  // namespace keyvera::pkg::crypto::pkcs12
