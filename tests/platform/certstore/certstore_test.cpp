/*
 * Tests certificate parsing, the byte layout of properties, and the stores in memory and on disk,
 * using certificates generated on the spot. The store fixture points KEYVERA_PLATFORM_ROOT at a
 * temporary folder, and most results are read through a newly opened handle, so that they come
 * from the store and not from the handle that made the change. The file store tests also look at
 * the folder itself: entry names, damaged content, leftovers and inodes. Where an error code
 * matters, ADD_FAILURE follows the call, so that a missing exception fails the test as well.
 */
#include "platform/certstore/certstore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

#include "base/encoding.hpp"
#include "platform/certstore/paths.hpp"
#include "platform/certstore/properties.hpp"
#include "support/tempdir.hpp"

namespace keyvera::platform::certstore {
namespace {

namespace fs = std::filesystem;

// A self-signed P-256 certificate, DER.
std::string makeCertDer(const std::string& cn, long validDays = 30, long version = 0) {
  // The key is new on each call, so two calls with the same name give different certificates and
  // thumbprints. A test that needs the same certificate again has to keep the first result.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // X.509 counts versions from zero: 0 stands for v1 and 2 for v3.
  X509_set_version(x, version);
  // The mask keeps 31 bits of the hash, so the serial number is not negative and fits a long of
  // any size.
  ASN1_INTEGER_set(X509_get_serialNumber(x),
                   static_cast<long>(std::hash<std::string>{}(cn)&0x7fffffff));
  // For an expired certificate the start has to lie before the end: with validDays -1 it runs from
  // two days ago to one day ago.
  X509_gmtime_adj(X509_getm_notBefore(x), validDays < 0 ? validDays * 2 * 86400L : 0);
  X509_gmtime_adj(X509_getm_notAfter(x), validDays * 86400L);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer equal to subject, together with signing by its own key, makes the certificate
  // self-signed.
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers the fields set above; a later change would
  // invalidate it.
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself. It belongs to the caller and is
  // released with OPENSSL_free once copied.
  int length = i2d_X509(x, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

// The store takes what has the shape of one certificate and refuses everything else with the
// ASN.1 code, without decoding the key inside.
TEST(CertContextTest, ParseTakesCertificatesOnly) {
  const std::string v1 = makeCertDer("v1");
  const std::string v3 = makeCertDer("v3", 30, 2);
  for (const std::string& der : {v1, v3}) {
    // DER leaves out the version field for v1, as it is the default, so the signed part of the two
    // certificates starts differently. Both have to be accepted and handed back byte for byte.
    EXPECT_EQ(CertContext::parse(der).der(), der);
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The last three are well-formed DER and fail by shape: a sequence of one integer, one of three
  // integers, and one with the right outer types but too little in the signed part. Literals with
  // zero bytes carry an explicit length, since the string would otherwise end at the first zero.
  const Case refused[] = {
      {"text", "not DER"},
      {"empty", ""},
      {"trailing byte", v3 + std::string(1, '\0')},
      {"cut short", v3.substr(0, v3.size() - 1)},
      {"one element", std::string("\x30\x03\x02\x01\x00", 5)},
      {"three integers", std::string("\x30\x09\x02\x01\x00\x02\x01\x00\x02\x01\x00", 11)},
      // Signed part holding a serial number alone.
      {"thin signed part", std::string("\x30\x0a\x30\x03\x02\x01\x01\x30\x00\x03\x01\x00", 12)},
  };
  for (const Case& c : refused) {
    try {
      CertContext::parse(c.bytes);
      ADD_FAILURE() << c.name;
    } catch (const StoreError& e) {
      EXPECT_EQ(e.code(), kCryptEAsn1BadTag) << c.name;
    }
  }
}

// Pins the encoding byte by byte: both names as zero-terminated little-endian UTF-16, then type,
// flags, params and key spec as four bytes each. For "ab" and "P" that is 6 + 4 + 16 = 26 bytes.
TEST(PropertiesTest, KeyProvInfoLayout) {
  KeyProvInfo info;
  info.containerName = "ab";
  info.providerName = "P";
  info.keySpec = kAtSignature;
  std::string expected = std::string("a\0b\0\0\0", 6) + std::string("P\0\0\0", 4) +
                         std::string(4, '\0') /* type */ + std::string(4, '\0') /* flags */ +
                         std::string(4, '\0') /* params */ + std::string("\x02\0\0\0", 4);
  EXPECT_EQ(encodeKeyProvInfo(info), expected);
  EXPECT_EQ(encodeFriendlyName("ab"), std::string("a\0b\0\0\0", 6));
  EXPECT_EQ(decodeFriendlyName(std::string("a\0b\0\0\0", 6)), "ab");

  // Every shorter prefix is refused, and trailing bytes too.
  for (std::size_t n = 0; n < expected.size(); ++n) {
    // Tries lengths 0 to 25 of the 26 bytes, so the cut falls inside each field and on each border
    // between fields.
    EXPECT_FALSE(decodeKeyProvInfo(expected.substr(0, n))) << n;
  }
  EXPECT_FALSE(decodeKeyProvInfo(expected + "x"));

  KeyProvInfo wide;
  // Holds characters of two, three and four UTF-8 bytes. The last one becomes a surrogate pair in
  // UTF-16, so a codec that converts unit by unit would fail the round trip.
  wide.containerName = "Zo\xC3\xAB-\xE9\x94\xAE-\xF0\x9F\x94\x91";  // beyond the BMP as well
  wide.providerName = "Corvane Keyvera KSP";
  wide.providerType = 7;
  wide.flags = 0x20;
  // The data starts with a zero byte, so it survives only if its length is stored rather than
  // found by a terminator.
  wide.params = {{1, 2, std::string("\0\x01", 2)}};
  wide.keySpec = 1;
  auto back = decodeKeyProvInfo(encodeKeyProvInfo(wide));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->containerName, wide.containerName);
  EXPECT_EQ(back->providerName, wide.providerName);
  EXPECT_EQ(back->providerType, 7u);
  EXPECT_EQ(back->flags, 0x20u);
  ASSERT_EQ(back->params.size(), 1u);
  EXPECT_EQ(back->params[0].data, std::string("\0\x01", 2));
  EXPECT_EQ(back->keySpec, 1u);
  EXPECT_EQ(decodeFriendlyName(encodeFriendlyName(wide.containerName)), wide.containerName);
}

// Which store a test runs against; printed by name, so that test names read "/File".
struct Kind {
  const char* name;
  // Read by open(): false selects the fixture's memory store, true the store on disk.
  bool file;
};

void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// folder and without a memory store.
class StoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Has to run before a test opens a file store, which is then placed below the temporary folder.
  // The variable belongs to the whole process.
  void SetUp() override { ::setenv("KEYVERA_PLATFORM_ROOT", root_.c_str(), 1); }
  void TearDown() override { ::unsetenv("KEYVERA_PLATFORM_ROOT"); }
  // Returns a new handle on each call. For memory, the first call creates the store and later ones
  // wrap the same object, so that content outlives a handle as it does on disk; readOnly has no
  // effect there.
  std::unique_ptr<CertStore> open(bool readOnly = false) {
    if (!GetParam().file) {
      if (!memory_) {
        memory_ = newMemoryStore();
      }
      return std::unique_ptr<CertStore>(new Forward(*memory_));
    }
    return openSystemStore(Location::kCurrentUser, "MY", readOnly);
  }

  // A handle on the one shared memory store.
  struct Forward : CertStore {
    explicit Forward(CertStore& s) : store(s) {}
    std::vector<CertContext> enumerate() const override { return store.enumerate(); }
    std::vector<CertContext> findByThumbprint(std::string_view hex) const override {
      return store.findByThumbprint(hex);
    }
    void add(const CertContext& c, AddDisposition d) override { store.add(c, d); }
    void remove(const CertContext& c) override { store.remove(c); }
    // Not owned: the store belongs to memory_, so a handle must not outlive the fixture.
    CertStore& store;
  };

  // Declared before root_, whose initializer reads it; members are initialized in order of
  // declaration.
  testsupport::TempDir dir_;
  const fs::path root_ = dir_.path();
  std::unique_ptr<CertStore> memory_;
};

TEST_P(StoreTest, AddFindReplaceRemove) {
  auto cert = CertContext::parse(makeCertDer("one"));
  auto other = CertContext::parse(makeCertDer("two", -1));  // expired
  cert.setProperty(kFriendlyNamePropId, encodeFriendlyName("first"));
  auto store = open();
  store->add(cert, AddDisposition::kReplaceExisting);
  store->add(other, AddDisposition::kAddNew);

  auto upper = base::hexEncodeUpper(*base::hexDecode(cert.thumbprint()));
  // Three spellings of one thumbprint: as the certificate gives it, in upper case, and with blanks
  // around it. Each has to find the same entry.
  for (const auto& text : {cert.thumbprint(), upper, " " + upper + " "}) {
    auto found = open()->findByThumbprint(text);
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found[0].der(), cert.der());
    EXPECT_EQ(decodeFriendlyName(*found[0].property(kFriendlyNamePropId)), "first");
  }
  EXPECT_EQ(open()->findByThumbprint(other.thumbprint()).size(), 1u);
  // Text that is not hex finds nothing instead of raising an error.
  EXPECT_TRUE(open()->findByThumbprint("zz").empty());
  // The thumbprint without its first byte finds nothing either: the whole value has to match, not
  // its end.
  EXPECT_TRUE(open()->findByThumbprint(cert.thumbprint().substr(2)).empty());

  // Replace keeps one entry and takes the new properties.
  cert.setProperty(kFriendlyNamePropId, encodeFriendlyName("second"));
  store->add(cert, AddDisposition::kReplaceExisting);
  // Still two: the replaced certificate and the expired one.
  EXPECT_EQ(open()->enumerate().size(), 2u);
  EXPECT_EQ(decodeFriendlyName(
                *open()->findByThumbprint(cert.thumbprint())[0].property(kFriendlyNamePropId)),
            "second");
  cert.setProperty(kFriendlyNamePropId, encodeFriendlyName("third"));
  // The certificate is already there, so this call succeeds but drops "third"; the entry keeps
  // "second".
  store->add(cert, AddDisposition::kUseExisting);
  EXPECT_EQ(decodeFriendlyName(
                *open()->findByThumbprint(cert.thumbprint())[0].property(kFriendlyNamePropId)),
            "second");
  try {
    // Unlike kUseExisting, kAddNew treats a certificate that is already present as an error.
    store->add(cert, AddDisposition::kAddNew);
    ADD_FAILURE() << "added twice";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.code(), kCryptEExists);
  }

