/*
 * Renders the health check's account, user and signing tool data as readable text. The two context
 * classes offer their getters to the formatter through accessor tables, and writeSection runs a
 * format over one such row. Several data fields are JSON held in strings, so getters parse them on
 * each call and fall back to a dash or "No" when the text cannot be read. Secrets pass through
 * maskSecret before they are placed in the output.
 */
#include "cli/command/healthcheck/formatter.hpp"

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "base/time.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::command::healthcheck {

namespace {

constexpr std::string_view kMissing = "-";

// Gives empty fields a visible placeholder, so that no label in the output is left without a
// value.
std::string orMissing(std::string text) {
  return text.empty() ? std::string(kMissing) : text;
}

// A JSON array of texts, or nothing when the text is not one.
std::optional<std::vector<std::string>> textList(const std::string& json) {
  // With exceptions switched off, malformed or empty text yields a discarded value, which is not
  // an array and so ends in nullopt like any other wrong type.
  const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const nlohmann::json& item : value) {
    if (!item.is_string()) {
      // One element of another type rejects the whole list, so callers never see a partial one.
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A JSON object of texts by name (sorted), or nothing when the text is not one.
std::optional<std::map<std::string, std::string>> textMap(const std::string& json) {
  const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, item] : value.items()) {
    if (!item.is_string()) {
      return std::nullopt;
    }
    out[name] = item.get<std::string>();
  }
  return out;
}

// Reads `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // The length is checked up front so that the loop can index without a test of its own. On
  // failure pos stays where it was, though value may already have been changed.
  if (pos + count > text.size()) {
    return false;
  }
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Steps over one expected character and leaves pos alone when it is absent, which lets expiryDate
// use it both to demand a character and to probe for an optional one.
bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) {
    return false;
  }
  ++pos;
  return true;
}

// A zone abbreviation as time parsers take it: three upper-case letters, or four or five ending
// in T (and the two mixed-case names in use).
bool zoneAbbreviation(std::string_view name) {
  if (name == "ChST" || name == "MeST") {
    return true;
  }
  for (const char c : name) {
    if (c < 'A' || c > 'Z') {
      return false;
    }
  }
  if (name.size() == 3) {
    return true;
  }
  // Length decides here: "CEST" passes by its final T, "WITA" by name, while "ABCD" and a
  // six-letter name fail.
  return (name.size() == 4 || name.size() == 5) && (name.back() == 'T' || name == "WITA");
}

// An expiry date "2006-01-02T15:04:05", then for client certificates a zone designator and a
// bracketed zone name ("Z[UTC]", "+05:30[IST]"), in the RFC 1123 form
// "Mon, 02 Jan 2006 15:04:05 MST"; what does not read is shown as received.
std::string expiryDate(const std::string& text, bool zoned) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The chain depends on left-to-right evaluation, as each step advances pos for the next, and it
  // stops at the first mismatch.
  const bool readable =
      digits(text, pos, 4, year) && literal(text, pos, '-') && digits(text, pos, 2, month) &&
      literal(text, pos, '-') && digits(text, pos, 2, day) && literal(text, pos, 'T') &&
      digits(text, pos, 2, hour) && literal(text, pos, ':') && digits(text, pos, 2, minute) &&
      literal(text, pos, ':') && digits(text, pos, 2, second);
  if (!readable) {
    return text;
  }
  // At least one digit must follow the point; "05." with nothing after it makes the text come back
  // unchanged.
  if (pos < text.size() && text[pos] == '.') {  // a fraction of a second is read and dropped
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      ++pos;
    }
    if (pos == start) {
      return text;
    }
  }
  std::string zone = "UTC";
  if (zoned) {
    if (literal(text, pos, 'Z')) {
      // UTC whatever the brackets name.
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
      int offsetHours = 0, offsetMinutes = 0;
      // The offset is checked for form and range but not applied: the clock time printed later is
      // the one in the text, labelled with the bracketed name.
      if (!digits(text, pos, 2, offsetHours) || !literal(text, pos, ':') ||
          !digits(text, pos, 2, offsetMinutes) || offsetHours > 24 || offsetMinutes > 59) {
        return text;
      }
      // An empty zone marks that the bracketed name is to be used. After a Z it stays "UTC", so
      // "Z[GMT]" is shown as UTC.
      zone.clear();
    } else {
      return text;
    }
    if (!literal(text, pos, '[')) {
      return text;
    }
    const std::size_t close = text.find(']', pos);
    if (close == std::string::npos) {
      return text;
    }
    const std::string name = text.substr(pos, close - pos);
    // A regional name such as "Europe/Paris" is no abbreviation, so such a date is shown as
    // received.
    if (!zoneAbbreviation(name)) {
      return text;
    }
    if (zone.empty()) {
      zone = name;
    }
    pos = close + 1;
  }
  // Anything left over makes the date unreadable. For unzoned dates this includes a trailing Z,
  // since the zone is read only when zoned is set.
  if (pos != text.size()) {
    return text;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                            std::chrono::day{unsigned(day)}};
  // The calendar check rejects dates such as 30 February, and it must come before the name lookups
  // below, where a month of 0 or 13 would index outside the table.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return text;
  }
  const weekday wd{sys_days{date}};
  // For a zoned "2024-03-05T07:08:09+05:30[IST]" this gives "Tue, 05 Mar 2024 07:08:09 IST".
  // c_encoding counts from Sunday as 0, so the day name table must start there too.
  return base::sprintf("%s, %02d %s %04d %02d:%02d:%02d %s",
                       base::kDayNames[wd.c_encoding()].substr(0, 3), day,
                       base::kMonthNames[month - 1].substr(0, 3), year, hour, minute, second, zone);
}

