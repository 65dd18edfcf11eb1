#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/windows/certsync/certsync.hpp"
#include "cli/command/windows/certsync/store.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::windows::certsync {

namespace {

struct DesyncFlags : CertDesyncOption {
  void Bind(cmdline::FlagSet& flags) {
    flags.StringVar(&Store, "store", "user", "store to desync from - user|system");
    flags.StringVar(&CertificateAlias, "certificate-alias", "",
                    "certificate alias for individual desync of certificate");
    flags.StringVar(&KeypairAlias, "keypair-alias", "",
                    "keypair alias for individual desync of associated certificate");
    flags.StringVar(&CertficateStatus, "certificate-status", "",
                    "desyncs all certficates with status - expired|revoked|invalid|all");
  }
};

bool wanted(const api::types::Certificate& cert, const std::string& keypairAlias,
            const std::string& certificateAlias, const std::string& status) {
  const std::string certKeypairAlias = cert.Keypair ? cert.Keypair->Alias : std::string();
  if (!keypairAlias.empty() && certKeypairAlias != keypairAlias) {
    return false;
  }
  if (!certificateAlias.empty() && cert.Alias != certificateAlias) {
    return false;
  }
  const std::string upper = base::toUpper(status);
  if ((upper == "REVOKED" || upper == "EXPIRED") && cert.Status != upper) {
    return false;
  }
  return !(status == "invalid" && cert.DefaultCert);
}

void desyncOne(Context& ctx, CertStore& store, const api::types::Certificate& cert) {
  const std::string thumbprint = Thumbprint(cert.Cert);
  ctx.Out() << base::sprintf(
      "Desyncing certificate for keypair-alias: %q, certificate-alias: %q, thumbprint: %q, "
      "status: %s, default: %v\n",
      cert.Keypair ? cert.Keypair->Alias : std::string(), cert.Alias, thumbprint, cert.Status,
      cert.DefaultCert);
  std::string failure;
  try {
    std::vector<Cert> found = store.FindByThumb(thumbprint);
    if (found.empty()) {
      failure = "No synced certificate found in store for given criteria\n";
    } else {
      store.DeleteCert(found.front());
      ctx.Out() << "cert removed successfully\n";
    }
  } catch (const std::exception& e) {
    failure = base::sprintf("cert desync failed: %v\n", e.what());
  }
  if (!failure.empty()) {
    ctx.Out().flush();
    ctx.Err() << failure << std::flush;
  }
}

}  // namespace

void runCertDesync(Context& ctx, const CertDesyncOption& opts) {
  CertStore store = OpenStore(opts.Store);
  const std::string status(base::trimSpace(opts.CertficateStatus));
  if (!status.empty() && status != "expired" && status != "revoked" && status != "invalid" &&
      status != "all") {
    throw base::Error("only expired|revoked|invalid|all values allowed for certificate-status");
  }
  const std::string keypairAlias(base::trimSpace(opts.KeypairAlias));
  const std::string certificateAlias(base::trimSpace(opts.CertificateAlias));
  if (status == "all" || (status.empty() && keypairAlias.empty() && certificateAlias.empty())) {
    // The removals are flushed to disk together at the end.
    auto batch = store.BeginBatch();
    store.RemoveAllCerts(ctx.Out(), ctx.Err());
    store.EndBatch(*batch);
    return;
  }
  client::Filters filters;
  if (!keypairAlias.empty()) {
    filters["keypair_alias"] = keypairAlias;
  }
  if (!certificateAlias.empty()) {
    filters["alias"] = certificateAlias;
  }
  const std::vector<api::types::Certificate> certs =
      ctx.Client()->GetAllCertificates(client::Context::Background(), filters);
  ctx.Out() << base::sprintf("%d possible certificate(s) found from QVD cloud for given criteria\n",
                             certs.size());
  auto batch = store.BeginBatch();
  for (const api::types::Certificate& cert : certs) {
    if (wanted(cert, keypairAlias, certificateAlias, status)) {
      desyncOne(ctx, store, cert);
    }
  }
  store.EndBatch(*batch);
}

std::unique_ptr<cmdline::Command> newCertDesyncCommand(Context& ctx) {
  return NewVerbCommand<DesyncFlags>(
      {.use = "certdesync", .shortText = "Desyncs certificates from local windows store"}, NoArgs,
      [&ctx](const DesyncFlags& opts, const Args&) { runCertDesync(ctx, opts); });
}

}  // namespace keyvera::cli::command::windows::certsync