  store->remove(cert);
  EXPECT_TRUE(open()->findByThumbprint(cert.thumbprint()).empty());
  try {
    // Removing something absent is an error with its own code, not a silent success.
    store->remove(cert);
    ADD_FAILURE() << "removed twice";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.code(), kCryptENotFound);
  }
  ASSERT_EQ(open()->enumerate().size(), 1u);
  EXPECT_EQ(open()->enumerate()[0].der(), other.der());
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreTest,
                         ::testing::Values(Kind{"Memory", false}, Kind{"File", true}));

// A suite of its own, so that it can be instantiated for the file store alone. It takes over the
// fixture's environment but not the tests defined for StoreTest.
class FileStoreTest : public StoreTest {};

TEST_P(FileStoreTest, NamesLocationsAndAccess) {
  auto cert = CertContext::parse(makeCertDer("one"));
  // Nothing has been written yet: opening a store without a folder for reading gives an empty
  // store, not an error.
  EXPECT_TRUE(openSystemStore(Location::kCurrentUser, "my", true)->enumerate().empty());
  openSystemStore(Location::kCurrentUser, "my", false)->add(cert, AddDisposition::kReplaceExisting);
  // Written as "my" and read as "My": store names ignore case.
  EXPECT_EQ(openSystemStore(Location::kCurrentUser, "My", true)->enumerate().size(), 1u);
  // The certificate must not show up under another store name or in the machine location.
  EXPECT_TRUE(openSystemStore(Location::kCurrentUser, "Root", true)->enumerate().empty());
  EXPECT_TRUE(openSystemStore(Location::kLocalMachine, "MY", true)->enumerate().empty());
  EXPECT_EQ(platformRoot(Location::kLocalMachine), root_ / "machine");

  try {
    // Opening succeeds; it is the change that is refused.
    openSystemStore(Location::kCurrentUser, "MY", true)
        ->add(cert, AddDisposition::kReplaceExisting);
    ADD_FAILURE() << "read-only store changed";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.code(), kErrorAccessDenied);
  }
  // Names that are empty or could lead to another folder are refused on opening, before anything
  // is read.
  for (const char* bad : {"../my", "", "a/b", "."}) {
    try {
      openSystemStore(Location::kCurrentUser, bad, true);
      ADD_FAILURE() << bad;
    } catch (const StoreError& e) {
      EXPECT_EQ(e.code(), kEInvalidArg);
    }
  }
  try {
    CertContext::parse("not DER");
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_EQ(e.code(), kCryptEAsn1BadTag);
  }
}

