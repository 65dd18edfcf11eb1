#include <openssl/x509.h>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "pkg/crypto/ossl.hpp"
#include "pkg/crypto/pkcs12/internal.hpp"
#include "pkg/crypto/x509/keys.hpp"

namespace keyvera::pkg::crypto::pkcs12 {
namespace {

using asn1::kContextSpecific;
using asn1::kUniversal;
namespace tag = asn1::tag;

struct ContentInfo {
  asn1::ObjectIdentifier ContentType;
  std::optional<asn1::Element> Content;  // the [0] EXPLICIT element
};

ContentInfo parseContentInfo(const asn1::Element& e) {
  if (!e.is(kUniversal, tag::kSequence, true)) {
    throw base::Error("asn1: structure error: content info is not a sequence");
  }
  asn1::Reader seq(e.content);
  ContentInfo ci;
  ci.ContentType = seq.oid();
  ci.Content = seq.optional(kContextSpecific, 0, true);
  return ci;
}

// The content octets inside a ContentInfo's [0] element; absent content reads as empty.
std::string_view explicitContent(const ContentInfo& ci) {
  return ci.Content ? ci.Content->content : std::string_view();
}

struct PfxPdu {
  std::int64_t Version = 0;
  ContentInfo AuthSafe;
  std::optional<MacData> Mac;
};

PfxPdu decodePfx(std::string_view der) {
  asn1::Element top = unmarshal(der);
  if (!top.is(kUniversal, tag::kSequence, true)) {
    throw base::Error("asn1: structure error: PFX is not a sequence");
  }
  asn1::Reader seq(top.content);
  PfxPdu pfx;
  pfx.Version = seq.integer();
  pfx.AuthSafe = parseContentInfo(seq.next());
  if (auto mac = seq.optional(kUniversal, tag::kSequence, true)) {
    asn1::Reader m(mac->content);
    asn1::Reader digestInfo = m.sequence();
    MacData md;
    md.Algorithm = parseAlgorithmIdentifier(digestInfo.next());
    md.Digest = digestInfo.octetString();
    md.MacSalt = m.octetString();
    if (auto iterations = m.optional(kUniversal, tag::kInteger, false)) {
      md.Iterations = asn1::parseInteger(*iterations);
    }
    pfx.Mac = md;
  }
  return pfx;
}

class encryptedContentInfo final : public decryptable {
 public:
  asn1::ObjectIdentifier ContentType;
  AlgorithmIdentifier ContentEncryptionAlgorithm;
  std::string_view EncryptedContent;

  const AlgorithmIdentifier& Algorithm() const override { return ContentEncryptionAlgorithm; }
  std::string_view Data() const override { return EncryptedContent; }
};

struct EncryptedData {
  std::int64_t Version = 0;
  encryptedContentInfo Info;
};

EncryptedData decodeEncryptedData(std::string_view der) {
  asn1::Element top = unmarshal(der);
  if (!top.is(kUniversal, tag::kSequence, true)) {
    throw base::Error("asn1: structure error: encrypted data is not a sequence");
  }
  asn1::Reader seq(top.content);
  EncryptedData ed;
  ed.Version = seq.integer();
  asn1::Reader info = seq.sequence();
  ed.Info.ContentType = info.oid();
  ed.Info.ContentEncryptionAlgorithm = parseAlgorithmIdentifier(info.next());
  if (auto content = info.optional(kContextSpecific, 0, false)) {
    ed.Info.EncryptedContent = content->content;
  }
  return ed;
}

class encryptedPrivateKeyInfo final : public decryptable {
 public:
  AlgorithmIdentifier KeyAlgorithm;
  std::string_view EncryptedData;

