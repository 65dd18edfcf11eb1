#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "platform/certstore/certstore.hpp"
#include "platform/certstore/properties.hpp"
#include "platform/cng/config.hpp"
#include "platform/process/process.hpp"
#include "support/tempdir.hpp"

// Shared set-up for the package tests: a temporary platform root with the software key
// provider registered, certificates made by openssl, and packages written with libzip.
namespace keyvera::testing {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

inline platform::process::Result run(const std::string& program,
                                     const std::vector<std::string>& args) {
  auto path = platform::process::LookPath(program);
  if (!path) {
    throw std::runtime_error(program + " not found");
  }
  return platform::process::Run(*path, args);
}

// A ZIP entry: name and bytes.
using Entries = std::vector<std::pair<std::string, std::string>>;

inline void writeZip(const fs::path& path, const Entries& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << name;
  }
  ASSERT_EQ(zip_close(zip), 0);
}

inline Entries readZip(const fs::path& path) {
  Entries out;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (st.size > 0) {
      zip_fread(file, bytes.data(), st.size);
    }
    zip_fclose(file);
    out.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0), bytes);
  }
  zip_discard(zip);
  return out;
}

// Method and compressed bytes of every entry, as stored in the archive.
inline std::map<std::string, std::string> rawEntries(const fs::path& path) {
  std::map<std::string, std::string> out;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  for (zip_int64_t i = 0; zip != nullptr && i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.comp_size, '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
    zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    out[st.name] = std::to_string(st.comp_method) + ":" + bytes;
  }
  zip_discard(zip);
  return out;
}

inline std::string entry(const Entries& entries, const std::string& name) {
  for (const auto& [n, b] : entries) {
    if (n == name) {
      return b;
    }
  }
  return "";
}

inline std::string contentTypesXml(
    const std::vector<std::pair<std::string, std::string>>& defaults,
    const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  for (const auto& [e, t] : defaults) {
    xml += "<Default Extension=\"" + e + "\" ContentType=\"" + t + "\"/>";
  }
  for (const auto& [p, t] : overrides) {
    xml += "<Override PartName=\"" + p + "\" ContentType=\"" + t + "\"/>";
  }
  return xml + "</Types>";
}

inline std::string relsXml(const std::vector<std::vector<std::string>>& rels) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& r : rels) {
    xml += "<Relationship Id=\"" + r[0] + "\" Type=\"" + r[1] + "\" Target=\"" + r[2] + "\"/>";
  }
  return xml + "</Relationships>";
}

// A small document-shaped package; the document's own types are invented, the package's are
// those of the format.
inline Entries simplePackage() {
  return {
      {"[Content_Types].xml",
       contentTypesXml({{"rels", "application/vnd.openxmlformats-package.relationships+xml"},
                        {"xml", "application/xml"},
                        {"png", "image/png"}},
                       {{"/word/document.xml", "application/vnd.example.document.main+xml"}})},
      {"_rels/.rels",
       relsXml({{"rId1", "http://example.com/relationships/main-document", "word/document.xml"},
                {"rId2",
                 "http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                 "core-properties",
                 "docProps/core.xml"}})},
      {"word/document.xml", "<?xml version=\"1.0\"?><document><body>Hello</body></document>"},
      {"word/_rels/document.xml.rels",
       relsXml({{"rId1", "http://example.com/relationships/image", "media/image1.png"}})},
      {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x07')},
      {"docProps/core.xml", "<?xml version=\"1.0\"?><coreProperties/>"},
  };
}

struct TestCert {
  std::string thumbprint;  // lower case
  fs::path certPem;
  fs::path certDer;
  fs::path keyPem;
};

// A platform root in a temporary folder with the software provider registered under the
// service's provider name; certificates are added to the current user's "MY" store.
class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<TempDir>();
    ::setenv("KEYVERA_PLATFORM_ROOT", root_->path().c_str(), 1);
    ASSERT_EQ(platform::cng::RegisterProvider(
                  "Corvane Keyvera KSP",
                  platform::cng::ProviderRegistration{KEYVERA_TEST_PROVIDER, {{}}}),
              platform::cng::kStatusSuccess);
  }
  void TearDown() override { ::unsetenv("KEYVERA_PLATFORM_ROOT"); }

  const fs::path& root() const { return root_->path(); }

  // kind: "rsa" (2048 bits), "ec" (P-256) or "dsa" (2048/256 bits). `days` may be negative for an
  // expired one.
  TestCert makeCert(const std::string& name, const std::string& kind, int days = 30) {
    TestCert c;
    fs::path dir = root() / "certs";
    fs::create_directories(dir);
    c.keyPem = dir / (name + ".key");
    c.certPem = dir / (name + ".pem");
    c.certDer = dir / (name + ".der");
    platform::process::Result r;
    if (kind == "dsa") {
      fs::path params = dir / (name + ".params");
      r = run("openssl",
              {"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
               "-pkeyopt", "dsa_paramgen_q_bits:256", "-out", params});
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      r = run("openssl", {"genpkey", "-paramfile", params, "-out", c.keyPem});
    } else if (kind == "rsa") {
      r = run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                          "-out", c.keyPem});
    } else {
      r = run("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-out", c.keyPem});
    }
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    if (days >= 0) {
      r = run("openssl", {"req", "-new", "-x509", "-key", c.keyPem, "-subj", "/CN=" + name, "-days",
                          std::to_string(days), "-out", c.certPem});
      EXPECT_EQ(r.exitStatus, 0) << r.err;
    } else {
      // Valid from now until a day ago: expired from the start.
      fs::path csr = dir / (name + ".csr");
      r = run("openssl", {"req", "-new", "-key", c.keyPem, "-subj", "/CN=" + name, "-out", csr});
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      r = run("openssl",
              {"x509", "-req", "-in", csr, "-signkey", c.keyPem, "-days", "-1", "-out", c.certPem});
      EXPECT_EQ(r.exitStatus, 0) << r.err;
    }
    r = run("openssl", {"x509", "-in", c.certPem, "-outform", "DER", "-out", c.certDer});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    c.thumbprint = platform::certstore::CertContext::parse(readFile(c.certDer)).thumbprint();
    return c;
  }

  // Binds the certificate to the software provider under `container`, as certsync does.
  void addToStore(const TestCert& c, const std::string& container) {
    auto cert = platform::certstore::CertContext::parse(readFile(c.certDer));
    cert.setProperty(platform::certstore::kFriendlyNamePropId,
                     platform::certstore::encodeFriendlyName(container));
    platform::certstore::KeyProvInfo info;
    info.containerName = container;
    info.providerName = "Corvane Keyvera KSP";
    info.keySpec = platform::certstore::kAtSignature;
    cert.setProperty(platform::certstore::kKeyProvInfoPropId,
                     platform::certstore::encodeKeyProvInfo(info));
    auto store = platform::certstore::openSystemStore(platform::certstore::Location::kCurrentUser,
                                                      "my", false);
    store->add(cert, platform::certstore::AddDisposition::kReplaceExisting);
    fs::path keys = root() / "testprovider";
    fs::create_directories(keys);
    fs::copy_file(c.keyPem, keys / (base::hexEncode(container) + ".pem"),
                  fs::copy_options::overwrite_existing);
  }

  std::unique_ptr<TempDir> root_;
};

}  // namespace keyvera::testing