// A damaged store is reported with its cause, never taken for one without the certificate.
TEST_P(FileStoreTest, DamagedEntriesAreReportedNotSkipped) {
  auto cert = CertContext::parse(makeCertDer("one"));
  auto other = CertContext::parse(makeCertDer("two"));
  openSystemStore(Location::kCurrentUser, "my", false)->add(cert, AddDisposition::kReplaceExisting);
  openSystemStore(Location::kCurrentUser, "my", false)
      ->add(other, AddDisposition::kReplaceExisting);
  // The folder is in lower case although the tests also open the store as "MY"; the file is named
  // after the thumbprint.
  const fs::path entry = root_ / "certstore" / "my" / (cert.thumbprint() + ".entry");
  const std::string good = testsupport::readFile(entry);
  // A complete, well-formed entry for a different certificate. Stored under the first one's file
  // name, it can be recognized as damage only by comparing the thumbprint with that name.
  const std::string otherEntry = "certificate " + base::base64Encode(other.der()) + "\n";
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
  };
  const std::string path = entry.string();
  std::vector<Case> cases = {
      {"garbage", [&] { testsupport::writeFile(entry, "garbage\n"); },
       "the store entry " + path + " is damaged: unexpected line \"garbage\""},
      {"truncated", [&] { testsupport::writeFile(entry, good.substr(0, 40)); },
       "the store entry " + path + " is damaged: "},
      {"empty", [&] { testsupport::writeFile(entry, ""); },
       "the store entry " + path + " is damaged: it holds no certificate"},
      {"another certificate", [&] { testsupport::writeFile(entry, otherEntry); },
       "the store entry " + path + " is damaged: it holds the certificate " + other.thumbprint()},
      {"fifo",
       [&] {
         // mkfifo fails on an existing path, so the entry goes first. A plain blocking open of a
         // fifo waits for a writer, so the store has to notice the file type or this test would
         // hang.
         fs::remove(entry);
         ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
       },
       "cannot read the store entry: read " + path + ": not a regular file"},
  };
  for (const auto& c : cases) {
    c.damage();
    // Runs both ways of reading, by thumbprint and by listing, each through a newly opened store.
    // Neither may pass over the damage.
    for (int call = 0; call < 2; ++call) {
      auto store = openSystemStore(Location::kCurrentUser, "MY", true);
      try {
        if (call == 0) {
          store->findByThumbprint(cert.thumbprint());
        } else {
          store->enumerate();
        }
        ADD_FAILURE() << c.name << ": no error";
      } catch (const StoreError& e) {
        // Compares the beginning only, which lets the truncated case leave the exact cause open.
        EXPECT_THAT(e.what(), ::testing::StartsWith(c.message)) << c.name;
        EXPECT_EQ(e.code(), kErrorFileCorrupt) << c.name;
      }
    }
    // Clears the path, so that the next write creates a regular file and does not go into the fifo
    // of the last case.
    fs::remove(entry);
  }
  // Another entry stays findable by its thumbprint while one is damaged.
  testsupport::writeFile(entry, "garbage\n");
  // The lookup asks for the intact entry, so the damaged neighbour must not make it fail.
  EXPECT_EQ(openSystemStore(Location::kCurrentUser, "MY", true)
                ->findByThumbprint(other.thumbprint())
                .size(),
            1u);
}

