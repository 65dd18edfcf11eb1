#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "client/context.hpp"
#include "pkg/util/util.hpp"

namespace keyvera::cli::command::gpg {

namespace {

struct opts {
  std::string keyringFilepath;
  std::vector<std::string> gpgMasterkeypairIDs;
  void Bind(cmdline::FlagSet& flags) {
    flags.StringVarP(&keyringFilepath, "file-path", "f",
                     pkg::util::GetDefaultGPGDirectory() + "/pubring.gpg", "keyring file path");
  }
};

// The service's answer replaces the file whole (written beside it, then renamed), so a failed
// download leaves an earlier key ring as it was. The directory is not created.
void runDownload(Context& ctx, const opts& o) {
  // Checked here so that the failure names the user's path, not the temporary file beside it.
  const std::filesystem::path dir = std::filesystem::path(o.keyringFilepath).parent_path();
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
    throw base::Error(base::sprintf("open %s: %s", o.keyringFilepath, std::strerror(ENOENT)));
  }
  ctx.Client()->DownloadKeyring(client::Context::Background(), o.gpgMasterkeypairIDs,
                                o.keyringFilepath);
}

}  // namespace

std::unique_ptr<cmdline::Command> newKeyringCommand(Context& ctx) {
  return NewVerbCommand<opts>({.use = "download MASTER-GPG-KEYPAIR [MASTER-GPG-KEYPAIR...]",
                               .shortText = "download GPG keyring",
                               .example = "sigil gpg keyring download a-master-key1 a-master-key2"},
                              RequiresMinArgs(1), [&ctx](opts& o, const Args& args) {
                                o.gpgMasterkeypairIDs = args;
                                runDownload(ctx, o);
                              });
}

}  // namespace keyvera::cli::command::gpg
