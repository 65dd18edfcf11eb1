// The run over all selected files of `sign`, `verify` and `remove`.
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <optional>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "cli/command/certificate/download.hpp"
#include "cli/command/sign/internal.hpp"
#include "cli/command/sign/sign.hpp"
#include "cli/exit_status.hpp"
#include "pkg/crypto/pem.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::command::sign {

// Selects the files once, then takes them in turn through tool choice, path check, token setup
// where needed, the requested command and token removal. A command that answers false marks its
// file as failed and the run goes on; an exception ends the run and leaves the later files
// unprocessed.
void executeSignCommandWithArgs(std::string_view commandKey, Context& ctx, SignatureOpts& opts) {
  nlohmann::json config = getConfigFileForSigning(ctx);
  const std::vector<SignatureFileType> files =
      getAllFilesToBeSigned(opts.Input, extensionList(opts, config));
  // An empty selection is a normal return, even with exitNonZeroOnFail set, and it comes before
  // the certificate download.
  if (files.empty()) {
    ctx.Out() << "There were no files found for signing\n";
    return;
  }
  std::vector<std::string> paths;
  for (const SignatureFileType& file : files) {
    paths.push_back(file.path + " " + file.extension);
  }
  pkg::logger::Debug("generated command for file ", goList(paths), " \n");

  // Declared outside the block because opts.downloadedCertFilePath points into this directory,
  // which has to exist until the last file is done.
  std::optional<TempDirectory> certDir;
  if (opts.CertFile.empty() && opts.CertSha1.empty() && !opts.KeypairAlias.empty()) {
    pkg::logger::Debug(
        "sha1 and cert file both not provided, trying to download the default certificate");
    try {
      certDir.emplace("");
    } catch (const std::exception& e) {
      pkg::logger::Errorf("Error during temp dir creation for cert download %s", e.what());
    }
    if (certDir) {
      certificate::CertDownloadArgs args;
      args.KeypairAlias = opts.KeypairAlias;
      args.OutputPath = certDir->path();
      args.Format = "pem";
      args.Name = opts.KeypairAlias + "_certificate.pem";
      const std::string target = certDir->path() + "/" + args.Name;
      pkg::logger::Debugf("Temporary path to be used for cert download is %s ", target);
      try {
        certificate::DownloadCert(ctx, args, false);
        // Set after DownloadCert has returned, so a failed download, which is just logged, leaves
        // the path as it was.
        opts.downloadedCertFilePath = target;
      } catch (const std::exception& e) {
        pkg::logger::Errorf("error when downloading default certificate %s", e.what());
      }
    }
  }

  const bool quiet = commandKey == kVerifyCommand && opts.quiet;
  bool anyFailed = false;
  for (const SignatureFileType& file : files) {
    const std::string tool = getToolToBeUsed(opts, config, file.path, file.extension);
    IsSpecialCharsInPath(file.path, file.extension, tool);
    // Token setup and removal surround codesign and productsign when a keypair alias is given; a
    // run with just an identity skips both, as does verify.
    const bool tokens = commandKey != kVerifyCommand &&
                        (tool == "codesign" || tool == "productsign") && !opts.KeypairAlias.empty();
    if (tokens) {
      runCommandsForDarwin(ctx, opts, config, file.path, file.extension);
    }
    bool success = false;
    try {
      success =
          generateSignCommands(ctx, opts, config, file.path, file.extension, commandKey, quiet);
    } catch (const ExitStatus&) {
      // Passed on unwrapped so that its exit status survives; the next handler turns other
      // exceptions into a base::Error naming the command and the file.
      throw;
    } catch (const std::exception& e) {
      pkg::logger::Error(e.what());
      throw base::Error(base::sprintf("Error when executing %s on file %s - %s", commandKey,
                                      file.path, e.what()));
    }
    if (tokens) {
      // The file counts as failed when either its command or the token removal failed.
      try {
        // The call stands left of && so that the token removal runs even when the command answered
        // false; with success first, it would be skipped.
        success = generateSignCommands(ctx, opts, config, file.path, file.extension,
                                       kRemoveTokenCommand, false) &&
                  success;
      } catch (const ExitStatus&) {
        throw;
      } catch (const std::exception& e) {
        pkg::logger::Debugf("Error when executing %s on file %s-  - %s", kRemoveTokenCommand,
                            file.path, e.what());
        throw base::Error(base::sprintf("Error when executing %s on file %s - %s",
                                        kRemoveTokenCommand, file.path, e.what()));
      }
    }
    if (!success) {
      anyFailed = true;
      // With three files of which the second fails, failfast leaves the third untouched; without
      // it the third still runs and anyFailed remembers the failure.
      if (opts.failfast) {
        break;
      }
    }
  }
  if (opts.exitNonZeroOnFail && anyFailed) {
    throw base::Error("");
  }
}

std::string getSha1Fingerprint(const SignatureOpts& opts) {
  try {
    const std::string content = base::readRegularFile(opts.downloadedCertFilePath);
    std::string der = content;
    std::string_view rest = content;
    // A file without a PEM block, or with an empty one, is taken as DER as it stands.
    if (std::optional<pkg::crypto::PemBlock> block = pkg::crypto::DecodePEM(rest);
        block && !block->Bytes.empty()) {
      der = block->Bytes;
    }
    const std::string cert = certificate::parseCertificateDER(der);
    unsigned char sum[SHA_DIGEST_LENGTH];
    // The hash covers what parseCertificateDER returns, not the file's bytes, so PEM armour never
    // enters the fingerprint.
    SHA1(reinterpret_cast<const unsigned char*>(cert.data()), cert.size(), sum);
    return base::hexEncode(std::string_view(reinterpret_cast<const char*>(sum), sizeof sum));
  } catch (const std::exception& e) {
    throw base::Error(base::sprintf("failed to read certificate: %s", e.what()));
  }
}

}  // namespace keyvera::cli::command::sign
