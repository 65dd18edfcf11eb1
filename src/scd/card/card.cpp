/*
 * Implements the card's commands on top of a keypair cache shared by all sessions. The constructor
 * binds each verb to a member function, and Handlers and Help turn that list into the tables the
 * session server uses. Signing takes two commands: SETDATA stores a digest in the session's state,
 * then PKSIGN finds the keypair, adapts the digest to the key's algorithm and has the service sign
 * it. Failures are thrown as protocol errors, which the server answers with an ERR line while the
 * session goes on.
 */
#include "scd/card/card.hpp"

#include "base/encoding.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "client/context.hpp"
#include "pkg/crypto/digest_prefix.hpp"
#include "pkg/crypto/ecdsa/signature.hpp"
#include "pkg/crypto/gcrypt/sexp.hpp"
#include "pkg/crypto/x509/public_key.hpp"

namespace keyvera::scd::card {

namespace {

namespace common = assuan::common;
namespace server = assuan::server;
using common::Pipe;

// A status line whose failure ends the session.
void statusOrDrop(Pipe& pipe, const std::string& text) {
  try {
    pipe.WriteLine("S", text);
  } catch (const std::exception& e) {
    server::Trace().Println("IO error, dropping session:", e.what());
    throw;
  }
}

// GnuPG's agent takes the keygrip as a file name and splits the status line at blanks: a keypair
// whose keygrip or alias would break either is not offered.
std::string unsafeKeypairInfo(const std::string& grip, const std::string& alias) {
  // A keygrip is a 20-byte SHA-1 value, hence 40 hexadecimal digits. The digit test also keeps out
  // "/" and ".", which matter in a file name.
  if (grip.size() != 40 || grip.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return base::sprintf("keygrip %q is not 40 hexadecimal digits", grip);
  }
  if (alias.empty()) {
    return "empty alias";
  }
  // The loop variable is unsigned so that UTF-8 bytes of 0x80 and above pass; as a signed char
  // they would be negative and count as control characters.
  for (unsigned char c : alias) {
    if (c <= 0x20 || c == 0x7f) {
      return base::sprintf("alias %q holds a blank or control character", alias);
    }
  }
  return {};
}

}  // namespace

// The loader runs at the first cache load and not here, so the client has to be set in the context
// by then, not at construction. Both it and the handlers capture this, which is why the card can't
// be copied.
Card::Card(cli::Context& ctx, std::string version)
    : ctx_(ctx), version_(std::move(version)), cache_([this] {
        return ctx_.Client()->GetAllGPGKeypairs(
            client::Context::Background(),
            {{"scd_response", "true"}, {"only_signable_keys", "true"}});
      }) {
  // The cast is unchecked: these handlers may only be run with a state that NewState made.
  auto bind = [this](void (Card::*method)(Pipe&, scdState&, const std::string&)) {
    return [this, method](Pipe& pipe, server::SessionState& state, const std::string& params) {
      (this->*method)(pipe, static_cast<scdState&>(state), params);
    };
  };
  const std::pair<const char*, void (Card::*)(Pipe&, scdState&, const std::string&)> table[] = {
      {"SERIALNO", &Card::serialno}, {"LEARN", &Card::learn},     {"READKEY", &Card::readkey},
      {"SETDATA", &Card::setdata},   {"PKSIGN", &Card::pksign},   {"GETATTR", &Card::getattr},
      {"GETINFO", &Card::getinfo},   {"KEYINFO", &Card::keyinfo}, {"RESTART", &Card::restart},
      {"KILLSCD", &Card::killscd},
  };
  for (const auto& [verb, method] : table) {
    // The help text is the verb itself, so "HELP PKSIGN" gives the comment line "PKSIGN" and then
    // OK.
    commands_.push_back({verb, bind(method), {verb}});
  }
}

server::HandlerTable Card::Handlers() const {
  server::HandlerTable handlers;
  for (const auto& c : commands_) {
    handlers[c.verb] = c.handler;
  }
  return handlers;
}

server::HelpTable Card::Help() const {
  server::HelpTable help;
  for (const auto& c : commands_) {
    help[c.verb] = c.help;
  }
  return help;
}

std::unique_ptr<server::SessionState> Card::NewState() const {
  return std::make_unique<scdState>(ctx_);
}

// The cache has already logged the cause. Turning it into a protocol error keeps the session
// alive, as other exceptions would end it.
void Card::loadKeypairs(bool force) {
  try {
    cache_.Load(force);
  } catch (const std::exception&) {
    throw common::ErrSystemIO();
  }
}

void Card::serialno(Pipe& pipe, scdState&, const std::string&) {
  statusOrDrop(pipe, base::sprintf("SERIALNO %s 0", kSerialNumber));
}

void Card::learn(Pipe& pipe, scdState&, const std::string&) {
  statusOrDrop(pipe, base::sprintf("SERIALNO %s", kSerialNumber));
  statusOrDrop(pipe, base::sprintf("APPTYPE %s", kAppType));
  statusOrDrop(pipe, "VERSION " + version_);
  // Forced, so that keypairs added at the service since the last load show up.
  loadKeypairs(true);
  for (const auto& [grip, keypair] : cache_.ByKeygrip()) {
    if (std::string why = unsafeKeypairInfo(grip, keypair->Alias); !why.empty()) {
      server::Trace().Printf("keypair %q left out: %s", keypair->ID, why);
      // Leaves out just this keypair; the others are still reported.
      continue;
    }
    try {
      pipe.WriteLine("S", base::sprintf("KEYPAIRINFO %s %s", grip, keypair->Alias));
    } catch (const std::exception& e) {
      server::Trace().Println("IO error, dropping session:", e.what());
    }
  }
}

void Card::readkey(Pipe& pipe, scdState&, const std::string& params) {
  server::Option opt;
  try {
    opt = server::splitOptionTrimmed(params);
  } catch (const common::Error& e) {
    server::Trace().Println("malformed request: ", e.what());
    throw;
  }
  loadKeypairs(false);
  // With a single word the reference is the option's name, with two parts it is the value: "mykey"
  // and "-- mykey" both look up "mykey". The lookup is by alias, not by keygrip.
  const std::string reference =
      std::string(base::trimSpace(opt.value.empty() ? opt.name : opt.value));
  KeypairPtr keypair = cache_.ByAlias(reference);
  if (!keypair) {
    throw common::ErrInvalidKeyId();
  }
  pkg::crypto::x509::PublicKey key;
  try {
    key = pkg::crypto::x509::ParsePKIXPublicKey(keypair->PublicKey);
  } catch (const std::exception& e) {
    server::Trace().Printf("public key parser error: %v", e);
    throw common::ErrKeyParse();
  }
  std::string sexp;
  try {
    sexp = pkg::crypto::gcrypt::KeySexp(key);
  } catch (const std::exception& e) {
    server::Trace().Printf("S-EXP KEY parse error: %v", e);
    throw common::ErrSexpKeyParse();
  }
  pipe.WriteData(sexp);
}

// When decoding fails the digest set earlier stays in place, since the state is assigned after the
// check.
void Card::setdata(Pipe&, scdState& state, const std::string& params) {
  auto digest = base::hexDecode(params);
  if (!digest) {
    throw common::ErrHexDigestDecode();
  }
  state.digest = std::move(*digest);
}

// Expects a hash option and a key reference, as in "--hash=sha256 mykey": words[0] names the hash
// and words[1] the key, by keygrip or alias. A request refused for its key reference leaves the
// digest in the state; from the algorithm check on, a failure leaves it empty.
void Card::pksign(Pipe& pipe, scdState& state, const std::string& params) {
  loadKeypairs(false);
  const std::vector<std::string> words = base::split(params, " ");
  // An empty reference names no key, though a record without a keygrip is filed under "".
  if (words.size() < 2 || words[1].empty()) {
    throw common::ErrInvalidKeyId();
  }
  KeypairPtr keypair = cache_.ByKeygripOrAlias(words[1]);
  if (!keypair) {
    throw common::ErrInvalidKeyId();
  }
  std::string hashName;
  // "--hash=sha256" gives "sha256". A second "=" ends the name, and without one at all the name
  // stays empty.
  if (const auto eq = words[0].find('='); eq != std::string::npos) {
    hashName = words[0].substr(eq + 1);
    hashName = hashName.substr(0, hashName.find('='));
  }

  // Only these three answers can be sent back; for any other key_alg the service would sign
  // and the agent would be told the card succeeded without getting a signature.
  const std::string& alg = keypair->KeyAlg;
  if (alg != "RSA" && alg != "ECDSA" && alg != "EdDSA") {
    server::Trace().Printf("signing failed: unsupported key algorithm %q", alg);
    state.digest.clear();
    throw common::ErrSignatureCreation();
  }
  // For RSA the digest is sent just as SETDATA stored it. For the two elliptic-curve kinds it
  // first goes through RemoveHashPrefix with the hash name taken from the request.
  std::string algorithm = "NoneWithRSA";
  if (alg == "ECDSA" || alg == "EdDSA") {
    algorithm = alg == "ECDSA" ? "NoneWithECDSA" : "Ed25519";
    state.digest = pkg::crypto::RemoveHashPrefix(state.digest, hashName);
  }
  // Tested after the prefix step, so it covers a digest that was not set, one used up by an
  // earlier signature and one that step left empty.
  if (state.digest.empty()) {
    server::Trace().Print("signing failed: no digest to sign");
    throw common::ErrSignatureCreation();
  }

  std::string signature = signGPGData(state, *keypair, algorithm);
  if (alg == "ECDSA") {
    // The curve's bit size is needed to re-encode the ECDSA signature. An unknown curve is thrown
    // inside the try so that it takes the same log line and protocol error as a failed conversion.
    const auto* curve = pkg::crypto::ecdsa::NamedCurveFromCurveName(keypair->Curve);
    try {
      if (curve == nullptr) {
        throw base::Error(base::sprintf("unknown curve %q", keypair->Curve));
      }
      signature = pkg::crypto::ecdsa::DecorateNoneSignature(curve->BitSize(), signature);
    } catch (const std::exception& e) {
      server::Trace().Printf("failed to decorate local signature: %v", e);
      throw common::ErrSignatureCreation();
    }
  }
  if (signature.empty()) {
    server::Trace().Print("signing failed: the service answered an empty signature");
    throw common::ErrSignatureCreation();
  }
  pipe.WriteData(signature);
}

// The service's signature; the session's digest is used up whatever the outcome.
std::string Card::signGPGData(scdState& state, const api::types::GPGKeypair& keypair,
                              const std::string& algorithm) {
  // A moved-from string has an unspecified value, so the clear is what guarantees an empty digest.
  // A second PKSIGN therefore needs a new SETDATA, even when the service call below fails.
  const std::string digest = std::move(state.digest);
  state.digest.clear();
  try {
    return state.ctx.Client()
        ->SignGPGData(client::Context::Background(), keypair.ID, algorithm, digest)
        .Signature;
  } catch (const std::exception& e) {
    server::Trace().Printf("signing failed: %v\n", e);
    throw common::ErrSignatureCreation();
  }
}

// Writes nothing, so the server answers a plain OK whatever attribute was asked for.
void Card::getattr(Pipe&, scdState&, const std::string&) {}

// Sends the bare value as a data line; the match is exact, so any other word, or none, is an
// error.
void Card::getinfo(Pipe& pipe, scdState&, const std::string& params) {
  if (params == "version") {
    pipe.WriteLine("D", version_);
  } else if (params == "socket_name") {
    pipe.WriteLine("D", socketName_);
  } else {
    throw common::ErrUnknownInfo();
  }
}

// Lists no keys: the reply is OK, or the IO error when the cache is empty and can't be loaded.
void Card::keyinfo(Pipe&, scdState&, const std::string&) {
  loadKeypairs(false);
}

// Forgets a digest that was set but not yet signed; the shared keypair cache stays.
void Card::restart(Pipe&, scdState& state, const std::string&) {
  state.digest.clear();
}

// Answers OK and leaves both the session and the process running.
void Card::killscd(Pipe&, scdState&, const std::string&) {}

}  // namespace keyvera::scd::card