TEST_P(FileStoreTest, ConcurrentWritersLoseNothing) {
  std::vector<CertContext> certs;
  for (int i = 0; i < 16; ++i) {
    certs.push_back(CertContext::parse(makeCertDer("c" + std::to_string(i))));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto store = openSystemStore(Location::kCurrentUser, "MY", false);
      for (int round = 0; round < 3; ++round) {
        // Thread t takes certificates t, t + 4, t + 8 and t + 12, so no two threads write the same
        // entry. What they compete for is the folder, with 48 writes in total.
        for (std::size_t i = static_cast<std::size_t>(t); i < certs.size(); i += 4) {
          store->add(certs[i], AddDisposition::kReplaceExisting);
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(openSystemStore(Location::kCurrentUser, "MY", true)->enumerate().size(), 16u);
  // Looks at the file names directly, as a leftover temporary file need not show up in
  // enumerate().
  for (const auto& item : fs::directory_iterator(root_ / "certstore" / "my")) {
    EXPECT_THAT(item.path().filename().string(), ::testing::Not(::testing::HasSubstr(".tmp-")));
  }
}

// The names in the store's folder that are not its lock.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().filename() != ".lock") {
      out.push_back(item.path().filename().string());
    }
  }
  // A directory iterator gives no fixed order; callers sort their expected names likewise before
  // comparing.
  std::sort(out.begin(), out.end());
  return out;
}

