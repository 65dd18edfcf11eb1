/*
 * Renders releases through templates. FormatWrite wraps each release in a releaseContext, and the
 * accessor table maps the names used in a template to that row's methods. Simple fields come back
 * as text, while nested data such as comments or the baseline release is wrapped in recordObject,
 * whose fields a template looks up by name. Dates arrive as UTC or as timestamps and are converted
 * to the zone of the row before they are shown. The Show and ShouldDisplay methods let a template
 * leave out parts that do not fit the release's purpose.
 */
#include "cli/command/release/formatter.hpp"

#include "api/types/codec.hpp"
#include "base/strings.hpp"
#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::release {

namespace types = api::types;

namespace {

// Compared with two different fields below: a release's purpose and a resource's type.
constexpr std::string_view kScan = "SCAN";
constexpr std::string_view kScanSign = "SCAN_SIGN";

std::string yesNo(bool value) {
  return value ? "Yes" : "No";
}

// Works for any detail type with a Name member; two groups named dev and ops give `dev, ops`.
template <class Detail>
std::string joinNames(const std::vector<Detail>& details) {
  std::vector<std::string> names;
  names.reserve(details.size());
  for (const Detail& detail : details) {
    names.push_back(detail.Name);
  }
  return base::join(names, ", ");
}

}  // namespace

// An absent field gives nullopt, which callers can tell apart from a field that is present but
// holds a nil value. The scan is linear and the first match wins.
std::optional<templates::Value> recordObject::FindField(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (field == name) {
      return value;
    }
  }
  return std::nullopt;
}

// Writes the values only, in field order and separated by single spaces, inside braces; a record
// without fields gives `{}`.
std::string recordObject::String() const {
  std::string out = "{";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    fields_[i].second.AppendTo(out);
  }
  return out + "}";
}

// Templates can look up just the ID and the alias, while the marshalled form is made from the
// whole response. Each name in the list is the spelling a template must use.
templates::Value detailValue(const types::KeypairInfoResponse& keypair) {
  return templates::Value::Own(
      std::make_shared<recordObject>("types.KeypairInfoResponse",
                                     std::vector<std::pair<std::string, templates::Value>>{
                                         {"ID", keypair.ID}, {"Alias", keypair.Alias}},
                                     types::marshal(keypair)));
}

templates::Value detailValue(const types::ResourceDetail& resource) {
  return templates::Value::Own(
      std::make_shared<recordObject>("types.ResourceDetail",
                                     std::vector<std::pair<std::string, templates::Value>>{
                                         {"ID", resource.ID},
                                         {"Name", resource.Name},
                                         {"PackageVersion", resource.PackageVersion},
                                         {"Code", resource.Code},
                                         {"ResourceType", resource.ResourceType},
                                         {"ReleaseWindowID", resource.ReleaseWindowID}},
                                     types::marshal(resource)));
}

// `raw` and `table` are exact, case-sensitive keywords. Any other text is taken to be a template
// and returned unchanged, so `{{.ID}}` stays as it is.
std::string NewFormat(std::string_view name) {
  if (name == "raw") {
    return std::string(kReleaseRawFormat);
  }
  if (name == "table") {
    return std::string(kReleaseTableFormat);
  }
  return std::string(name);
}

// The keys are the field names used in templates, the values the titles shown above the columns.
formatter::SubHeaderContext releaseHeaders() {
  return {{"ID", "ID"},
          {"Name", "NAME"},
          {"Status", "STATUS"},
          {"StartDate", "START DATE"},
          {"EndDate", "END DATE"},
          {"Requestor", "REQUESTOR"},
          {"Purpose", "PURPOSE"},
          {"Type", "TYPE"}};
}

std::string releaseContext::local(const types::JavaLocalDateTime& utc) const {
  std::string out;
  writeLocal(out, utc);
  return out;
}

// Appends to the string instead of replacing it. The string-returning overload goes through here
// too, so both forms give the same text: 10:30 UTC shows as 12:30 in a zone two hours ahead.
void releaseContext::writeLocal(std::string& out, const types::JavaLocalDateTime& utc) const {
  sigilutil::AppendDisplayMinute(out, zone_.ToLocal(utc.timePoint()));
}

std::string releaseContext::local(const types::TimeStamp& instant) const {
  return sigilutil::DisplayMinute(zone_.ToLocal(instant.timePoint()));
}