// Each entry opens with a line break and a tab, so the list hangs below whatever label precedes
// it. Text that is not an object of strings gives the dash, while an empty object gives empty
// text.
std::string expiryList(const std::string& json, bool zoned) {
  const auto entries = textMap(json);
  if (!entries) {
    return std::string(kMissing);
  }
  std::string out;
  for (const auto& [name, date] : *entries) {
    out += "\n\tName: " + name + " (expires on " + expiryDate(date, zoned) + ")";
  }
  return out;
}

// Compares with a freshly built value, so the data counts as empty only while every compared field
// still has its default.
bool userDataEmpty(const api::types::HealthCheckUserData& data) {
  return data == api::types::HealthCheckUserData{};
}

}  // namespace

// Keeps the first third and the last two characters and preserves the length: 12 characters show
// 4, then 6 x, then 2. Below 8 characters everything is masked, as the visible ends would make up
// too much of a short secret.
std::string maskSecret(std::string_view secret) {
  const std::size_t n = secret.size();
  if (n < 8) {
    return std::string(n, 'x');
  }
  const std::size_t head = n / 3;
  return std::string(secret.substr(0, head)) + std::string(n - head - 2, 'x') +
         std::string(secret.substr(n - 2));
}

std::string accountHealthCheckContext::GetTeamsEnabled() const {
  return data_ ? orMissing(data_->Teams) : std::string(kMissing);
}

// Anything that goes wrong while reading is logged at debug level and shown as a dash, so a
// malformed answer does not stop the rest of the report.
std::string accountHealthCheckContext::GetThreatDetection() const {
  if (!data_ || data_->ThreatDetection.empty()) {
    return std::string(kMissing);
  }
  struct Service {
    std::string status;
    std::optional<std::string> tier;
  };
  Service labs, fossa;
  try {
    const nlohmann::json value = nlohmann::json::parse(data_->ThreatDetection);
    if (value.is_null()) {
      throw base::Error("the value is null");
    }
    if (!value.is_object()) {
      throw base::Error(base::sprintf("cannot read %s as an object", value.type_name()));
    }
    const auto read = [&value](const char* key, Service& into) {
      // The key is tested before it is indexed because operator[] on a const JSON object requires
      // it to exist. A missing or null service leaves its status empty and its tier unset.
      if (!value.contains(key) || value[key].is_null()) {
        return;
      }
      const nlohmann::json& item = value[key];
      if (!item.is_object()) {
        throw base::Error(base::sprintf("%s: cannot read %s as an object", key, item.type_name()));
      }
      if (item.contains("status") && !item["status"].is_null()) {
        // A status that is not a string throws here, and the handler below then discards both
        // services, not just this one.
        into.status = item["status"].get<std::string>();
      }
      if (item.contains("service_tier") && !item["service_tier"].is_null()) {
        into.tier = item["service_tier"].get<std::string>();
      }
    };
    read("REVERSING_LABS", labs);
    read("FOSSA", fossa);
  } catch (const std::exception& e) {
    pkg::logger::Debugf("Error parsing threat detection json string: %s", e.what());
    return std::string(kMissing);
  }
  // The heading reads "Disabled" only when both statuses are exactly that word; one enabled
  // service is enough for "Enabled".
  std::string out =
      labs.status == "Disabled" && fossa.status == "Disabled" ? "Disabled\n" : "Enabled\n";
  out += labs.tier ? base::sprintf("\tStatic Binary Analysis: %s | %s\n", labs.status, *labs.tier)
                   : base::sprintf("\tStatic Binary Analysis: %s\n", labs.status);
  out += fossa.tier
             ? base::sprintf("\tSoftware Composition Analysis: %s | %s", fossa.status, *fossa.tier)
             : base::sprintf("\tSoftware Composition Analysis: %s", fossa.status);
  return out;
}

