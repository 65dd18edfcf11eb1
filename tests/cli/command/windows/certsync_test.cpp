// certsync and certdesync against the fake service, on a file-backed store under a temporary
// platform root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/strings.hpp"
#include "fixture.hpp"

namespace keyvera::windowstest {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using Filters = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// The name is 8 characters but 13 bytes in UTF-8, so it shows up any place that counts bytes as
// characters or drops non-ASCII text on the way to the store's UTF-16.
const char* const kZoe = "Zo\xc3\xab-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87";  // Zoë-ключ

// Splits on newlines and keeps everything else, so the blanks at the end of the command's messages
// remain part of the comparison. A final newline adds no empty element, and empty text gives an
// empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so the five certificates are made anew
// each time. Expected values must therefore be taken from the members, not written as fixed
// thumbprints.
class CertSyncTest : public WindowsFixture {
 protected:
  CertSyncTest()
      : alpha(makeCert("alpha")),
        beta(makeCert("beta")),
        gamma(makeCert("gamma")),
        delta(makeCert("delta")),
        zoe(makeCert(kZoe)) {}

  // What the service holds for the user: one keypair of each kind that the sync tells apart.
  nlohmann::json keypairs() const {
    // Only K1 and K6 end up in the store. K2 is refused for the keypair's own status, K3 and K4
    // for that of their certificate, and K5 has no certificate to take. K6 comes last, so a run
    // must get past all the skipped ones to reach it.
    return {keypairJson("K1", "alpha", {certJson("C1", "alpha-cert", alpha)}),
            keypairJson("K2", "beta", {certJson("C2", "beta-cert", beta)}, "EXPIRED"),
            keypairJson("K3", "gamma", {certJson("C3", "gamma-cert", gamma, "EXPIRED")}),
            keypairJson("K4", "delta", {certJson("C4", "delta-cert", delta, "REVOKED")}),
            keypairJson("K5", "bare", {}),
            keypairJson("K6", kZoe, {certJson("C6", "zoe-cert", zoe)})};
  }

  // The blank at the end belongs to the message. The tests compare whole lines, so removing it
  // here breaks them.
  std::string syncLine(const std::string& alias, const std::string& id, const TestCert& cert) {
    return "Syncing certificate for alias: " + alias + ", ID: " + id +
           " and SHA1 Fingerprint: " + cert.thumbprint + " ";
  }

  TestCert alpha, beta, gamma, delta, zoe;
};

TEST_F(CertSyncTest, SyncTable) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    Filters filters;  // the filters the service answers
    std::vector<std::string> out;
    std::string err;
    std::map<std::string, std::string> store;  // thumbprint -> friendly name
  };
  const std::string expiredKeypair = "Skipping certificate for alias: beta, as keypair is expired ";
  // The alias is compared on the client, since it is not among the filters the service answers. It
  // is also compared before the status checks: asking for kZoe passes K1 to K5 without a word,
  // while asking for "beta" reaches the expiry check, prints the skip line and then ends as not
  // found.
  const std::vector<Row> rows = {
      {"every keypair, in the service's order",
       {},
       {{"is_signable_by_me", "true"}},
       {syncLine("alpha", "K1", alpha), expiredKeypair,
        "Skipping certificate for alias: gamma, as certificate is EXPIRED ",
        "Skipping certificate for alias: delta, as certificate is REVOKED ",
        syncLine(kZoe, "K6", zoe)},
       "",
       {{alpha.thumbprint, "alpha"}, {zoe.thumbprint, kZoe}}},
      {"filters: not only signable, key type upper-cased",
       {"--signable=false", "--keypair-type", "rsa"},
       {{"is_signable_by_me", "false"}, {"key_type", "RSA"}},
       {syncLine("alpha", "K1", alpha), expiredKeypair,
        "Skipping certificate for alias: gamma, as certificate is EXPIRED ",
        "Skipping certificate for alias: delta, as certificate is REVOKED ",
        syncLine(kZoe, "K6", zoe)},
       "",
       {{alpha.thumbprint, "alpha"}, {zoe.thumbprint, kZoe}}},
      {"one alias: the loop stops there",
       {"--keypair-alias", kZoe},
       {{"is_signable_by_me", "true"}},
       {syncLine(kZoe, "K6", zoe)},
       "",
       {{zoe.thumbprint, kZoe}}},
      {"an expired keypair's alias is not found",
       {"--keypair-alias", "beta"},
       {{"is_signable_by_me", "true"}},
       {expiredKeypair},
       "Certificate for keypair alias: beta not found\n",
       {}},
      {"aliases compare exactly",
       {"--keypair-alias", "Alpha"},
       {{"is_signable_by_me", "true"}},
       {},
       "Certificate for keypair alias: Alpha not found\n",
       {}},
      {"a keypair without certificates is skipped silently",
       {"--keypair-alias", "bare"},
       {{"is_signable_by_me", "true"}},
       {},
       "Certificate for keypair alias: bare not found\n",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one store. Without emptying it, alpha's entry from the first row would still
    // be there when the row for kZoe expects a single entry.
    for (const auto& entry : userStore()->enumerate()) {
      userStore()->remove(entry);
    }
    // Routes are dropped as well, so that a row is answered only for its own filters and not for
    // those of the row before.
    fake_.reset();
    tests::fakes::addListRoutes(fake_, "keypairs", row.filters, keypairs());
    auto result = run([&] {
      std::vector<std::string> args = {"certsync"};
      args.insert(args.end(), row.args.begin(), row.args.end());
      return args;
    }());
    // This holds for the "not found" rows too: a missing alias is reported on standard error but
    // does not make the command fail.
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(lines(result.out), row.out);
    EXPECT_EQ(result.err, row.err);
    // The whole map is compared, so an entry that should have been skipped fails the row as much
    // as a missing one.
    EXPECT_EQ(entries(), row.store);
  }
}

