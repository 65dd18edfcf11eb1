// The virtual card over a socket pair, against the fake service holding real keys: what each
// command answers, what reaches the service, and that the signatures verify.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.hpp"
#include "cli/context.hpp"
#include "cli/setup/client_setup.hpp"
#include "fakes/fake_service.hpp"
#include "fakes/gpg_keys.hpp"
#include "scd/assuan_client.hpp"
#include "scd/card/card.hpp"

namespace keyvera::scd {
namespace {

using nlohmann::json;
using testing::AssuanClient;
using testing::dataOf;
using testing::SessionOnSocketPair;
using tests::fakes::FakeAnswer;
using tests::fakes::FakeService;
using tests::fakes::GpgTestKey;
using Lines = std::vector<std::string>;

// The number is a bare 1 here, while the constants below pack two numbers into one decimal value.
const std::string kIOError = "ERR 1 IO error <system>";
// The first number is shifted up by 24 bits and the second fills the low bits: 6 * 16777216 + 261
// gives "ERR 100663557 ...".
const std::string kInvalidKey =
    "ERR " + std::to_string((6u << 24) | 261u) + " invalid KEY identifier <assuan>";
// This reply and the S-EXP, KEY parse and hex digest ones below carry the same number, 100663297,
// so only the text tells a test which failure it got.
const std::string kSignError =
    "ERR " + std::to_string((6u << 24) | 1u) + " digital signature creation error <assuan>";
const std::string kSexpError =
    "ERR " + std::to_string((6u << 24) | 1u) + " S-EXP KEY parse error <assuan>";
const std::string kKeyParseError =
    "ERR " + std::to_string((6u << 24) | 1u) + " KEY parse error <assuan>";
const std::string kOptionError =
    "ERR " + std::to_string((15u << 24) | 261u) + " invalid OPTION syntax <assuan>";
const std::string kHexError =
    "ERR " + std::to_string((6u << 24) | 1u) + " hex digest decode error <assuan>";

// Gives the 32 raw digest bytes, not hex; callers encode them as each command or comparison needs.
std::string sha256(const std::string& data) {
  std::string out(32, '\0');
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), nullptr,
             EVP_sha256(), nullptr);
  return out;
}
// The length is passed because the literal holds a zero byte: without the 19, the string would
// stop after its first 16 bytes.
const std::string kSha256Info =
    std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// d2i_PUBKEY moves the pointer it is given past what it read, so it works on a local copy. Bytes
// that don't parse give an empty Pkey.
Pkey publicKey(const GpgTestKey& key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.spkiDer.data());
  return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(key.spkiDer.size())));
}

// r || s back to DER for OpenSSL.
std::string rawToDer(const std::string& raw) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  // Both halves have the same fixed width, so the middle is the border: a 64-byte signature splits
  // into 32 bytes of r and 32 of s.
  const int half = static_cast<int>(raw.size() / 2);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The signature object takes over both numbers here, so ECDSA_SIG_free below releases them too
  // and they must not be freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(p, half, nullptr), BN_bin2bn(p + half, half, nullptr));
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, which is why it is copied into
  // a string and then given to OPENSSL_free.
  const int length = i2d_ECDSA_SIG(sig, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

// Whether `signature` is what the card must give the agent for a SHA-256 digest of `message`.
bool verifies(const GpgTestKey& key, const std::string& message, const std::string& signature) {
  Pkey pub = publicKey(key);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(pub.get(), nullptr),
                                                             EVP_PKEY_CTX_free);
  const std::string digest = sha256(message);
  std::string sig = signature;
  if (key.keyAlg == "EdDSA") {
    // The agent's EdDSA signature is over the digest bytes.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest type is named: Ed25519 hashes its input itself and OpenSSL takes it only in the
    // one-shot call below. The digest is therefore passed as the message.
    EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pub.get());
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                            sig.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                            digest.size()) == 1;
  }
  EVP_PKEY_verify_init(ctx.get());
  if (key.keyAlg == "RSA") {
    // Naming SHA-256 makes OpenSSL expect the digest wrapped in a DigestInfo inside the RSA
    // signature, which matches the wrapped digest these tests hand to the card.
    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
  } else {
    // The card answers an ECDSA key with plain r || s, but EVP_PKEY_verify reads only the DER
    // form.
    sig = rawToDer(signature);
  }
  // Compared with 1 because OpenSSL can also give a negative value on errors, which would count as
  // true in a plain condition.
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