const formatter::AccessorTable& accountHealthCheckContext::Table() {
  // Built on the first call and shared afterwards. The names are plain strings, so renaming a
  // method does not rename its entry.
  static const formatter::AccessorTable table(
      "*healthcheck.accountHealthCheckContext",
      {
          formatter::MakeAccessor("GetTeamsEnabled", &accountHealthCheckContext::GetTeamsEnabled),
          formatter::MakeAccessor("GetThreatDetection",
                                  &accountHealthCheckContext::GetThreatDetection),
      });
  return table;
}

std::string userHealthCheckContext::GetConnectionStatus() const {
  std::string out = "Status: ";
  // There is no separate success flag: a connection is taken to have failed when the user data is
  // still all defaults. In that case Authentication is empty too, so the certificate hint is not
  // added.
  out += userDataEmpty(data_) ? "Connection failed" : "Connected";
  if (data_.Authentication == "No FA" || data_.Authentication == "1FA") {
    out +=
        "\nYour client certificate path or password is incorrect. You will not be able to "
        "complete specific actions (such as sign, generate keypairs and approve releases) until "
        "these credentials are corrected.";
  }
  return out;
}

std::string userHealthCheckContext::GetUserName() const {
  return orMissing(data_.User_name);
}

std::string userHealthCheckContext::GetAccounts() const {
  const auto names = textList(data_.Associated_account_names);
  // An empty list joins to empty text and so shows the same dash as an unreadable one.
  return names ? orMissing(base::join(*names, ", ")) : std::string(kMissing);
}

std::string userHealthCheckContext::GetAuthentication() const {
  return orMissing(data_.Authentication);
}

// Lowers everything and then raises the first character of each word. Underscores and digits
// belong to a word, so "PRE-PROD my_env" becomes "Pre-Prod My_env".
std::string userHealthCheckContext::GetEnvironment() const {
  std::string out = base::toLower(data_.Environment);
  bool inWord = false;
  for (char& c : out) {
    // The cast to unsigned char is required, since the character functions are undefined for
    // negative values.
    const bool wordChar = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    if (wordChar && !inWord) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    inWord = wordChar;
  }
  return orMissing(out);
}

// The short answer is given only when both the API key and the certificate password are missing;
// with just one of them, the full block is shown and the other is marked as not provided. A source
// is named only next to a value that exists.
std::string userHealthCheckContext::GetCredentials(bool showStatus) const {
  const std::string& key = credentials_.ApiKey;
  const std::string& password = credentials_.ClientCertPassword;
  if (key.empty() && password.empty()) {
    return "Status: No credentials found.";
  }
  std::string out;
  if (showStatus) {
    out += GetConnectionStatus() + "\n\n";
  }
  out += "Credentials: ";
  out += "\n\tHost: " + orMissing(credentials_.Host);
  out += key.empty() ? std::string("\n\tAPI key: Not provided")
                     : "\n\tAPI key: " + maskSecret(key) + " (Pulled from " +
                           credentials_.SourceOfApiKey + ")";
  out += "\n\tClient certificate file path: " + (credentials_.ClientCertFilePath.empty()
                                                     ? std::string("Not provided")
                                                     : credentials_.ClientCertFilePath);
  out += password.empty() ? std::string("\n\tClient certificate password: Not provided")
                          : "\n\tClient certificate password: " + maskSecret(password) +
                                " (Pulled from " + credentials_.SourceOfClientPassword + ")";
  return out;
}

std::string userHealthCheckContext::GetApiKeys() const {
  // API key dates are read without a zone and are therefore labelled UTC.
  return expiryList(data_.Api_keys_expiry_date, false);
}

std::string userHealthCheckContext::GetClientCertificate() const {
  // Certificate dates must carry a zone designator and a bracketed name to be reformatted.
  return expiryList(data_.Client_certs_expiry_date, true);
}

