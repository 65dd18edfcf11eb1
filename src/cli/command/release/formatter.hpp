#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "cli/command/formatter/row.hpp"
#include "cli/command/sigilutil/zone.hpp"
#include "templates/value.hpp"

// The release rows that `release ls`, `describe` and `baseline` show.
namespace keyvera::cli::command::release {

inline constexpr std::string_view kReleaseTableFormat =
    "table {{.ID}}\t{{.Name}}\t{{.Status}}\t{{.StartDate}}\t{{.EndDate}}\t{{.Purpose}}\t{{."
    "Requestor}}";

// One labelled line per member; lists continue on the lines below their label, one item a line,
// or read "[]" when empty. Sign attributes are left out of scan releases, scan attributes out of
// pure sign releases.
inline constexpr std::string_view kReleaseRawFormat =
    "Release ID: {{.ID}}\n"
    "Release Name: {{.Name}}\n"
    "Requestor: {{.Requestor}}\n"
    "Version: {{.Version}}\n"
    "Purpose: {{.Purpose}}\n"
    "Start Date: {{.StartDate}}\n"
    "End Date: {{.EndDate}}\n"
    "Software Project Alias: {{.SoftwareProjectCode}}"
    "{{if .ShowSignAttributes}}\n"
    "Release Type: {{.Type}}\n"
    "Keypair Type: {{.KeypairType}}\n"
    "Keypair With Certificates: {{.KeypairWithCertificates}}\n"
    "Block Sign: {{.BlockSign}}\n"
    "Signing Users: {{if .UserList}}{{range .UserList}}\n\t{{.ID}}\t{{.Name}}{{end}}"
    "{{else}}[]{{end}}\n"
    "Signing Groups: {{if .GroupList}}{{range .GroupList}}\n\t{{.ID}}\t{{.Name}}{{end}}"
    "{{else}}[]{{end}}"
    "{{end}}"
    "{{if .ShowScanAttributes}}\n"
    "Scan Users: {{if .ScanUserList}}{{range .ScanUserList}}\n\t{{.ID}}\t{{.Name}}{{end}}"
    "{{else}}[]{{end}}\n"
    "Scan Groups: {{if .ScanGroupList}}{{range .ScanGroupList}}\n\t{{.ID}}\t{{.Name}}{{end}}"
    "{{else}}[]{{end}}"
    "{{end}}\n"
    "Team: {{.GetTeamDetails}}"
    "{{if .ShowSignAttributes}}\n"
    "Keypairs: {{if .Keypairs}}{{range .Keypairs}}\n\t{{.ID}}\t{{.Alias}}{{end}}{{else}}[]{{end}}\n"
    "Maximum Signatures: {{.MaxSignatures}}\n"
    "Used Signatures: {{.UsedSignatures}}"
    "{{end}}"
    "{{with .BaselineRelease}}\n"
    "Baseline Release: {{.Name}}({{.ID}})"
    "{{end}}\n"
    "Resources: {{if .ResourceList}}{{range .ResourceList}}{{if $.ShouldDisplayResource .}}"
    "\n\t{{.ID}}\t{{.Name}}\t{{.ResourceType}}{{end}}{{end}}{{else}}[]{{end}}\n"
    "Comments: {{if .Comments}}{{range .Comments}}"
    "\n{{.Comment}}\t{{.CreatedOnFormatted}}\t{{with .CreatedBy}}{{.Name}}{{end}}{{end}}"
    "{{else}}[]{{end}}";

// "raw" gives the describe format, "table" the list format; any other text is itself a format.
std::string NewFormat(std::string_view name);

// The column titles of release renderings.
formatter::SubHeaderContext releaseHeaders();

// A service record as the formats see it: its fields by their Go names, printed and encoded
// as the service's JSON form.
class recordObject : public templates::Object {
 public:
  recordObject(std::string typeName, std::vector<std::pair<std::string, templates::Value>> fields,
               std::string json)
      : typeName_(std::move(typeName)), fields_(std::move(fields)), json_(std::move(json)) {}

