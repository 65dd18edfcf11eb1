#include "cli/command/windows/certsync/certsync.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/windows/certsync/store.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::windows::certsync {

namespace {

struct CertSyncOption {
  std::string Store = "user";
  std::string KeypairAlias;
  std::string KeypairType;
  bool OnlySignableKeys = true;
  bool Desync = false;

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVar(&Store, "store", "user", "store to sync to - user|system");
    flags.StringVar(&KeypairAlias, "keypair-alias", "",
                    "certificate alias for individual sync of certificate");
    flags.StringVar(&KeypairType, "keypair-type", "", "Specify which type of key to sync");
    flags.BoolVar(&Desync, "reset", false, "desyncs all keys, then resyncs.");
    flags.BoolVar(&OnlySignableKeys, "signable", true,
                  "Syncs only keys to which the user has signing access.");
  }
};

// Runs a step of writing into the store; its failure is the sync's failure to add.
template <class F>
void asAddFailure(F step) {
  try {
    step();
  } catch (const Error&) {
    throw base::Error("error occured while trying to add certificate to certificate",
                      std::current_exception());
  }
}

// Writes the keypair's first certificate into the store, bound to the service's provider.
void syncOne(CertStore& store, const api::types::Certificate& certificate,
             const std::string& alias) {
  Cert cert = [&] {
    try {
      return ParseCert(certificate.Cert);
    } catch (const Error&) {
      throw base::Error("error occured while trying to parse certificate",
                        std::current_exception());
    }
  }();
  cert.SetCertFriendlyName(alias);
  cert.SetProvider(alias);
  asAddFailure([&] { store.Add(cert); });
}

void runCertSync(Context& ctx, const CertSyncOption& opts) {
  client::Filters filters;
  filters["is_signable_by_me"] = opts.OnlySignableKeys ? "true" : "false";
  if (!opts.KeypairType.empty()) {
    filters["key_type"] = base::toUpper(opts.KeypairType);
  }
  // The keypairs are fetched before a reset touches the store, so that a failing service
  // leaves the synced certificates in place.
  std::vector<api::types::Keypair> keypairs;
  try {
    keypairs = ctx.Client()->GetAllKeypairsWithFilters(client::Context::Background(), filters);
  } catch (const std::exception&) {
    throw base::Error("error occured while trying to connect to service", std::current_exception());
  }
  if (opts.Desync) {
    // What the reset achieves shows in the sync that follows; its failures are not the sync's.
    CertDesyncOption reset;
    reset.Store = opts.Store;
    reset.CertficateStatus = "all";
    try {
      runCertDesync(ctx, reset);
    } catch (const std::exception&) {
    }
  }
  CertStore store = OpenStore(opts.Store);
  // One lock and a few flushes for the whole sync rather than per entry.
  auto batch = store.BeginBatch();
  const bool single = !base::trimSpace(opts.KeypairAlias).empty();
  bool found = false;
  for (const api::types::Keypair& keypair : keypairs) {
    if (keypair.Certificates.empty()) {
      continue;
    }
    if (single && keypair.Alias != opts.KeypairAlias) {
      continue;
    }
    // `Status` is the keypair's "key_status".
    if (keypair.Status == "EXPIRED") {
      ctx.Out() << base::sprintf("Skipping certificate for alias: %s, as keypair is expired \n",
                                 keypair.Alias);
      continue;
    }
    const api::types::Certificate& certificate = keypair.Certificates.front();
    if (certificate.Status == "EXPIRED" || certificate.Status == "REVOKED") {
      ctx.Out() << base::sprintf("Skipping certificate for alias: %s, as certificate is %s \n",
                                 keypair.Alias, certificate.Status);
      continue;
    }
    ctx.Out() << base::sprintf(
        "Syncing certificate for alias: %s, ID: %s and SHA1 Fingerprint: %s \n", keypair.Alias,
        keypair.ID, Thumbprint(certificate.Cert));
    syncOne(store, certificate, keypair.Alias);
    if (single) {
      found = true;
      break;
    }
  }
  asAddFailure([&] { store.EndBatch(*batch); });
  if (single && !found) {
    ctx.Out().flush();
    ctx.Err() << base::sprintf("Certificate for keypair alias: %s not found\n", opts.KeypairAlias)
              << std::flush;
  }
}

}  // namespace

std::unique_ptr<cmdline::Command> newCertSyncCommand(Context& ctx) {
  return NewVerbCommand<CertSyncOption>(
      {.use = "certsync", .shortText = "Syncs certificates to local windows store"}, NoArgs,
      [&ctx](const CertSyncOption& opts, const Args&) { runCertSync(ctx, opts); });
}

}  // namespace keyvera::cli::command::windows::certsync
