#pragma once

#include <string>

#include "cli/context.hpp"

// Certificate download, shared by the certificate group's `download` and by `sign`.
namespace keyvera::cli::command::certificate {

struct CertDownloadArgs {
  std::string OutputPath;  // an existing directory
  std::string Name;        // empty: the certificate's alias, a dot and Format
  std::string Format;      // "pem", "der", "p12" or "pfx"
  bool Chain = false;
  std::string PassIn;  // password of p12 and pfx output
  std::string KeypairAlias;
  std::string KeypairID;
  std::string CertID;
  bool RootCertFirst = false;
};

// Writes the certificate (the first of the keypair's certificates, unless a certificate ID is
// given), with its chain when asked, into OutputPath/Name. The file is written whole beside the
// target and renamed over it, so a failed download leaves an earlier file as it was.
void DownloadCert(Context& ctx, const CertDownloadArgs& args, bool verbose);

// `der` when it is exactly one DER X.509 certificate; throws the parser's error otherwise.
std::string parseCertificateDER(const std::string& der);

}  // namespace keyvera::cli::command::certificate