// The key pairs are made once and shared by the whole suite, while each test gets its own fake
// service, client and card. Sessions run on other threads and use the fixture's card and handlers,
// so they are held in locals of the test body, which end before the fixture does.
class CardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new std::vector<GpgTestKey>{
        tests::fakes::makeGpgTestKey("rsa2048", "rsa-key"),
        tests::fakes::makeGpgTestKey("rsa3072", "rsa3-key"),
        tests::fakes::makeGpgTestKey("p256", "p256-key"),
        tests::fakes::makeGpgTestKey("p384", "p384-key"),
        tests::fakes::makeGpgTestKey("bp256", "bp-key"),
        tests::fakes::makeGpgTestKey("ed25519", "ed-key"),
        tests::fakes::makeGpgTestKey("p521", "p521-key"),
    };
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // Adds no routes: a test has to call serveKeys before the card can list anything, and
  // ServiceUnreachable relies on that being left out.
  void SetUp() override {
    cli::setup::CliConfiguration config;
    config.Host = fake_.baseUrl();
    config.CAFile = fake_.caFile();
    config.APIKey = "test-api-key";
    config.ConnTimeout = 30000;
    ctx_.SetClient(cli::setup::setupClient(config, {}, "test"));
    card_ = std::make_unique<card::Card>(ctx_, "1.4.0");
    handlers_ = card_->Handlers();
    help_ = card_->Help();
  }

  // Finds only the keys made in SetUpTestSuite, so the alias must be one of those; extra records
  // given to serveKeys are not looked up here.
  const GpgTestKey& key(const std::string& alias) const {
    return *std::find_if(keys_->begin(), keys_->end(),
                         [&](const GpgTestKey& k) { return k.alias == alias; });
  }

  // Serves the keys, plus extra records.
  void serveKeys(const std::vector<GpgTestKey>& extra = {}) {
    // Works on a copy so that a test's extra records don't leak into the key list shared by the
    // suite.
    std::vector<GpgTestKey> all = *keys_;
    all.insert(all.end(), extra.begin(), extra.end());
    fake_.addRoutes(tests::fakes::gpgKeypairRoutes(all));
  }

  // Serves the fixture's card on a new thread, with no option setter. The greeting is read here,
  // so the first reply a test reads belongs to its own first command.
  std::unique_ptr<SessionOnSocketPair> session() {
    auto s = std::make_unique<SessionOnSocketPair>([this](assuan::common::Stream& stream) {
      return assuan::server::Serve(
          {stream, "ready", handlers_, help_, [this] { return card_->NewState(); }, {}});
    });
    EXPECT_EQ(s->client().line(), "OK ready");
    return s;
  }

  // Keeps only the POST requests, so that fetching the key list doesn't count as signing. Each
  // kept body has to be JSON, or the parse throws.
  std::vector<json> signRequests() const {
    std::vector<json> out;
    for (const auto& r : fake_.requests()) {
      if (r.method == "POST") {
        out.push_back(json::parse(r.body));
      }
    }
    return out;
  }

  static std::vector<GpgTestKey>* keys_;
  FakeService fake_;
  cli::Context ctx_;
  std::unique_ptr<card::Card> card_;
  assuan::server::HandlerTable handlers_;
  assuan::server::HelpTable help_;
};

std::vector<GpgTestKey>* CardTest::keys_ = nullptr;

TEST_F(CardTest, LearnListsTheKeysThatGnupgCanTake) {
  // A copy of a good key with its own id and alias, so the malformed keygrip is the only reason to
  // leave it out.
  GpgTestKey badGrip = key("rsa-key");
  badGrip.id = "bad-grip";
  badGrip.alias = "bad-grip";
  badGrip.keygrip = "not-a-keygrip";
  GpgTestKey blankAlias = key("p256-key");
  blankAlias.id = "blank-alias";
  blankAlias.alias = "two words";
  // Forty hex digits have the form of a keygrip, so here only the blank in the alias can keep the
  // record out.
  blankAlias.keygrip = std::string(40, 'A');
  serveKeys({badGrip, blankAlias});
  auto s = session();
  Lines reply = s->client().command("LEARN --force");
  // Four lines are the least for which the range from the fourth line up to the last one, taken
  // below, is valid.
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(Lines(reply.begin(), reply.begin() + 3),
            (Lines{"S SERIALNO D27600000000000000000000", "S APPTYPE OPENPGP", "S VERSION 1.4.0"}));
  EXPECT_EQ(reply.back(), "OK");
  // Compared as sets, so the order of the key lines doesn't matter, but an extra or a missing key
  // does.
  std::set<std::string> got(reply.begin() + 3, reply.end() - 1);
  std::set<std::string> want;
  // The P-521 key is expected here as well, although READKEY refuses it.
  for (const auto& k : *keys_) {
    want.insert("S KEYPAIRINFO " + k.keygrip + " " + k.alias);
  }
  EXPECT_EQ(got, want);
  // The filters of the list request.
  const auto requests = fake_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].rawQuery, "limit=100&offset=0&only_signable_keys=true&scd_response=true");
}

