// End-to-end: the pkgseal program against packages, a certificate store bound to the software
// key provider, and the outside tools (openssl, xmlsec1) reading what it writes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <regex>

#include "pkgseal/fixture.hpp"

namespace keyvera::testing {
namespace {

constexpr const char* kSha512 = "http://www.w3.org/2001/04/xmlenc#sha512";
constexpr const char* kSigPrefix = "package/services/digital-signature/xml-signature/";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome pkgseal(const std::vector<std::string>& args) {
  auto r = platform::process::Run(PKGSEAL_BIN, args);
  return {r.exitStatus, r.out, r.err};
}

class PkgsealTest : public PlatformFixture {
 protected:
  fs::path package(const Entries& entries, const std::string& name = "doc.docx") {
    fs::path path = root() / name;
    writeZip(path, entries);
    return path;
  }

  void signOk(const fs::path& file, const TestCert& cert, const std::string& digest = "") {
    std::vector<std::string> args = {"sign", "--file", file, "--cert-sha1-fp", cert.thumbprint};
    if (!digest.empty()) {
      args.push_back("--digest-alg=" + digest);
    }
    auto r = pkgseal(args);
    ASSERT_EQ(r.out, "File successfully signed.\n") << r.err;
    ASSERT_EQ(r.status, 0);
  }

  Outcome verify(const fs::path& file) { return pkgseal({"verify", "--file", file}); }

  static std::vector<std::string> signatureNames(const Entries& entries) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : entries) {
      if (name.rfind(kSigPrefix, 0) == 0 && name.find("/_rels/") == std::string::npos) {
        out.push_back(name);
      }
    }
    return out;
  }
};

// A hand-built extension package: manifest first, content, assets, no Override.
Entries extensionPackage() {
  return {
      {"extension.manifest", "<?xml version=\"1.0\"?><PackageManifest Version=\"2.0.0\"/>"},
      {"[Content_Types].xml",
       contentTypesXml({{"manifest", "text/xml"},
                        {"json", "application/json"},
                        {"js", "application/javascript"},
                        {"md", "text/markdown"},
                        {"rels", "application/vnd.openxmlformats-package.relationships+xml"}})},
      {"extension/package.json", "{\"name\":\"demo\",\"version\":\"1.0.0\"}"},
      {"extension/out/main.js", std::string(20000, 'x') + "console.log('hi');"},
      {"extension/README.md", "# Demo\n"},
      {"_rels/.rels", relsXml({{"R1", "http://example.com/extension-schema/2024/manifest",
                                "/extension.manifest"}})},
  };
}

struct SignCase {
  const char* name;
  const char* kind;
  const char* digest;
  bool extension;
  const char* digestUri;
  const char* signatureUri;
};

void PrintTo(const SignCase& c, std::ostream* out) {
  *out << c.name;
}

class SignVerifyTest : public PkgsealTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignVerifyTest, SignedPackageVerifiesAndCarriesTheSignatureParts) {
  const SignCase& c = GetParam();
  TestCert cert = makeCert("signer", c.kind);
  addToStore(cert, "my-alias");
  fs::path file = package(c.extension ? extensionPackage() : simplePackage());
  Entries before = readZip(file);
  signOk(file, cert, c.digest);

  auto r = verify(file);
  EXPECT_EQ(r.out, "Verify status: Success, Signature count: 1\n");
  EXPECT_EQ(r.status, 0);