// Needs an exact match of the whole name, unlike the grouping in GetPermissions, which looks for
// parts of it. An unreadable list answers "No".
std::string userHealthCheckContext::CheckPermission(std::string name) const {
  const auto permissions = textList(data_.Permissions);
  if (!permissions) {
    return "No";
  }
  for (const std::string& permission : *permissions) {
    if (permission == name) {
      return "Yes";
    }
  }
  return "No";
}

std::string userHealthCheckContext::GetPermissions() const {
  const auto permissions = textList(data_.Permissions);
  if (!permissions) {
    return std::string(kMissing);
  }
  // The values index both the headings and the groups, and their order is the order of output. A
  // new group needs a heading at the same position and a larger groups array.
  enum Group { kAccountManager, kKeypairs, kCertificates, kThreats, kReleases, kAudit, kOther };
  constexpr std::string_view kHeadings[] = {"Account Manager:\n",  "Keypairs:\n", "Certificates:\n",
                                            "Threat detection:\n", "Releases:\n", "Audit logs:\n",
                                            "Other permissions:\n"};
  std::vector<std::string> groups[7];
  for (const std::string& name : *permissions) {
    const auto has = [&name](std::string_view part) { return base::contains(name, part); };
    // The first matching test wins, so the order matters: a name containing QV, SIGN and RELEASE
    // lands under keypairs. Names with _AM_ are taken before the QV test, and others without QV
    // are left out.
    if (has("_AM_")) {
      groups[kAccountManager].push_back(name);
    } else if (!has("QV")) {
      continue;
    } else if (has("KEYPAIR") || has("SIGN")) {
      groups[kKeypairs].push_back(name);
    } else if (has("CERTIFICATE")) {
      groups[kCertificates].push_back(name);
    } else if (has("RELEASE")) {
      groups[kReleases].push_back(name);
    } else if (has("LOG")) {
      groups[kAudit].push_back(name);
    } else if (has("SCAN")) {
      groups[kThreats].push_back(name);
    } else {
      groups[kOther].push_back(name);
    }
  }
  std::string out = "\n";
  for (int group = kAccountManager; group <= kOther; ++group) {
    if (groups[group].empty()) {
      continue;
    }
    out += std::string(kHeadings[group]) + "\t" + base::join(groups[group], "\n\t");
    // The blank line separates a group from the next; the last group needs none, so the text ends
    // in a blank line only when there are no other permissions.
    if (group != kOther) {
      out += "\n\n";
    }
  }
  return out;
}

const formatter::AccessorTable& userHealthCheckContext::Table() {
  static const formatter::AccessorTable table(
      "*healthcheck.userHealthCheckContext",
      {
          formatter::MakeAccessor("GetConnectionStatus",
                                  &userHealthCheckContext::GetConnectionStatus),
          formatter::MakeAccessor("GetUserName", &userHealthCheckContext::GetUserName),
          formatter::MakeAccessor("GetAccounts", &userHealthCheckContext::GetAccounts),
          formatter::MakeAccessor("GetAuthentication", &userHealthCheckContext::GetAuthentication),
          formatter::MakeAccessor("GetEnvironment", &userHealthCheckContext::GetEnvironment),
          formatter::MakeAccessor("GetCredentials", &userHealthCheckContext::GetCredentials),
          formatter::MakeAccessor("GetApiKeys", &userHealthCheckContext::GetApiKeys),
          formatter::MakeAccessor("GetClientCertificate",
                                  &userHealthCheckContext::GetClientCertificate),
          formatter::MakeAccessor("CheckPermission", &userHealthCheckContext::CheckPermission),
          formatter::MakeAccessor("GetPermissions", &userHealthCheckContext::GetPermissions),
      });
  return table;
}

// Runs the format over exactly one row by invoking the callback once. The header is a default one,
// passed because Write expects it.
void writeSection(std::ostream& out, std::string_view format, const formatter::SubContext& row) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = std::string(format);
  const formatter::HeaderContext header;
  ctx.Write(header, [&row](const formatter::Callback& callback) { callback(row); });
}

void writeTools(std::ostream& out, const ToolFindings& tools) {
  out << "--------- Signing tools ---------\n";
  // The path line appears only when a path is known, whatever the mapped state says. With no
  // tools, just the heading and a blank line are written.
  for (const auto& [name, tool] : tools) {
    out << name << ": \n\tMapped: " << (tool.Mapped ? "Yes" : "No");
    if (!tool.Path.empty()) {
      out << "\n\tPath: " << tool.Path;
    }
    out << "\n";
  }
  out << "\n";
}

}  // namespace keyvera::cli::command::healthcheck
