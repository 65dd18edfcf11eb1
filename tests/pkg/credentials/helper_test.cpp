/*
 * Runs the credential helper against an in-memory store to pin down the stored bytes, the choice
 * of entry, the error texts, and that secrets stay out of messages and the log. The fixture hands
 * one store to the helper and keeps a reference to it, so a test can seed entries or set failures,
 * call the helper and then inspect what the store holds. Further tables call the JSON encoding and
 * the URL reading of target names directly, without a store.
 */
#include "pkg/credentials/impl/helper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "pkg/credentials/credentials.hpp"
#include "pkg/credentials/impl/target_url.hpp"
#include "pkg/logger/logger.hpp"
#include "platform/credstore/memory.hpp"
#include "support/failure_text.hpp"
#include "support/log_capture.hpp"

namespace keyvera::pkg::credentials::impl {
namespace {

using platform::credstore::Attribute;
using platform::credstore::Credential;
using platform::credstore::MemoryStore;
using platform::credstore::Persist;
using ::testing::HasSubstr;
using ::testing::Not;

// The target doubles as the user name, as in entries the helper saves itself. It is copied into
// both fields, while the blob is moved.
Credential labelled(std::string target, std::string blob) {
  return Credential{
      target, target, std::move(blob), Persist::kLocalMachine, {{kLabelKeyword, kLabelValue}}};
}

// The password is derived from the key, so "k" is stored with "pw-k". A lookup case can then tell
// by the API key alone which entry was read.
std::string blobFor(const std::string& apiKey) {
  return MarshalCredentials({apiKey, "pw-" + apiKey});
}

// GoogleTest builds a new fixture for each test, so entries, failures and log text don't carry
// over. The store must stay declared before the helper: members are initialised in declaration
// order, and the helper is made from the store.
class Helper : public ::testing::Test {
 protected:
  // Only the failure is of interest here; credentials that are returned are dropped.
  std::string getFailure() {
    return testsupport::failureText([&] { helper_->GetCredentials(); });
  }

  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::unique_ptr<CredentialHelper> helper_ = NewHelper(store_);
  testsupport::LogCapture log_;
};

TEST_F(Helper, SaveWritesTheEntryAndGetReadsItBack) {
  Credentials saved{"key<with>&marks", "pass\"word\\"};
  helper_->SaveCredentials(saved);

  std::vector<Credential> entries = store_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].TargetName, "Corvane-Hub-QVK-Credentials");
  EXPECT_EQ(entries[0].UserName, "Corvane-Hub-QVK-Credentials");
  EXPECT_EQ(entries[0].Persistence, Persist::kLocalMachine);
  EXPECT_EQ(entries[0].Attributes, (std::vector<Attribute>{{"label", "Docker Credentials"}}));
  EXPECT_EQ(
      entries[0].Blob,
      R"({"api_key":"key\u003cwith\u003e\u0026marks","client_cert_password":"pass\"word\\"})");

  EXPECT_EQ(helper_->GetCredentials(), saved);
  for (const char* line :
       {"Saving credentials into windows credential manager with key: Corvane-Hub-QVK-Credentials",
        "Saved credentials into windows credential store",
        "Retrieving credentials from windows credential manager with key: "
        "Corvane-Hub-QVK-Credentials",
        "Retrieved Credentials from windows credential manager", "Unmarshalled Credentials"}) {
    EXPECT_THAT(log_.text(), HasSubstr(line));
  }
  // The key is looked for in its unescaped form. The check for "pass" also rules out the word
  // "password" in any message logged up to here.
  EXPECT_THAT(log_.text(), Not(HasSubstr("key<with>")));
  EXPECT_THAT(log_.text(), Not(HasSubstr("pass")));
}

// A second save must leave one entry, not two. Empty texts still give a blob with content, because
// an entry whose blob is empty is reported as a failure instead.
TEST_F(Helper, SavingAgainReplacesAndEmptyTextsSurvive) {
  helper_->SaveCredentials({"first", "first-pw"});
  helper_->SaveCredentials({"", ""});
  EXPECT_EQ(store_->Entries().size(), 1u);
  EXPECT_EQ(helper_->GetCredentials(), Credentials{});
}