  Entries after = readZip(file);
  for (const auto& [name, bytes] : before) {
    if (name != "[Content_Types].xml" && name != "_rels/.rels") {
      EXPECT_EQ(entry(after, name), bytes) << name;
    }
  }
  EXPECT_EQ(entry(after, "package/services/digital-signature/origin.psdsor"), "");
  auto signatures = signatureNames(after);
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_THAT(signatures[0],
              ::testing::MatchesRegex(std::string(kSigPrefix) + "[0-9a-f]{32}\\.psdsxs"));
  auto serial = run("openssl", {"x509", "-in", cert.certPem, "-noout", "-serial"});
  std::string serialHex = serial.out.substr(serial.out.find('=') + 1);
  serialHex.erase(serialHex.find_last_not_of("\n") + 1);
  EXPECT_EQ(entry(after, "package/services/digital-signature/certificate/" + serialHex + ".cer"),
            readFile(cert.certDer));
  std::string xml = entry(after, signatures[0]);
  EXPECT_THAT(xml, ::testing::HasSubstr("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" "
                                        "Id=\"SignatureIdValue\">"));
  EXPECT_THAT(xml, ::testing::HasSubstr(std::string("<SignatureMethod Algorithm=\"") +
                                        c.signatureUri + "\"/>"));
  EXPECT_THAT(xml, ::testing::HasSubstr(std::string("<DigestMethod Algorithm=\"") + c.digestUri));
  EXPECT_THAT(xml, ::testing::ContainsRegex(
                       "<mdssi:Format>YYYY-MM-DDThh:mm:ss.sTZD</mdssi:Format><mdssi:Value>"
                       "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]Z<"));
  std::string types = entry(after, "[Content_Types].xml");
  for (const char* t : {"application/vnd.openxmlformats-package.digital-signature-origin",
                        "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml",
                        "application/vnd.openxmlformats-package.digital-signature-certificate"}) {
    EXPECT_THAT(types, ::testing::HasSubstr(t));
  }
  EXPECT_THAT(entry(after, "_rels/.rels"),
              ::testing::HasSubstr("relationships/digital-signature/origin\" "
                                   "Target=\"/package/services/digital-signature/origin.psdsor\""));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SignVerifyTest,
    ::testing::Values(
        SignCase{"RsaDefault", "rsa", "", false, "http://www.w3.org/2001/04/xmlenc#sha256",
                 "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
        SignCase{"RsaSha512", "rsa", kSha512, false, kSha512,
                 "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"},
        SignCase{"P256Default", "ec", "", false, "http://www.w3.org/2001/04/xmlenc#sha256",
                 "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"},
        SignCase{"P256Sha512", "ec", kSha512, false, kSha512,
                 "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512"},
        SignCase{"DsaDefault", "dsa", "", false, "http://www.w3.org/2001/04/xmlenc#sha256",
                 "http://www.w3.org/2009/xmldsig11#dsa-sha256"},
        SignCase{"ExtensionRsa", "rsa", "", true, "http://www.w3.org/2001/04/xmlenc#sha256",
                 "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"}));

TEST_F(PkgsealTest, SigningAgainKeepsEarlierSignaturesValid) {
  TestCert rsa = makeCert("rsa", "rsa");
  TestCert ec = makeCert("ec", "ec");
  addToStore(rsa, "alias-rsa");
  addToStore(ec, "alias-ec");
  fs::path file = package(simplePackage());
  signOk(file, rsa);
  signOk(file, ec, kSha512);
  EXPECT_EQ(verify(file).out, "Verify status: Success, Signature count: 2\n");
  signOk(file, rsa);
  auto r = verify(file);
  EXPECT_EQ(r.out, "Verify status: Success, Signature count: 3\n");
  EXPECT_EQ(r.status, 0);

  Entries entries = readZip(file);
  auto signatures = signatureNames(entries);
  ASSERT_EQ(signatures.size(), 3u);
  // The later signatures cover the earlier signature parts.
  std::string third;
  for (const auto& s : signatures) {
    if (entry(entries, s).find(signatures[0]) != std::string::npos) {
      third = s;
    }
  }
  EXPECT_FALSE(third.empty());
  // One certificate part per certificate, shared by both RSA signatures.
  int certificates = 0;
  for (const auto& [name, bytes] : entries) {
    certificates += name.rfind("package/services/digital-signature/certificate/", 0) == 0 &&
                    name.find("_rels") == std::string::npos;
  }
  EXPECT_EQ(certificates, 2);
}

// Rewrites the package's entries through `change`.
void tamper(const fs::path& file, const std::function<void(Entries&)>& change) {
  Entries entries = readZip(file);
  change(entries);
  fs::remove(file);
  writeZip(file, entries);
}

std::string& entryRef(Entries& entries, const std::string& prefix) {
  for (auto& [name, bytes] : entries) {
    if (name == prefix) {
      return bytes;
    }
  }
  for (auto& [name, bytes] : entries) {
    if (name.rfind(prefix, 0) == 0 && name.find("/_rels/") == std::string::npos) {
      return bytes;
    }
  }
  throw std::runtime_error("no entry " + prefix);
}

void eraseEntry(Entries& entries, const std::string& prefix) {
  std::erase_if(entries, [&](const auto& e) {
    return e.first.rfind(prefix, 0) == 0 && e.first.find("/_rels/") == std::string::npos;
  });
}

struct TamperCase {
  const char* name;
  std::function<void(Entries&)> change;
  const char* result;
};

void PrintTo(const TamperCase& c, std::ostream* out) {
  *out << c.name;
}

class TamperTest : public PkgsealTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperTest, VerifyNamesTheFault) {
  TestCert cert = makeCert("signer", "rsa");
  addToStore(cert, "alias");
  fs::path file = package(simplePackage());
  signOk(file, cert);
  tamper(file, GetParam().change);
  auto r = verify(file);
  EXPECT_EQ(r.out, std::string("Verify status: ") + GetParam().result + ", Signature count: 1\n");
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TamperTest,
    ::testing::Values(
        TamperCase{"PartBytes", [](Entries& e) { entryRef(e, "word/document.xml") += " "; },
                   "InvalidSignature"},
        TamperCase{"ContentType",
                   [](Entries& e) {
                     auto& types = entryRef(e, "[Content_Types].xml");
                     types.replace(types.find("image/png"), 9, "image/gif");
                   },
                   "InvalidSignature"},
        TamperCase{"AddedRelationshipOfSignedType",
                   [](Entries& e) {
                     auto& rels = entryRef(e, "_rels/.rels");
                     rels.insert(rels.find("</Relationships>"),
                                 "<Relationship Id=\"rIdX\" Type=\"http://example.com/"
                                 "relationships/main-document\" Target=\"word/other.xml\"/>");
                   },
                   "InvalidSignature"},
        TamperCase{"PartLevelRelationshipChanged",
                   [](Entries& e) {
                     auto& rels = entryRef(e, "word/_rels/document.xml.rels");
                     rels.replace(rels.find("image1"), 6, "image2");
                   },
                   "InvalidSignature"},
        TamperCase{
            "CertificateRemoved",
            [](Entries& e) { eraseEntry(e, "package/services/digital-signature/certificate/"); },
            "CertificateRequired"},
        TamperCase{"CertificateGarbled",
                   [](Entries& e) {
                     entryRef(e, "package/services/digital-signature/certificate/") = "junk";
                   },
                   "InvalidCertificate"},
        TamperCase{"SignedPartRemoved", [](Entries& e) { eraseEntry(e, "docProps/core.xml"); },
                   "ReferenceNotFound"},
        TamperCase{"SigningTimeAltered",
                   [](Entries& e) {
                     auto& xml = entryRef(e, kSigPrefix);
                     auto at = xml.find("<mdssi:Value>") + 13;
                     xml[at] = xml[at] == '2' ? '3' : '2';
                   },
                   "InvalidSignature"},
        TamperCase{"SignatureValueAltered",
                   [](Entries& e) {
                     auto& xml = entryRef(e, kSigPrefix);
                     auto at = xml.find("<SignatureValue>") + 20;
                     xml[at] = xml[at] == 'A' ? 'B' : 'A';
                   },
                   "InvalidSignature"},
        TamperCase{"ManifestDigestAltered",
                   [](Entries& e) {
                     auto& xml = entryRef(e, kSigPrefix);
                     auto at = xml.rfind("<DigestValue>") + 15;
                     xml[at] = xml[at] == 'A' ? 'B' : 'A';
                   },
                   "InvalidSignature"}));