TEST_F(CardTest, ReadkeyGivesWhatLibgcryptReadsAsTheSameKey) {
  GpgTestKey corrupt = key("rsa-key");
  corrupt.id = corrupt.alias = "corrupt";
  // The record keeps a usable alias, so the lookup succeeds and the failure comes from parsing the
  // key.
  corrupt.spkiDer = "not DER";
  serveKeys({corrupt});
  auto s = session();
  for (const char* alias : {"rsa-key", "rsa3-key", "p256-key", "p384-key", "bp-key", "ed-key"}) {
    SCOPED_TRACE(alias);
    // Three spellings must give the same key: plain, with --advanced, and in lower case with a
    // trailing blank.
    for (const std::string& line :
         {"READKEY " + std::string(alias), "READKEY --advanced " + std::string(alias),
          "readkey " + std::string(alias) + " "}) {
      Lines reply = s->client().command(line);
      ASSERT_EQ(reply.back(), "OK");
      for (const auto& l : reply) {
        EXPECT_LE(l.size() + 1, 1000u);
      }
      // The keygrip is worked out again from the returned S-expression, so a wrong key parameter
      // shows up even if the text looks well formed.
      EXPECT_EQ(tests::fakes::gcryptKeygripOfSexp(dataOf(reply)), key(alias).keygrip);
    }
  }
  struct Case {
    const char* sent;
    std::string reply;
  } errors[] = {
      {"READKEY p521-key", kSexpError},
      {"READKEY corrupt", kKeyParseError},
      {"READKEY nobody", kInvalidKey},
      {"READKEY rsa.key", kOptionError},
      // Keygrips are not aliases: READKEY looks in the alias table only.
      {"READKEY", kOptionError},
  };
  for (const auto& [sent, reply] : errors) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(s->client().command(sent), Lines{reply});
  }
  // A keygrip is well formed as an argument, so it gets the reply for an unknown key and not the
  // one for bad syntax.
  EXPECT_EQ(s->client().command("READKEY " + key("rsa-key").keygrip), Lines{kInvalidKey});
}

TEST_F(CardTest, PksignSignaturesVerify) {
  serveKeys();
  auto s = session();
  const std::string message = "signed through the card";
  // 19 prefix bytes and 32 digest bytes make 51. The RSA cases expect the service to get all 51;
  // the ECDSA and EdDSA cases expect only the last 32.
  const std::string digestInfo = kSha256Info + sha256(message);
  // The RSA length is the modulus size, 2048 / 8 = 256 bytes. An ECDSA one is two numbers of the
  // curve's size, 2 * 48 = 96 for P-384.
  struct Case {
    const char* alias;
    bool byKeygrip;
    const char* sigAlg;
    std::string sentDigest;  // what the service must receive
    size_t length;           // the reply's signature length
  } cases[] = {
      {"rsa-key", true, "NoneWithRSA", digestInfo, 256},
      {"rsa3-key", false, "NoneWithRSA", digestInfo, 384},
      {"p256-key", true, "NoneWithECDSA", sha256(message), 64},
      {"p384-key", false, "NoneWithECDSA", sha256(message), 96},
      {"bp-key", true, "NoneWithECDSA", sha256(message), 64},
      {"ed-key", true, "Ed25519", sha256(message), 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    // Clears the requests of the previous key, which the count of exactly one below depends on;
    // the routes are then added again.
    fake_.reset();
    serveKeys();
    const GpgTestKey& k = key(c.alias);
    EXPECT_EQ(s->client().command("SETDATA " + base::hexEncodeUpper(digestInfo)), Lines{"OK"});
    Lines reply =
        s->client().command("PKSIGN --hash=sha256 " + (c.byKeygrip ? k.keygrip : k.alias));
    ASSERT_EQ(reply.back(), "OK");
    const std::string signature = dataOf(reply);
    EXPECT_EQ(signature.size(), c.length);
    EXPECT_TRUE(verifies(k, message, signature));
    const auto requests = signRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("sig_alg"), c.sigAlg);
    EXPECT_EQ(requests[0].at("hash"), base::base64Encode(c.sentDigest));
    // The digest is used up: a second PKSIGN has nothing to sign and asks no one.
    EXPECT_EQ(s->client().command("PKSIGN --hash=sha256 " + k.alias), Lines{kSignError});
    EXPECT_EQ(signRequests().size(), 1u);
  }
  // Without a hash option nothing is stripped, so an EdDSA digest goes as it is.
  fake_.reset();
  serveKeys();
  s->client().command("SETDATA " + base::hexEncode(sha256(message)));
  // The second blank stands where the hash option would be, so the key reference still follows it.
  Lines reply = s->client().command("PKSIGN  ed-key");
  ASSERT_EQ(reply.back(), "OK");
  EXPECT_TRUE(verifies(key("ed-key"), message, dataOf(reply)));
  // Only a leading DigestInfo is stripped.
  fake_.reset();
  serveKeys();
  // Also 51 bytes, but with the prefix at the end. A check by length, or a search anywhere in the
  // data, would wrongly cut it; the service must get it whole.
  const std::string inner = sha256("x") + kSha256Info;
  s->client().command("SETDATA " + base::hexEncode(inner));
  s->client().command("PKSIGN --hash=sha256 p256-key");
  ASSERT_EQ(signRequests().size(), 1u);
  EXPECT_EQ(signRequests()[0].at("hash"), base::base64Encode(inner));
}