TEST_F(CertSyncTest, PagesAreWalkedAndASecondRunReplaces) {
  // 150 keypairs: two pages.
  nlohmann::json many = nlohmann::json::array();
  // The certificates are kept because the last check needs the thumbprint of number 149, which is
  // known only once it has been made.
  std::vector<TestCert> certs;
  for (int i = 0; i < 150; ++i) {
    certs.push_back(makeCert("many-" + std::to_string(i)));
    many.push_back(keypairJson("M" + std::to_string(i), "many-" + std::to_string(i),
                               {certJson("MC" + std::to_string(i), "c", certs.back())}));
  }
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, many);
  // The second round meets a store that already holds every certificate. It must print its 150
  // lines again and still leave 150 entries, so adding an existing certificate replaces it and is
  // not an error.
  for (int round = 0; round < 2; ++round) {
    auto result = run({"certsync"});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(lines(result.out).size(), 150u);
    EXPECT_EQ(entries().size(), 150u);
  }
  // Two pages in each of two rounds make 4 requests; a further request for an empty third page
  // would show here.
  EXPECT_EQ(fake_.requests().size(), 4u);
  // Keypair 149 is the last one of the second page, so its entry shows that the walk reached the
  // end of the list.
  EXPECT_EQ(entries()[certs[149].thumbprint], "many-149");
}

// The entry's two properties, byte for byte: the friendly name as zero-terminated UTF-16LE, and
// the key-provider information naming the container, the service's provider, provider type 0,
// flags 0, no parameters and the signature key.
TEST_F(CertSyncTest, PropertiesReadBackByteForByte) {
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, keypairs());
  auto result = run({"certsync"});
  ASSERT_TRUE(result.ok) << result.error;
  struct Row {
    const TestCert* cert;
    std::u16string alias;
  };
  // One ASCII alias and one beyond it. The second is spelled in UTF-16 here and in UTF-8 in kZoe,
  // so the test checks the conversion against a value written independently.
  for (const Row& row : {Row{&alpha, u"alpha"}, Row{&zoe, u"Zo\u00eb-\u043a\u043b\u044e\u0447"}}) {
    auto found = userStore()->findByThumbprint(row.cert->thumbprint);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].der(), row.cert->der);
    EXPECT_EQ(found[0].property(certstore::kFriendlyNamePropId), utf16z(row.alias));
    // The layout is two zero-terminated strings followed by four 32-bit little-endian numbers,
    // with no padding between them. For "alpha" that is 12 bytes for the container, 40 for the
    // provider and 16 for the numbers, 68 in all. The container equals the friendly name, so the
    // alias is what ties the entry to its key.
    EXPECT_EQ(found[0].property(certstore::kKeyProvInfoPropId),
              utf16z(row.alias) + utf16z(u"Corvane Keyvera KSP") + u32le(0) + u32le(0) + u32le(0) +
                  u32le(2));
    // An exact count, so a property added by the sync besides these two must be added to this test
    // as well.
    EXPECT_EQ(found[0].properties().size(), 2u);
  }
}