// Signing changes a few entries; every other one keeps its method and compressed bytes, stored
// ones included, which a re-deflate at the default level would not reproduce.
TEST_F(PkgsealTest, UntouchedEntriesKeepTheirMethodAndBytes) {
  TestCert cert = makeCert("signer", "rsa");
  addToStore(cert, "alias");
  fs::path file = root() / "mixed.docx";
  {
    Entries entries = simplePackage();
    entries.emplace_back("word/media/stored.png", std::string(50000, 's'));
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : entries) {
      zip_int64_t index =
          zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
      zip_set_file_compression(
          zip, static_cast<zip_uint64_t>(index),
          name.find("media/") != std::string::npos ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    ASSERT_EQ(zip_close(zip), 0);
  }
  auto before = rawEntries(file);
  signOk(file, cert);
  auto after = rawEntries(file);
  for (const auto& [name, bytes] : before) {
    if (name != "[Content_Types].xml" && name != "_rels/.rels") {
      EXPECT_EQ(after[name], bytes) << name;
    }
  }
  EXPECT_EQ(after["word/media/stored.png"].substr(0, 2), "0:") << "stored stays stored";
  auto tested = run("unzip", {"-tq", file.string()});
  EXPECT_EQ(tested.exitStatus, 0) << tested.out;
  EXPECT_EQ(verify(file).out, "Verify status: Success, Signature count: 1\n");
}

TEST_F(PkgsealTest, UnrelatedChangesDoNotBreakTheSignature) {
  TestCert cert = makeCert("signer", "ec");
  addToStore(cert, "alias");
  fs::path file = package(simplePackage());
  signOk(file, cert);
  // A package relationship of a type that was not there when signing is not covered.
  tamper(file, [](Entries& e) {
    auto& rels = entryRef(e, "_rels/.rels");
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rIdT\" Type=\"http://example.com/thumbnail\" "
                "Target=\"thumb.png\"/>");
  });
  EXPECT_EQ(verify(file).out, "Verify status: Success, Signature count: 1\n");
}