// The creator is optional, and without one the result is empty rather than a dash as in Version.
std::string releaseContext::Requestor() const {
  return release_.CreatedBy ? release_.CreatedBy->Name : "";
}

std::string releaseContext::Version() const {
  return release_.Version.empty() ? "-" : release_.Version;
}

std::string releaseContext::StartDate() const {
  return local(release_.StartDate);
}

std::string releaseContext::EndDate() const {
  return local(release_.EndDate);
}

void releaseContext::WriteStartDate(std::string& out) const {
  writeLocal(out, release_.StartDate);
}

void releaseContext::WriteEndDate(std::string& out) const {
  writeLocal(out, release_.EndDate);
}

std::string releaseContext::Users() const {
  return joinNames(release_.Users);
}

std::string releaseContext::Groups() const {
  return joinNames(release_.Groups);
}

templates::Value releaseContext::UserList() const {
  return listValue(release_.Users);
}

templates::Value releaseContext::GroupList() const {
  return listValue(release_.Groups);
}

templates::Value releaseContext::ScanUserList() const {
  return listValue(release_.ScanUsers);
}

templates::Value releaseContext::ScanGroupList() const {
  return listValue(release_.ScanGroups);
}

templates::Value releaseContext::Keypairs() const {
  return listValue(release_.KeyPairs);
}

// The leading line break and tab put the ID and name on an indented line below the label, while a
// missing team leaves a dash on the label's own line.
std::string releaseContext::GetTeamDetails() const {
  if (release_.Team.ID.empty()) {
    return "-";
  }
  return "\n\t" + release_.Team.ID + "\t" + release_.Team.Name;
}

// Zero and negative limits both show as a dash; a limit of 5 shows as `5`.
std::string releaseContext::MaxSignatures() const {
  return release_.MaxSignatures <= 0 ? "-" : std::to_string(release_.MaxSignatures);
}

std::string releaseContext::BlockSign() const {
  return yesNo(release_.BlockSign);
}

std::string releaseContext::KeypairWithCertificates() const {
  return yesNo(release_.KeypairWithCertificates);
}

templates::Value releaseContext::Comments() const {
  std::vector<templates::Value> items;
  items.reserve(release_.Comments.size());
  // Each comment is copied on purpose, because the formatted dates are written into it and the
  // stored release must stay unchanged in this const method.
  for (types::ReleaseCommentResponse comment : release_.Comments) {
    comment.CreatedOnFormatted = local(comment.CreatedOn);
    comment.ModifiedOnFormatted = local(comment.ModifiedOn);
    // A comment without a creator or modifier gets a nil value, so the field can still be looked
    // up.
    const auto user = [](const std::optional<types::UserDetail>& detail) {
      return detail ? detailValue(*detail) : templates::Value::Nil();
    };
    std::vector<std::pair<std::string, templates::Value>> fields = {
        {"ID", comment.ID},
        {"Comment", comment.Comment},
        {"CreatedOnFormatted", comment.CreatedOnFormatted},
        {"CreatedBy", user(comment.CreatedBy)},
        {"ModifiedOnFormatted", comment.ModifiedOnFormatted},
        {"ModifiedBy", user(comment.ModifiedBy)}};
    // Marshalling comes after the formatted dates have been set, so it works on the completed
    // copy.
    items.push_back(templates::Value::Own(std::make_shared<recordObject>(
        "types.ReleaseCommentResponse", std::move(fields), types::marshal(comment))));
  }
  return templates::Value::List(std::move(items), "[]types.ReleaseCommentResponse");
}

// Nil stands for a release without a baseline, which a template can test before it reads any of
// the fields.
templates::Value releaseContext::BaselineRelease() const {
  if (!release_.BaselineRelease) {
    return templates::Value::Nil();
  }
  const types::BaselineReleaseWindowDetails& baseline = *release_.BaselineRelease;
  return templates::Value::Own(
      std::make_shared<recordObject>(
          "*types.BaselineReleaseWindowDetails",
          std::vector<std::pair<std::string, templates::Value>>{{"ID", baseline.ID},
                                                                {"Name", baseline.Name},
                                                                {"Version", baseline.Version},
                                                                {"Status", baseline.Status}},
          types::marshal(baseline)));
}

