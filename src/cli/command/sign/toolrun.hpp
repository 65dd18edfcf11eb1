#pragma once

#include <string>

#include "cli/command/sign/sign.hpp"
#include "cli/context.hpp"

namespace keyvera::cli::command::sign {

// The file a signing provider writes signature IDs into: made empty and owner-only before a
// signing command, named in QV_SIGNATURE_ID_FILE (which stays set in the process), removed when
// this object goes.
class SignatureIdFile {
 public:
  // Prints "error creating file ..." and throws when the file cannot be made.
  explicit SignatureIdFile(Context& ctx);
  ~SignatureIdFile();
  SignatureIdFile(const SignatureIdFile&) = delete;
  SignatureIdFile& operator=(const SignatureIdFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs one rendered line: the tool's name along PATH, the line split as the C runtime splits it,
// empty standard input, the tool environment. Prints and logs the outcome; answers whether the
// tool succeeded.
bool runTool(Context& ctx, const std::string& path, const std::string& tool,
             const std::string& line, bool verbose, const std::string& keypairAlias,
             const std::string& commandKey, bool quiet);

// Reads the signature IDs the provider wrote and sends one metadata update per ID, the main
// signature last.
void sendSignatureMetadata(Context& ctx, const SignatureOpts& opts, const MetadataInfo& info,
                           const SignatureIdFile& ids);

}  // namespace keyvera::cli::command::sign
