#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/types/types.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"
#include "pkg/crypto/hash.hpp"

// The `certificate` group: certificates at the service, their import and download, and the
// certificate profiles.
namespace keyvera::cli::command::certificate {

std::unique_ptr<cmdline::Command> NewCertificateCommand(Context& ctx);

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newImportCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDownloadCommand(Context& ctx);

// The options of `ls` and `describe`.
struct certListOpts {
  std::string CertHashAlg;
  std::string CertHashEncoding;
  int Offset = -1;
  int Limit = 100;
  std::map<std::string, std::string> FilterArgs;

  // The two hash options; `ls` adds its paging and filter options itself.
  void BindHashFlags(cmdline::FlagSet& flags);
};

// The hash options checked before anything is asked of the service.
void validateCertListFlags(const certListOpts& opts);

// The digest of the certificate's DER bytes, as the hash options ask for it, in place of the
// fingerprint the service sent (which may be of another hash or stale).
void mapCertFingerprintFromCert(const certListOpts& opts, api::types::Certificate& certificate);

// The same for many certificates, with one hash made for all of them.
class CertFingerprints {
 public:
  explicit CertFingerprints(const certListOpts& opts);
  void Map(api::types::Certificate& certificate);

 private:
  std::unique_ptr<pkg::crypto::Hash> hash_;
  bool base64_;
};

}  // namespace keyvera::cli::command::certificate