// Every entry given to a batch is in the store once it ends, whether by end() or by its
// destruction, across more entries than are written out at once, replaced and removed ones
// included; nothing temporary is left.
TEST_P(FileStoreTest, BatchEntriesAreAllPresentAfterItEnds) {
  std::vector<CertContext> certs;
  for (int i = 0; i < 150; ++i) {
    certs.push_back(CertContext::parse(makeCertDer("b" + std::to_string(i))));
  }
  const fs::path folder = root_ / "certstore" / "my";
  for (bool explicitEnd : {true, false}) {
    SCOPED_TRACE(explicitEnd ? "end()" : "destroyed");
    // The second pass starts from an empty store, so it cannot pass on the entries of the first.
    fs::remove_all(root_ / "certstore");
    auto store = openSystemStoreForChanges(Location::kCurrentUser, "MY");
    // The last certificate is stored before the batch and removed inside it. The first is stored
    // as "old" and overwritten inside it.
    auto gone = certs.back();
    store->add(gone, AddDisposition::kReplaceExisting);
    auto replaced = certs.front();
    replaced.setProperty(kFriendlyNamePropId, encodeFriendlyName("old"));
    store->add(replaced, AddDisposition::kReplaceExisting);
    {
      auto batch = store->beginBatch();
      // One store holds one batch at a time; a second is refused while the first is open.
      EXPECT_THROW(store->beginBatch(), StoreError);
      // Stops before the last certificate, the one to be removed, so 149 of the 150 are written.
      for (std::size_t i = 0; i + 1 < certs.size(); ++i) {
        CertContext cert = certs[i];
        cert.setProperty(kFriendlyNamePropId, encodeFriendlyName("new " + std::to_string(i)));
        store->add(cert, AddDisposition::kReplaceExisting);
      }
      // Reads in the batch use its lock rather than wait for it.
      EXPECT_EQ(store->findByThumbprint(gone.thumbprint()).size(), 1u);
      store->remove(gone);
      // In the other pass the closing brace below ends the batch by destroying it. In this one the
      // destructor runs after end() and has to leave the result as it is.
      if (explicitEnd) {
        batch->end();
      }
    }
    auto found = openSystemStore(Location::kCurrentUser, "MY", true)->enumerate();
    ASSERT_EQ(found.size(), certs.size() - 1);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i + 1 < certs.size(); ++i) {
      expected.push_back(certs[i].thumbprint() + ".entry");
    }
    std::sort(expected.begin(), expected.end());
    // An exact list of names shows three things at once: no entry is missing, the removed one's
    // file is gone, and nothing temporary remains.
    EXPECT_EQ(filesIn(folder), expected);
    auto first = openSystemStore(Location::kCurrentUser, "MY", true)
                     ->findByThumbprint(replaced.thumbprint());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(decodeFriendlyName(*first[0].property(kFriendlyNamePropId)), "new 0");
    // The batch's lock is given back: another store may change the folder.
    openSystemStore(Location::kCurrentUser, "MY", false)->remove(replaced);
  }
}

