// The package model: part names, content types, relationships, hostile archives, and saving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "base/error.hpp"
#include "pkgseal/dsig/c14n.hpp"
#include "pkgseal/fixture.hpp"
#include "pkgseal/opc/package.hpp"
#include "pkgseal/opc/partname.hpp"
#include "pkgseal/opc/relationships.hpp"
#include "pkgseal/opc/xml.hpp"

namespace keyvera::testing {
namespace {

using namespace keyvera::pkgseal;

TEST(PartNameTest, Validity) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"/word/document.xml", true},
      {"/a", true},
      {"/_rels/.rels", true},
      {"", false},
      {"/", false},
      {"word/document.xml", false},
      {"//a.xml", false},
      {"/a//b.xml", false},
      {"/a/../b.xml", false},
      {"/../b.xml", false},
      {"/./b.xml", false},
      {"/a/b.", false},
      {"/a/", false},
      {"/a\\b.xml", false},
      {"/a?b", false},
      {"/a#b", false},
      {"/a\nb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opc::validPartName(c.name), c.valid) << c.name;
  }
}

TEST(PartNameTest, DerivedNames) {
  EXPECT_EQ(opc::relationshipsPartName("/"), "/_rels/.rels");
  EXPECT_EQ(opc::relationshipsPartName("/word/document.xml"), "/word/_rels/document.xml.rels");
  EXPECT_TRUE(opc::isRelationshipsPart("/word/_rels/document.xml.rels"));
  EXPECT_TRUE(opc::isRelationshipsPart("/_RELS/.RELS"));
  EXPECT_FALSE(opc::isRelationshipsPart("/word/rels/document.xml.rels"));
  struct Case {
    const char* source;
    const char* target;
    const char* resolved;
  } cases[] = {
      {"/", "word/document.xml", "/word/document.xml"},
      {"/word/document.xml", "media/image1.png", "/word/media/image1.png"},
      {"/word/document.xml", "../docProps/core.xml", "/docProps/core.xml"},
      {"/word/document.xml", "/abs.xml", "/abs.xml"},
      {"/word/document.xml", "./x.xml#frag", "/word/x.xml"},
      {"/a.xml", "../../escape.xml", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opc::resolveTarget(c.source, c.target), c.resolved) << c.target;
  }
}

TEST(ContentTypesTest, LookupAndEnsure) {
  auto types = opc::ContentTypes::parse(contentTypesXml(
      {{"XML", "application/xml"}}, {{"/Word/Document.xml", "application/main+xml"}}));
  EXPECT_EQ(types.lookup("/word/document.XML"), "application/main+xml");
  EXPECT_EQ(types.lookup("/other.xml"), "application/xml");
  EXPECT_EQ(types.lookup("/image.png"), std::nullopt);
  EXPECT_FALSE(types.changed());
  types.ensure("/a.xml", "application/xml");  // already so
  EXPECT_FALSE(types.changed());
  types.ensure("/x/sig.psdsxs", "application/sig+xml");  // a new default
  types.ensure("/b.xml", "text/special");                // an override beside the default
  EXPECT_TRUE(types.changed());
  auto again = opc::ContentTypes::parse(types.write());
  EXPECT_EQ(again.lookup("/y/other.psdsxs"), "application/sig+xml");
  EXPECT_EQ(again.lookup("/b.xml"), "text/special");
  EXPECT_EQ(again.lookup("/c.xml"), "application/xml");
}

class PackageTest : public ::testing::Test {
 protected:
  fs::path write(const Entries& entries, const std::string& name = "p.zip") {
    fs::path path = dir_.path() / name;
    writeZip(path, entries);
    return path;
  }
  TempDir dir_;
};

std::string types() {
  return contentTypesXml({{"xml", "application/xml"},
                          {"rels", "application/vnd.openxmlformats-package.relationships+xml"}});
}

TEST_F(PackageTest, HostilePackagesAreRefusedClearly) {
  const std::string dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE Types [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">&x;</Types>";
  const std::string bomb(opc::kMaxInMemoryPart + 1, ' ');
  struct Case {
    const char* name;
    Entries entries;
    const char* message;
  };
  std::vector<Case> cases = {
      {"dot-dot",
       {{"[Content_Types].xml", types()}, {"../evil.xml", "<a/>"}},
       "not an OPC package: invalid part name \"../evil.xml\""},
      {"inner dot-dot",
       {{"[Content_Types].xml", types()}, {"a/../../evil.xml", "<a/>"}},
       "not an OPC package: invalid part name \"a/../../evil.xml\""},
      {"absolute",
       {{"[Content_Types].xml", types()}, {"/etc/evil.xml", "<a/>"}},
       "not an OPC package: invalid part name \"/etc/evil.xml\""},
      {"folder escape",
       {{"[Content_Types].xml", types()}, {"../", ""}},
       "not an OPC package: invalid part name \"../\""},
      {"duplicate",
       {{"[Content_Types].xml", types()}, {"a.xml", "<a/>"}, {"A.XML", "<b/>"}},
       "not an OPC package: duplicate part name \"/A.XML\""},
      {"no content types",
       {{"a.xml", "<a/>"}},
       "not an OPC package: [Content_Types].xml is missing"},
      {"external entity",
       {{"[Content_Types].xml", dtd}},
       "[Content_Types].xml: XML with a document type declaration is not accepted"},
      {"malformed", {{"[Content_Types].xml", "<Types"}}, "[Content_Types].xml: malformed XML"},
      {"inflating content types",
       {{"[Content_Types].xml", bomb}},
       "part [Content_Types].xml is too large"},
  };
  for (const auto& c : cases) {
    fs::path path = write(c.entries, "hostile.zip");
    try {
      opc::Package::open(path, opc::OpenMode::kRead);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const base::Error& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(c.message)) << c.name;
    }
    fs::remove(path);
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "evil.xml"));
  EXPECT_THROW(opc::Package::open(dir_.path() / "missing.zip", opc::OpenMode::kRead), base::Error);
}

