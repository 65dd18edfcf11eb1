/*
 * Lists certificates page by page with their fingerprints. The command callback passes the flags
 * to runList, which nests two callbacks: the formatter asks for rows, and the paging helper
 * answers by fetching pages and passing on each certificate once its fingerprint is set.
 */
#include <string>
#include <vector>

#include "cli/command/certificate/certificate.hpp"
#include "cli/command/certificate/formatter.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sigilutil/paging.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::certificate {

namespace {

namespace types = api::types;

// The paging, filter and hash values live in the base type, which lets runList and the fingerprint
// code take the same options.
struct ListOptions : certListOpts {
  void Bind(cmdline::FlagSet& flags) {
    flags.IntVar(&Offset, "page", -1, "Page number '-1 for all'");
    flags.IntVar(&Limit, "size", 100, "Page size");
    BindHashFlags(flags);
    flags.StringToStringVarP(&FilterArgs, "filter", "f", {},
                             "Filter(s) based on field=value, supported fields(id, alias, "
                             "certificate_status, keypair_id)");
  }
};

void runList(Context& ctx, const certListOpts& opts) {
  validateCertListFlags(opts);
  // Each page is rendered as it comes; the table is written once the last one is in.
  CertFingerprints fingerprints(opts);
  // Nothing is requested until the formatter calls this feeder; each passes one certificate on to
  // be made into a row.
  writeCertificates(ctx.Out(), kCertificateListFormat, [&](const auto& each) {
    sigilutil::ForEachListed<types::Certificate>(
        opts.Offset, opts.Limit, opts.FilterArgs, {},
        [&ctx](const types::ListQueryOption& option) {
          return ctx.Client()->ListCertificates(client::Context::Background(), option);
        },
        [&](types::Certificate& certificate) {
          // Must run before each, because the row reads the fingerprint from this same object. The
          // one hash object serves the whole listing.
          fingerprints.Map(certificate);
          each(certificate);
        });
  });
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls", .aliases = {"list"}, .shortText = "List certificates"}, NoArgs,
      [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::certificate