TEST_F(PkgsealTest, PackageWithoutRelationshipsOrWithUnknownContentTypes) {
  TestCert cert = makeCert("signer", "rsa");
  addToStore(cert, "alias");
  fs::path bare = package(
      {{"[Content_Types].xml", contentTypesXml({{"txt", "text/plain"}})}, {"a.txt", "alpha"}},
      "bare.zip");
  signOk(bare, cert);
  EXPECT_EQ(verify(bare).out, "Verify status: Success, Signature count: 1\n");
  signOk(bare, cert);
  EXPECT_EQ(verify(bare).out, "Verify status: Success, Signature count: 2\n");

  // A part without a content type cannot be referenced: signing fails, nothing changes.
  fs::path untyped = package(
      {{"[Content_Types].xml", contentTypesXml({{"txt", "text/plain"}})}, {"a.bin", "beta"}},
      "untyped.zip");
  std::string before = readFile(untyped);
  auto r = pkgseal({"sign", "--file", untyped, "--cert-sha1-fp", cert.thumbprint});
  EXPECT_EQ(r.out, "Signing failed due to Exception : \n part /a.bin has no content type\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(untyped), before);
}

TEST_F(PkgsealTest, FailedSigningLeavesThePackageAsItWas) {
  TestCert cert = makeCert("signer", "rsa");
  addToStore(cert, "alias");
  TestCert unbound = makeCert("unbound", "rsa");
  TestCert dsa = makeCert("dsa", "dsa");
  addToStore(dsa, "dsa-alias");
  fs::path file = package(simplePackage());
  std::string before = readFile(file);
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {{"sign", "--file", file, "--cert-sha1-fp", cert.thumbprint, "--digest-alg",
        "http://example.com/unknown"},
       "Signing failed due to Exception : \n unsupported digest method"},
      {{"sign", "--file", file, "--cert-file", unbound.certPem},
       "Signing failed due to Exception : \n no private key"},
      {{"sign", "--file", file, "--cert-sha1-fp", dsa.thumbprint, "--digest-alg", kSha512},
       "Signing failed due to Exception : \n the digest method "
       "\"http://www.w3.org/2001/04/xmlenc#sha512\" cannot be used with a DSA key\n"},
  };
  for (const auto& c : cases) {
    auto r = pkgseal(c.args);
    EXPECT_EQ(r.out.rfind(c.prefix, 0), 0u) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(file), before);
  }
  // A key that is not the certificate's: the provider signs, the result is refused.
  fs::copy_file(unbound.keyPem, root() / "testprovider" / (base::hexEncode("alias") + ".pem"),
                fs::copy_options::overwrite_existing);
  auto r = pkgseal({"sign", "--file", file, "--cert-sha1-fp", cert.thumbprint});
  EXPECT_THAT(r.out, ::testing::HasSubstr("does not match the signing certificate"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(file), before);
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(root())) {
    left.push_back(item.path().filename());
  }
  EXPECT_THAT(left, ::testing::Not(::testing::Contains(::testing::HasSubstr(".tmp-"))));
}