TEST_F(CardTest, PksignFailures) {
  GpgTestKey lowerCase = key("rsa-key");
  lowerCase.id = lowerCase.alias = "lower-case-alg";
  lowerCase.keyAlg = "rsa";
  GpgTestKey noGrip = key("p384-key");
  noGrip.id = noGrip.alias = "no-keygrip";
  // With this record in the list, a PKSIGN whose key reference is empty must still fail and not
  // match the empty keygrip.
  noGrip.keygrip = "";
  GpgTestKey unknownCurve = key("p256-key");
  unknownCurve.id = unknownCurve.alias = "unknown-curve";
  // Unlike the lower-case algorithm, this is refused only after the service was asked, hence the
  // one sign call in its case.
  unknownCurve.curve = "curve-of-nobody";
  // Routes match in the order added: this one comes before the key's signing route.
  fake_.addRoute({"POST",
                  "/quillmark/api/v1/gpg-keypairs/gpg-rsa3-key/sign",
                  std::nullopt,
                  {FakeAnswer(500, "{\"error\":\"HSM offline\"}")}});
  serveKeys({lowerCase, unknownCurve, noGrip});
  auto s = session();
  const std::string digest = base::hexEncode(kSha256Info + sha256("m"));
  struct Case {
    const char* name;
    std::string setdata;  // empty: no SETDATA before
    std::string pksign;
    std::string reply;
    size_t signCalls;  // sign requests the service gets
  } cases[] = {
      {"no key reference", digest, "PKSIGN --hash=sha256", kInvalidKey, 0},
      {"empty key reference", digest, "PKSIGN --hash=sha256 ", kInvalidKey, 0},
      {"unknown key", digest, "PKSIGN --hash=sha256 nobody", kInvalidKey, 0},
      {"no digest", "", "PKSIGN --hash=sha256 rsa-key", kSignError, 0},
      {"empty digest", "SETDATA", "PKSIGN --hash=sha256 rsa-key", kSignError, 0},
      {"key_alg not as the service writes it", digest, "PKSIGN --hash=sha256 lower-case-alg",
       kSignError, 0},
      {"service refuses", digest, "PKSIGN --hash=sha256 rsa3-key", kSignError, 1},
      {"curve not in the table", digest, "PKSIGN --hash=sha256 unknown-curve", kSignError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service is not reset between cases, so each one is judged by how much the count grows.
    const size_t before = signRequests().size();
    if (!c.setdata.empty()) {
      // One case holds the whole command "SETDATA" with no data, which is answered OK yet leaves
      // nothing to sign. The others hold bare hex that needs the command put before it.
      EXPECT_EQ(s->client().command(c.setdata.rfind("SETDATA", 0) == 0 ? c.setdata
                                                                       : "SETDATA " + c.setdata),
                Lines{"OK"});
    }
    EXPECT_EQ(s->client().command(c.pksign), Lines{c.reply});
    EXPECT_EQ(signRequests().size() - before, c.signCalls);
    // Cases that stop before signing leave their digest in the session. Without this, "no digest"
    // would sign with the one from "unknown key".
    s->client().command("RESTART");
  }
  // A digest survives a PKSIGN that stops before signing, and RESTART drops it.
  EXPECT_EQ(s->client().command("SETDATA " + digest), Lines{"OK"});
  EXPECT_EQ(s->client().command("PKSIGN --hash=sha256 nobody"), Lines{kInvalidKey});
  EXPECT_EQ(s->client().command("PKSIGN --hash=sha256 rsa-key").back(), "OK");
  EXPECT_EQ(s->client().command("SETDATA " + digest), Lines{"OK"});
  EXPECT_EQ(s->client().command("RESTART"), Lines{"OK"});
  EXPECT_EQ(s->client().command("PKSIGN --hash=sha256 rsa-key"), Lines{kSignError});
  // A bad SETDATA keeps the digest it had.
  EXPECT_EQ(s->client().command("SETDATA " + digest), Lines{"OK"});
  // Two ways to be bad hex: "abc" has an odd number of digits, "zz" has no hex digits.
  EXPECT_EQ(s->client().command("SETDATA abc"), Lines{kHexError});
  EXPECT_EQ(s->client().command("SETDATA zz"), Lines{kHexError});
  EXPECT_EQ(s->client().command("PKSIGN --hash=sha256 rsa-key").back(), "OK");
}

TEST_F(CardTest, OtherCommands) {
  serveKeys();
  auto s = session();
  struct Case {
    const char* sent;
    Lines reply;
  } cases[] = {
      {"SERIALNO", {"S SERIALNO D27600000000000000000000 0", "OK"}},
      {"serialno openpgp", {"S SERIALNO D27600000000000000000000 0", "OK"}},
      {"GETATTR KEY-FPR", {"OK"}},
      {"GETINFO version", {"D 1.4.0", "OK"}},
      {"GETINFO socket_name", {"D agent.S", "OK"}},
      {"GETINFO pid", {"ERR 89  <>"}},
      {"GETINFO VERSION", {"ERR 89  <>"}},
      {"KEYINFO", {"OK"}},
      {"KILLSCD", {"OK"}},
      {"NOP", {"OK"}},
      {"HELP LEARN", {"# LEARN", "OK"}},
  };
  // The cases run in order on one session, so the NOP after KILLSCD also shows that the session
  // goes on. Command names match in either case, but GETINFO's argument doesn't.
  for (const auto& [sent, reply] : cases) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(s->client().command(sent), reply);
  }
}

