// The `in-toto` group and the signing both of its SBOM verbs share.
#include "cli/command/sign/intoto/intoto.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/intoto/envelope.hpp"
#include "cli/command/sign/intoto/statement.hpp"

namespace keyvera::cli::command::sign::intoto {

namespace {

// SBOMs of large products run to hundreds of megabytes; far above the limit for small files.
constexpr std::size_t kMaxSbomBytes = std::size_t{4} << 30;

// Works like POSIX basename on the text alone: "boms/app.json/" loses its trailing slash and gives
// "app.json", "/" stays "/", and an empty path gives ".". The result becomes the subject name of
// the statement and part of the default output name.
std::string baseName(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') {
    p.remove_suffix(1);
  }
  const std::size_t slash = p.rfind('/');
  // The size test keeps a lone "/" whole; cutting after its slash would leave nothing, and the
  // name would come out as ".".
  if (slash != std::string_view::npos && p.size() > 1) {
    p.remove_prefix(slash + 1);
  }
  return p.empty() ? "." : std::string(p);
}

// Puts the output beside the input: "boms/app.json" gives "boms/signed_app.json". Normalizing also
// folds dot segments, so "out/../app.json" gives "signed_app.json".
std::string defaultSignedPath(const std::string& sbomPath) {
  const std::filesystem::path parent = std::filesystem::path(sbomPath).parent_path();
  const std::filesystem::path target = parent / ("signed_" + baseName(sbomPath));
  return target.lexically_normal().string();
}

// The statement for the SBOM file, of type "cyclonedx" or "spdx".
std::string generateStatement(const std::string& sbomPath, const std::string& sbomType,
                              const std::string& artifactDigest) {
  std::string sbom;
  try {
    sbom = base::readRegularFile(sbomPath, kMaxSbomBytes);
  } catch (...) {
    // The cause travels nested in the new error, so the outer text names the step and the inner
    // one the reason.
    throw base::Error("error reading SBOM file", std::current_exception());
  }
  const std::string type = base::toLower(sbomType);
  if (type != "cyclonedx" && type != "spdx") {
    throw base::Error("invalid sbom type");
  }
  const bool cyclonedx = type == "cyclonedx";
  try {
    return cyclonedx ? createCycloneDXStatement(baseName(sbomPath), artifactDigest, sbom)
                     : createSPDXStatement(baseName(sbomPath), artifactDigest, sbom);
  } catch (...) {
    throw base::Error(
        cyclonedx ? "error creating CYCLONEDX statement" : "error creating SPDX statement",
        std::current_exception());
  }
}

}  // namespace

void SignInTotoFlags::Bind(cmdline::FlagSet& flags) {
  flags.StringVar(&hashAlgorithm, "hash-algorithm", "SHA256", "Hash algorithm for the signature");
  // The empty default is a marker: SignIntotoImplementation then derives the name from the SBOM
  // path, which is not known while flags are bound.
  flags.StringVar(&outputFile, "signed-file", "",
                  "File name of the signed SBOM (default \"signed_\"+InputFileName)");
  flags.StringVar(&artifactDigest, "artifact-digest", "",
                  "SHA256 digest of the artifact for which this SBOM was generated");
}

void SignIntotoImplementation(Context& ctx, const std::string& sbomPath,
                              const std::string& sbomType, const std::string& keypairId,
                              const SignInTotoFlags& flags) {
  // Trimming serves the test alone; a path with blanks around it is used further on exactly as
  // given.
  if (base::trimSpace(sbomPath).empty()) {
    throw base::Error("sbom file path provided is empty");
  }
  if (base::trimSpace(keypairId).empty()) {
    throw base::Error("keypair ID provided is empty");
  }
  // The envelope outlives the inner block but the statement does not, so the plain text of a large
  // SBOM is freed before marshalEnvelope builds yet another big string.
  Envelope envelope;
  {
    const std::string statement = generateStatement(sbomPath, sbomType, flags.artifactDigest);
    EnvelopeSigner signer(ctx);
    envelope = signer.SignPayload(kPayloadType, statement, flags.hashAlgorithm, keypairId);
  }
  const std::string target =
      flags.outputFile.empty() ? defaultSignedPath(sbomPath) : flags.outputFile;
  // The target takes its new content at commit, so an error while marshalling or writing leaves
  // without committing, and success is printed only after the commit.
  base::ReplacingFile file(target, 0644);
  file.write(marshalEnvelope(envelope));
  file.commit();
  ctx.Out() << "Successfully signed";
}

std::unique_ptr<cmdline::Command> SignUsingIntoto(Context& ctx) {
  return NewGroupCommand(
      ctx, {.use = "in-toto", .shortText = "Sign JSON SBOMs Using In-toto functionality"},
      signIntotoCycloneDX(ctx), signIntotoSPDX(ctx), verifyUsingIntoto(ctx));
}

}  // namespace keyvera::cli::command::sign::intoto