TEST_F(CertSyncTest, Failures) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::vector<tests::fakes::FakeAnswer> answers;  // of the first page; none: the keypairs
    std::string error;
    std::size_t requests;
  };
  // Each row ends after a single request. The first shows that the store word is case-sensitive
  // and looked at only after the keypairs have arrived; the other two show that a 500 is not tried
  // again and that its body is quoted in the error.
  const std::vector<Row> rows = {
      {"store word is exact, checked after the fetch",
       {"--store=System"},
       {},
       "only user|system allowed for store",
       1},
      {"service refuses",
       {},
       {tests::fakes::FakeAnswer(500, "{\"error\":\"down\"}")},
       "error occured while trying to connect to service: failed to get all keypairs: failed to "
       "list keypairs: status_code=500, message={\"error\":\"down\"}, nested_error=<nil>",
       1},
      {"a reset waits for the service",
       {"--reset"},
       {tests::fakes::FakeAnswer(500, "{\"error\":\"down\"}")},
       "error occured while trying to connect to service: failed to get all keypairs: failed to "
       "list keypairs: status_code=500, message={\"error\":\"down\"}, nested_error=<nil>",
       1},
  };
  // The entry is bound to one of the providers that a reset clears. That it survives the "--reset"
  // row proves that nothing is removed until the service has answered.
  addEntry(alpha, "alpha", "Corvane Keyvera KSP");
  const auto before = entries();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_.reset();
    // A row without answers gets the normal keypair list, so its failure must come from the
    // command's own checks and not from the service.
    if (row.answers.empty()) {
      tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, keypairs());
    } else {
      fake_.addRoute({"GET", "/quillmark/api/v1/keypairs", std::nullopt, row.answers});
    }
    std::vector<std::string> args = {"certsync"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto result = run(args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(fake_.requests().size(), row.requests);
    // Compared after each row against the same snapshot, since no row may change the store.
    EXPECT_EQ(entries(), before);
  }
}

// Bytes that are no certificate end the run after the line that names them; what was synced
// before stays.
TEST_F(CertSyncTest, CertificateThatDoesNotParse) {
  // K1 is good and K2 is not, so the run has work behind it when it fails. The fingerprint line
  // for K2 is still expected, which means the fingerprint is printed without the bytes having to
  // parse as a certificate.
  const TestCert junk{"not a certificate", "", ""};
  nlohmann::json list = {keypairJson("K1", "alpha", {certJson("C1", "a", alpha)}),
                         keypairJson("K2", "junk", {certJson("C2", "j", junk)})};
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, list);
  auto result = run({"certsync"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error,
            "error occured while trying to parse certificate: Error creating certficate context: "
            "8009310B");
  EXPECT_EQ(lines(result.out),
            (std::vector<std::string>{syncLine("alpha", "K1", alpha),
                                      "Syncing certificate for alias: junk, ID: K2 and SHA1 "
                                      "Fingerprint: 34491fe877745149646ce28c6b98961e9124390b "}));
  // The first keypair's entry is not rolled back when the second one fails.
  EXPECT_EQ(entries(), (std::map<std::string, std::string>{{alpha.thumbprint, "alpha"}}));
}

// An add that fails ends the run at that keypair and leaves the store as it was: the entries
// before it stay, no partial file is left behind.
TEST_F(CertSyncTest, FailedAddLeavesTheStoreAsItWas) {
  // The directory takes the name that zoe's entry file would have, and the child inside keeps it
  // from being replaced as an empty directory could be. zoe is the last keypair to be synced, so
  // alpha's entry is already written when the failure comes.
  const fs::path folder = root_.path() / "certstore" / "my";
  // Something the entry cannot replace stands where zoe's entry goes.
  fs::create_directories(folder / (zoe.thumbprint + ".entry") / "blocked");
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, keypairs());
  auto result = run({"certsync"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error,
            "error occured while trying to add certificate to certificate: Couldn't add "
            "certificate to store: 1F");
  // The line is printed before the add is tried, so the last line of output names the keypair that
  // failed.
  EXPECT_EQ(lines(result.out).back(), syncLine(kZoe, "K6", zoe));
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(folder)) {
    files.push_back(item.path().filename().string());
  }
  // Directory iteration has no defined order and the thumbprints change from run to run, so both
  // lists are sorted before they are compared.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {".lock", alpha.thumbprint + ".entry",
                                       zoe.thumbprint + ".entry"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  // The obstacle must be left alone too: a failed add may not clear away what stands in its place.
  EXPECT_TRUE(fs::is_directory(folder / (zoe.thumbprint + ".entry") / "blocked"));
}

// A reset removes every entry bound to either of the service's providers, and only those, before
// the keypairs are synced again.
TEST_F(CertSyncTest, ResetReplacesTheServiceEntries) {
  TestCert stale = makeCert("stale"), legacy = makeCert("legacy"), other = makeCert("other"),
           plain = makeCert("plain");
  // Four bindings are set up: the two provider names that count as the service's, a foreign one,
  // and an entry added with no provider name. The first two must go and the others stay.
  addEntry(stale, "stale", "Corvane Keyvera KSP");
  addEntry(legacy, "legacy", "Corvane Quillmark KSP");
  addEntry(other, "other", "Other Vendor KSP");
  addEntry(plain, "plain", "");
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, keypairs());
  // The alias limits the sync to K1, so alpha is the one new entry in the expected store. It does
  // not limit the reset, which still removes stale and legacy.
  auto result = run({"certsync", "--reset", "--keypair-alias", "alpha"});
  ASSERT_TRUE(result.ok) << result.error;
  // The order in which the store lists its entries is not fixed for the test, so the reset's lines
  // are compared as a set. The line about the KeyProvider size belongs to a normal run: the
  // command goes on and still succeeds.
  EXPECT_THAT(lines(result.out),
              UnorderedElementsAreArray({std::string("desyncing cert with friendly name: stale"),
                                         std::string("desyncing cert with friendly name: legacy"),
                                         std::string("Memory allocation failed for getting "
                                                     "KeyProvider size"),
                                         syncLine("alpha", "K1", alpha)}));
  // The set comparison above says nothing about order, so this line separately checks that syncing
  // starts after the reset is done.
  EXPECT_EQ(lines(result.out).back(), syncLine("alpha", "K1", alpha));
  EXPECT_EQ(entries(), (std::map<std::string, std::string>{{alpha.thumbprint, "alpha"},
                                                           {other.thumbprint, "other"},
                                                           {plain.thumbprint, "plain"}}));
}

TEST_F(CertSyncTest, SystemStoreThatCannotBeOpened) {
  // The machine's folder cannot be made: the open fails, with the store's code.
  testsupport::writeFile(root_.path() / "machine", "not a folder");
  // certsync fetches the keypairs before it turns to the store, so without this route it would
  // fail with a different error and never reach the open.
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, keypairs());
  for (const char* verb : {"certsync", "certdesync"}) {
    auto result = run({verb, "--store", "system"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(
        result.error,
        "error occured while trying to access certStore: Error getting system cert store: 1F");
  }
}

TEST_F(CertSyncTest, SystemStoreIsTheMachines) {
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, keypairs());
  auto result = run({"certsync", "--store", "system", "--keypair-alias", "alpha"});
  ASSERT_TRUE(result.ok) << result.error;
  // The user's store must stay empty, so an option that was read but not applied would fail here.
  EXPECT_TRUE(entries().empty());
  // The machine's store is opened directly and read on its own, because entries() shows the
  // user's.
  auto machine = certstore::openSystemStore(certstore::Location::kLocalMachine, "MY", true);
  ASSERT_EQ(machine->enumerate().size(), 1u);
  EXPECT_EQ(machine->enumerate()[0].thumbprint(), alpha.thumbprint);
}

// Adds a filled store to the sync fixture and takes over its certificates and helpers. The tests
// of the base fixture are not run again for this class, because TEST_F binds each of them to the
// fixture it names.
class CertDesyncTest : public CertSyncTest {
 protected:
  void SetUp() override {
    CertSyncTest::SetUp();
    // Four entries belong to the service, three under one provider name and zoe under the other.
    // The last two are there to be left alone, and each test that removes things checks for them.
    addEntry(alpha, "alpha", "Corvane Keyvera KSP");
    addEntry(beta, "beta", "Corvane Keyvera KSP");
    addEntry(gamma, "gamma", "Corvane Keyvera KSP");
    addEntry(zoe, kZoe, "Corvane Quillmark KSP");
    addEntry(other, "other", "Other Vendor KSP");
    addEntry(plain, "plain", "");
  }

