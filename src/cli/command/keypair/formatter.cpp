/*
 * Renders keypairs through a named or custom format. A feeder supplies keypairs one at a time,
 * each is wrapped in a row, and the formatter reads the row's members by name through the accessor
 * table. Users and groups become lists of template objects, so a format can loop over them and
 * read their fields. Absent certificates and partitions turn into empty strings, while an absent
 * team or expiry date shows as "-".
 */
#include "cli/command/keypair/formatter.hpp"

#include <memory>
#include <optional>
#include <string>

#include "api/types/codec.hpp"
#include "base/encoding.hpp"
#include "base/sprintf.hpp"
#include "base/time.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"

namespace keyvera::cli::command::keypair {

namespace types = api::types;

namespace {

// A name-and-id record as the formats see it: its fields `.ID` and `.Name`, and the service's own
// JSON form for the json function and MarshalJSON.
template <class Detail>
class DetailObject : public templates::Object {
 public:
  explicit DetailObject(Detail detail) : detail_(std::move(detail)) {}
  std::string TypeName() const override {
    return "types." + std::string(types::Schema<Detail>::name);
  }
  // Names other than these two give no value, so a record's further members cannot be reached as
  // fields in a format.
  std::optional<templates::Value> FindField(std::string_view name) const override {
    if (name == "ID") {
      return templates::Value(detail_.ID);
    }
    if (name == "Name") {
      return templates::Value(detail_.Name);
    }
    return std::nullopt;
  }
  // An ID of "u1" with the name "Ann" gives "{u1 Ann}".
  std::string String() const override { return "{" + detail_.ID + " " + detail_.Name + "}"; }
  std::optional<std::string> MarshalJSON() const override { return types::marshal(detail_); }