// SIGN shows only the signing part, SCAN only the scanning part, and SCAN_SIGN both. Unlike the
// checks on typed options, these comparisons are case-sensitive.
bool releaseContext::ShowSignAttributes() const {
  return release_.Purpose != kScan;
}

bool releaseContext::ShowScanAttributes() const {
  return release_.Purpose == kScan || release_.Purpose == kScanSign;
}

templates::Value releaseContext::ResourceList() const {
  return listValue(release_.Resources);
}

// Hides a resource only when its type is SCAN and the release has no scanning purpose. A value
// that is no object, or has no text in ResourceType, is displayed.
bool releaseContext::ShouldDisplayResource(templates::Value resource) const {
  if (resource.kind() != templates::Value::Kind::kObject) {
    return true;
  }
  const std::optional<templates::Value> type = resource.asObject().FindField("ResourceType");
  const bool scanResource =
      type && type->kind() == templates::Value::Kind::kString && type->asString() == kScan;
  return !scanResource || ShowScanAttributes();
}

// Built once, on the first call, and shared by all rows; it holds member pointers, so nothing in
// it belongs to a particular release. A new method needs an entry here before templates can use it
// by name.
const formatter::AccessorTable& releaseContext::Table() {
  using R = releaseContext;
  static const formatter::AccessorTable table(
      "*release.releaseContext",
      {
          formatter::MakeAccessor("ID", &R::ID),
          formatter::MakeAccessor("Name", &R::Name),
          formatter::MakeAccessor("Status", &R::Status),
          formatter::MakeAccessor("Type", &R::Type),
          formatter::MakeAccessor("Purpose", &R::Purpose),
          formatter::MakeAccessor("KeypairType", &R::KeypairType),
          formatter::MakeAccessor("SoftwareProjectCode", &R::SoftwareProjectCode),
          formatter::MakeAccessor("Requestor", &R::Requestor),
          formatter::MakeAccessor("Version", &R::Version),
          formatter::MakeAccessor("StartDate", &R::StartDate, &R::WriteStartDate),
          formatter::MakeAccessor("EndDate", &R::EndDate, &R::WriteEndDate),
          formatter::MakeAccessor("Users", &R::Users),
          formatter::MakeAccessor("Groups", &R::Groups),
          formatter::MakeAccessor("UserList", &R::UserList),
          formatter::MakeAccessor("GroupList", &R::GroupList),
          formatter::MakeAccessor("ScanUserList", &R::ScanUserList),
          formatter::MakeAccessor("ScanGroupList", &R::ScanGroupList),
          formatter::MakeAccessor("Keypairs", &R::Keypairs),
          formatter::MakeAccessor("GetTeamDetails", &R::GetTeamDetails),
          formatter::MakeAccessor("MaxSignatures", &R::MaxSignatures),
          formatter::MakeAccessor("UsedSignatures", &R::UsedSignatures),
          formatter::MakeAccessor("BlockSign", &R::BlockSign),
          formatter::MakeAccessor("KeypairWithCertificates", &R::KeypairWithCertificates),
          formatter::MakeAccessor("Comments", &R::Comments),
          formatter::MakeAccessor("BaselineRelease", &R::BaselineRelease),
          formatter::MakeAccessor("ShowSignAttributes", &R::ShowSignAttributes),
          formatter::MakeAccessor("ShowScanAttributes", &R::ShowScanAttributes),
          formatter::MakeAccessor("ResourceList", &R::ResourceList),
          formatter::MakeAccessor("ShouldDisplayResource", &R::ShouldDisplayResource),
          formatter::MarshalJSONAccessor<R>(),
      });
  return table;
}

// The feeder drives the loop: it hands over one release at a time, and the row built for it is a
// temporary that lives only until the callback returns, so the callback must not keep a reference
// to it. The zone is dereferenced for each release and must not be null.
void FormatWrite(const formatter::ItemFeeder<types::ReleaseResponse>& releases, std::ostream& out,
                 const std::string& format, bool trunc,
                 const std::shared_ptr<const sigilutil::Zone>& zone) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  ctx.Trunc = trunc;
  const formatter::HeaderContext header(releaseHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    releases([&](const types::ReleaseResponse& release) {
      callback(releaseContext(ctx.Trunc, release, *zone));
    });
  });
}

}  // namespace keyvera::cli::command::release