  // The certificates of keypair "alpha" at the service: the default one, an expired and a
  // revoked one, and one that was never synced.
  nlohmann::json alphaCerts() const {
    // beta and gamma appear here as certificates of keypair "alpha", unlike in keypairs(), so that
    // one keypair covers every status. zoe is not listed, so a desync driven by this answer must
    // leave its entry in place.
    return {certJson("C1", "alpha-cert", alpha, "ACTIVE", true, "alpha"),
            certJson("C2", "beta-cert", beta, "EXPIRED", false, "alpha"),
            certJson("C3", "gamma-cert", gamma, "REVOKED", false, "alpha"),
            certJson("C9", "never", never, "ACTIVE", false, "alpha")};
  }

  // The keypair alias is fixed to "alpha", so the helper fits only the certificates of
  // alphaCerts().
  std::string desyncLine(const std::string& alias, const TestCert& cert, const std::string& status,
                         bool isDefault) {
    return "Desyncing certificate for keypair-alias: \"alpha\", certificate-alias: \"" + alias +
           "\", thumbprint: \"" + cert.thumbprint + "\", status: " + status +
           ", default: " + (isDefault ? "true" : "false");
  }

  // Made while the object is constructed, so SetUp can already use them. "never" is deliberately
  // not added to the store there.
  TestCert other = makeCert("other"), plain = makeCert("plain"), never = makeCert("never");
};

TEST_F(CertDesyncTest, ByStatusAndAlias) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    Filters filters;
    std::vector<std::string> out;
    std::string err;
    std::vector<const TestCert*> removed;
  };
  const std::string removed = "cert removed successfully";
  const std::string notSynced = "No synced certificate found in store for given criteria\n";
  // The count of 4 is the size of the service's answer, before the command applies the criteria
  // itself; the "omega" row prints it and removes nothing. In the "invalid" row alpha is kept as
  // an active default, beta and gamma go for their status, and "never" qualifies as active but not
  // default. Having no entry in the store, it causes the message on standard error while the run
  // still succeeds. The blanks around " invalid " are trimmed.
  const std::vector<Row> rows = {
      {"invalid keeps the default certificate",
       {"--certificate-status", " invalid ", "--keypair-alias", "alpha"},
       {{"keypair_alias", "alpha"}},
       {"4 possible certificate(s) found from QVD cloud for given criteria",
        desyncLine("beta-cert", beta, "EXPIRED", false), removed,
        desyncLine("gamma-cert", gamma, "REVOKED", false), removed,
        desyncLine("never", never, "ACTIVE", false)},
       notSynced,
       {&beta, &gamma}},
      {"expired only",
       {"--certificate-status", "expired", "--keypair-alias", "alpha"},
       {{"keypair_alias", "alpha"}},
       {"4 possible certificate(s) found from QVD cloud for given criteria",
        desyncLine("beta-cert", beta, "EXPIRED", false), removed},
       "",
       {&beta}},
      {"revoked, no alias: the service's list",
       {"--certificate-status", "revoked"},
       {},
       {"4 possible certificate(s) found from QVD cloud for given criteria",
        desyncLine("gamma-cert", gamma, "REVOKED", false), removed},
       "",
       {&gamma}},
      {"both aliases: the service's answer is checked again",
       {"--keypair-alias", "alpha", "--certificate-alias", "alpha-cert"},
       {{"keypair_alias", "alpha"}, {"alias", "alpha-cert"}},
       {"4 possible certificate(s) found from QVD cloud for given criteria",
        desyncLine("alpha-cert", alpha, "ACTIVE", true), removed},
       "",
       {&alpha}},
      {"a keypair alias that no certificate has",
       {"--keypair-alias", "omega"},
       {{"keypair_alias", "omega"}},
       {"4 possible certificate(s) found from QVD cloud for given criteria"},
       "",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = entries();
    fake_.reset();
    tests::fakes::addListRoutes(fake_, "certificates", row.filters, alphaCerts());
    std::vector<std::string> args = {"certdesync"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto result = run(args);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(lines(result.out), row.out);
    EXPECT_EQ(result.err, row.err);
    // What should remain is worked out from the state before the run, so zoe, other and plain are
    // checked in every row without being named.
    auto expected = before;
    for (const TestCert* cert : row.removed) {
      expected.erase(cert->thumbprint);
    }
    EXPECT_EQ(entries(), expected);
    // Puts the removed entries back so that the next row starts from the full store. The fixed
    // provider name suits alpha, beta and gamma, the only ones the rows remove; a row that removed
    // zoe would need the other name.
    for (const TestCert* cert : row.removed) {
      addEntry(*cert, before.at(cert->thumbprint), "Corvane Keyvera KSP");
    }
  }
}

TEST_F(CertDesyncTest, RemoveAllLeavesOtherProvidersAndPlainEntries) {
  // Both forms must do the same: no options at all, and the status "all" with an alias. The alias
  // has no effect in the second, where zoe's entry goes as well.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"certdesync"},
        std::vector<std::string>{"certdesync", "--certificate-status", "all", "--keypair-alias",
                                 "alpha"}}) {
    SCOPED_TRACE(args.size());
    // The first round empties the store of these four, so they are added at the start of each
    // round. other and plain survive and need no renewal.
    addEntry(alpha, "alpha", "Corvane Keyvera KSP");
    addEntry(beta, "beta", "Corvane Keyvera KSP");
    addEntry(gamma, "gamma", "Corvane Keyvera KSP");
    addEntry(zoe, kZoe, "Corvane Quillmark KSP");
    auto result = run(args);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(lines(result.out),
                UnorderedElementsAreArray(
                    {std::string("desyncing cert with friendly name: alpha"),
                     std::string("desyncing cert with friendly name: beta"),
                     std::string("desyncing cert with friendly name: gamma"),
                     std::string("desyncing cert with friendly name: ") + kZoe,
                     std::string("Memory allocation failed for getting KeyProvider size")}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries(), (std::map<std::string, std::string>{{other.thumbprint, "other"},
                                                             {plain.thumbprint, "plain"}}));
    // Removing everything works from the store alone. The fake is not reset between the rounds, so
    // the log must still be empty after both.
    EXPECT_TRUE(fake_.requests().empty());
  }
}

