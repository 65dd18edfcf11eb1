/*
 * Carries out the create sub-commands, from typed arguments to the created release.
 * runCreateRelease first sets the values that the kind fixes, then reads the account's team
 * setting and the team ID, and only then calls validateInput, which depends on them. Validation
 * also normalises some of the flags in place, and setupRequest relies on that when it builds the
 * request. Times are read as local readings, converted to instants through the zone and sent as
 * UTC readings. An offline release of a team account is followed by a second call that files its
 * approval request.
 */
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/release/create/create.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"
#include "pkg/util/util.hpp"

namespace keyvera::cli::command::release::create {

namespace types = api::types;

namespace {

bool isDigit(char c) {
  // std::isdigit is undefined for negative values other than EOF, and a plain char can be
  // negative, hence the cast.
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads one or two digits (`max` 2) or exactly `min` digits from the front of `text`.
std::optional<int> readNumber(std::string_view& text, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  int value = 0;
  while (n < max && n < text.size() && isDigit(text[n])) {
    // Leading zeros do no harm: `05` gives 0, then 5. The callers here ask for at most four
    // digits, so the int cannot overflow.
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n < min) {
    return std::nullopt;
  }
  // The digits are consumed only on success; a failed read leaves the text as it was.
  text.remove_prefix(n);
  return value;
}

// Consumes the character only when it is the next one, so the chained checks in readLocalTime move
// through the text step by step.
bool readChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

// A local reading of the form 5-February-2021T9:30: day in one or two digits, the full English
// month name in any letter case, four-digit year, hour 0-23 in one or two digits, two-digit
// minutes. None when the text does not fit exactly or names a day the month does not have.
std::optional<base::CivilTime> readLocalTime(std::string_view text) {
  const std::optional<int> day = readNumber(text, 1, 2);
  if (!day || !readChar(text, '-')) {
    return std::nullopt;
  }
  int month = 0;
  for (std::size_t m = 0; m < base::kMonthNames.size(); ++m) {
    const std::string_view name = base::kMonthNames[m];
    // The whole name has to be there: `FEBRUARY-` matches, while `Feb-` matches no name and leaves
    // month at 0, which is refused below.
    if (text.size() >= name.size() && base::equalFold(text.substr(0, name.size()), name)) {
      month = static_cast<int>(m) + 1;
      text.remove_prefix(name.size());
      break;
    }
  }
  if (month == 0 || !readChar(text, '-')) {
    return std::nullopt;
  }
  const std::optional<int> year = readNumber(text, 4, 4);
  if (!year || !readChar(text, 'T')) {
    return std::nullopt;
  }
  const std::optional<int> hour = readNumber(text, 1, 2);
  if (!hour || *hour > 23 || !readChar(text, ':')) {
    return std::nullopt;
  }
  const std::optional<int> minute = readNumber(text, 2, 2);
  // Nothing may follow the minutes, so `10:30:00` is refused.
  if (!minute || *minute > 59 || !text.empty()) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // The earlier steps check only the number of digits in the day. This one refuses day 0, 31-April
  // and 29-February-2021, but lets 29-February-2024 through.
  if (!date.ok()) {
    return std::nullopt;
  }
  base::CivilTime reading;
  reading.year = *year;
  reading.month = month;
  reading.day = *day;
  reading.hour = *hour;
  reading.minute = *minute;
  return reading;
}

// Items between commas, empty ones dropped, the others exactly as written.
std::vector<std::string> splitIds(std::string_view text) {
  std::vector<std::string> ids;
  for (std::string& piece : base::split(text, ",")) {
    // `a,,b,` gives `a` and `b`. Spaces are kept, so `a, b` gives `a` and ` b`.
    if (!piece.empty()) {
      ids.push_back(std::move(piece));
    }
  }
  return ids;
}

// A decimal integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus, so a plus is removed first. The second sign
  // check is needed because `+-5` would otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the end of the text refuses input such as `12x`, where from_chars stops early
  // without an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The UTC reading of an instant, by calendar arithmetic (no clock type's range to leave).
types::JavaLocalDateTime utcReading(std::chrono::sys_seconds instant) {
  // Rounding down, not towards zero, keeps the time of day non-negative before 1970: one second
  // before the epoch becomes 31 December 1969, 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{instant - day};
  types::JavaLocalDateTime reading;
  reading.Year = static_cast<int>(date.year());
  reading.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  reading.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  reading.Hour = static_cast<int>(time.hours().count());
  reading.Minute = static_cast<int>(time.minutes().count());
  reading.Second = static_cast<int>(time.seconds().count());
  return reading;
}

// SCAN_SIGN counts as a signing and as a scanning purpose, so both this test and the next hold for
// it.
bool isSignPurpose(std::string_view purpose) {
  return base::equalFold(purpose, "SIGN") || base::equalFold(purpose, "SCAN_SIGN");
}

bool isScanPurpose(std::string_view purpose) {
  return base::equalFold(purpose, "SCAN_SIGN") || base::equalFold(purpose, "SCAN");
}

}  // namespace

// Besides returning the parsed arguments, this rewrites flags: status and keypairType become upper
// case and boolKeypairWithoutCertificates is derived from its text form. It needs releaseType,
// teamEnabled and TeamID to be set beforehand.
parsedData validateInput(const Args& args, createReleaseFlags& flags, const sigilutil::Zone& zone) {
  parsedData data;
  data.name = args.at(0);

  const std::optional<base::CivilTime> start = readLocalTime(args.at(1));
  if (!start) {
    throw base::Error(base::sprintf(
        "incorrectly formatted start time: %s, refer command help for exact time format",
        args.at(1)));
  }
  const std::optional<base::CivilTime> end = readLocalTime(args.at(2));
  if (!end) {
    throw base::Error(base::sprintf(
        "incorrectly formatted end time: %s, refer command help for exact time format",
        args.at(2)));
  }
  // Both readings have been parsed by now, so a malformed end time is reported before any zone
  // conversion.
  data.startDate = zone.FromLocal(*start);
  data.endDate = zone.FromLocal(*end);

  // Scan releases take three arguments, so reading the fourth outside this branch would throw for
  // them.
  if (flags.releaseType != "SCAN") {
    data.keypairIDs = splitIds(args.at(3));
    const std::string withoutCerts = base::toLower(flags.keypairWithoutCertificates);
    if (withoutCerts != "true" && withoutCerts != "false") {
      throw base::Error("keypairwithoutcerts can only be one of 'true' or 'false'");
    }
    flags.boolKeypairWithoutCertificates = withoutCerts == "true";
    flags.keypairType = base::toUpper(flags.keypairType);
    if (flags.keypairType != "STANDARD" && flags.keypairType != "GPG") {
      throw base::Error(
          base::sprintf("keypair-type can only be one of '%s' or '%s'", "STANDARD", "GPG"));
    }
    // An empty value means that no limit was typed and is passed on as it is. The number is parsed
    // only to check it; the request carries the original text.
    if (!flags.maxSignatures.empty()) {
      const std::optional<std::int64_t> max = parseInteger(flags.maxSignatures);
      if (!max || *max < 0) {
        throw base::Error("max signatures has to be a positive number");
      }
    }
  }

  const std::string status = base::toLower(flags.status);
  if (status != "pending" && status != "approved") {
    throw base::Error("status can only be one of 'pending' or 'approved'");
  }
  // Comparison is done in lower case but the request needs upper case, so `Approved` is stored as
  // APPROVED. Values fixed by the kind pass through here unchanged.
  flags.status = base::toUpper(status);

  // Trimming makes a team ID of blanks count as missing.
  if (flags.teamEnabled && flags.releaseType == "OFFLINE" &&
      base::trimSpace(flags.TeamID).empty()) {
    throw base::Error(
        "team-id parameter is mandatory for offline releases because team is enabled for this "
        "account");
  }
  // Scan releases are exempt because their fixed purpose, SCAN, is not a signing purpose.
  if (flags.releaseType != "SCAN" && !isSignPurpose(flags.purpose)) {
    throw base::Error(base::sprintf("invalid purpose specified - %s. possible options are %s,%s",
                                    flags.purpose, "SIGN", "SCAN_SIGN"));
  }
  if (!flags.softwareProjectCode.empty() && !base::equalFold(flags.purpose, "SIGN")) {
    throw base::Error(base::sprintf("software project is not allowed for %s and %s releases",
                                    "SCAN_SIGN", "SCAN"));
  }
  return data;
}

// Must run after validateInput and after the user and group lists have been split, since it copies
// those derived fields without checking them.
types::ReleaseRequest setupRequest(const parsedData& data, const createReleaseFlags& flags) {
  types::ReleaseRequest request;
  request.Name = data.name;
  request.Version = flags.releaseVersion;
  request.TeamId = flags.TeamID;
  request.StartDate = utcReading(data.startDate);
  request.EndDate = utcReading(data.endDate);
  request.Comment = flags.note;
  request.Purpose = base::toUpper(flags.purpose);
  request.Status = flags.status;
  if (!flags.softwareProjectCode.empty()) {
    request.SoftwareProjectCode = flags.softwareProjectCode;
  }
  // The two blocks are independent: SIGN fills only this one, SCAN only the next, and SCAN_SIGN
  // both.
  if (isSignPurpose(flags.purpose)) {
    request.MaxSignatures = flags.maxSignatures;
    request.BaselineReleaseID = flags.baselineReleaseID;
    request.Keypairs = data.keypairIDs;
    // The option is phrased negatively and the request positively, so `--keypairswithoutcerts
    // true` sends false here.
    request.KeyPairsWithCerts = !flags.boolKeypairWithoutCertificates;
    request.ReleaseType = flags.releaseType;
    request.Groups = flags.releaseGroups;
    request.Users = flags.releaseUsers;
    request.KeypairType = base::toUpper(flags.keypairType);
    request.BlockSign = flags.blockSigning;
  }
  if (isScanPurpose(flags.purpose)) {
    request.ScanGroups = flags.scanGroups;
    request.ScanUsers = flags.scanUsers;
  }
  return request;
}

void fireMultiPersonApprovalRequest(const Context& ctx, const types::ReleaseResponse& release) {
  types::CreateApprovalRequest request;
  request.ResourceID = release.ID;
  request.ApprovalType = "OFFLINE_RELEASE_WINDOW";
  request.TeamID = release.Team.ID;
  ctx.Client()->CreateApprovalRequest(client::Context::Background(), request);
}

// The order of the steps matters: fixed values, team setting, GPG adjustment, validation, list
// splitting, then the creation call. Input that fails validation therefore never creates a
// release.
types::ReleaseResponse runCreateRelease(const cmdline::Command& cmd, const Context& ctx,
                                        const sigilutil::Zone& zone, const Args& args,
                                        createReleaseFlags& flags, Kind kind) {
  // The fixed values replace whatever the flags hold. An offline release keeps its typed or
  // default status and purpose.
  switch (kind) {
    case Kind::kOffline:
      flags.releaseType = "OFFLINE";
      break;
    case Kind::kOnline:
      flags.releaseType = "ONLINE";
      flags.status = "APPROVED";
      break;
    case Kind::kTest:
      flags.releaseType = "TEST";
      flags.status = "APPROVED";
      break;
    case Kind::kScan:
      flags.releaseType = "SCAN";
      flags.purpose = "SCAN";
      break;
  }
  flags.teamEnabled = sigilutil::IsTeamsForKeypairsEnabled(ctx);
  const cmdline::Flag* teamId = cmd.LookupFlag("team-id");
  // The team ID belongs to the parent command's options, so it is looked up through the command
  // and not found in the bound flags.
  flags.TeamID = teamId != nullptr ? teamId->ValueString() : "";
  if (flags.releaseType != "SCAN" && base::equalFold(flags.keypairType, "GPG")) {
    // GPG keypairs have no certificates, whatever was typed.
    flags.keypairWithoutCertificates = "true";
  }
  const parsedData data = validateInput(args, flags, zone);
  std::tie(flags.releaseUsers, flags.releaseGroups) = pkg::util::TokenizeUsersAndGroups(
      flags.releaseUsersFlagString, flags.releaseGroupsFlagString);
  std::tie(flags.scanUsers, flags.scanGroups) =
      pkg::util::TokenizeUsersAndGroups(flags.scanUsersFlagString, flags.scanGroupsFlagString);

  const types::ReleaseResponse created =
      ctx.Client()->CreateRelease(client::Context::Background(), setupRequest(data, flags));
  if (flags.releaseType == "OFFLINE" && flags.teamEnabled) {
    // The window exists from here on; a failed filing is reported, and the user finds the
    // window by its name.
    fireMultiPersonApprovalRequest(ctx, created);
  }
  return created;
}

}  // namespace keyvera::cli::command::release::create
