#include "pkgseal/dsig/signature.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/ossl.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "pkgseal/dsig/algorithms.hpp"
#include "pkgseal/opc/partname.hpp"
#include "pkgseal/opc/xml.hpp"

namespace keyvera::pkgseal::dsig {

namespace {

namespace ossl = base::ossl;

ossl::X509Cert parseCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ossl::X509Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    cert.reset();
  }
  return cert;
}

std::optional<KeyKind> keyKindOf(EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return KeyKind::kRsa;
    case EVP_PKEY_EC:
      return KeyKind::kEcdsa;
    case EVP_PKEY_DSA:
      return KeyKind::kDsa;
    default:
      return std::nullopt;
  }
}

// The width of r and of s in the r||s form: the size of the group order (q for DSA).
std::size_t halfWidth(EVP_PKEY* key, KeyKind kind) {
  if (kind == KeyKind::kDsa) {
    BIGNUM* q = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_Q, &q) != 1) {
      return 0;
    }
    ossl::Bignum owned(q);
    return static_cast<std::size_t>(BN_num_bytes(owned.get()));
  }
  return static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
}

// r||s to the DER form OpenSSL verifies (DSA and ECDSA share the ASN.1 shape); nullopt for a
// value of the wrong width.
std::optional<std::string> rawToDer(EVP_PKEY* key, KeyKind kind, std::string_view raw) {
  std::size_t half = halfWidth(key, kind);
  if (half == 0 || raw.size() != 2 * half) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  ossl::EcdsaSig sig(ECDSA_SIG_new());
  ossl::Bignum r(BN_bin2bn(bytes, static_cast<int>(half), nullptr));
  ossl::Bignum s(BN_bin2bn(bytes + half, static_cast<int>(half), nullptr));
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return std::nullopt;
  }
  // The signature owns both numbers now.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

bool verifyValue(EVP_PKEY* key, KeyKind kind, const DigestAlgorithm& digest, std::string_view hash,
                 std::string_view value) {
  std::string signature(value);
  if (kind != KeyKind::kRsa) {
    auto der = rawToDer(key, kind, value);
    if (!der) {
      return false;
    }
    signature = *der;
  }
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), digest.md()) != 1) {
    return false;
  }
  if (kind == KeyKind::kRsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                         hash.size()) == 1;
}

std::string newGuidHex() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    throw base::Error("cannot make a signature part name: no random bytes");
  }
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
  return base::hexEncode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

std::string serialHex(X509* cert) {
  ossl::Bignum bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!bn) {
    throw base::Error("cannot read the certificate's serial number");
  }
  char* hex = BN_bn2hex(bn.get());
  if (hex == nullptr) {
    throw base::Error("cannot read the certificate's serial number");
  }
  std::string out;
  for (const char* p = hex; *p; ++p) {
    if (*p != '-') {
      out.push_back(*p);
    }
  }
  OPENSSL_free(hex);
  return out;
}

// "YYYY-MM-DDThh:mm:ss.sTZD" in UTC, tenths of a second.
std::string signingTimeText(base::TimePoint when) {
  base::CivilTime t = base::toUtc(when);
  return base::sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%dZ", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, static_cast<int>(t.nanosecond / 100000000));
}

std::string stripSpace(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      out.push_back(c);
    }
  }
  return out;
}

// The source of a relationships part: "/" for "/_rels/.rels", "/a/b.xml" for
// "/a/_rels/b.xml.rels"; empty when the name is not one of a relationships part.
std::string sourceOfRelationshipsPart(std::string_view name) {
  if (!opc::isRelationshipsPart(name)) {
    return "";
  }
  auto slash = name.rfind('/');
  std::string file(name.substr(slash + 1));
  file.resize(file.size() - std::string_view(".rels").size());
  std::string folder(name.substr(0, slash));  // ".../_rels"
  folder.resize(folder.size() - std::string_view("_rels").size());
  if (file.empty()) {
    return folder == "/" ? "/" : "";
  }
  return folder + file;
}

std::string referenceUri(std::string_view part, std::string_view contentType) {
  return std::string(part) + "?ContentType=" + std::string(contentType);
}

std::string digestValueElement(const std::string& digest) {
  return "<DigestValue>" + base::base64Encode(digest) + "</DigestValue>";
}

xmlNode* childElement(xmlNode* parent, const char* name) {
  for (xmlNode* n = opc::firstElement(parent); n != nullptr; n = opc::nextElement(n)) {
    if (opc::isElement(n, kDsigNs, name)) {
      return n;
    }
  }
  return nullptr;
}