TEST_F(PkgsealTest, SigningKeepsPermissionsAndVerifyReadsReadOnlyFiles) {
  TestCert cert = makeCert("signer", "rsa");
  addToStore(cert, "alias");
  fs::path file = package(simplePackage());
  ::chmod(file.c_str(), 0640);
  signOk(file, cert);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ::chmod(file.c_str(), 0444);
  auto r = verify(file);
  EXPECT_EQ(r.out, "Verify status: Success, Signature count: 1\n");

  // Signed by root, a package of another user stays that user's.
  if (::geteuid() == 0) {
    fs::path theirs = package(simplePackage(), "theirs.docx");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
    signOk(theirs, cert);
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  // Through a symbolic link: the file it names is signed, the link stays a link.
  fs::path target = package(simplePackage(), "target.docx");
  fs::path link = root() / "link.docx";
  fs::create_symlink(target, link);
  signOk(link, cert);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(verify(target).out, "Verify status: Success, Signature count: 1\n");
}

TEST_F(PkgsealTest, CertificateFromFileOrExpiredStoreEntry) {
  TestCert cert = makeCert("signer", "ec");
  addToStore(cert, "alias");
  TestCert expired = makeCert("old", "rsa", -1);
  addToStore(expired, "old-alias");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--cert-file", cert.certPem.string()},
                                             {"--cert-file=" + cert.certDer.string()},
                                             {"--cert-sha1-fp", expired.thumbprint}}) {
    fs::path file = package(simplePackage());
    std::vector<std::string> all = {"sign", "--file", file};
    all.insert(all.end(), args.begin(), args.end());
    auto r = pkgseal(all);
    EXPECT_EQ(r.out, "File successfully signed.\n") << args[0];
    EXPECT_EQ(verify(file).out, "Verify status: Success, Signature count: 1\n");
  }
}

TEST_F(PkgsealTest, CommandLines) {
  TestCert cert = makeCert("signer", "rsa");
  addToStore(cert, "alias");
  fs::path good = package(simplePackage());
  fs::path signedFile = package(simplePackage(), "signed.docx");
  signOk(signedFile, cert);
  fs::path notZip = root() / "plain.txt";
  writeFile(notZip, "not a package");
  fs::path garbage = root() / "garbage.pem";
  writeFile(garbage, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  std::string missing = (root() / "missing.docx").string();
  std::string upper = base::hexEncodeUpper(*base::hexDecode(cert.thumbprint));
  // Special files where regular ones belong: read, they would block or never end.
  std::string fifo = (root() / "special.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A damaged store entry is no missing certificate.
  std::string damaged = std::string(40, 'b');
  fs::path damagedEntry = root() / "certstore" / "my" / (damaged + ".entry");
  writeFile(damagedEntry, "garbage\n");

  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> err;  // texts standard error must hold
    int status;
  };
  std::vector<Case> cases = {
      {{},
       "",
       {"pkgseal 1.0.0", "ERROR(S):", "No verb selected.", "sign", "Sign PKGSEAL file.",
        "Verify signed PKGSEAL file.", "Display version information."},
       1},
      {{"sign"},
       "",
       {"ERROR(S):", "Required option 'file' is missing.", "Required. PKGSEAL file.",
        "Certificate SHA1 fingerprint", "Display this help screen."},
       1},
      {{"verify", "--file", good, "--bogus", "x"}, "", {"Option 'bogus' is unknown."}, 1},
      {{"Sign", "--file", good}, "", {"Verb 'Sign' is not recognized."}, 1},
      {{"sign", "--File", good},
       "",
       {"Option 'File' is unknown.", "Required option 'file' is missing."},
       1},
      {{"sign", "--file"}, "", {"ERROR(S):\n  Option 'file' has no value.\n\n"}, 1},
      {{"verify", "--file", good, "--file", good},
       "",
       {"Option 'file' is defined multiple times."},
       1},
      {{"verify", "--file", good, "extra"}, "", {"Token 'extra' is not recognized."}, 1},
      {{"help"}, "", {"pkgseal 1.0.0", "Display more information on a specific command."}, 1},
      {{"help", "sign"}, "", {"--cert-file", "Certificate file"}, 1},
      {{"--help"}, "", {"verify"}, 1},
      {{"sign", "--help"}, "", {"--digest-alg", "Digest algorithm"}, 1},
      {{"version"}, "", {"pkgseal 1.0.0"}, 1},
      {{"--version"}, "", {"pkgseal 1.0.0"}, 1},
      {{"sign", "--file", missing, "--cert-sha1-fp", cert.thumbprint},
       "File: " + missing + " does not exist\n",
       {},
       1},
      {{"sign", "--file", good, "--cert-sha1-fp", cert.thumbprint, "--cert-file", cert.certPem},
       "Provide either of cert-file or cert-sha1-fp option but not both\n",
       {},
       1},
      {{"sign", "--file", good, "--cert-file", missing},
       "Given cert-file: " + missing + " does not exist\n",
       {},
       1},
      {{"sign", "--file", good, "--cert-file", garbage},
       "Given cert-file: " + garbage.string() + " could not be read as a certificate\n",
       {},
       1},
      {{"sign", "--file", good, "--cert-file", "/dev/zero"},
       "Given cert-file: /dev/zero could not be read: read /dev/zero: not a regular file\n",
       {},
       1},
      {{"sign", "--file", good, "--cert-file", fifo},
       "Given cert-file: " + fifo + " could not be read: read " + fifo + ": not a regular file\n",
       {},
       1},
      {{"sign", "--file", fifo, "--cert-sha1-fp", cert.thumbprint},
       "File: " + fifo +
           " could not be opened as a package: cannot open the package: not a regular file\n",
       {},
       1},
      {{"verify", "--file", fifo},
       "File: " + fifo +
           " could not be opened as a package: cannot open the package: not a regular file\n",
       {},
       1},
      {{"sign", "--file", good, "--cert-sha1-fp", damaged},
       "Certificate store (CurrentUser) could not be read: the store entry " +
           damagedEntry.string() + " is damaged: unexpected line \"garbage\"\n",
       {},
       1},
      {{"sign", "--file", good}, "Provide either of cert-file or cert-sha1-fp option\n", {}, 1},
      {{"sign", "--file", good, "--cert-sha1-fp", std::string(40, 'a')},
       "No certificate found on Windows store (CurrentUser) for given cert-sha1-fp: " +
           std::string(40, 'a') + "\n",
       {},
       1},
      {{"sign", "--file", notZip, "--cert-sha1-fp", cert.thumbprint},
       "File: " + notZip.string() +
           " could not be opened as a package: cannot open the package: "
           "Not a zip archive\n",
       {},
       1},
      {{"verify", "--file", notZip},
       "File: " + notZip.string() +
           " could not be opened as a package: cannot open the package: "
           "Not a zip archive\n",
       {},
       1},
      {{"verify", "--file", missing}, "File: " + missing + " does not exist\n", {}, 1},
      {{"verify", "--file", good}, "File: " + good.string() + " is not signed\n", {}, 1},
      {{"verify", "--file=" + signedFile.string()},
       "Verify status: Success, Signature count: 1\n",
       {},
       0},
      {{"sign", "--file", good, "--cert-sha1-fp", upper}, "File successfully signed.\n", {}, 0},
      {{"sign", "--file=" + good.string(), "--cert-sha1-fp=" + cert.thumbprint},
       "File successfully signed.\n",
       {},
       0},
      {{"verify", "--file", good}, "Verify status: Success, Signature count: 2\n", {}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) {
      line += a + " ";
    }
    auto r = pkgseal(c.args);
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.status, c.status) << line;
    for (const auto& text : c.err) {
      EXPECT_THAT(r.err, ::testing::HasSubstr(text)) << line;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << line;
    }
  }
}

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class InterruptedSigningTest : public PkgsealTest,
                               public ::testing::WithParamInterface<SignalCase> {};