TEST_F(Helper, FailuresNameTheStep) {
  EXPECT_EQ(getFailure(),
            "failed retrieving credentials from windows credential manager: credentials not "
            "found in native keychain");
  try {
    helper_->GetCredentials();
  } catch (const base::Error& error) {
    // The wrapping keeps the typed cause, so a caller can tell "nothing stored" from a failing
    // store without comparing texts.
    EXPECT_NE(base::findCause<CredentialsNotFound>(error), nullptr);
  }

  // An entry with the right name and label but no blob is found, then fails with a message of its
  // own, without the "failed retrieving" prefix.
  store_->Add(labelled(kCredentialsTarget, ""));
  EXPECT_EQ(getFailure(), "there were no credentials stored in windows credential manager");
}

TEST_F(Helper, UndecodableSecretIsNotQuoted) {
  // The value lacks its opening quote, so decoding breaks right at the secret, where a parser's
  // message would be likely to quote the input.
  store_->Add(labelled(kCredentialsTarget, "{\"api_key\": s3cret-key"));
  std::string text = getFailure();
  EXPECT_THAT(text, HasSubstr("failed to unmarshal retrieved credentials: "));
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
}

TEST_F(Helper, StoreFailuresAreWrapped) {
  store_->SetFailures({.write = "disk full", .read = {}, .enumerate = {}, .del = {}});
  try {
    helper_->SaveCredentials({"k", "p"});
    FAIL();
  } catch (const base::Error& error) {
    EXPECT_STREQ(error.what(),
                 "failed to store credentials in windows credential manager: disk full");
  }

  // Setting failures replaces the earlier set, so writes work again from here. The store is still
  // empty, and the listing fails before that can be noticed.
  store_->SetFailures({.write = {}, .read = {}, .enumerate = "service down", .del = {}});
  EXPECT_EQ(getFailure(),
            "failed retrieving credentials from windows credential manager: service down");

  // An entry has to match now: the read by name comes after the listing, and with nothing to match
  // the result would be "not found" rather than "locked".
  store_->Add(labelled(kCredentialsTarget, blobFor("k")));
  store_->SetFailures({.write = {}, .read = "locked", .enumerate = {}, .del = {}});
  EXPECT_EQ(getFailure(), "failed retrieving credentials from windows credential manager: locked");
}

// Which stored entry the lookup takes, given the store's listing in order.
struct LookupCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  // Added to the store in this order, which decides between equally good matches.
  std::vector<Credential> entries;
  std::string wantApiKey;  // empty: not found
};
// Test names print the case's name, not its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds only the parameter interface, since the fixture already derives from the GoogleTest base
// class and must not inherit it twice.
class HelperLookup : public Helper, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(HelperLookup, TakesTheMatchingEntry) {
  for (const auto& entry : GetParam().entries) {
    store_->Add(entry);
  }
  if (GetParam().wantApiKey.empty()) {
    EXPECT_EQ(getFailure(),
              "failed retrieving credentials from windows credential manager: credentials not "
              "found in native keychain");
  } else {
    EXPECT_EQ(helper_->GetCredentials().ApiKey, GetParam().wantApiKey);
  }
}

// Differs from a labelled entry in nothing but the attributes, so a lookup that passes it over can
// only have done so for the missing label.
Credential unlabelled(std::string target, std::string blob) {
  Credential entry = labelled(std::move(target), std::move(blob));
  entry.Attributes.clear();
  return entry;
}

// Two near misses: the right keyword with a trailing blank in its value, and the right value under
// another keyword. Neither may count as the label.
Credential otherLabel(std::string target, std::string blob) {
  Credential entry = labelled(std::move(target), std::move(blob));
  entry.Attributes = {{"label", "Docker Credentials "}, {"comment", "Docker Credentials"}};
  return entry;
}