std::vector<xmlNode*> childElements(xmlNode* parent, const char* name) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = opc::firstElement(parent); n != nullptr; n = opc::nextElement(n)) {
    if (opc::isElement(n, kDsigNs, name)) {
      out.push_back(n);
    }
  }
  return out;
}

void collectById(xmlNode* node, const std::string& id, std::vector<xmlNode*>& hits) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) {
      continue;
    }
    std::string value;
    if (opc::attribute(n, "Id", value) && value == id) {
      hits.push_back(n);
    }
    collectById(n->children, id, hits);
  }
}

struct SignatureFailure {};

}  // namespace

std::string resultName(VerifyResult result) {
  switch (result) {
    case VerifyResult::kSuccess:
      return "Success";
    case VerifyResult::kInvalidSignature:
      return "InvalidSignature";
    case VerifyResult::kCertificateRequired:
      return "CertificateRequired";
    case VerifyResult::kInvalidCertificate:
      return "InvalidCertificate";
    case VerifyResult::kReferenceNotFound:
      return "ReferenceNotFound";
    case VerifyResult::kNotSigned:
      return "NotSigned";
  }
  return "InvalidSignature";
}

std::string originPartName(const opc::Package& package) {
  for (const auto& r : package.relationships("/")) {
    if (r.type == kOriginRelationshipType && !r.external) {
      return opc::resolveTarget("/", r.target);
    }
  }
  return "";
}

std::vector<std::string> signatureParts(const opc::Package& package) {
  std::string origin = originPartName(package);
  std::vector<std::string> out;
  if (origin.empty() || !package.hasPart(origin)) {
    return out;
  }
  for (const auto& r : package.relationships(origin)) {
    if (r.type == kSignatureRelationshipType && !r.external) {
      out.push_back(opc::resolveTarget(origin, r.target));
    }
  }
  return out;
}