  std::string TypeName() const override { return typeName_; }
  std::optional<templates::Value> FindField(std::string_view name) const override;
  std::string String() const override;
  std::optional<std::string> MarshalJSON() const override { return json_; }

 private:
  std::string typeName_;
  std::vector<std::pair<std::string, templates::Value>> fields_;
  std::string json_;
};

// The formats' value of a name-and-id record (users, groups, matched releases), of a keypair
// and of a resource of a release.
template <class Tag>
templates::Value detailValue(const api::types::Detail<Tag>& detail) {
  return templates::Value::Own(std::make_shared<recordObject>(
      "types." + std::string(api::types::Schema<api::types::Detail<Tag>>::name),
      std::vector<std::pair<std::string, templates::Value>>{{"ID", detail.ID},
                                                            {"Name", detail.Name}},
      api::types::marshal(detail)));
}
templates::Value detailValue(const api::types::KeypairInfoResponse& keypair);
templates::Value detailValue(const api::types::ResourceDetail& resource);

// A list of records as the formats see it, with Go's name of the list type.
template <class Record>
templates::Value listValue(const std::vector<Record>& records) {
  std::vector<templates::Value> items;
  items.reserve(records.size());
  for (const Record& record : records) {
    items.push_back(detailValue(record));
  }
  return templates::Value::List(std::move(items),
                                "[]types." + std::string(api::types::Schema<Record>::name));
}

// One release, shown while the release and the zone live (a listing renders thousands; none is
// copied). Dates show in the zone's local time.
class releaseContext : public formatter::RowContext<releaseContext> {
 public:
  releaseContext(bool trunc, const api::types::ReleaseResponse& release,
                 const sigilutil::Zone& zone)
      : trunc_(trunc), release_(release), zone_(zone) {}

  const std::string& ID() const { return release_.ID; }
  const std::string& Name() const { return release_.Name; }
  const std::string& Status() const { return release_.Status; }
  const std::string& Type() const { return release_.Type; }
  const std::string& Purpose() const { return release_.Purpose; }
  const std::string& KeypairType() const { return release_.KeypairType; }
  const std::string& SoftwareProjectCode() const { return release_.SoftwareProjectCode; }
  std::string Requestor() const;
  std::string Version() const;
  std::string StartDate() const;
  std::string EndDate() const;
  // The two dates appended to a rendering's text.
  void WriteStartDate(std::string& out) const;
  void WriteEndDate(std::string& out) const;
  std::string Users() const;
  std::string Groups() const;
  templates::Value UserList() const;
  templates::Value GroupList() const;
  templates::Value ScanUserList() const;
  templates::Value ScanGroupList() const;
  templates::Value Keypairs() const;
  std::string GetTeamDetails() const;
  std::string MaxSignatures() const;
  std::int64_t UsedSignatures() const { return release_.UsedSignatures; }
  std::string BlockSign() const;
  std::string KeypairWithCertificates() const;
  templates::Value Comments() const;
  templates::Value BaselineRelease() const;
  bool ShowSignAttributes() const;
  bool ShowScanAttributes() const;
  templates::Value ResourceList() const;
  bool ShouldDisplayResource(templates::Value resource) const;

  static const formatter::AccessorTable& Table();

 private:
  std::string local(const api::types::JavaLocalDateTime& utc) const;
  std::string local(const api::types::TimeStamp& instant) const;
  void writeLocal(std::string& out, const api::types::JavaLocalDateTime& utc) const;

  bool trunc_;
  const api::types::ReleaseResponse& release_;
  const sigilutil::Zone& zone_;
};

// Renders the releases through `format` (NewFormat's), one row each, in order.
void FormatWrite(const formatter::ItemFeeder<api::types::ReleaseResponse>& releases,
                 std::ostream& out, const std::string& format, bool trunc,
                 const std::shared_ptr<const sigilutil::Zone>& zone);
inline void FormatWrite(const std::vector<api::types::ReleaseResponse>& releases, std::ostream& out,
                        const std::string& format, bool trunc,
                        const std::shared_ptr<const sigilutil::Zone>& zone) {
  FormatWrite(formatter::FeedAll(releases), out, format, trunc, zone);
}

}  // namespace keyvera::cli::command::release