TEST_F(CardTest, ServiceUnreachable) {
  // No route: the list fails.
  auto s = session();
  // The three fixed lines go out before the list is fetched, so the error comes after them and not
  // in their place.
  EXPECT_EQ(s->client().command("LEARN"),
            (Lines{"S SERIALNO D27600000000000000000000", "S APPTYPE OPENPGP", "S VERSION 1.4.0",
                   kIOError}));
  for (const char* sent : {"READKEY rsa-key", "PKSIGN --hash=sha256 rsa-key", "KEYINFO"}) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(s->client().command(sent), Lines{kIOError});
  }
  // The next command tries again.
  serveKeys();
  // Same session as the failures above: a failed fetch must not be remembered as an empty list or
  // a lasting error.
  EXPECT_EQ(s->client().command("KEYINFO"), Lines{"OK"});
}

// Both sessions run on one card and one handler table, each with its own state: one keeps listing
// keys while the other sets digests and signs.
TEST_F(CardTest, TwoSessionsAtOnce) {
  serveKeys();
  auto learner = session();
  auto signer = session();
  const std::string digest = base::hexEncode(kSha256Info + sha256("m"));
  std::thread learning([&] {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(learner->client().command("LEARN --force").back(), "OK");
    }
  });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(signer->client().command("SETDATA " + digest), Lines{"OK"});
    Lines reply = signer->client().command("PKSIGN --hash=sha256 p256-key");
    EXPECT_EQ(reply.back(), "OK");
    // Checking the signature itself, not only the OK, shows that the digest of this session was
    // the one signed.
    EXPECT_TRUE(verifies(key("p256-key"), "m", dataOf(reply)));
  }
  // The thread uses `learner` by reference, so it has to end before the sessions go out of scope.
  learning.join();
}

}  // namespace
}  // namespace keyvera::scd