TEST_F(PackageTest, EntriesClaimingMoreThanDeflateCanGiveAreRefused) {
  fs::path path =
      write({{"[Content_Types].xml", types()}, {"zeros.bin", std::string(1 << 20, '\0')}});
  std::string bytes = readFile(path);
  // Claim 3.75 GiB for the entry in its local and central headers alike.
  auto patch = [&](std::uint32_t signature, std::size_t offset) {
    std::string sig(reinterpret_cast<const char*>(&signature), 4);
    for (std::size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4)) {
      std::string name = bytes.substr(at + (signature == 0x04034b50 ? 30 : 46), 9);
      if (name == "zeros.bin") {
        bytes.replace(at + offset, 4, std::string("\x00\x00\x00\xF0", 4));
      }
    }
  };
  patch(0x04034b50, 22);
  patch(0x02014b50, 24);
  writeFile(path, bytes);
  try {
    opc::Package::open(path, opc::OpenMode::kRead);
    ADD_FAILURE() << "opened";
  } catch (const base::Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("inflate far beyond the archive's size"));
  }
}

TEST_F(PackageTest, HostileRelationshipsAreRefused) {
  fs::path path = write({{"[Content_Types].xml", types()},
                         {"_rels/.rels",
                          "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]>"
                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                          "relationships\"/>"}});
  auto package = opc::Package::open(path, opc::OpenMode::kRead);
  EXPECT_THROW(
      {
        try {
          package->relationships("/");
        } catch (const base::Error& e) {
          EXPECT_THAT(e.what(), ::testing::HasSubstr("document type declaration"));
          throw;
        }
      },
      base::Error);
}

TEST_F(PackageTest, SaveCopiesUntouchedEntriesWithoutRecompression) {
  fs::path path = dir_.path() / "p.zip";
  {
    Entries entries = {{"[Content_Types].xml", types()},
                       {"a.xml", std::string(5000, 'a')},
                       // Compressible: libzip would deflate it if it took it for new data.
                       {"stored.bin", std::string(100000, 's')},
                       {"dir/", ""},
                       {"b.xml", "<b/>"}};
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : entries) {
      if (name == "dir/") {
        zip_dir_add(zip, "dir", 0);
        continue;
      }
      zip_int64_t index =
          zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
      // Best compression, which a re-deflate at the default level would not reproduce.
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                               name == "stored.bin" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    ASSERT_EQ(zip_close(zip), 0);
  }
  auto before = rawEntries(path);
  auto package = opc::Package::open(path, opc::OpenMode::kReadWrite);
  EXPECT_EQ(package->partNames(), (std::vector<std::string>{"/a.xml", "/stored.bin", "/b.xml"}));
  package->putPart("/b.xml", "application/xml", "<changed/>");
  package->putPart("/new/part.dat", "application/octet-stream", "new");
  package->setRelationships("/", {{"R1", "http://example.com/t", "a.xml", false}});
  package->save();
  package.reset();

  auto after = rawEntries(path);
  for (const char* name : {"a.xml", "stored.bin", "dir/"}) {
    EXPECT_EQ(after[name], before[name]) << name;
  }
  auto reopened = opc::Package::open(path, opc::OpenMode::kRead);
  EXPECT_EQ(reopened->partNames(), (std::vector<std::string>{"/a.xml", "/stored.bin", "/b.xml",
                                                             "/new/part.dat", "/_rels/.rels"}));
  EXPECT_EQ(reopened->readPart("/b.xml"), "<changed/>");
  EXPECT_EQ(reopened->contentType("/new/part.dat"), "application/octet-stream");
  EXPECT_EQ(reopened->contentType("/a.xml"), "application/xml");
  auto rels = reopened->relationships("/");
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].target, "a.xml");
  // No temporary file is left beside the package.
  int files = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir_.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(C14nTest, SubtreeRendersInheritedNamespacesAndSortsAttributes) {
  auto doc = opc::parseXml(
      "<a xmlns=\"urn:u\" xmlns:p=\"urn:p\"><!-- c --><b z=\"1\" Id=\"x\"><c/>t&amp;</b></a>",
      "test");
  xmlNode* b = opc::firstElement(xmlDocGetRootElement(doc.get()));
  EXPECT_EQ(dsig::canonicaliseSubtree(doc.get(), b),
            "<b xmlns=\"urn:u\" xmlns:p=\"urn:p\" Id=\"x\" z=\"1\"><c></c>t&amp;</b>");
  EXPECT_EQ(dsig::canonicaliseDocument(doc.get()),
            "<a xmlns=\"urn:u\" xmlns:p=\"urn:p\"><b Id=\"x\" z=\"1\"><c></c>t&amp;</b></a>");
}