// A stored name may have a scheme, port or path that ours lacks and still match, but the host must
// agree, including its case. An exact match wins even when listed later: "//" plus our name is the
// same URL as the bare name, so it beats the https entry before it. Among approximate matches the
// first listed wins. Names that don't parse, such as one with the port "abc", are passed over.
INSTANTIATE_TEST_SUITE_P(
    Rules, HelperLookup,
    ::testing::Values(
        LookupCase{"ours",
                   {labelled("registry.example", blobFor("x")),
                    labelled(kCredentialsTarget, blobFor("ours"))},
                   "ours"},
        LookupCase{"withoutLabel", {unlabelled(kCredentialsTarget, blobFor("x"))}, ""},
        LookupCase{"otherLabelValue", {otherLabel(kCredentialsTarget, blobFor("x"))}, ""},
        LookupCase{"otherHostsOnly",
                   {labelled("Corvane-Hub-QVK", blobFor("x")),
                    labelled("corvane-hub-qvk-credentials", blobFor("y"))},
                   ""},
        LookupCase{"schemeBorrowed",
                   {labelled("https://Corvane-Hub-QVK-Credentials", blobFor("https"))},
                   "https"},
        LookupCase{"portBorrowed",
                   {labelled("Corvane-Hub-QVK-Credentials:8443", blobFor("port"))},
                   "port"},
        LookupCase{
            "pathBorrowed", {labelled("Corvane-Hub-QVK-Credentials/v1/", blobFor("path"))}, "path"},
        LookupCase{"allBorrowed",
                   {labelled("http://Corvane-Hub-QVK-Credentials:1/p", blobFor("all"))},
                   "all"},
        LookupCase{"exactBeatsEarlierApproximate",
                   {labelled("https://Corvane-Hub-QVK-Credentials", blobFor("approx")),
                    labelled("//Corvane-Hub-QVK-Credentials", blobFor("exact"))},
                   "exact"},
        LookupCase{"firstApproximateInListingOrder",
                   {labelled("Corvane-Hub-QVK-Credentials:1", blobFor("one")),
                    labelled("Corvane-Hub-QVK-Credentials:2", blobFor("two"))},
                   "one"},
        LookupCase{"unsupportedSchemeSkipped",
                   {labelled("ftp://Corvane-Hub-QVK-Credentials", blobFor("ftp"))},
                   ""},
        LookupCase{"invalidPortSkipped",
                   {labelled("Corvane-Hub-QVK-Credentials:abc", blobFor("bad"))},
                   ""},
        // A matching name is read again by name; that entry must carry the label too.
        LookupCase{"matchedNameReadsFirstEntryOfThatName",
                   {unlabelled(kCredentialsTarget, blobFor("first")),
                    labelled(kCredentialsTarget, blobFor("second"))},
                   ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST_F(Helper, DeleteRemovesAnyEntryOfOurTargetAndMissingIsFine) {
  // With nothing stored, the delete returns quietly: the store gets no delete call and no success
  // is logged.
  helper_->DeleteCredentials();
  EXPECT_EQ(store_->GetCalls().del, 0);
  EXPECT_THAT(log_.text(), Not(HasSubstr("Deleted stored credentials successfully.")));

  // Unlike the lookup, deletion goes by name and ignores the label, so this entry is removed
  // although a get would not find it.
  store_->Add(unlabelled(kCredentialsTarget, blobFor("x")));
  store_->Add(labelled("other", blobFor("y")));
  helper_->DeleteCredentials();
  ASSERT_EQ(store_->Entries().size(), 1u);
  EXPECT_EQ(store_->Entries()[0].TargetName, "other");
  EXPECT_THAT(log_.text(),
              HasSubstr("Deleting stored credentials from windows credential manager with key: "
                        "Corvane-Hub-QVK-Credentials"));
  EXPECT_THAT(log_.text(), HasSubstr("Deleted stored credentials successfully."));
}

TEST_F(Helper, DeleteReportsAStoreThatCannotBeAsked) {
  store_->Add(labelled(kCredentialsTarget, blobFor("x")));
  // Deletion reads the entry before removing it, so either step can fail, and both give the same
  // message. The second round clears the read failure, which lets the call reach the removal.
  for (const MemoryStore::Failures& failures :
       {MemoryStore::Failures{.write = {}, .read = "no service", .enumerate = {}, .del = {}},
        MemoryStore::Failures{.write = {}, .read = {}, .enumerate = {}, .del = "no service"}}) {
    store_->SetFailures(failures);
    try {
      helper_->DeleteCredentials();
      FAIL() << "deleted without error";
    } catch (const base::Error& error) {
      EXPECT_STREQ(error.what(),
                   "failed to delete credentials from windows credential manager: no service");
    }
  }
  // Neither failed attempt may have removed the entry.
  EXPECT_EQ(store_->Entries().size(), 1u);
}

struct JsonCase {
  const char* name;
  std::string text;
  Credentials want;
};
void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << c.name;
}

class Unmarshal : public ::testing::TestWithParam<JsonCase> {};

TEST_P(Unmarshal, ReadsLeniently) {
  EXPECT_EQ(UnmarshalCredentials(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Json, Unmarshal,
    ::testing::Values(
        JsonCase{"plain", R"({"api_key":"k","client_cert_password":"p"})", {"k", "p"}},
        JsonCase{"anyCaseUnknownIgnored",
                 R"({"API_Key":"k","x":1,"Client_Cert_Password":"p"})",
                 {"k", "p"}},
        JsonCase{"nullsAndMissing", R"({"api_key":null})", {}},
        JsonCase{"documentNull", "null", {}},
        JsonCase{"escapesAndBlanksKept",
                 R"({"api_key":" \u003ck\u003e ","client_cert_password":"\ud83d\ude00"})",
                 {" <k> ", "\xF0\x9F\x98\x80"}}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

TEST(UnmarshalErrors, NameTheFaultNotTheInput) {
  // The secret sits where decoding fails in three ways: as a bare word, inside an array, and as a
  // key of an object where text is expected. The number and the empty text need only be refused.
  for (const char* text : {R"({"api_key":s3cret})", R"(["s3cret"])", R"({"api_key":{"s3cret":1}})",
                           R"({"client_cert_password":42})", ""}) {
    try {
      UnmarshalCredentials(text);
      // Records the failure without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "decoded " << text;
    } catch (const base::Error& error) {
      EXPECT_THAT(std::string(error.what()), Not(HasSubstr("s3cret"))) << text;
    }
  }
}

TEST(Marshal, EscapesLikeTheSystemsOtherClients) {
  EXPECT_EQ(MarshalCredentials({"a\n\t\x01<&>\xE2\x80\xA8", "\xFF\xC3\xA9"}),
            R"({"api_key":"a\n\t\u0001\u003c\u0026\u003e\u2028","client_cert_password":"\ufffd)"
            "\xC3\xA9\"}");
  // Checked by round trip only: quote, backslash, slash and DEL must come back the same, however
  // they are written.
  Credentials odd{"\"\\/\x7f", "\xC3\xA9"};
  EXPECT_EQ(UnmarshalCredentials(MarshalCredentials(odd)), odd);
}

struct UrlCase {
  const char* name;
  std::string target;
  std::string want;  // the URL's text form; empty when the name is not taken for a URL
};
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.name;
}

class TargetUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(TargetUrl, TextForm) {
  std::optional<TargetURL> url = ParseTargetURL(GetParam().target);
  // A name that is not taken for a URL compares as empty text, which is how the table marks a
  // refusal.
  EXPECT_EQ(url ? url->String() : "", GetParam().want);
}

// A bare name is read as a host and gains "//". The scheme is lowered but the host keeps its case.
// A blank in the path becomes %20, while an existing %2F stays as it is, since decoding it would
// add a path separator. A blank in the host, a port that isn't a number, a missing host, a broken
// escape and a control character are all refused.
INSTANTIATE_TEST_SUITE_P(
    Names, TargetUrl,
    ::testing::Values(UrlCase{"bareName", "Corvane-Hub-QVK-Credentials",
                              "//Corvane-Hub-QVK-Credentials"},
                      UrlCase{"schemeLowered", "HTTPS://Host:443/v1/", "https://Host:443/v1/"},
                      UrlCase{"userAndQuery", "user@host/p?q=1#f", "//user@host/p?q=1#f"},
                      UrlCase{"pathEscaped", "host/a b", "//host/a%20b"},
                      UrlCase{"pathEscapesKept", "host/a%2Fb", "//host/a%2Fb"},
                      UrlCase{"ipv6", "[::1]:8080", "//[::1]:8080"},
                      UrlCase{"unsupportedScheme", "ftp://host", ""},
                      UrlCase{"blankInHost", "a b", ""}, UrlCase{"badPort", "host:x1", ""},
                      UrlCase{"emptyHost", "//:443/path", ""}, UrlCase{"badEscape", "host/%zz", ""},
                      UrlCase{"controlCharacter", "host\n", ""}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keyvera::pkg::credentials::impl