// pkgseal interrupted while the key provider signs (the temporary package is open by then):
// nothing is left beside the package, the package is as it was, and the exit status is the
// signal's.
TEST_P(InterruptedSigningTest, LeavesNoTemporaryFileAndEndsWithTheSignal) {
  TestCert cert = makeCert("signer", "rsa");
  addToStore(cert, "alias");
  fs::path dir = root() / "packages";
  fs::create_directories(dir);
  fs::path file = dir / "doc.docx";
  writeZip(file, simplePackage());
  const std::string before = readFile(file);
  const fs::path marker = root() / "signing";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  env.push_back("KEYVERA_TEST_PROVIDER_HOLD=" + marker.string());
  std::vector<std::string> args = {PKGSEAL_BIN,   "sign",           "--file",
                                   file.string(), "--cert-sha1-fp", cert.thumbprint};
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) {
      out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  while (!fs::exists(marker)) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      FAIL() << "pkgseal ended before it signed: " << status;
    }
    ::usleep(10000);
  }
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) {
    names.push_back(item.path().filename().string());
  }
  EXPECT_EQ(names.size(), 2u) << "the temporary package is open while the provider signs";

  ASSERT_EQ(::kill(pid, GetParam().signal), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  names.clear();
  for (const auto& item : fs::directory_iterator(dir)) {
    names.push_back(item.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"doc.docx"});
  EXPECT_EQ(readFile(file), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSigningTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}));

}  // namespace
}  // namespace keyvera::testing