TEST(RelationshipTransformTest, SelectsSortsAndNormalises) {
  auto rels = opc::parseRelationships(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
      "  <Relationship Target=\"b.xml\" Type=\"urn:t2\" Id=\"rId2\"/>\n"
      "  <Relationship Id=\"rId10\" Type=\"urn:t1\" Target=\"http://x/&amp;\" "
      "TargetMode=\"External\"/>\n"
      "  <Relationship Id=\"rId1\" Type=\"urn:t1\" Target=\"a.xml\"/>\n"
      "  <Relationship Id=\"rId3\" Type=\"urn:other\" Target=\"c.xml\"/>\n"
      "</Relationships>",
      "test");
  std::string expected =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Target=\"a.xml\" TargetMode=\"Internal\" "
      "Type=\"urn:t1\"></Relationship>"
      "<Relationship Id=\"rId10\" Target=\"http://x/&amp;\" TargetMode=\"External\" "
      "Type=\"urn:t1\"></Relationship>"
      "<Relationship Id=\"rId2\" Target=\"b.xml\" TargetMode=\"Internal\" "
      "Type=\"urn:t2\"></Relationship></Relationships>";
  EXPECT_EQ(dsig::relationshipTransform(rels, {{true, "urn:t1"}, {false, "rId2"}}), expected);
  EXPECT_EQ(
      dsig::relationshipTransform(rels, {{true, "urn:t1"}, {true, "urn:t1"}, {false, "rId2"}}),
      expected);
}

// Python's zipfile writes the package (to a pipe, so entries carry data descriptors) and reads
// the saved one back; Info-ZIP's unzip tests it. Untouched entries keep their exact bytes.
constexpr const char* kWritePackage = R"PY(
import sys, zipfile
count = int(sys.argv[1])
types = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
         'content-types"><Default Extension="xml" ContentType="application/xml"/>'
         '<Default Extension="bin" ContentType="application/octet-stream"/></Types>')
with zipfile.ZipFile(sys.stdout.buffer, "w") as z:
    z.writestr("[Content_Types].xml", types, zipfile.ZIP_DEFLATED)
    z.writestr("stored.bin", b"s" * 100000, zipfile.ZIP_STORED)
    z.writestr("folder/", b"")
    for i in range(count):
        z.writestr("parts/p%d.xml" % i, "<p>%d</p>" % i, zipfile.ZIP_DEFLATED)
    z.comment = b"archive comment"
)PY";

constexpr const char* kReadPackage = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    names = z.namelist()
    print(len(names), z.comment.decode(), z.read("new/part.xml").decode(),
          z.read("[Content_Types].xml").count(b"Override"), names[-1],
          z.getinfo("stored.bin").compress_type, z.read("parts/p0.xml").decode())
)PY";

struct Size {
  const char* name;
  int parts;
};

void PrintTo(const Size& size, std::ostream* out) {
  *out << size.name;
}

class SavedPackageTest : public PackageTest, public ::testing::WithParamInterface<Size> {};

TEST_P(SavedPackageTest, OtherToolsReadWhatSaveWrites) {
  auto written = run("python3", {"-c", kWritePackage, std::to_string(GetParam().parts)});
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  fs::path path = dir_.path() / "p.zip";
  writeFile(path, written.out);
  auto before = rawEntries(path);
  {
    auto package = opc::Package::open(path, opc::OpenMode::kReadWrite);
    package->putPart("/new/part.xml", "text/x-new", "<new/>");
    package->save();
  }
  auto tested = run("unzip", {"-tq", path.string()});
  EXPECT_EQ(tested.exitStatus, 0) << tested.out << tested.err;
  auto read = run("python3", {"-c", kReadPackage, path.string()});
  ASSERT_EQ(read.exitStatus, 0) << read.err;
  EXPECT_EQ(read.out, std::to_string(GetParam().parts + 4) +
                          " archive comment <new/> 1 new/part.xml 0 <p>0</p>\n");
  auto after = rawEntries(path);
  for (const auto& [name, bytes] : before) {
    if (name != "[Content_Types].xml") {
      EXPECT_EQ(after[name], bytes) << name;
    }
  }
  auto reopened = opc::Package::open(path, opc::OpenMode::kRead);
  EXPECT_EQ(reopened->readPart("/new/part.xml"), "<new/>");
  EXPECT_EQ(reopened->contentType("/new/part.xml"), "text/x-new");
}

// Beyond 65,535 entries the archive needs the ZIP64 end records.
INSTANTIATE_TEST_SUITE_P(Sizes, SavedPackageTest,
                         ::testing::Values(Size{"Small", 3}, Size{"Zip64", 70000}));

}  // namespace
}  // namespace keyvera::testing
