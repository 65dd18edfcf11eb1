/*
 * Turns GPG keypair records into text for the list, ID-only and describe outputs. The list and
 * describe writers set up a formatter context with its output and template, then hand it a header
 * and a function that feeds it rows. A row wraps one record, and its static Table ties the names
 * used in templates to getter methods. Both row types share one accessor list, which the describe
 * row extends with the fields that only the detail record has.
 */
#include "cli/command/gpg/formatter.hpp"

#include <vector>

#include "cli/command/formatter/formatter.hpp"
#include "cli/command/keypair/formatter.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"

namespace keyvera::cli::command::gpg {

namespace types = api::types;

template <class Self, class Record>
templates::Value gpgGetters<Self, Record>::Users() const {
  return keypair::detailList(keypair_.Users);
}

template <class Self, class Record>
templates::Value gpgGetters<Self, Record>::Groups() const {
  return keypair::detailList(keypair_.Groups);
}

// Users and Groups are defined in this source file, so they must be instantiated here for other
// files to link against them. These lines have to follow the definitions, and a new row type built
// on gpgGetters needs a line of its own.
template class gpgGetters<keypairContext, types::GPGKeypair>;
template class gpgGetters<gpgDetailContext, types::GPGKeypairDetail>;

// Titles are keyed by the getter names that the templates use, so a column added to kGPGListFormat
// needs its title here as well.
formatter::SubHeaderContext gpgHeaders() {
  return {{"ID", "ID"},
          {"Alias", "ALIAS"},
          {"GpgType", "GPG type"},
          {"KeyAlg", "ALGORITHM & SIZE/CURVE"},
          {"KeyStatus", "STATUS"},
          {"KeyType", "TYPE"},
          {"KeyStorage", "STORAGE"},
          {"KeyGrip", "KEY GRIP"},
          {"Fingerprint", "Fingerprint"}};
}

std::string gpgDetailContext::ExpireOn() const {
  return keypair_.ExpireOn ? sigilutil::FormatLocalMinute(*keypair_.ExpireOn) : "-";
}

std::string gpgDetailContext::UserIDs() const {
  std::string text;
  for (const types::UserID& uid : keypair_.UIDs) {
    // Each ID starts its own indented line, so the text begins with a line end, and an empty list
    // gives an empty string. Name "Ann" with comment "work" reads "Ann (work) " before the email;
    // an empty comment still leaves "()".
    text += "\n\t" + uid.Name + " (" + uid.Comment + ") " + uid.Email;
  }
  return text;
}

std::string gpgDetailContext::HSMPartitionID() const {
  return keypair::hsmPartitionID(keypair_.HSMPartitionDetail);
}

std::string gpgDetailContext::HSMPartititonName() const {
  return keypair::hsmPartitionName(keypair_.HSMPartitionDetail);
}

std::string gpgDetailContext::HSMSecurityLevel() const {
  return keypair::hsmSecurityLevel(keypair_.HSMPartitionDetail);
}

std::string gpgDetailContext::HSMProvider() const {
  return keypair::hsmProvider(keypair_.HSMPartitionDetail);
}

namespace {

// The columns every GPG keypair row offers, listed or described.
template <class K>
std::vector<formatter::Accessor> gpgAccessors() {
  // Name and method are paired by hand. The string is what a template writes after the dot, so it
  // must change together with the format strings.
  return {
      formatter::MakeAccessor("ID", &K::ID),
      formatter::MakeAccessor("Alias", &K::Alias),
      formatter::MakeAccessor("GpgType", &K::GpgType),
      formatter::MakeAccessor("KeyAlg", &K::KeyAlg),
      formatter::MakeAccessor("KeyStatus", &K::KeyStatus),
      formatter::MakeAccessor("KeyType", &K::KeyType),
      formatter::MakeAccessor("KeyStorage", &K::KeyStorage),
      formatter::MakeAccessor("KeyGrip", &K::KeyGrip),
      formatter::MakeAccessor("Fingerprint", &K::Fingerprint),
      formatter::MakeAccessor("KeySize", &K::KeySize),
      formatter::MakeAccessor("Curve", &K::Curve),
      formatter::MakeAccessor("KeySizeOrCurve", &K::KeySizeOrCurve),
      formatter::MakeAccessor("ParentID", &K::ParentID),
      formatter::MakeAccessor("Users", &K::Users),
      formatter::MakeAccessor("Groups", &K::Groups),
      formatter::MakeAccessor("GetTeamDetails", &K::GetTeamDetails),
      formatter::MakeAccessor("GetMasterKeyID", &K::GetMasterKeyID),
      formatter::MarshalJSONAccessor<K>(),
  };
}

}  // namespace

const formatter::AccessorTable& keypairContext::Table() {
  static const formatter::AccessorTable table("*gpg.keypairContext",
                                              gpgAccessors<keypairContext>());
  return table;
}

const formatter::AccessorTable& gpgDetailContext::Table() {
  using K = gpgDetailContext;
  // Built on the first call and kept for the life of the program. The lambda lets the shared list
  // be extended before the table is constructed from it.
  static const formatter::AccessorTable table("*gpg.gpgDetailContext", [] {
    std::vector<formatter::Accessor> accessors = gpgAccessors<K>();
    accessors.insert(
        accessors.end(),
        {
            formatter::MakeAccessor("ExpiryType", &K::ExpiryType),
            formatter::MakeAccessor("ExpireOn", &K::ExpireOn),
            formatter::MakeAccessor("PublicKey", &K::PublicKey),
            formatter::MakeAccessor("CanSign", &K::CanSign),
            formatter::MakeAccessor("UserIDs", &K::UserIDs),
            formatter::MakeAccessor("HSMPartitionDetailsPresent", &K::HSMPartitionDetailsPresent),
            formatter::MakeAccessor("HSMPartitionID", &K::HSMPartitionID),
            formatter::MakeAccessor("HSMPartititonName", &K::HSMPartititonName),
            formatter::MakeAccessor("HSMSecurityLevel", &K::HSMSecurityLevel),
            formatter::MakeAccessor("HSMProvider", &K::HSMProvider),
        });
    return accessors;
  }());
  return table;
}

void writeKeypairs(std::ostream& out, std::string_view format,
                   const formatter::ItemFeeder<types::GPGKeypair>& keypairs) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = std::string(format);
  const formatter::HeaderContext header(gpgHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    // Each row refers to the keypair being fed and is gone when the callback returns, so nothing
    // may hold on to it longer.
    keypairs(
        [&](const types::GPGKeypair& keypair) { callback(keypairContext(ctx.Trunc, keypair)); });
  });
}

void writeDetail(std::ostream& out, const types::GPGKeypairDetail& keypair) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = std::string(kGPGDescribeFormat);
  const formatter::HeaderContext header(gpgHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    callback(gpgDetailContext(ctx.Trunc, keypair));
  });
}

void writeID(std::ostream& out, const std::string& id) {
  // Only the ID is filled in, which is enough because kGPGIDFormat reads no other field.
  types::GPGKeypair keypair;
  keypair.ID = id;
  writeKeypairs(out, kGPGIDFormat, std::vector<types::GPGKeypair>{keypair});
}

}  // namespace keyvera::cli::command::gpg