 private:
  Detail detail_;
};

// Shared by the user and group overloads of `detailList`. Order and duplicates are kept, and an
// empty input gives an empty list, for which the raw format prints "[]".
template <class Detail>
templates::Value details(const std::vector<Detail>& records) {
  std::vector<templates::Value> items;
  items.reserve(records.size());
  for (const Detail& record : records) {
    // Each object holds its own copy of the record, so the list does not depend on the vector it
    // was built from.
    items.push_back(templates::Value::Own(std::make_shared<DetailObject<Detail>>(record)));
  }
  return templates::Value::List(std::move(items),
                                "[]types." + std::string(types::Schema<Detail>::name));
}

}  // namespace

// The match is exact and case-sensitive: "Raw" is returned as it stands and used as a format.
std::string NewFormat(std::string_view source) {
  if (source == "raw") {
    return std::string(kKeypairRawFormat);
  }
  if (source == "table") {
    return std::string(kKeypairTableFormat);
  }
  return std::string(source);
}

// The keys are accessor names and must match those in `Table()` and the table format.
// `DefaultCertID` is titled "CERTIFICATE" because the table shows the certificate's ID, not its
// content.
formatter::SubHeaderContext keypairHeaders() {
  return {{"ID", "ID"},
          {"KeyModalType", "Key Modal TYPE"},
          {"Alias", "ALIAS"},
          {"KeyAlg", "ALGORITHM & SIZE/CURVE"},
          {"KeyStatus", "STATUS"},
          {"KeyType", "TYPE"},
          {"KeyStorage", "STORAGE"},
          {"DefaultCertID", "CERTIFICATE"}};
}

templates::Value detailList(const std::vector<types::UserDetail>& users) {
  return details(users);
}

templates::Value detailList(const std::vector<types::GroupDetail>& groups) {
  return details(groups);
}

// Joins the algorithm with the parameter that describes it: the curve for the elliptic-curve
// names, the level for MLDSA and the key size for the rest. "EC" with curve "P-256" gives "EC -
// P-256", and "RSA" with size 2048 gives "RSA - 2048".
std::string keypairContext::KeyAlg() const {
  const std::string& alg = keypair_.KeyAlg;
  if (alg == "EC" || alg == "ECDSA" || alg == "EdDSA") {
    return alg + " - " + keypair_.Curve;
  }
  if (alg == "MLDSA") {
    return alg + " - " + keypair_.Level;
  }
  return alg + " - " + std::to_string(keypair_.KeySize);
}

// Only EC and ECDSA give the curve; other algorithms give the size in decimal digits.
std::string keypairContext::KeySizeOrCurve() const {
  if (keypair_.KeyAlg == "EC" || keypair_.KeyAlg == "ECDSA") {
    return keypair_.Curve;
  }
  return std::to_string(keypair_.KeySize);
}

std::string keypairContext::PublicKey() const {
  return base::base64Encode(keypair_.PublicKey);
}

// Returns the first certificate marked as default, or null if none is, which both callers test
// for. The pointer leads into the keypair's own list, so it is valid only while that keypair
// exists unchanged.
const types::Certificate* keypairContext::defaultCertificate() const {
  for (const types::Certificate& cert : keypair_.Certificates) {
    if (cert.DefaultCert) {
      return &cert;
    }
  }
  return nullptr;
}

std::string keypairContext::DefaultCertID() const {
  const types::Certificate* cert = defaultCertificate();
  return cert == nullptr ? "" : cert->ID;
}

// Gives the certificate's content in Base64, whereas `DefaultCertID` gives the ID of the same
// certificate.
std::string keypairContext::Certificate() const {
  const types::Certificate* cert = defaultCertificate();
  return cert == nullptr ? "" : base::base64Encode(cert->Cert);
}

// The ID alone decides whether there is a team: a name without an ID still shows "-".
std::string keypairContext::GetTeamDetails() const {
  if (keypair_.Team.ID.empty()) {
    return "-";
  }
  return keypair_.Team.Name + "\t" + keypair_.Team.ID;
}

// The date is optional, and "-" stands in when the keypair has none.
std::string keypairContext::ExpireOn() const {
  return keypair_.ExpireOn ? sigilutil::FormatLocalMinute(*keypair_.ExpireOn) : "-";
}

std::string hsmPartitionID(const std::optional<types::HSMPartitionDetail>& partition) {
  return partition ? partition->ID : "";
}

std::string hsmPartitionName(const std::optional<types::HSMPartitionDetail>& partition) {
  return partition ? partition->DisplayName : "";
}

std::string hsmSecurityLevel(const std::optional<types::HSMPartitionDetail>& partition) {
  return partition ? partition->SecurityLevel : "";
}

// Two optionals are nested here: the partition is tested first, since its provider can be read
// only if it exists.
std::string hsmProvider(const std::optional<types::HSMPartitionDetail>& partition) {
  return partition && partition->HSMProvider ? partition->HSMProvider->Name : "";
}

const formatter::AccessorTable& keypairContext::Table() {
  using K = keypairContext;
  // Built once and shared by all rows. The names are matched as text, so the spelling
  // `HSMPartititonName` has to stay the same here and in the raw format, and renaming an entry
  // also affects custom formats that use it.
  static const formatter::AccessorTable table(
      "*keypair.keypairContext",
      {
          formatter::MakeAccessor("ID", &K::ID),
          formatter::MakeAccessor("Alias", &K::Alias),
          formatter::MakeAccessor("KeyAlg", &K::KeyAlg),
          formatter::MakeAccessor("KeySize", &K::KeySize),
          formatter::MakeAccessor("KeySizeOrCurve", &K::KeySizeOrCurve),
          formatter::MakeAccessor("Curve", &K::Curve),
          formatter::MakeAccessor("Level", &K::Level),
          formatter::MakeAccessor("KeyStatus", &K::KeyStatus),
          formatter::MakeAccessor("KeyModalType", &K::KeyModalType),
          formatter::MakeAccessor("KeyType", &K::KeyType),
          formatter::MakeAccessor("KeyStorage", &K::KeyStorage),
          formatter::MakeAccessor("KeypairProfileID", &K::KeypairProfileID),
          formatter::MakeAccessor("ParentID", &K::ParentID),
          formatter::MakeAccessor("PublicKey", &K::PublicKey),
          formatter::MakeAccessor("DefaultCertID", &K::DefaultCertID),
          formatter::MakeAccessor("Certificate", &K::Certificate),
          formatter::MakeAccessor("IsRestricted", &K::IsRestricted),
          formatter::MakeAccessor("Users", &K::Users),
          formatter::MakeAccessor("Groups", &K::Groups),
          formatter::MakeAccessor("GetTeamDetails", &K::GetTeamDetails),
          formatter::MakeAccessor("ExpiryType", &K::ExpiryType),
          formatter::MakeAccessor("ExpireOn", &K::ExpireOn),
          formatter::MakeAccessor("HSMPartitionDetailsPresent", &K::HSMPartitionDetailsPresent),
          formatter::MakeAccessor("HSMPartitionID", &K::HSMPartitionID),
          formatter::MakeAccessor("HSMPartititonName", &K::HSMPartititonName),
          formatter::MakeAccessor("HSMSecurityLevel", &K::HSMSecurityLevel),
          formatter::MakeAccessor("HSMProvider", &K::HSMProvider),
          formatter::MarshalJSONAccessor<K>(),
      });
  return table;
}

void FormatWrite(std::ostream& out, const std::string& format,
                 const formatter::ItemFeeder<types::Keypair>& keypairs) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  const formatter::HeaderContext header(keypairHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    // The row refers to the keypair instead of copying it, so it is built and handed over inside
    // the feeder's call, while that keypair still exists.
    keypairs([&](const types::Keypair& keypair) { callback(keypairContext(ctx.Trunc, keypair)); });
  });
}

}  // namespace keyvera::cli::command::keypair