// A bound entry without a friendly name still goes; the missing name is said on standard error.
TEST_F(CertDesyncTest, BoundEntryWithoutFriendlyName) {
  // Clears what SetUp added, so the exact output below comes from a single entry.
  for (const auto& entry : userStore()->enumerate()) {
    userStore()->remove(entry);
  }
  addEntry(alpha, "alpha", "Corvane Keyvera KSP");
  // The name is taken off a context read from the store, and adding that context again with
  // kReplaceExisting puts the nameless version in place of the old entry. Its provider binding is
  // kept, which is why the command still removes it.
  auto context = userStore()->findByThumbprint(alpha.thumbprint).at(0);
  context.removeProperty(certstore::kFriendlyNamePropId);
  userStore()->add(context, certstore::AddDisposition::kReplaceExisting);
  auto result = run({"certdesync"});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.out, "desyncing cert with friendly name: \n");
  EXPECT_EQ(result.err, "error in getting cert property from cert context for a certificate\n");
  EXPECT_TRUE(entries().empty());
}

TEST_F(CertDesyncTest, Refusals) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  // Both words differ from an allowed one by a capital letter alone: blanks around a status are
  // forgiven, case is not.
  const std::vector<Row> rows = {
      {{"--certificate-status", "Expired"},
       "only expired|revoked|invalid|all values allowed for certificate-status"},
      {{"--store", "User"}, "only user|system allowed for store"},
  };
  const auto before = entries();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    std::vector<std::string> args = {"certdesync"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto result = run(args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(entries(), before);
  }
  fake_.addRoute({"GET",
                  "/quillmark/api/v1/certificates",
                  std::nullopt,
                  {tests::fakes::FakeAnswer(403, "no")}});
  // The alias is needed to get this far, since a bare certdesync does not ask the service at all.
  auto result = run({"certdesync", "--keypair-alias", "alpha"});
  EXPECT_EQ(result.error,
            "failed to get all certificates: failed to list certificates: status_code=403, "
            "message=no, nested_error=<nil>");
  // When the list cannot be fetched nothing is removed, not even entries that are bound to the
  // service's providers.
  EXPECT_EQ(entries(), before);
}

}  // namespace
}  // namespace keyvera::windowstest