std::string Sign(opc::Package& package, const SignRequest& request) {
  std::string digestUri = request.digestMethod.empty() ? kDigestSha256 : request.digestMethod;
  auto digest = digestByUri(digestUri);
  if (!digest) {
    throw base::Error(base::sprintf("unsupported digest method %q", digestUri));
  }
  ossl::X509Cert cert = parseCertificate(request.certificateDer);
  if (!cert) {
    throw base::Error("the signing certificate cannot be read");
  }
  ossl::Pkey publicKey(X509_get_pubkey(cert.get()));
  auto kind = publicKey ? keyKindOf(publicKey.get()) : std::nullopt;
  if (!kind) {
    throw base::Error("the signing certificate's key is not an RSA, ECDSA or DSA key");
  }
  if (!request.signer) {
    throw base::Error("no private key for the signing certificate");
  }
  const std::string& signatureMethod = signatureUriFor(*kind, *digest);
  if (signatureMethod.empty()) {
    throw base::Error(
        base::sprintf("the digest method %q cannot be used with a DSA key", digest->uri));
  }

  // The origin part and its package relationship come first, so that the package relationships
  // are signed as they will stand after this signing.
  std::string origin = originPartName(package);
  if (origin.empty()) {
    origin = kOriginPartName;
    auto relationships = package.relationships("/");
    relationships.push_back(opc::Relationship{opc::newRelationshipId(relationships),
                                              kOriginRelationshipType, origin, false});
    package.setRelationships("/", relationships);
  }
  if (!package.hasPart(origin)) {
    package.putPart(origin, kOriginContentType, "");
  }

  std::string manifest;
  for (const auto& part : request.parts) {
    if (!package.hasPart(part)) {
      throw base::Error(base::sprintf("part %s does not exist", part));
    }
    auto contentType = package.contentType(part);
    if (!contentType) {
      throw base::Error(base::sprintf("part %s has no content type", part));
    }
    Hasher hasher(*digest);
    package.streamPart(part,
                       [&](const char* data, std::size_t size) { hasher.update(data, size); });
    manifest +=
        base::sprintf("<Reference URI=\"%s\"><DigestMethod Algorithm=\"%s\"/>%s</Reference>",
                      opc::escapeXml(referenceUri(part, *contentType)), digest->uri,
                      digestValueElement(hasher.finish()));
  }
  if (!request.packageRelationshipSelectors.empty()) {
    std::string transformed =
        relationshipTransform(package.relationships("/"), request.packageRelationshipSelectors);
    std::string selectors;
    for (const auto& s : request.packageRelationshipSelectors) {
      selectors += base::sprintf("<mdssi:%s xmlns:mdssi=\"%s\" %s=\"%s\"/>",
                                 s.byType ? "RelationshipsGroupReference" : "RelationshipReference",
                                 kPackageSignatureNs, s.byType ? "SourceType" : "SourceId",
                                 opc::escapeXml(s.value));
    }
    manifest += base::sprintf(
        "<Reference URI=\"%s\"><Transforms><Transform Algorithm=\"%s\">%s</Transform>"
        "<Transform Algorithm=\"%s\"/></Transforms><DigestMethod Algorithm=\"%s\"/>%s</Reference>",
        opc::escapeXml(
            referenceUri(opc::relationshipsPartName("/"), opc::kRelationshipsContentType)),
        kRelationshipTransform, selectors, kC14n, digest->uri,
        digestValueElement(digestOf(*digest, transformed)));
  }

  std::string id = opc::escapeXml(request.signatureId);
  std::string xml = base::sprintf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Signature xmlns=\"%s\" Id=\"%s\"><SignedInfo><CanonicalizationMethod Algorithm=\"%s\"/>"
      "<SignatureMethod Algorithm=\"%s\"/><Reference URI=\"#%s\" Type=\"%sObject\">"
      "<DigestMethod Algorithm=\"%s\"/><DigestValue></DigestValue></Reference></SignedInfo>"
      "<SignatureValue></SignatureValue><Object Id=\"%s\"><Manifest>%s</Manifest>"
      "<SignatureProperties><SignatureProperty Id=\"idSignatureTime\" Target=\"#%s\">"
      "<mdssi:SignatureTime xmlns:mdssi=\"%s\"><mdssi:Format>%s</mdssi:Format>"
      "<mdssi:Value>%s</mdssi:Value></mdssi:SignatureTime></SignatureProperty>"
      "</SignatureProperties></Object></Signature>",
      kDsigNs, id, kC14n, signatureMethod, kPackageObjectId, kDsigNs, digest->uri, kPackageObjectId,
      manifest, id, kPackageSignatureNs, kSignatureTimeFormat,
      signingTimeText(request.signingTime));

  opc::XmlDoc doc = opc::parseXml(xml, "signature");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* signedInfo = childElement(root, "SignedInfo");
  xmlNode* object = childElement(root, "Object");
  xmlNode* digestValue = childElement(childElement(signedInfo, "Reference"), "DigestValue");
  xmlNode* signatureValue = childElement(root, "SignatureValue");
  std::string objectDigest = digestOf(*digest, canonicaliseSubtree(doc.get(), object));
  xmlNodeSetContent(digestValue,
                    reinterpret_cast<const xmlChar*>(base::base64Encode(objectDigest).c_str()));
  std::string signedHash = digestOf(*digest, canonicaliseSubtree(doc.get(), signedInfo));
  std::string value = request.signer(digest->name, signedHash);
  // A key that is not the certificate's would give a signature nobody can verify.
  if (!verifyValue(publicKey.get(), *kind, *digest, signedHash, value)) {
    throw base::Error("the signature made by the key does not match the signing certificate");
  }
  xmlNodeSetContent(signatureValue,
                    reinterpret_cast<const xmlChar*>(base::base64Encode(value).c_str()));
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  if (text == nullptr) {
    throw base::Error("cannot write the signature");
  }
  std::string signatureXml(reinterpret_cast<char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);

  std::string signaturePart = kSignatureFolder + newGuidHex() + ".psdsxs";
  std::string certificatePart = kCertificateFolder + serialHex(cert.get()) + ".cer";
  if (package.hasPart(certificatePart) &&
      package.readPart(certificatePart) != request.certificateDer) {
    // Another certificate with the same serial number (another issuer) keeps its part.
    certificatePart = kCertificateFolder + serialHex(cert.get()) + "-" +
                      base::hexEncode(digestOf(*digestByUri(kDigestSha256), request.certificateDer))
                          .substr(0, 16) +
                      ".cer";
  }
  if (!package.hasPart(certificatePart)) {
    package.putPart(certificatePart, kCertificateContentType, request.certificateDer);
  }
  package.putPart(signaturePart, kSignatureContentType, signatureXml);
  package.setRelationships(
      signaturePart, {opc::Relationship{"R" + newGuidHex().substr(0, 16),
                                        kCertificateRelationshipType, certificatePart, false}});
  auto originRelationships = package.relationships(origin);
  originRelationships.push_back(opc::Relationship{opc::newRelationshipId(originRelationships),
                                                  kSignatureRelationshipType, signaturePart,
                                                  false});
  package.setRelationships(origin, originRelationships);
  return signaturePart;
}

