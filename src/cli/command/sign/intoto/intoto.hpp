#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `in-toto` group under `sign`: SBOMs wrapped in signed in-toto statements (DSSE envelopes),
// and their verification.
namespace keyvera::cli::command::sign::intoto {

std::unique_ptr<cmdline::Command> SignUsingIntoto(Context& ctx);

// The verbs of the group, built by SignUsingIntoto.
std::unique_ptr<cmdline::Command> signIntotoCycloneDX(Context& ctx);
std::unique_ptr<cmdline::Command> signIntotoSPDX(Context& ctx);
std::unique_ptr<cmdline::Command> verifyUsingIntoto(Context& ctx);
std::unique_ptr<cmdline::Command> newVerifyPublicKeyCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newVerifyKeypairCommand(Context& ctx);

// The options of both signing verbs.
struct SignInTotoFlags {
  std::string hashAlgorithm;
  std::string outputFile;
  std::string artifactDigest;
  void Bind(cmdline::FlagSet& flags);
};

// Signs the SBOM at sbomPath (of type "cyclonedx" or "spdx", any case) with the keypair and
// writes the envelope.
void SignIntotoImplementation(Context& ctx, const std::string& sbomPath,
                              const std::string& sbomType, const std::string& keypairId,
                              const SignInTotoFlags& flags);

}  // namespace keyvera::cli::command::sign::intoto
