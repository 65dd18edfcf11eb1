// The outside check: the xmlsec1 tool verifies the signature value and the package object of our
// signature parts, and recomputes every Manifest digest from the package's parts (the package
// relationships through an independent transform written in Python).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "pkgseal/fixture.hpp"

namespace keyvera::testing {
namespace {

// Signs one small package twice through the command line tool, reads the zip back and puts each
// signature part through two passes. The first hands the part and the certificate to xmlsec1 for
// verification. The second copies the parts named in the Manifest to local files, builds a new
// signature template that points at them, lets xmlsec1 sign it, and compares the digests it filled
// in with the ones we wrote. The script below takes an input path, an output path and the
// relationship types to keep. Signatures share one work folder, so its files are rewritten before
// each use.
constexpr const char* kRelsTransform = R"PY(
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr
ns = 'http://schemas.openxmlformats.org/package/2006/relationships'
root = ET.parse(sys.argv[1]).getroot()
types = set(sys.argv[3:])
chosen = [r for r in root.findall('{%s}Relationship' % ns) if r.get('Type') in types]
chosen.sort(key=lambda r: r.get('Id'))
out = '<Relationships xmlns="%s">' % ns
for r in chosen:
    out += '<Relationship Id=%s Target=%s TargetMode=%s Type=%s></Relationship>' % (
        quoteattr(r.get('Id')), quoteattr(r.get('Target')),
        quoteattr(r.get('TargetMode') or 'Internal'), quoteattr(r.get('Type')))
out += '</Relationships>'
open(sys.argv[2], 'w', encoding='utf-8').write(out)
)PY";

// A key kind, printed as itself so that test names read "/rsa".
struct Kind {
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind.
void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

class XmlsecTest : public PlatformFixture, public ::testing::WithParamInterface<Kind> {};

TEST_P(XmlsecTest, XmlsecAgreesWithOurSignature) {
  TestCert cert = makeCert("signer", GetParam().name);
  addToStore(cert, "alias");
  fs::path file = root() / "doc.docx";
  writeZip(file, simplePackage());
  auto signedRun = platform::process::Run(
      PKGSEAL_BIN, {"sign", "--file", file, "--cert-sha1-fp", cert.thumbprint});
  ASSERT_EQ(signedRun.out, "File successfully signed.\n");
  // A second signature covers the first one's parts too (SHA-512 where the key kind has it).
  std::string second = std::string(GetParam().name) == "dsa"
                           ? "http://www.w3.org/2001/04/xmlenc#sha256"
                           : "http://www.w3.org/2001/04/xmlenc#sha512";
  // Signs the already signed file, which adds a second signature part; the count at the end of the
  // test relies on it.
  signedRun = platform::process::Run(PKGSEAL_BIN, {"sign", "--file", file, "--cert-sha1-fp",
                                                   cert.thumbprint, "--digest-alg", second});
  ASSERT_EQ(signedRun.out, "File successfully signed.\n");

  Entries entries = readZip(file);
  fs::path work = root() / "xmlsec";
  fs::create_directories(work);
  int signatures = 0;
  for (const auto& [name, xml] : entries) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The second
    // condition drops the relationship parts that live below the same folder.
    if (name.rfind("package/services/digital-signature/xml-signature/", 0) != 0 ||
        name.find("_rels") != std::string::npos) {
      continue;
    }
    ++signatures;
    fs::path sigFile = work / "signature.xml";
    writeFile(sigFile, xml);

    // 1. Signature value and the package object's digest.
    auto verified =
        run("xmlsec1", {"--verify", "--ignore-manifests", "--pubkey-cert-pem", cert.certPem,
                        "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object", sigFile});
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_THAT(verified.err, ::testing::HasSubstr("OK"));

    // 2. Every Manifest reference, rewritten to local files, digested by xmlsec1.
    std::string manifest = xml.substr(xml.find("<Manifest>") + 10);
    // The 10 above is the length of "<Manifest>", so what remains is the text between the two
    // tags.
    manifest = manifest.substr(0, manifest.find("</Manifest>"));
    // The lazy ".*?" ends each match at the nearest closing tag; a greedy one would swallow
    // several references as one. A dot does not match a line break here, so each reference has to
    // stand on one line.
    std::regex reference("<Reference URI=\"([^\"]*)\">(.*?)</Reference>");
    std::regex digestMethod("<DigestMethod Algorithm=\"([^\"]*)\"/>");
    std::regex digestValue("<DigestValue>([^<]*)</DigestValue>");
    std::regex sourceType("SourceType=\"([^\"]*)\"");
    std::vector<std::string> ours;
    std::string refs;
    int n = 0;
    for (std::sregex_iterator it(manifest.begin(), manifest.end(), reference), end; it != end;
         ++it) {
      std::string uri = (*it)[1];
      std::string body = (*it)[2];
      std::smatch m;
      ASSERT_TRUE(std::regex_search(body, m, digestMethod));
      std::string method = m[1];
      ASSERT_TRUE(std::regex_search(body, m, digestValue));
      // Kept in document order, because the comparison at the end goes by position.
      ours.push_back(m[1]);
      // Cuts the leading slash and the query: in "/a/b.xml?ContentType=x" the question mark is at
      // 8, so substr(1, 7) gives "a/b.xml", the form of the zip's entry names.
      std::string part = uri.substr(1, uri.find('?') - 1);
      fs::path local = work / ("part" + std::to_string(n++));
      std::string transforms;
      if (body.find("RelationshipTransform") != std::string::npos) {
        fs::path rels = work / "rels.xml";
        writeFile(rels, entry(entries, part));
        std::vector<std::string> args = {"-c", kRelsTransform, rels, local};
        // With "-c" the script sees the two paths as argv[1] and argv[2], so the source types
        // start at argv[3], where it reads them.
        for (std::sregex_iterator s(body.begin(), body.end(), sourceType), e; s != e; ++s) {
          args.push_back((*s)[1]);
        }
        auto py = run("python3", args);
        ASSERT_EQ(py.exitStatus, 0) << py.err;
        transforms =
            "<Transforms><Transform "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>";
      } else {
        writeFile(local, entry(entries, part));
      }
      // xmlsec1 fills in the empty DigestValue when it signs. A part without the relationship
      // transform gets no Transforms element and is digested as its raw bytes.
      refs += "<Reference URI=\"file://" + local.string() + "\">" + transforms +
              "<DigestMethod Algorithm=\"" + method + "\"/><DigestValue></DigestValue></Reference>";
    }
    // If the expressions above matched nothing, two empty lists would compare equal; this lower
    // bound rules that out.
    ASSERT_GE(ours.size(), 5u);
    std::smatch sm;
    // The method is taken from our own signature so that it suits the kind of key that signs the
    // template.
    std::regex signatureMethod("<SignatureMethod Algorithm=\"([^\"]*)\"/>");
    ASSERT_TRUE(std::regex_search(xml, sm, signatureMethod));
    std::string tmpl =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"" +
        sm[1].str() + "\"/>" + refs + "</SignedInfo><SignatureValue/></Signature>";
    fs::path tmplFile = work / "template.xml";
    fs::path outFile = work / "recomputed.xml";
    writeFile(tmplFile, tmpl);
    // Signing serves to make xmlsec1 compute the digests; the signature value it produces is not
    // looked at.
    auto recomputed =
        run("xmlsec1", {"--sign", "--privkey-pem", cert.keyPem, "--output", outFile, tmplFile});
    ASSERT_EQ(recomputed.exitStatus, 0) << recomputed.err;
    std::string out = readFile(outFile);
    std::vector<std::string> theirs;
    for (std::sregex_iterator it(out.begin(), out.end(), digestValue), end; it != end; ++it) {
      std::string value = (*it)[1];
      // Long base64 may come back broken over lines: a SHA-512 digest takes 88 characters. Ours
      // were captured as written, so the breaks have to go before comparing.
      std::erase_if(value, [](char c) { return c == '\n' || c == '\r'; });
      theirs.push_back(value);
    }
    EXPECT_EQ(theirs, ours) << name;
  }
  // Shows that the loop really met both signatures and did not pass by skipping every entry.
  EXPECT_EQ(signatures, 2);
}

INSTANTIATE_TEST_SUITE_P(Keys, XmlsecTest, ::testing::Values(Kind{"rsa"}, Kind{"ec"}, Kind{"dsa"}));

}  // namespace
}  // namespace keyvera::testing