// Replacing an entry with the same bytes leaves its file alone; other bytes replace it, also
// when a batch holds a different write of the same entry that the identical one must undo.
TEST_P(FileStoreTest, IdenticalReplacementWritesNothing) {
  CertContext cert = CertContext::parse(makeCertDer("same"));
  const fs::path entry = root_ / "certstore" / "my" / (cert.thumbprint() + ".entry");
  cert.setProperty(kFriendlyNamePropId, encodeFriendlyName("one"));
  auto store = openSystemStoreForChanges(Location::kCurrentUser, "MY");
  store->add(cert, AddDisposition::kReplaceExisting);
  const std::string first = testsupport::readFile(entry.string());
  // Replacing a file by renaming a new one over it gives the path another inode, so an unchanged
  // number shows that the file was left alone even though its content would be the same either
  // way.
  auto inode = [&] {
    struct stat info {};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns
    // one.
    EXPECT_EQ(::stat(entry.c_str(), &info), 0);
    return info.st_ino;
  };
  const auto before = inode();

  store->add(cert, AddDisposition::kReplaceExisting);
  {
    auto batch = store->beginBatch();
    store->add(cert, AddDisposition::kReplaceExisting);
    batch->end();
  }
  EXPECT_EQ(inode(), before) << "an identical entry was written again";

  CertContext renamed = cert;
  renamed.setProperty(kFriendlyNamePropId, encodeFriendlyName("two"));
  store->add(renamed, AddDisposition::kReplaceExisting);
  // The counterpart to the check above: a changed property does reach the file, so the store is
  // not simply skipping replacements.
  EXPECT_NE(testsupport::readFile(entry.string()), first);

  // In one batch: "one" pending over the file's "two", then "two" again: "two" stays.
  {
    auto batch = store->beginBatch();
    store->add(cert, AddDisposition::kReplaceExisting);
    // Equal to the file but not to the pending write. A store that compared with the file alone
    // and returned would let the pending "one" land at end().
    store->add(renamed, AddDisposition::kReplaceExisting);
    batch->end();
  }
  auto found =
      openSystemStore(Location::kCurrentUser, "MY", true)->findByThumbprint(cert.thumbprint());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(decodeFriendlyName(*found[0].property(kFriendlyNamePropId)), "two");
}

// An entry that fails in a batch leaves its place as it was and no temporary file; the entries
// around it still land.
TEST_P(FileStoreTest, FailedBatchEntryLeavesNoTemporaryFile) {
  auto before = CertContext::parse(makeCertDer("before"));
  auto blocked = CertContext::parse(makeCertDer("blocked"));
  auto after = CertContext::parse(makeCertDer("after"));
  const fs::path folder = root_ / "certstore" / "my";
  // Puts a folder where the entry's file should go. A file cannot be renamed over a folder, and
  // the child inside makes a plain remove of it fail too.
  fs::create_directories(folder / (blocked.thumbprint() + ".entry") / "inside");
  auto store = openSystemStoreForChanges(Location::kCurrentUser, "MY");
  auto batch = store->beginBatch();
  store->add(before, AddDisposition::kReplaceExisting);
  try {
    // This obstacle is there beforehand, so add() itself reports it, and the batch stays usable
    // for the entries that follow.
    store->add(blocked, AddDisposition::kReplaceExisting);
    ADD_FAILURE() << "replaced a folder";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.code(), kErrorGenFailure);
  }
  store->add(after, AddDisposition::kReplaceExisting);
  // One that fails only when the batch is written out, its temporary file then on disk.
  auto late = CertContext::parse(makeCertDer("late"));
  // The path is still free, so add() succeeds. The folder is created afterwards, which leaves
  // end() to run into it.
  store->add(late, AddDisposition::kReplaceExisting);
  fs::create_directories(folder / (late.thumbprint() + ".entry") / "inside");
  try {
    batch->end();
    ADD_FAILURE() << "replaced a folder at the end";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.code(), kErrorGenFailure);
  }
  // The two blocking folders carry entry names, so they belong in the list; a temporary file would
  // be one name too many.
  std::vector<std::string> expected = {before.thumbprint() + ".entry",
                                       blocked.thumbprint() + ".entry",
                                       after.thumbprint() + ".entry", late.thumbprint() + ".entry"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesIn(folder), expected);
  for (const auto& cert : {blocked, late}) {
    // The obstacles keep their content: a failed replacement must not clear away what it found.
    EXPECT_TRUE(fs::is_directory(folder / (cert.thumbprint() + ".entry") / "inside"));
  }
  // The batch object still exists here, after its end() has thrown. Another handle has to be able
  // to read nevertheless, and find the entry added after the first failure.
  EXPECT_EQ(openSystemStore(Location::kCurrentUser, "MY", true)
                ->findByThumbprint(after.thumbprint())
                .size(),
            1u);

  // A read-only store has no batch.
  EXPECT_THROW(openSystemStore(Location::kCurrentUser, "MY", true)->beginBatch(), StoreError);
}

INSTANTIATE_TEST_SUITE_P(File, FileStoreTest, ::testing::Values(Kind{"File", true}));

}  // namespace
}  // namespace keyvera::platform::certstore