  const AlgorithmIdentifier& Algorithm() const override { return KeyAlgorithm; }
  std::string_view Data() const override { return EncryptedData; }
};

std::vector<SafeBag> decodeSafeContents(std::string_view der) {
  asn1::Element top = unmarshal(der);
  if (!top.is(kUniversal, tag::kSequence, true)) {
    throw base::Error("asn1: structure error: safe contents are not a sequence");
  }
  std::vector<SafeBag> bags;
  for (asn1::Reader seq(top.content); !seq.empty();) {
    asn1::Reader b = seq.sequence();
    SafeBag bag;
    bag.Id = b.oid();
    bag.Value = b.expect(kContextSpecific, 0, true);
    if (auto attrs = b.optional(kUniversal, tag::kSet, true)) {
      for (asn1::Reader set(attrs->content); !set.empty();) {
        asn1::Reader a = set.sequence();
        Pkcs12Attribute attribute;
        attribute.Id = a.oid();
        attribute.Value = a.expect(kUniversal, tag::kSet, true);
        bag.Attributes.push_back(attribute);
      }
    }
    bags.push_back(std::move(bag));
  }
  return bags;
}

std::string decodePkcs8ShroudedKeyBag(std::string_view bytes, std::string_view password,
                                      WorkBudget& budget) {
  encryptedPrivateKeyInfo info;
  try {
    asn1::Element top = unmarshal(bytes);
    if (!top.is(kUniversal, tag::kSequence, true)) {
      throw base::Error("asn1: structure error: shrouded key bag is not a sequence");
    }
    asn1::Reader seq(top.content);
    info.KeyAlgorithm = parseAlgorithmIdentifier(seq.next());
    info.EncryptedData = seq.octetString();
  } catch (const base::Error&) {
    throw base::Error("pkcs12: error decoding PKCS#8 shrouded key bag", std::current_exception());
  }
  std::string plain;
  try {
    plain = pbDecrypt(info, password, budget);
  } catch (const base::Error&) {
    throw base::Error("pkcs12: error decrypting PKCS#8 shrouded key bag", std::current_exception());
  }
  ossl::Wipe wipePlain(plain);
  try {
    unmarshal(plain);
  } catch (const base::Error&) {
    throw base::Error("pkcs12: error unmarshaling decrypted private key", std::current_exception());
  }
  std::optional<PrivateKey> key;
  try {
    key = x509::parsePKCS8PrivateKeyStandard(plain);
  } catch (const base::Error&) {
    throw base::Error("pkcs12: error parsing PKCS#8 private key", std::current_exception());
  }
  switch (key->kind()) {
    case KeyKind::kRSA:
      return x509::MarshalPKCS1PrivateKey(*key);
    case KeyKind::kECDSA:
      return x509::MarshalECPrivateKey(*key);
    default:
      throw base::Error("found unknown private key type in PKCS#8 wrapping");
  }
}

}  // namespace

SafeContents::~SafeContents() {
  ossl::cleanse(password);
  for (auto& p : plaintexts) {
    ossl::cleanse(*p);
  }
}

SafeContents getSafeContents(std::string_view p12Data, std::string_view password) {
  PfxPdu pfx;
  try {
    pfx = decodePfx(p12Data);
  } catch (const base::Error&) {
    throw base::Error("pkcs12: error reading P12 data", std::current_exception());
  }
  if (pfx.Version != 3) {
    throw NotImplementedError("can only decode v3 PFX PDU's");
  }
  if (pfx.AuthSafe.ContentType != oids::dataContentType()) {
    throw NotImplementedError("only password-protected PFX is implemented");
  }
  asn1::Element authSafeOctets = unmarshal(explicitContent(pfx.AuthSafe));
  if (!authSafeOctets.is(kUniversal, tag::kOctetString, false)) {
    throw base::Error("asn1: structure error: auth safe content is not an octet string");
  }
  std::string_view authSafe = authSafeOctets.content;
  if (!pfx.Mac || pfx.Mac->Algorithm.Algorithm.empty()) {
    throw base::Error("pkcs12: no MAC in data");
  }

  SafeContents out;
  out.password = std::string(password);
  try {
    verifyMac(*pfx.Mac, authSafe, out.password, out.budget);
  } catch (const IncorrectPasswordError&) {
    // Some writers compute the MAC of an empty password over zero bytes instead of the two-byte
    // terminator; accept that form too and keep using it for the contents.
    if (out.password != std::string(2, '\0')) {
      throw;
    }
    verifyMac(*pfx.Mac, authSafe, "", out.budget);
    out.password.clear();
  }

  asn1::Element infos = unmarshal(authSafe);
  if (!infos.is(kUniversal, tag::kSequence, true)) {
    throw base::Error("asn1: structure error: authenticated safe is not a sequence");
  }
  for (asn1::Reader seq(infos.content); !seq.empty();) {
    ContentInfo ci = parseContentInfo(seq.next());
    std::string_view data;
    if (ci.ContentType == oids::dataContentType()) {
      asn1::Element octets = unmarshal(explicitContent(ci));
      if (!octets.is(kUniversal, tag::kOctetString, false)) {
        throw base::Error("asn1: structure error: data content is not an octet string");
      }
      data = octets.content;
    } else if (ci.ContentType == oids::encryptedDataContentType()) {
      EncryptedData ed = decodeEncryptedData(explicitContent(ci));
      if (ed.Version != 0) {
        throw NotImplementedError("only version 0 of EncryptedData is supported");
      }
      out.plaintexts.push_back(
          std::make_unique<std::string>(pbDecrypt(ed.Info, out.password, out.budget)));
      data = *out.plaintexts.back();
    } else {
      throw NotImplementedError(
          "only data and encryptedData content types are supported in authenticated safe");
    }
    for (auto& bag : decodeSafeContents(data)) {
      out.bags.push_back(std::move(bag));
    }
  }
  return out;
}

std::pair<std::string, std::string> convertAttribute(const Pkcs12Attribute& attribute) {
  if (attribute.Id == oids::friendlyName() || attribute.Id == oids::microsoftCSPName()) {
    asn1::Element value = unmarshal(attribute.Value.content);
    return {attribute.Id == oids::friendlyName() ? "friendlyName" : "Microsoft CSP Name",
            decodeBMPString(value.content)};
  }
  if (attribute.Id == oids::localKeyId()) {
    asn1::Element value = unmarshal(attribute.Value.content);
    if (!value.is(kUniversal, tag::kOctetString, false)) {
      throw base::Error("asn1: structure error: localKeyId is not an octet string");
    }
    return {"localKeyId", base::hexEncode(value.content)};
  }
  throw base::Error("pkcs12: unknown attribute with OID " + attribute.Id.String());
}

std::string decodeCertBag(std::string_view certBagBytes) {
  asn1::ObjectIdentifier certType;
  std::string_view data;
  try {
    asn1::Element top = unmarshal(certBagBytes);
    if (!top.is(kUniversal, tag::kSequence, true)) {
      throw base::Error("asn1: structure error: cert bag is not a sequence");
    }
    asn1::Reader seq(top.content);
    certType = seq.oid();
    asn1::Reader value(seq.expect(kContextSpecific, 0, true).content);
    data = value.octetString();
  } catch (const base::Error&) {
    throw base::Error("pkcs12: error decoding cert bag", std::current_exception());
  }
  if (certType != oids::certTypeX509Certificate()) {
    throw NotImplementedError("only X509 certificates are supported");
  }
  return std::string(data);
}

PemBlock convertBag(const SafeBag& bag, std::string_view password, WorkBudget& budget) {
  PemBlock block;
  for (const auto& attribute : bag.Attributes) {
    auto [key, value] = convertAttribute(attribute);
    block.Headers[key] = value;
  }
  if (bag.Id == oids::certBag()) {
    block.Type = "CERTIFICATE";
    block.Bytes = decodeCertBag(bag.Value.content);
  } else if (bag.Id == oids::pkcs8ShroudedKeyBag()) {
    block.Type = "PRIVATE KEY";
    block.Bytes = decodePkcs8ShroudedKeyBag(bag.Value.content, password, budget);
  } else {
    throw base::Error("don't know how to convert a safe bag of type " + bag.Id.String());
  }
  return block;
}

std::vector<PemBlock> ToPEM(std::string_view pfxData, std::string_view password) {
  std::string encoded;
  ossl::Wipe wipeEncoded(encoded);
  try {
    encoded = bmpString(password);
  } catch (const base::Error&) {
    throw IncorrectPasswordError();
  }
  SafeContents contents = getSafeContents(pfxData, encoded);
  std::vector<PemBlock> blocks;
  blocks.reserve(contents.bags.size());
  try {
    for (const auto& bag : contents.bags) {
      blocks.push_back(convertBag(bag, contents.password, contents.budget));
    }
  } catch (...) {
    for (auto& b : blocks) {
      ossl::cleanse(b.Bytes);
    }
    throw;
  }
  return blocks;
}

}  // namespace keyvera::pkg::crypto::pkcs12