VerifyResult verifySignature(const opc::Package& package, const std::string& signaturePart) {
  if (!package.hasPart(signaturePart)) {
    return VerifyResult::kInvalidSignature;
  }
  // The certificate, from the signature part's certificate relationship.
  ossl::X509Cert cert;
  try {
    std::string certificatePart;
    for (const auto& r : package.relationships(signaturePart)) {
      if (r.type == kCertificateRelationshipType && !r.external) {
        certificatePart = opc::resolveTarget(signaturePart, r.target);
        break;
      }
    }
    if (certificatePart.empty() || !package.hasPart(certificatePart)) {
      return VerifyResult::kCertificateRequired;
    }
    cert = parseCertificate(package.readPart(certificatePart));
  } catch (const base::Error&) {
    return VerifyResult::kInvalidCertificate;
  }
  ossl::Pkey publicKey(cert ? X509_get_pubkey(cert.get()) : nullptr);
  auto kind = publicKey ? keyKindOf(publicKey.get()) : std::nullopt;
  if (!kind) {
    return VerifyResult::kInvalidCertificate;
  }

  try {
    opc::XmlDoc doc = opc::parseXml(package.readPart(signaturePart), signaturePart);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!opc::isElement(root, kDsigNs, "Signature")) {
      throw SignatureFailure{};
    }
    xmlNode* signedInfo = opc::firstElement(root);
    xmlNode* signatureValue = signedInfo == nullptr ? nullptr : opc::nextElement(signedInfo);
    if (!opc::isElement(signedInfo, kDsigNs, "SignedInfo") ||
        !opc::isElement(signatureValue, kDsigNs, "SignatureValue")) {
      throw SignatureFailure{};
    }
    xmlNode* c14nMethod = opc::firstElement(signedInfo);
    xmlNode* signatureMethod = c14nMethod == nullptr ? nullptr : opc::nextElement(c14nMethod);
    std::string algorithm;
    if (!opc::isElement(c14nMethod, kDsigNs, "CanonicalizationMethod") ||
        !opc::attribute(c14nMethod, "Algorithm", algorithm) || algorithm != kC14n ||
        !opc::isElement(signatureMethod, kDsigNs, "SignatureMethod") ||
        !opc::attribute(signatureMethod, "Algorithm", algorithm)) {
      throw SignatureFailure{};
    }
    auto method = signatureByUri(algorithm);
    if (!method || method->kind != *kind) {
      throw SignatureFailure{};
    }

    // SignedInfo references: same-document references to Objects of this signature.
    std::vector<xmlNode*> manifests;  // of the referenced Objects only
    for (xmlNode* reference : childElements(signedInfo, "Reference")) {
      std::string uri;
      if (!opc::attribute(reference, "URI", uri) || uri.size() < 2 || uri[0] != '#') {
        throw SignatureFailure{};
      }
      std::vector<xmlNode*> hits;
      collectById(root, uri.substr(1), hits);
      if (hits.size() != 1 || hits[0]->parent != root ||
          !opc::isElement(hits[0], kDsigNs, "Object")) {
        throw SignatureFailure{};
      }
      if (xmlNode* transforms = childElement(reference, "Transforms")) {
        for (xmlNode* t : childElements(transforms, "Transform")) {
          std::string a;
          if (!opc::attribute(t, "Algorithm", a) || a != kC14n) {
            throw SignatureFailure{};
          }
        }
      }
      std::string digestUri;
      auto* digestMethod = childElement(reference, "DigestMethod");
      auto* digestValue = childElement(reference, "DigestValue");
      if (digestMethod == nullptr || digestValue == nullptr ||
          !opc::attribute(digestMethod, "Algorithm", digestUri)) {
        throw SignatureFailure{};
      }
      auto digest = digestByUri(digestUri);
      auto expected = base::base64Decode(stripSpace(opc::textOf(digestValue)));
      if (!digest || !expected ||
          digestOf(*digest, canonicaliseSubtree(doc.get(), hits[0])) != *expected) {
        throw SignatureFailure{};
      }
      if (xmlNode* manifest = childElement(hits[0], "Manifest")) {
        manifests.push_back(manifest);
      }
    }
    if (manifests.empty()) {
      throw SignatureFailure{};
    }
    auto value = base::base64Decode(stripSpace(opc::textOf(signatureValue)));
    std::string signedHash = digestOf(method->digest, canonicaliseSubtree(doc.get(), signedInfo));
    if (!value || !verifyValue(publicKey.get(), *kind, method->digest, signedHash, *value)) {
      throw SignatureFailure{};
    }

    // The package object's references against the package as it is now.
    bool missing = false;
    bool mismatch = false;
    std::vector<xmlNode*> references;
    for (xmlNode* manifest : manifests) {
      for (xmlNode* reference : childElements(manifest, "Reference")) {
        references.push_back(reference);
      }
    }
    for (xmlNode* reference : references) {
      std::string uri;
      if (!opc::attribute(reference, "URI", uri)) {
        throw SignatureFailure{};
      }
      auto question = uri.find('?');
      std::string part = uri.substr(0, question);
      std::string query = question == std::string::npos ? "" : uri.substr(question + 1);
      if (!base::hasPrefix(query, "ContentType=") || !opc::validPartName(part)) {
        throw SignatureFailure{};
      }
      std::string contentType = query.substr(std::string_view("ContentType=").size());
      if (!package.hasPart(part)) {
        missing = true;
        continue;
      }
      if (package.contentType(part) != std::optional<std::string>(contentType)) {
        mismatch = true;
        continue;
      }
      std::string digestUri;
      auto* digestMethod = childElement(reference, "DigestMethod");
      auto* digestValue = childElement(reference, "DigestValue");
      if (digestMethod == nullptr || digestValue == nullptr ||
          !opc::attribute(digestMethod, "Algorithm", digestUri)) {
        throw SignatureFailure{};
      }
      auto digest = digestByUri(digestUri);
      auto expected = base::base64Decode(stripSpace(opc::textOf(digestValue)));
      if (!digest || !expected) {
        throw SignatureFailure{};
      }
      std::vector<xmlNode*> transforms;
      if (xmlNode* list = childElement(reference, "Transforms")) {
        transforms = childElements(list, "Transform");
      }
      std::vector<std::string> algorithms;
      for (xmlNode* t : transforms) {
        std::string a;
        if (!opc::attribute(t, "Algorithm", a)) {
          throw SignatureFailure{};
        }
        algorithms.push_back(a);
      }
      std::string actual;
      if (algorithms.empty()) {
        Hasher hasher(*digest);
        package.streamPart(part,
                           [&](const char* data, std::size_t size) { hasher.update(data, size); });
        actual = hasher.finish();
      } else if (algorithms.size() == 2 && algorithms[0] == kRelationshipTransform &&
                 algorithms[1] == kC14n) {
        std::string source = sourceOfRelationshipsPart(part);
        if (source.empty()) {
          throw SignatureFailure{};
        }
        std::vector<RelationshipSelector> selectors;
        for (xmlNode* s = opc::firstElement(transforms[0]); s != nullptr; s = opc::nextElement(s)) {
          std::string v;
          if (opc::isElement(s, kPackageSignatureNs, "RelationshipReference") &&
              opc::attribute(s, "SourceId", v)) {
            selectors.push_back(RelationshipSelector{false, v});
          } else if (opc::isElement(s, kPackageSignatureNs, "RelationshipsGroupReference") &&
                     opc::attribute(s, "SourceType", v)) {
            selectors.push_back(RelationshipSelector{true, v});
          } else {
            throw SignatureFailure{};
          }
        }
        actual = digestOf(
            *digest, relationshipTransform(opc::parseRelationships(package.readPart(part), part),
                                           selectors));
      } else if (algorithms.size() == 1 && algorithms[0] == kC14n) {
        opc::XmlDoc partDoc = opc::parseXml(package.readPart(part), part);
        actual = digestOf(*digest, canonicaliseDocument(partDoc.get()));
      } else {
        throw SignatureFailure{};
      }
      if (actual != *expected) {
        mismatch = true;
      }
    }
    if (missing) {
      return VerifyResult::kReferenceNotFound;
    }
    return mismatch ? VerifyResult::kInvalidSignature : VerifyResult::kSuccess;
  } catch (const SignatureFailure&) {
    return VerifyResult::kInvalidSignature;
  } catch (const base::Error&) {
    return VerifyResult::kInvalidSignature;
  }
}

}  // namespace keyvera::pkgseal::dsig
