/*
 * Reads a private key file, parses it and sends the key to the service under the given alias, then
 * prints the new keypair's ID. importKey does the work and may throw at any step; runImport wraps
 * whatever it throws in one general error that keeps the cause.
 */
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "client/context.hpp"
#include "pkg/crypto/keys.hpp"
#include "pkg/crypto/ossl.hpp"
#include "pkg/crypto/pem.hpp"

namespace keyvera::cli::command::keypair {

namespace {

namespace crypto = pkg::crypto;

struct importOpts {
  std::string alias;
  std::string file;
  bool der = false;

  void Bind(cmdline::FlagSet& flags) {
    flags.BoolVar(&der, "der", false, "DER format (default PEM)");
  }
};

// Key bytes are wiped when done and never put into a message: the causes name only what failed.
std::string importKey(Context& ctx, const importOpts& opts) {
  std::string data = base::readRegularFile(opts.file);
  const crypto::ossl::Wipe wipeData(data);
  std::string keyData;
  // Set up while keyData is still empty, so that the key put in later is also covered when parsing
  // or the upload throws.
  const crypto::ossl::Wipe wipeKeyData(keyData);
  std::optional<crypto::PemBlock> block;
  if (!opts.der) {
    std::string_view rest = data;
    block = crypto::DecodePEM(rest);
  }
  if (block && !block->Bytes.empty()) {
    keyData = std::move(block->Bytes);
    crypto::ossl::cleanse(block->Bytes);
  } else {
    if (block) {
      crypto::ossl::cleanse(block->Bytes);
    }
    // Reached with `--der`, when no PEM block was found, or when the block is empty. The parser
    // then gets the whole file, so a DER file given without `--der` is still tried.
    keyData = data;
  }
  const crypto::PrivateKey key = crypto::ParsePrivateKey(keyData);
  const std::string algorithm = crypto::KeyAlgNameFromPrivateKey(key);
  // The service gets the key as marshalled again from its parsed form, so PEM and DER input lead
  // to the same upload.
  std::string pkcs8 = crypto::MarshalPrivateKey(key);
  const crypto::ossl::Wipe wipePkcs8(pkcs8);
  return ctx.Client()
      ->ImportKeypair(client::Context::Background(), opts.alias, algorithm, 0, pkcs8)
      .ID;
}

void runImport(Context& ctx, const importOpts& opts) {
  std::string id;
  try {
    id = importKey(ctx, opts);
  } catch (...) {
    throw base::Error("failed to import given private key", std::current_exception());
  }
  ctx.Out() << id << '\n';
}

}  // namespace

std::unique_ptr<cmdline::Command> newImportCommand(Context& ctx) {
  return NewVerbCommand<importOpts>(
      {.use = "import ALIAS PRIVATE-KEY-FILE",
       .shortText =
           "Import a keypair\n\nNote: Storing keys in multiple locations increases the risk of "
           "key compromise. Corvane provides secure storage for your private key via the Keyvera "
           "service and can account for all key activity and access over time via our audit "
           "trail records. However, we cannot account for any activity related to the exported "
           "key stored outside of Keyvera.\n"},
      ExactArgs(2), [&ctx](importOpts& opts, const Args& args) {
        opts.alias = args[0];
        opts.file = args[1];
        runImport(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair
