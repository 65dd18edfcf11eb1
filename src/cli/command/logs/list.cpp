/*
 * Builds the `ls` command, which prints one page of signature or audit logs. runList checks the
 * options, turns them into the filters of the chosen log type and gives collect a lambda that
 * makes the request. collect reads the service page by page and returns the entries of the asked
 * page, which go to the writer for that type. The asked page is cut out here, so its size need not
 * match the 100 entries requested at a time.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "api/types/signing.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "base/time.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/logs/formatter.hpp"
#include "cli/command/logs/logs.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::logs {

namespace {

struct ListOptions {
  // 64-bit, as the service's own paging counts; the bounds below saturate instead of wrapping.
  std::int64_t page = 1;
  std::int64_t size = 100;
  std::string type;
  std::string dynamicKeyId;
  std::string status;
  std::string period;
  std::string releaseId;

  void Bind(cmdline::FlagSet& f) {
    f.Int64Var(&page, "page", 1, "Page number");
    f.Int64Var(&size, "size", 100, "Page size");
    f.StringVar(&type, "type", "signature", "logs type - signature|audit");
    f.StringVar(&dynamicKeyId, "dynamic-key-id", "",
                "Dynamic key ID to be used for searching(only applicable for signature)");
    f.StringVar(&status, "status", "all", "log status - all|success|failed");
    f.StringVar(&period, "period", "all", "logs for the given time period - all|today|week|month");
    f.StringVar(&releaseId, "release-id", "", "release ID(only for signature logs)");
  }
};

// Runs before any request, as the products in collect rely on the page and size bounds. The exact
// check of the period matters too, because periodStart treats an unknown word like today.
void validate(const ListOptions& opts) {
  if (opts.page <= 0) {
    throw base::Error("page number should be greater than 0");
  }
  if (opts.size < 1 || opts.size > 100) {
    throw base::Error("page size should be between 1 and 100");
  }
  if (opts.type != "audit" && opts.type != "signature") {
    throw base::Error("only signature|audit allowed for type");
  }
  if (opts.status != "all" && opts.status != "success" && opts.status != "failed") {
    throw base::Error("only all|success|failed allowed for status");
  }
  if (opts.period != "all" && opts.period != "today" && opts.period != "week" &&
      opts.period != "month") {
    throw base::Error("only all|today|week|month allowed for period");
  }
}

// page × size without wrapping: a page beyond any data reads as "everything".
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
  // With page at least 1 and size from 1 to 100 an overflow can only go upwards, so the maximum is
  // the right limit.
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return product;
}

// Seconds from the epoch to 00:00:00 UTC of the local date that starts the period.
std::int64_t periodStart(const std::string& period, const base::Clock& now) {
  using namespace std::chrono;
  const base::CivilTime local = base::toLocal(now());
  sys_days day{year{local.year} / month{static_cast<unsigned>(local.month)} /
               std::chrono::day{static_cast<unsigned>(local.day)}};
  if (period == "week") {
    // Weekdays count from Sunday as 0: Wednesday, 3, goes back (3 + 6) % 7 = 2 days, and Sunday
    // goes back 6.
    day -= days{(local.weekday + 6) % 7};  // back to Monday
  } else if (period == "month") {
    day -= days{local.day - 1};
  }
  return duration_cast<seconds>(day.time_since_epoch()).count();
}

// These overloads let collect read the time of either log type. They stand before the template
// because argument-dependent lookup would not search this namespace for them.
std::int64_t timeOf(const api::types::SignatureLog& log) {
  return log.CreatedOn.unixSeconds();
}
std::int64_t timeOf(const api::types::AuditLog& log) {
  return log.TimeStamp.unixSeconds();
}

// Walks the service's pages of 100 until the asked page is covered, or the period's start is
// passed (the entries come newest first), keeping only the entries of the asked page.
template <class Log, class Fetch>
std::vector<Log> collect(const ListOptions& opts, const base::Clock& now,
                         std::map<std::string, std::string> filters, const Fetch& fetch) {
  const bool cut = opts.period != "all";
  const std::int64_t start = cut ? periodStart(opts.period, now) : 0;
  // The asked page is the range from first up to, but not including, end: page 3 of size 40 gives
  // 80 and 120, so the first 100 entries yield 80 to 99 and the next 100 yield 100 to 119.
  const std::int64_t end = saturatingProduct(opts.page, opts.size);
  const std::int64_t first = saturatingProduct(opts.page - 1, opts.size);

  std::vector<Log> kept;
  std::int64_t index = 0;  // of the next entry in the whole collection
  // Moves the wanted entries out of the page, so items must not be read afterwards. The index also
  // advances over skipped entries and carries on from page to page.
  auto keep = [&](std::vector<Log>& items, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++index) {
      if (index >= first && index < end) {
        kept.push_back(std::move(items[i]));
      }
    }
  };
  std::int64_t fetched = 0;
  api::types::ListQueryOption option{.Offset = 0, .Limit = 100, .FilterArgs = std::move(filters)};
  while (fetched <= end) {
    std::vector<Log> items = fetch(option).Items;
    if (items.empty()) {
      break;
    }
    // The last entry is the oldest of its page. If it lies before the start, the tail is dropped
    // and later pages are not needed; an entry exactly at the start is kept.
    if (cut && timeOf(items.back()) < start) {
      std::size_t inPeriod = items.size();
      while (inPeriod > 0 && timeOf(items[inPeriod - 1]) < start) {
        --inPeriod;
      }
      keep(items, inPeriod);
      break;
    }
    fetched += static_cast<std::int64_t>(items.size());
    keep(items, items.size());
    // The offset counts pages, not entries.
    ++option.Offset;
  }
  return kept;
}

void runList(Context& ctx, const ListOptions& opts, const base::Clock& now) {
  validate(opts);
  const client::Context background = client::Context::Background();
  if (opts.type == "audit") {
    std::map<std::string, std::string> filters;
    // Audit logs are filtered by SUCCESS or FAILURE, signature logs by the upper-cased option,
    // SUCCESS or FAILED. The key and release options are not used for audit logs.
    if (opts.status == "failed") {
      filters["status"] = "FAILURE";
    } else if (opts.status == "success") {
      filters["status"] = "SUCCESS";
    }
    const auto logs = collect<api::types::AuditLog>(
        opts, now, std::move(filters), [&](const api::types::ListQueryOption& option) {
          return ctx.Client()->GetAllAuditLogs(background, option);
        });
    writeAuditLogs(ctx.Out(), logs);
    return;
  }
  std::map<std::string, std::string> filters;
  if (opts.status != "all") {
    filters["signing_status"] = base::toUpper(opts.status);
  }
  if (!opts.dynamicKeyId.empty()) {
    filters["unique_key_id"] = opts.dynamicKeyId;
  }
  if (!opts.releaseId.empty()) {
    filters["release_window_id"] = opts.releaseId;
  }
  const auto logs = collect<api::types::SignatureLog>(
      opts, now, std::move(filters), [&](const api::types::ListQueryOption& option) {
        return ctx.Client()->GetAllSignatureLogs(background, option);
      });
  writeSignatureLogs(ctx.Out(), logs);
}

}  // namespace

// The returned command refers to ctx, which must outlive it, and holds its own clock.
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx, base::Clock now) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls", .aliases = {"list"}, .shortText = "List logs"}, NoArgs,
      [&ctx, now = std::move(now)](const ListOptions& opts, const Args&) {
        runList(ctx, opts, now);
      });
}

}  // namespace keyvera::cli::command::logs
