/*
 * Fetches a certificate, with its chain if asked, and stores it as one file in an existing
 * directory. DownloadCert settles which certificate is meant, parses each one as a check, settles
 * the file name, encodes the list in the wanted format and only then opens the output. The DER
 * check is also used by the import command. Failures are thrown as exceptions, and the target is
 * replaced only by the final commit.
 */
#include "cli/command/certificate/download.hpp"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"
#include "pkg/crypto/pem.hpp"
#include "pkg/crypto/pkcs12/pkcs12.hpp"

namespace keyvera::cli::command::certificate {

// The parse serves as a check only: the X509 object is freed at once and the input bytes are
// returned unchanged.
std::string parseCertificateDER(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) {
    throw base::Error("x509: malformed certificate");
  }
  X509_free(cert);
  // d2i_X509 moves p just past what it parsed, so p must now stand at the end of the input. With
  // 1000 bytes of which the certificate takes 990, p stops 10 short and the input is refused.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    throw base::Error("x509: trailing data");
  }
  return der;
}

namespace {

// The certificate first, then its chain in the service's order; reversed when the root is wanted
// first.
std::vector<std::string> parseCertificateAndChain(const api::types::Certificate& cert,
                                                  const CertDownloadArgs& args) {
  std::vector<std::string> list = {parseCertificateDER(cert.Cert)};
  if (args.Chain) {
    for (const api::types::CertificateChain& entry : cert.Chain) {
      list.push_back(parseCertificateDER(entry.Cert));
    }
  }
  // Without the chain the list has one entry and this changes nothing.
  if (args.RootCertFirst) {
    std::reverse(list.begin(), list.end());
  }
  return list;
}

// stat follows symbolic links, so a link to a directory passes. A path that can't be examined for
// whatever reason gets the first error.
void checkFilePath(const std::string& outputPath) {
  struct stat st {};
  if (::stat(outputPath.c_str(), &st) != 0) {
    throw base::Error("Specified Output Path is invalid");
  }
  if (!S_ISDIR(st.st_mode)) {
    throw base::Error("Specified Output Path is not a directory,please check the path");
  }
}

std::string encodeCertToPem(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& der : list) {
    out += pkg::crypto::EncodePEM({"CERTIFICATE", {}, der});
  }
  return out;
}

std::string writeCertInP12Format(const std::vector<std::string>& list, const std::string& pass) {
  return pkg::crypto::pkcs12::EncodeTrustStore(pkg::crypto::pkcs12::CryptoRandom(), list, pass);
}

}  // namespace

// A certificate ID wins over a keypair ID, which wins over an alias; the weaker ones are then
// ignored without an error.
void DownloadCert(Context& ctx, const CertDownloadArgs& args, bool verbose) {
  if (args.KeypairAlias.empty() && args.KeypairID.empty() && args.CertID.empty()) {
    throw base::Error("please Provide a Certificate ID or Keypair ID Or Keypair Alias");
  }
  std::string certId = args.CertID;
  if (certId.empty()) {
    const api::types::Keypair keypair =
        !args.KeypairID.empty()
            ? ctx.Client()->GetKeypair(client::Context::Background(), args.KeypairID)
            : sigilutil::GetKeypairForGivenAlias(ctx, args.KeypairAlias);
    // A keypair without certificates leaves certId empty and ends in the error below.
    if (!keypair.Certificates.empty()) {
      certId = keypair.Certificates.front().ID;
    }
  }
  if (certId.empty()) {
    throw base::Error("no certificate found for the given constraints");
  }
  const api::types::Certificate cert =
      ctx.Client()->GetCertificate(client::Context::Background(), certId);
  const std::vector<std::string> list = parseCertificateAndChain(cert, args);

  // Alias "web" with format "der" gives "web.der"; a name given by the caller is used as it is,
  // with no extension added.
  const std::string name = !args.Name.empty() ? args.Name : cert.Alias + "." + args.Format;
  // A name from the service (or a caller) must not lead outside the output folder.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
      name == ".." || name.empty()) {
    throw base::Error(base::sprintf(
        "the certificate file name %q is not a plain file name in the output folder", name));
  }
  checkFilePath(args.OutputPath);
  const std::string path = args.OutputPath + "/" + name;
  if (verbose) {
    ctx.Out() << base::sprintf("Certificate Will be Downloaded at %s with file Name %s \n",
                               args.OutputPath, name);
  }
  std::string content;
  if (args.Format == "pem") {
    content = encodeCertToPem(list);
  } else if (args.Format == "der") {
    // The encodings simply follow one another; each DER certificate carries its own length, which
    // lets a reader split them.
    for (const std::string& der : list) {
      content += der;
    }
  } else if (args.Format == "p12" || args.Format == "pfx") {
    content = writeCertInP12Format(list, args.PassIn);
  } else {
    throw base::Error("input Certificate format not Supported");
  }
  // Opened only once the content is complete, so an unknown format or a failed encoding throws
  // before the output is touched.
  base::ReplacingFile file(path);
  file.write(content);
  file.commit();
  if (verbose) {
    ctx.Out() << "Certificate download Successful ,Please check the above printed path\n";
  }
}

}  // namespace keyvera::cli::command::certificate
