// Every operation of the REST client against the fake service over HTTPS: the request that
// reaches the service, the decoded answer, the error text of a refused call and of an answer that
// does not decode, with and without an active account id.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "api/types/types.hpp"
#include "client/error.hpp"
#include "client/rest/restclient.hpp"
#include "client/test_tls.hpp"
#include "fakes/fake_service.hpp"

namespace keyvera::client::rest {
namespace {

namespace fs = std::filesystem;
namespace types = api::types;
using tests::fakes::FakeAnswer;
using tests::fakes::FakeService;
using tests::fakes::LoggedRequest;

// SetUp hands this to NewClient as a header and check compares the received User-Agent with it, so
// a client that replaced it or added a value of its own would fail the row.
constexpr const char* kUserAgent = "Keyvera-CLI/1.59.0 (windows; amd64)";
// The id that the client's account callback returns in the "active" runs. withAccountQuery and
// withAccountBody insert it into the expected text as it stands, so it must stay free of
// characters that a query would escape.
constexpr const char* kAccount = "acc-1";
// The import rows leave the creation and modification times unset, and this is how an unset time
// must appear in their request bodies.
constexpr const char* kZero = "0001-01-01T00:00:00Z";

// Inserted into every path that carries an argument: it must travel as one segment.
const std::string kId = "i/d 1";
// The slash becomes %2F and the space %20, so "i/d 1" stays one path segment. In a query the same
// space is expected as a plus sign, as in "alias=my+key". A change to kId needs the matching
// change here.
const std::string kIdPath = "i%2Fd%201";

// For a Connector, overload resolution prefers this plain function to the template below. It
// appends what the two typed accessors find, so a row shows both the record and which view of its
// attributes the connector type selected, for example " fossa=fk rl=-" for a FOSSA connector.
std::string render(const types::Connector& connector) {
  // Both accessors return a pointer that is null when the connector does not have that kind of
  // settings. Null is rendered as "-", which keeps it apart from a real value such as the risk
  // level -1.
  const auto* fossa = types::fossaAttributes(connector);
  const auto* rl = types::reversingLabsSettings(connector);
  return types::marshal(connector) + " fossa=" + (fossa ? fossa->ApiKey : "-") +
         " rl=" + (rl ? std::to_string(rl->RLDeploymentRiskLevel) : "-");
}

// Turns an operation's result into text, so that rows of different result types fit in one table
// and compare as strings. The expected side goes through the same function, so both sides are
// worded alike. The order of the branches matters, since several types would satisfy more than one
// condition.
template <class T>
std::string render(const T& value) {
  // This must come first, because a json value also converts to std::string and also has begin().
  // Its dump writes object keys in sorted order, so the answer {"z":1,"signTool":{"a":2}} is
  // expected as {"signTool":{"a":2},"z":1}.
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value.dump();
  } else if constexpr (std::is_convertible_v<T, std::string>) {
    // Strings are taken here before the container test, which they would also pass. A row that
    // returns a string literal, such as the one for DeleteKeypair, arrives as const char* and
    // takes this branch too.
    return std::string(value);
  } else if constexpr (std::is_same_v<T, types::AccountSettingsResponse>) {
    // The settings map needs a branch before the general container one, because its elements are
    // pairs of an account id and a list. Each id is written even when its list is empty, so the
    // sample gives "a1:", one marshalled setting, then ";b2:;", and a lost empty entry would show.
    std::string out;
    for (const auto& [id, settings] : value) {
      out += id + ":";
      for (const auto& s : settings) {
        out += types::marshal(s);
      }
      out += ";";
    }
    return out;
  } else if constexpr (requires { value.begin(); }) {
    // Each item ends with a semicolon inside brackets, so an empty list renders as "[]" and
    // differs from a list that holds one empty record.
    std::string out = "[";
    for (const auto& item : value) {
      out += types::marshal(item) + ";";
    }
    return out + "]";
  } else {
    return types::marshal(value);
  }
}

// An answer whose members have the wrong JSON types for every record read here: each record has
// at least one of these members.
const std::string kBadAnswer = R"({"id":5,"status":5,"total":"7","user":5,"accounts":5})";

// How an operation reads the service's answer: a wrong-typed answer and the decoder's error for
// it, written out as the decoder must word it.
struct Reads {
  // The third call in check is answered with this body under status 200, so the failure comes from
  // decoding and not from the status.
  std::string body;
  // The text without the operation's prefix. check puts the prefix in front, so it must not be
  // repeated here.
  std::string error;
};

// Fits operations that decode a JSON object with at least one of the wrong-typed members. Where a
// record has several of them, the rows expect the error for the one that comes first in the body:
// a certificate profile has id and status and must fail on id, while a list envelope fails on
// total. Operations that decode an array or free-form JSON give their own Reads instead.
Reads bad(std::string error) {
  return {kBadAnswer, std::move(error)};
}

// One list of these serves both sides of a row: the call writes the files to disk and names them
// in the request, and multipartBody builds the expected body from the same entries.
struct FilePart {
  std::string part;  // sbom, html or sarif
  std::string name;  // the file's name in the temporary directory
  // Raw bytes that must arrive unchanged. They may hold line breaks, NUL and bytes above 0x7f, so
  // the length of the string counts and not a terminator.
  std::string content;
};

// One table row, which check plays three times: answered well, refused, and answered with
// something that does not decode. Rows fill the fields by position, so a new field belongs at the
// end with a default. Inserting one in the middle would shift the values of the existing rows. A
// row that needs a late field, such as files, must also spell out the defaulted ones before it.
struct Op {
  std::string name;
  // Calls the operation; returns the rendered answer.
  std::function<std::string(Client&, const std::string& dir)> call;
  // Empty only in the row that sends no request, where no route is registered and no method is
  // compared.
  std::string method;
  std::string path;                 // as it arrives, under the service's base
  // Compared as text, so the names must stand in the order in which they are sent, for example
  // limit, offset, status. check adds the account id itself when one is active.
  std::string query;                // raw query without an account id
  // Absent is not the same as an empty object. Without a value, check demands an empty body and no
  // Content-Type, unless the row is multipart. With kEmpty it demands the text "{}", a newline and
  // the JSON content type.
  std::optional<std::string> body;  // exact bytes of a JSON body without an account id
  // For a download this is also the content the written file must have, both after the first call
  // and after the refused one.
  std::string answer;               // what the service answers with
  // Empty for operations that return nothing, even when they decode the answer internally, as
  // SaveToolHealthCheckData does.
  std::string decoded;              // the whole rendered answer
  // When absent, the third call is answered with broken JSON and must still succeed, which shows
  // that the operation does not look at the answer.
  std::optional<Reads> reads;       // absent: the answer is not read
  // Joined to the underlying error with a colon and a space. An operation built on another one
  // carries both prefixes, as in "failed to get all scan details: failed to list scans".
  std::string prefix;               // error prefix; empty: failures unchanged
  // Changes three checks: the content type must carry a boundary, the body is compared with
  // multipartBody, and the query is expected without an account id even when one is active.
  bool multipart = false;
  // check registers no route for such a row, confirms that the request log is empty and stops
  // there, so the refused and undecodable answers are not tried.
  bool sendsNothing = false;
  std::vector<FilePart> files = {};  // multipart file parts, in the order they must arrive
  std::string download = {};         // the file that a download writes into the row's directory
};

// Gives lambdas with different result types the one signature that Op::call needs. The lambda is
// stored by value, together with whatever it captured, because the rows outlive the functions that
// build them.
template <class F>
std::function<std::string(Client&, const std::string&)> op(F f) {
  return [f](Client& c, const std::string& dir) -> std::string {
    // The choice has to be made at compile time, since a void result cannot be passed to render
    // and that branch would not compile. Void operations yield an empty string, which is what
    // their rows expect as the decoded answer.
    if constexpr (std::is_void_v<decltype(f(c, dir))>) {
      f(c, dir);
      return "";
    } else {
      return render(f(c, dir));
    }
  };
}

// Binary mode keeps bytes such as "\x01\xff" and line endings as they are on every platform. A
// file that cannot be opened gives an empty string, so a download that wrote nothing shows up as a
// mismatch with the expected content.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary that closes at the end of the statement, so the content is on disk
// before the operation opens the file. An existing file is truncated, which lets a row write its
// inputs again on each of its calls.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The filters are extra query parameters beside the two numbers. The ListCertificates row uses
// them to show which side wins when a filter is also called offset.
types::ListQueryOption page(std::int64_t offset, std::int64_t limit,
                            std::map<std::string, std::string> filters = {}) {
  types::ListQueryOption option;
  option.Offset = offset;
  option.Limit = limit;
  option.FilterArgs = std::move(filters);
  return option;
}

// Having static storage, this can be used inside the row lambdas without being captured, including
// those with an empty capture list.
const Context bg = Context::Background();

// What page(2, 10) must turn into: the names are in byte order, so limit precedes offset although
// page takes the offset first.
const std::string kPaged = "limit=10&offset=2";
// Sent by operations that need no arguments but still carry a JSON object. With an active account
// the expected body becomes {"account":{"id":"acc-1"}} and the newline.
const std::string kEmpty = "{}\n";

// One answer of the service and the record it must decode to.
template <class T>
struct Sample {
  // The exact bytes the fake service answers with. Some samples leave out members or add one, so
  // this is not simply the marshalled form of the record.
  std::string json;
  // Built field by field and not parsed from the text beside it, so a member that the decoder
  // drops or misplaces makes the two renderings differ. Change both together.
  T want;
};

// A list envelope around one item.
template <class T>
Sample<types::ListResponse<T>> listOf(const Sample<T>& item, std::int64_t total,
                                      std::int64_t offset, std::int64_t limit) {
  types::ListResponse<T> want;
  // The list holds this one item whatever total says, so the caller's total decides whether the
  // envelope describes a complete result.
  want.Items = {item.want};
  want.Total = total;
  want.Offset = offset;
  want.Limit = limit;
  // The same three numbers go into the text and into the record. For example, listOf(item, 7, 2,
  // 10) ends with "total":7,"offset":2,"limit":10, and the record carries the same values.
  return {R"({"items":[)" + item.json + R"(],"total":)" + std::to_string(total) + R"(,"offset":)" +
              std::to_string(offset) + R"(,"limit":)" + std::to_string(limit) + "}",
          want};
}
// The envelope of a one-page list operation asked for page(2, 10).
template <class T>
Sample<types::ListResponse<T>> pageOf(const Sample<T>& item) {
  // The total of 7 is larger than the one item returned, so an operation that wrongly went on to
  // fetch further pages would send a second request, and check accepts exactly one.
  return listOf(item, 7, 2, 10);
}
// The envelope that ends a "get all" after its first page.
template <class T>
Sample<types::ListResponse<T>> onlyPageOf(const Sample<T>& item) {
  // A total of 1 with one item tells the "get all" loop that it has everything, so a single
  // request must do. The offset 0 and limit 100 are those of the loop's first default request.
  return listOf(item, 1, 0, 100);
}

// Byte fields travel as base64, so the record's "pub" stands in the answer as "cHVi". The answer
// also has a member called unknown that the record lacks, which the decoder must skip. The team's
// name is missing from the answer and must come out as an empty string.
Sample<types::Keypair> keypairSample() {
  types::Keypair k;
  k.ID = "k1";
  k.Alias = "a";
  k.KeySize = 2048;
  k.PublicKey = "pub";
  // The offset differs from UTC, so reading the zone is part of what the comparison covers.
  k.CreatedOn = types::TimeStamp::parse("2024-05-06T07:08:09+02:00");
  k.Account = types::Account{"acc"};
  k.LimitByUsers = true;
  k.Users = {types::UserDetail{"u1", "U"}};
  k.Team = types::TeamInfo{"t1", ""};
  // Set through a separate variable because most of the partition's fields stay at their defaults,
  // as the answer gives only id and enabled.
  types::HSMPartitionDetail hsm;
  hsm.ID = "h1";
  hsm.Enabled = true;
  k.HSMPartitionDetail = hsm;
  return {R"({"id":"k1","alias":"a","key_size":2048,"public_key":"cHVi",)"
          R"("created_on":"2024-05-06T07:08:09+02:00","account":{"id":"acc"},)"
          R"("limit_by_users":true,"users":[{"id":"u1","name":"U"}],"team":{"id":"t1"},)"
          R"("hsm_partition_details":{"id":"h1","enabled":true},"unknown":[1]})",
          k};
}

// The two byte fields, on the certificate and on the link in its chain, are both base64 in the
// answer. "root" becomes "cm9vdA==", whose padding has to be accepted. The nested keypair and the
// custom fields cover an object and a list inside one record.
Sample<types::Certificate> certificateSample() {
  types::Certificate c;
  c.ID = "c1";
  c.Alias = "ca";
  c.Cert = "der";
  c.DefaultCert = true;
  c.Chain = {types::CertificateChain{"ROOT", "root"}};
  c.Keypair = types::KeypairID{"k1", "a"};
  c.CustomFields = {types::CustomFieldType{"m", "v"}};
  return {R"({"id":"c1","alias":"ca","cert":"ZGVy","default_cert":true,)"
          R"("chain":[{"cert_type":"ROOT","blob":"cm9vdA=="}],"keypair":{"id":"k1","alias":"a"},)"
          R"("custom_fields":[{"metadata_id":"m","value":"v"}]})",
          c};
}

// The detail record, unlike the one in lists, has the list of user ids. The third value of UserID
// is empty here because the answer omits that member.
Sample<types::GPGKeypairDetail> gpgDetailSample() {
  types::GPGKeypairDetail g;
  g.ID = "g1";
  g.Alias = "ga";
  g.KeySize = 3072;
  g.CanSign = true;
  g.UIDs = {types::UserID{"uid", "N", "", "e@x"}};
  g.KeyGrip = "AB";
  return {R"({"id":"g1","alias":"ga","key_size":3072,"can_sign":true,)"
          R"("user_id_list":[{"user_id":"uid","name":"N","email":"e@x"}],"keygrip":"AB"})",
          g};
}

// The shorter record that the list operations return, with a fingerprint and a team in place of
// the key size and user ids of the detail record.
Sample<types::GPGKeypair> gpgSample() {
  types::GPGKeypair g;
  g.ID = "g1";
  g.Alias = "ga";
  g.KeyGrip = "AB";
  g.Fingerprint = "FP";
  g.Team = types::TeamInfo{"t1", "T"};
  return {R"({"id":"g1","alias":"ga","keygrip":"AB","fingerprint":"FP",)"
          R"("team":{"id":"t1","name":"T"}})",
          g};
}

// The operations that generate or change a GPG keypair answer with nothing but its id, so their
// rows share this sample.
Sample<types::Identity> identitySample() {
  return {R"({"id":"g1"})", types::Identity{"g1"}};
}

// Shared by the operations that create, read, change or list a release. The values are all
// different from their types' defaults, except for the team name, which the answer leaves out.
Sample<types::ReleaseResponse> releaseSample() {
  types::ReleaseResponse r;
  r.ID = "r1";
  r.Name = "R";
  r.Version = "1.0";
  r.MaxSignatures = 5;
  r.BlockSign = true;
  r.KeyPairs = {types::KeypairInfoResponse{"k1", "a"}};
  r.Team = types::TeamInfo{"t1", ""};
  return {R"({"id":"r1","name":"R","version":"1.0","max_signatures":5,"block_sign":true,)"
          R"("key_pairs":[{"id":"k1","alias":"a"}],"team":{"id":"t1"}})",
          r};
}

// The two lists have different element types: the comparison list holds plain strings, the match
// list holds objects with an id and a name.
Sample<types::CompareReleaseResponse> compareSample() {
  types::CompareReleaseResponse c;
  c.ID = "cr";
  c.Name = "C";
  c.ComparisonThreshold = 80;
  c.Indecisive = true;
  c.ReleaseComparisonList = {"a", "b"};
  c.ReleaseMatchList = {types::ReleaseDetail{"r1", "R"}};
  return {R"({"id":"cr","name":"C","comparison_threshold":80,"indecisive_comparison":true,)"
          R"("release_window_comparison_list":["a","b"],)"
          R"("release_window_match_list":[{"id":"r1","name":"R"}]})",
          c};
}

// Only the team id inside the nested object is filled, so the decoder has to descend into it and
// leave the rest at their defaults.
Sample<types::ApprovalResponse> approvalSample() {
  types::ApprovalResponse a;
  a.ID = "ap";
  a.Status = "PENDING";
  a.ApprovalSpecificData.TeamID = "t1";
  return {R"({"id":"ap","status":"PENDING","approval_specific_data":{"team_id":"t1"}})", a};
}

// The flag is called deleted in the answer but IsDeleted in the record, and release_window is a
// list despite its singular name. The release inside has no name in the answer, hence the empty
// middle value.
Sample<types::ScanDetail> scanSample() {
  types::ScanDetail s;
  s.ID = "sc";
  s.Name = "S";
  s.IsDeleted = true;
  s.Account = types::Account{"acc"};
  s.ReleaseWindow = {types::ScanReleaseDetail{"r1", "", "1.0"}};
  return {R"({"id":"sc","name":"S","deleted":true,"account":{"id":"acc"},)"
          R"("release_window":[{"id":"r1","version":"1.0"}]})",
          s};
}

// The project carries the full Team record with its active flag, not the short TeamInfo that
// keypairs and releases use.
Sample<types::SoftwareProject> projectSample() {
  types::SoftwareProject p;
  p.ID = "sp";
  p.Code = "P1";
  types::Team team;
  team.ID = "t1";
  team.Name = "T";
  team.Active = true;
  p.Team = team;
  return {R"({"id":"sp","code":"P1","team":{"id":"t1","name":"T","active":true}})", p};
}

// Answers carry a list called logs, whereas the request body built from NotarizationRequest has
// one object called notarization_log, so the two shapes must not be mixed up.
Sample<types::NotarizationResponse> notarizationSample() {
  types::NotarizationResponse n;
  n.ID = "n1";
  n.FileName = "n.zip";
  n.CreatedByUser = types::UserDetail{"u1", ""};
  types::NotarizationLog log;
  log.Log = "ok";
  log.ToolUsed = "notarizer-x";
  n.Logs = {log};
  return {R"({"id":"n1","file_name":"n.zip","created_by_user":{"id":"u1"},)"
          R"("logs":[{"log":"ok","tool_used":"notarizer-x"}]})",
          n};
}

// The creator arrives with an id only, so the name in UserDetail must decode to an empty string
// and not fail the record.
Sample<types::KeypairProfile> keypairProfileSample() {
  types::KeypairProfile p;
  p.ID = "p1";
  p.Name = "KP";
  p.KeySize = 256;
  p.ApplyExpiryToDependents = true;
  p.CreatedBy = types::UserDetail{"u1", ""};
  return {R"({"id":"p1","name":"KP","key_size":256,"apply_expiry_to_dependents":true,)"
          R"("created_by":{"id":"u1"}})",
          p};
}

// Has both an id and a status, which matters for the wrong-typed answer: its row expects the
// complaint about the id.
Sample<types::CertificateProfile> certificateProfileSample() {
  types::CertificateProfile p;
  p.ID = "cp";
  p.Name = "CP";
  p.Status = "ACTIVE";
  p.Account = types::Account{"acc"};
  return {R"({"id":"cp","name":"CP","status":"ACTIVE","account":{"id":"acc"}})", p};
}

// The hash is a byte field and arrives as base64, "aGFzaA==" for "hash". The nested keypair and
// the metadata are filled member by member, so that fields not named here keep their defaults on
// both sides.
Sample<types::SignatureLog> signatureLogSample() {
  types::SignatureLog s;
  s.ID = "s1";
  s.KeypairID = "k1";
  s.Hash = "hash";
  s.Keypair.ID = "k1";
  s.Keypair.Alias = "a";
  types::Metadata m;
  m.MetadataKey = "k";
  m.MetadataValue = "v";
  m.MetadataPrimary = true;
  s.SignatureMetadata = {m};
  return {R"({"id":"s1","keyapir_id":"k1","hash":"aGFzaA==","key_pair":{"id":"k1","alias":"a"},)"
          R"("signature_metadata":[{"metadata_key":"k","metadata_value":"v",)"
          R"("metadata_primary":true}]})",
          s};
}

// The user detail has an authentication type besides the id, and its absent name stays empty.
Sample<types::AuditLog> auditLogSample() {
  types::AuditLog a;
  a.ID = "a1";
  a.Action = "SIGN";
  a.UserDetail = types::UserDetailAuditLog{"u1", "", "API_KEY"};
  a.Account = types::AccountLog{"acc", "A"};
  return {R"({"id":"a1","action":"SIGN","user_detail":{"id":"u1","auth_type":"API_KEY"},)"
          R"("account":{"id":"acc","name":"A"}})",
          a};
}

// The service answers this one with a bare array, without the envelope of items and total. The
// same holds for the two samples that follow. kBadAnswer is an object, so their rows bring a
// wrong-typed array of their own.
Sample<std::vector<types::HSMPartitionResponse>> hsmSample() {
  types::HSMPartitionResponse h;
  h.ID = "h1";
  h.Enabled = true;
  h.HSMProvider = types::HSMProvider{"P"};
  return {R"([{"id":"h1","enabled":true,"hsm_provider":{"name":"P"}}])", {h}};
}

// The team id equals the argument of the GetSoftwareProjectFromTeam row, so the request and the
// answer tell one story.
Sample<std::vector<types::TeamResource>> teamResourceSample() {
  types::TeamResource r;
  r.ID = "tr";
  r.Type = "SOFTWARE_PROJECT";
  r.TeamId = "T1";
  return {R"([{"id":"tr","type":"SOFTWARE_PROJECT","team_id":"T1"}])", {r}};
}

// The same Team record as inside a project, here with a signature limit and without the active
// flag.
Sample<std::vector<types::Team>> teamsSample() {
  types::Team t;
  t.ID = "t1";
  t.Name = "T";
  t.SignaturesLimit = 10;
  return {R"([{"id":"t1","name":"T","signatures_limit":10}])", {t}};
}

// One of the records with both an id and accounts. With the wrong-typed answer the expected error
// names the id.
Sample<types::UserInfo> userInfoSample() {
  types::UserInfo u;
  u.ID = "u1";
  u.UserName = "un";
  u.Active = true;
  u.Accounts = {types::AccountDetail{"a1", "A"}};
  return {R"({"id":"u1","user_name":"un","active":true,"accounts":[{"id":"a1","name":"A"}]})", u};
}

// The account sits one level deeper than in the user info: each list entry wraps it beside the
// flag that marks the active one.
Sample<types::UserActiveAccountResponse> activeAccountSample() {
  types::UserActiveAccountResponse r;
  r.User = types::UserDetail{"u1", "U"};
  types::ActiveAccountResponse a;
  a.Account = types::AccountDetail{"a1", "A"};
  a.ActiveAccount = true;
  r.Accounts = {a};
  return {R"({"user":{"id":"u1","name":"U"},)"
          R"("accounts":[{"account":{"id":"a1","name":"A"},"active_account":true}]})",
          r};
}

// The member names differ from the record's: user fills UserData, account_settings fills
// AccountData, and userLastHealthCheck is in camel case while the others use underscores.
Sample<types::HealthCheckResponse> healthSample() {
  types::HealthCheckResponse h;
  h.UserData.User_name = "un";
  h.UserData.Host = "h";
  h.AccountData.Teams = "on";
  h.UserLastHealthCheck = "yesterday";
  return {R"({"user":{"user_name":"un","host":"h"},"account_settings":{"teams":"on"},)"
          R"("userLastHealthCheck":"yesterday"})",
          h};
}

// The answer is an object keyed by account id, each with a list of settings. The second account
// has an empty list and must still appear as a key after decoding.
Sample<types::AccountSettingsResponse> settingsSample() {
  types::AccountSettingsResponse s;
  s["a1"] = {types::AccountSettings{"k", "t", "v"}};
  s["b2"] = {};
  return {R"({"a1":[{"key":"k","type":"t","value":"v"}],"b2":[]})", s};
}

// The signature is a byte field: "c2ln" in the answer has to come back as the bytes "sig".
Sample<types::SignResponse> signSample() {
  types::SignResponse s;
  s.ID = "s1";
  s.Signature = "sig";
  return {R"({"id":"s1","signature":"c2ln"})", s};
}

// With status as its only member in the sample, this is the record for which kBadAnswer needs a
// numeric status.
Sample<types::VerifyResponse> verifySample() {
  types::VerifyResponse v;
  v.Status = "VALID";
  return {R"({"status":"VALID"})", v};
}

// What the rows send and what the service answers with.
struct Inputs {
  // Sets just the fields a row needs in order to be recognised. The untouched ones matter as well,
  // because the expected bodies spell out which of them are sent as empty or null and which are
  // left out.
  Inputs() {
    generate.Alias = "gk";
    generate.KeyAlg = "ECDSA";
    update.Alias = "renamed";
    // An explicit false must still be sent: the row expects "limit_by_users":false in the body, so
    // setting the field to false is not the same as leaving it unset.
    update.LimitAccess = false;
    access.Users = {"u1", "u2"};
    access.Limited = true;
    certRequest.Alias = "c1";
    gpgGenerate.Alias = "g1";
    gpgUpdate.Alias = "g2";
    // JSON writers may escape these characters. The expected body has them unchanged, as does the
    // one for the release name below.
    metadata.FileName = "<a&b>.exe";
    release.Name = "r1 <&>";
    baseline.ComparisonID = "cmp";
    compare.Name = "cmp";
    approval.ResourceID = "res";
    decision.Comment = "ok";
    validation.ScanTool = "rl";
    notarization.FileName = "n.zip";
    params.SaltLen = 32;
    scan.Name = "s";
    // Both kinds are set on the one request, while each scan endpoint sends just one: the fossa
    // scan sends scan_type and the other sends sbom_type. Sending the wrong one would show in the
    // multipart body, where these two values are written out.
    scan.ScanType = "scan-kind-x";
    scan.SBOMType = "sbom-kind-x";
  }
  // The order of these members is a contract. The operations functions unpack the struct by
  // position, so a member added, removed or moved here must be changed in the same place in all of
  // their binding lists. Swapping two members of the same type would compile and exchange their
  // values without notice.
  types::GenerateKeypairRequest generate;
  types::UpdateKeypairRequest update;
  types::UpdateKeypairAccess access;
  types::GenerateCertificateRequest certRequest;
  types::GenerateGPGKeypairRequest gpgGenerate;
  types::UpdateGpgKeypairRequest gpgUpdate;
  types::SignMetadataRequest metadata;
  types::ReleaseRequest release;
  types::BaselineRequest baseline;
  types::CompareReleaseRequest compare;
  types::CreateApprovalRequest approval;
  types::ApprovalDecisionRequest decision;
  types::ScanValidationRequest validation;
  types::CreateSoftwareProjectRequest project;
  types::HealthCheckRequest health;
  types::NotarizationRequest notarization;
  types::SignatureParams params;
  types::CreateScanRequest scan;
  // The type is taken from the sample function, so it follows when the function changes its
  // record. Each answer is built once here, and the rows copy what they need.
  decltype(keypairSample()) kp = keypairSample();
  decltype(certificateSample()) cert = certificateSample();
  decltype(gpgDetailSample()) gpgDetail = gpgDetailSample();
  decltype(gpgSample()) gpg = gpgSample();
  decltype(identitySample()) identity = identitySample();
  decltype(releaseSample()) rel = releaseSample();
  decltype(compareSample()) cmp = compareSample();
  decltype(approvalSample()) appr = approvalSample();
  decltype(scanSample()) scanned = scanSample();
  decltype(projectSample()) proj = projectSample();
  decltype(notarizationSample()) notar = notarizationSample();
  decltype(keypairProfileSample()) kprof = keypairProfileSample();
  decltype(certificateProfileSample()) cprof = certificateProfileSample();
  decltype(signatureLogSample()) siglog = signatureLogSample();
  decltype(auditLogSample()) audit = auditLogSample();
  decltype(hsmSample()) hsm = hsmSample();
  decltype(teamResourceSample()) resources = teamResourceSample();
  decltype(teamsSample()) teams = teamsSample();
  decltype(userInfoSample()) user = userInfoSample();
  decltype(activeAccountSample()) active = activeAccountSample();
  decltype(healthSample()) healthAnswer = healthSample();
  decltype(settingsSample()) settings = settingsSample();
  decltype(signSample()) sig = signSample();
  decltype(verifySample()) verified = verifySample();
  // Members and not direct uses of the constants, so that the rows get the raw id and its encoded
  // form through the same binding list as the rest. Calls take id, expected paths take idPath.
  std::string id = kId;
  std::string idPath = kIdPath;
};

// Request bodies as they must arrive: the JSON text and one newline.
std::string line(std::string text) {
  // The raw strings in the rows cannot show the newline that ends each JSON body, so it is added
  // here.
  return text + "\n";
}

// The rows from ApproveRelease to DownloadReport; the table is cut in parts so that each compiles
// on its own.
std::vector<Op> operations1(const Inputs& in) {
  // The names refer to members of the caller's struct, which is gone by the time the rows are
  // called. The row lambdas therefore capture with [=], which copies the ones they use. Capturing
  // by reference would leave them dangling.
  const auto& [generate, update, access, certRequest, gpgGenerate, gpgUpdate, metadata, release,
               baseline, compare, approval, decision, validation, project, health, notarization,
               params, scan, kp, cert, gpgDetail, gpg, identity, rel, cmp, appr, scanned, proj,
               notar, kprof, cprof, siglog, audit, hsm, resources, teams, user, active,
               healthAnswer, settings, sig, verified, id, idPath] = in;
  // The CreateRelease body shows how unset fields travel: zero times as text, absent lists as
  // null, flags as false. Its path ends with a slash, and the comparison in check is exact, so the
  // slash must stay. The two scan rows have no JSON body and are marked multipart. DeleteKeypair
  // succeeds with an empty optional and sends no request, so its row has neither method nor path.
  return {
      {"ApproveRelease", op([=](Client& c, auto&) { return c.ApproveRelease(bg, id); }), "PUT",
       "release-windows/" + idPath + "/approve", "", kEmpty, rel.json, render(rel.want),
       bad("json: cannot unmarshal number into field ReleaseResponse.id of type string"),
       "failed to approve release"},
      {"CloseRelease", op([=](Client& c, auto&) { return c.CloseRelease(bg, id); }), "PUT",
       "release-windows/" + idPath + "/close", "", kEmpty, rel.json, render(rel.want),
       bad("json: cannot unmarshal number into field ReleaseResponse.id of type string"),
       "failed to close release"},
      {"CompareReleases", op([=](Client& c, auto&) { return c.CompareReleases(bg, compare); }),
       "POST", "release-windows/compare", "", line(R"({"name":"cmp","release_window_id":null})"),
       cmp.json, render(cmp.want),
       bad("json: cannot unmarshal number into field CompareReleaseResponse.id of type string"),
       "failed to compare releases"},
      {"CreateApprovalRequest",
       op([=](Client& c, auto&) { c.CreateApprovalRequest(bg, approval); }), "POST",
       "multi-person-approval/request", "",
       line(R"({"resource_id":"res","approval_type":"","team_id":""})"), "", "", std::nullopt,
       "failed to create multi person approval request"},
      {"CreateFossaScan", op([=](Client& c, auto&) { return c.CreateFossaScan(bg, scan); }), "POST",
       "scans/fossa", "", std::nullopt, scanned.json, render(scanned.want),
       bad("json: cannot unmarshal number into field ScanDetail.id of type string"),
       "failed to create scan on cloud", true},
      {"CreateRelease", op([=](Client& c, auto&) { return c.CreateRelease(bg, release); }), "POST",
       "release-windows/", "",
       line(
           R"({"name":"r1 <&>","start_date":"0001-01-01T00:00:00","end_date":"0001-01-01T00:00:00",)"
           R"("purpose":"","status":"","software_project_code":null,"key_pair_ids":null,"users":null,)"
           R"("groups":null,"scan_users":null,"scan_groups":null,"type":"","key_pair_type":"",)"
           R"("key_pair_with_certificates":false,"block_sign":false})"),
       rel.json, render(rel.want),
       bad("json: cannot unmarshal number into field ReleaseResponse.id of type string"),
       "failed to create release"},
      {"CreateScan", op([=](Client& c, auto&) { return c.CreateScan(bg, scan); }), "POST",
       "scans/reversing-labs", "", std::nullopt, scanned.json, render(scanned.want),
       bad("json: cannot unmarshal number into field ScanDetail.id of type string"),
       "failed to create scan on cloud", true},
      {"CreateSoftwareProject",
       op([=](Client& c, auto&) { return c.CreateSoftwareProject(bg, project); }), "POST",
       "software-projects", "", line(R"({"name":"","code":""})"), proj.json, render(proj.want),
       bad("json: cannot unmarshal number into field SoftwareProject.id of type string"),
       "failed to create software project"},
      {"DeleteGPGKeypair", op([=](Client& c, auto&) { c.DeleteGPGKeypair(bg, id); }), "DELETE",
       "gpg-keypairs/" + idPath, "", kEmpty, "", "", std::nullopt, ""},
      {"DeleteKeypair",
       op([=](Client& c, auto&) { return c.DeleteKeypair(bg, id).has_value() ? "some" : "none"; }),
       "", "", "", std::nullopt, "", "none", std::nullopt, "", false, true},
      {"DownloadKeyring",
       op([](Client& c, const std::string& dir) {
         // Several ids go out as one repeated parameter in the order given, with the space as a
         // plus sign: {"a", "b c"} becomes id=a&id=b+c.
         c.DownloadKeyring(bg, {"a", "b c"}, dir + "/pubring.gpg");
         // The operation itself returns nothing, so the file it wrote stands in for the decoded
         // answer. When the call is refused it throws before this line.
         return readFile(dir + "/pubring.gpg");
       }),
       "GET",
       "gpg-keypairs/gpg-keyring",
       "id=a&id=b+c",
       std::nullopt,
       "KEYRING\x01\xff",
       "KEYRING\x01\xff",
       std::nullopt,
       "",
       false,
       false,
       {},
       "pubring.gpg"},
      {"DownloadReport",
       op([](Client& c, const std::string& dir) {
         // The scan id is the first argument, yet report_type comes first in the expected query
         // because the names are sorted. The extensionless path shows that the file is written
         // under the name given.
         c.DownloadReport(bg, "s1", "sarif", dir + "/report");
         return readFile(dir + "/report");
       }),
       "GET",
       "scans/download-report",
       "report_type=sarif&scan_id=s1",
       std::nullopt,
       "REPORT",
       "REPORT",
       std::nullopt,
       "",
       false,
       false,
       {},
       "report"},
  };
}

// The rows from GenerateCertificate to GetAllSignatureLogs; the table is cut in parts so that each
// compiles on its own.
std::vector<Op> operations2(const Inputs& in) {
  // Positional names for the members of Inputs, in the order of their declaration there. The
  // lambdas below copy what they capture, as the struct does not outlive operations().
  const auto& [generate, update, access, certRequest, gpgGenerate, gpgUpdate, metadata, release,
               baseline, compare, approval, decision, validation, project, health, notarization,
               params, scan, kp, cert, gpgDetail, gpg, identity, rel, cmp, appr, scanned, proj,
               notar, kprof, cprof, siglog, audit, hsm, resources, teams, user, active,
               healthAnswer, settings, sig, verified, id, idPath] = in;
  // Two kinds of list rows meet here. Those called with page(2, 10) fetch that page and return the
  // envelope, so they use pageOf. The others gather all items and return a plain vector, starting
  // at limit=100&offset=0, so they use onlyPageOf and carry two nested prefixes.
  // GetAccountSettings decodes a map, and its own wrong-typed answer makes the error name the key
  // a1 inside it.
  return {
      {"GenerateCertificate",
       op([=](Client& c, auto&) { return c.GenerateCertificate(bg, id, certRequest); }), "POST",
       "keypairs/" + idPath + "/certificates", "", line(R"({"alias":"c1"})"), cert.json,
       render(cert.want),
       bad("json: cannot unmarshal number into field Certificate.id of type string"), ""},
      {"GenerateGPGKeypair",
       op([=](Client& c, auto&) { return c.GenerateGPGKeypair(bg, gpgGenerate); }), "POST",
       "gpg-keypairs", "", line(R"({"alias":"g1"})"), identity.json, render(identity.want),
       bad("json: cannot unmarshal number into field Identity.id of type string"), ""},
      {"GenerateKeypair",
       op([](Client& c, auto&) { return c.GenerateKeypair(bg, "k", "RSA", 2048, "P-256", true); }),
       "POST", "keypairs", "",
       R"({"alias":"k","key_alg":"RSA","properties":{"key_size":2048},"generate_certificate":true})"
       "\n",
       kp.json, render(kp.want),
       bad("json: cannot unmarshal number into field Keypair.id of type string"), ""},
      {"GenerateKeypairV2", op([=](Client& c, auto&) { return c.GenerateKeypairV2(bg, generate); }),
       "POST", "keypairs", "",
       R"({"alias":"gk","key_alg":"ECDSA"})"
       "\n",
       kp.json, render(kp.want),
       bad("json: cannot unmarshal number into field Keypair.id of type string"), ""},
      {"GetAccountSettings", op([](Client& c, auto&) { return c.GetAccountSettings(bg); }), "GET",
       "settings", "", std::nullopt, settings.json, render(settings.want),
       Reads{R"({"a1":[{"key":5}]})",
             "json: cannot unmarshal number into field map[string][]AccountSettings.a1.key of type "
             "string"},
       "failed to fetch account settings"},
      {"GetAllAuditLogs", op([](Client& c, auto&) { return c.GetAllAuditLogs(bg, page(2, 10)); }),
       "GET", "audit-log", kPaged, std::nullopt, pageOf(audit).json, render(pageOf(audit).want),
       bad("json: cannot unmarshal string into field AuditLogsResponse.total of type int64"),
       "failed to list Audit logs"},
      {"GetAllCertificates", op([](Client& c, auto&) {
         // The filter joins the paging parameters and all are sorted by name, so alias ends up in
         // front of limit and offset.
         return c.GetAllCertificates(bg, {{"alias", "x"}});
       }),
       "GET", "certificates", "alias=x&limit=100&offset=0", std::nullopt, onlyPageOf(cert).json,
       render(std::vector{cert.want}),
       bad("json: cannot unmarshal string into field ListCertificatesResponse.total of type int64"),
       "failed to get all certificates: failed to list certificates"},
      {"GetAllGPGKeypairs", op([](Client& c, auto&) {
         // The same merge with a name that sorts last: status comes after offset.
         return c.GetAllGPGKeypairs(bg, {{"status", "ACTIVE"}});
       }),
       "GET", "gpg-keypairs", "limit=100&offset=0&status=ACTIVE", std::nullopt,
       onlyPageOf(gpg).json, render(std::vector{gpg.want}),
       bad("json: cannot unmarshal string into field ListGPGKeypairsResponse.total of type int64"),
       "failed to get all keypairs: failed to list keypairs"},
      {"GetAllKeypairProfiles",
       op([](Client& c, auto&) { return c.GetAllKeypairProfiles(bg, page(2, 10)); }), "GET",
       "keypair-profiles", kPaged, std::nullopt, pageOf(kprof).json, render(pageOf(kprof).want),
       bad("json: cannot unmarshal string into field KeypairProfileListResponse.total of type "
           "int64"),
       "failed to list keypair Profiles"},
      {"GetAllKeypairs", op([](Client& c, auto&) { return c.GetAllKeypairs(bg); }), "GET",
       "keypairs", "limit=100&offset=0", std::nullopt, onlyPageOf(kp).json,
       render(std::vector{kp.want}),
       bad("json: cannot unmarshal string into field ListKeypairsResponse.total of type int64"),
       "failed to get all keypairs: failed to list keypairs"},
      {"GetAllKeypairsWithFilters", op([](Client& c, auto&) {
         // A filter called limit replaces the default page size and is not sent beside it, so the
         // query has limit=5 and no limit=100. The answer still says 100, but it already holds its
         // total of one item, so no second request follows.
         return c.GetAllKeypairsWithFilters(bg, {{"alias", "a b"}, {"limit", "5"}});
       }),
       "GET", "keypairs", "alias=a+b&limit=5&offset=0", std::nullopt, onlyPageOf(kp).json,
       render(std::vector{kp.want}),
       bad("json: cannot unmarshal string into field ListKeypairsResponse.total of type int64"),
       "failed to get all keypairs: failed to list keypairs"},
      {"GetAllNotarizations",
       op([](Client& c, auto&) { return c.GetAllNotarizations(bg, page(2, 10)); }), "GET",
       "notarization/", kPaged, std::nullopt, pageOf(notar).json, render(pageOf(notar).want),
       bad("json: cannot unmarshal string into field ListNotarizationResponse.total of type int64"),
       "failed to list Notarizations"},
      {"GetAllScans", op([](Client& c, auto&) { return c.GetAllScans(bg, {}); }), "GET", "scans",
       "limit=100&offset=0", std::nullopt, onlyPageOf(scanned).json,
       render(std::vector{scanned.want}),
       bad("json: cannot unmarshal string into field ListScansResponse.total of type int64"),
       "failed to get all scan details: failed to list scans"},
      {"GetAllSignatureLogs",
       op([](Client& c, auto&) { return c.GetAllSignatureLogs(bg, page(2, 10)); }), "GET",
       "signatures", kPaged, std::nullopt, pageOf(siglog).json, render(pageOf(siglog).want),
       bad("json: cannot unmarshal string into field SignatureLogsResponse.total of type int64"),
       "failed to list Signature logs"},
  };
}

// The rows from GetAllUserTeams to GetUserHealthCheckData; the table is cut in parts so that each
// compiles on its own.
std::vector<Op> operations3(const Inputs& in) {
  // Must list the members of Inputs in their declared order, like the other parts of the table.
  const auto& [generate, update, access, certRequest, gpgGenerate, gpgUpdate, metadata, release,
               baseline, compare, approval, decision, validation, project, health, notarization,
               params, scan, kp, cert, gpgDetail, gpg, identity, rel, cmp, appr, scanned, proj,
               notar, kprof, cprof, siglog, audit, hsm, resources, teams, user, active,
               healthAnswer, settings, sig, verified, id, idPath] = in;
  // Several rows share an endpoint: GetByNotarizationID, GetNotarization and GetStatus send the
  // same request and use the same prefix. GetKeypairByAlias asks the list endpoint and returns the
  // one item found, so its bad answer is that of a list. GetClientToolSignConfig returns free-form
  // JSON, for which kBadAnswer would be a valid object, so a bare number is used instead. The
  // GetSoftwareProject prefix contains the id as given, not its encoded form.
  return {
      {"GetAllUserTeams", op([](Client& c, auto&) {
         // The filter is accepted but must not reach the service: the expected query is empty.
         return c.GetAllUserTeams(bg, {{"ignored", "1"}});
       }),
       "GET", "users/me/teams", "", std::nullopt, teams.json, render(teams.want),
       Reads{R"([{"id":5}])", "json: cannot unmarshal number into field []Team.id of type string"},
       "failed to list teams"},
      {"GetByNotarizationID", op([=](Client& c, auto&) { return c.GetByNotarizationID(bg, id); }),
       "GET", "notarization/" + idPath, "", std::nullopt, notar.json, render(notar.want),
       bad("json: cannot unmarshal number into field NotarizationResponse.id of type string"),
       "failed to get notarization"},
      {"GetCertificate", op([=](Client& c, auto&) { return c.GetCertificate(bg, id); }), "GET",
       "certificates/" + idPath, "", std::nullopt, cert.json, render(cert.want),
       bad("json: cannot unmarshal number into field Certificate.id of type string"),
       "failed to get certificate"},
      {"GetCertificateProfile",
       op([=](Client& c, auto&) { return c.GetCertificateProfile(bg, id); }), "GET",
       "certificate-profiles/" + idPath, "", std::nullopt, cprof.json, render(cprof.want),
       bad("json: cannot unmarshal number into field CertificateProfile.id of type string"),
       "Failed to fetch certificate profile"},
      {"GetClientToolSignConfig",
       op([](Client& c, auto&) { return c.GetClientToolSignConfig(bg); }), "GET",
       "client-tools/sign-config", "", std::nullopt, R"({"z":1,"signTool":{"a":2}})",
       R"({"signTool":{"a":2},"z":1})", Reads{"5", "cannot read number into an object"},
       "failed to get sign config"},
      {"GetConnectorByType", op([](Client& c, auto&) { return c.GetConnectorByType(bg, "FOSSA"); }),
       "GET", "connectors/integration/FOSSA", "", std::nullopt,
       R"({"status":"ACTIVE","connector_attributes":{"api_key":"fk"},"account_settings":{"b":1}})",
       R"({"status":"ACTIVE","connector_attributes":{"api_key":"fk"},"account_settings":{"b":1}})"
       " fossa=fk rl=-",
       bad("json: cannot unmarshal number into field Connector.status of type string"), ""},
      {"GetGpgKeypairDetail", op([=](Client& c, auto&) { return c.GetGpgKeypairDetail(bg, id); }),
       "GET", "gpg-keypairs/" + idPath, "", std::nullopt, gpgDetail.json, render(gpgDetail.want),
       bad("json: cannot unmarshal number into field GPGKeypairDetail.id of type string"), ""},
      {"GetKeypair", op([=](Client& c, auto&) { return c.GetKeypair(bg, id); }), "GET",
       "keypairs/" + idPath, "", std::nullopt, kp.json, render(kp.want),
       bad("json: cannot unmarshal number into field Keypair.id of type string"), ""},
      {"GetKeypairByAlias", op([](Client& c, auto&) { return c.GetKeypairByAlias(bg, "my key"); }),
       "GET", "keypairs", "alias=my+key", std::nullopt, onlyPageOf(kp).json, render(kp.want),
       bad("json: cannot unmarshal string into field ListKeypairsResponse.total of type int64"),
       ""},
      {"GetKeypairProfileByID",
       op([=](Client& c, auto&) { return c.GetKeypairProfileByID(bg, id); }), "GET",
       "keypair-profiles/" + idPath, "", std::nullopt, kprof.json, render(kprof.want),
       bad("json: cannot unmarshal number into field KeypairProfile.id of type string"),
       "failed to describe keypair Profile"},
      {"GetNotarization", op([=](Client& c, auto&) { return c.GetNotarization(bg, id); }), "GET",
       "notarization/" + idPath, "", std::nullopt, notar.json, render(notar.want),
       bad("json: cannot unmarshal number into field NotarizationResponse.id of type string"),
       "failed to get notarization"},
      {"GetRelease", op([=](Client& c, auto&) { return c.GetRelease(bg, id); }), "GET",
       "release-windows/" + idPath, "", std::nullopt, rel.json, render(rel.want),
       bad("json: cannot unmarshal number into field ReleaseResponse.id of type string"),
       "failed to get release"},
      {"GetScan", op([=](Client& c, auto&) { return c.GetScan(bg, id); }), "GET", "scans/" + idPath,
       "", std::nullopt, scanned.json, render(scanned.want),
       bad("json: cannot unmarshal number into field ScanDetail.id of type string"), ""},
      {"GetSoftwareProject", op([=](Client& c, auto&) { return c.GetSoftwareProject(bg, id); }),
       "GET", "software-projects/" + idPath, "", std::nullopt, proj.json, render(proj.want),
       bad("json: cannot unmarshal number into field SoftwareProject.id of type string"),
       "failed to get software project details for " + id},
      {"GetSoftwareProjectFromTeam",
       op([](Client& c, auto&) { return c.GetSoftwareProjectFromTeam(bg, "T1"); }), "GET",
       "users/me/teams/resources", "resource_type=SOFTWARE_PROJECT&team_id=T1", std::nullopt,
       resources.json, render(resources.want),
       Reads{R"([{"id":5}])",
             "json: cannot unmarshal number into field []TeamResource.id of type string"},
       "failed to get software project details for team ID T1"},
      {"GetSpecificReleaseComparison",
       op([=](Client& c, auto&) { return c.GetSpecificReleaseComparison(bg, id); }), "GET",
       "release-windows/compare/" + idPath, "", std::nullopt, cmp.json, render(cmp.want),
       bad("json: cannot unmarshal number into field CompareReleaseResponse.id of type string"),
       "failed to fetch a release comparison"},
      {"GetStatus", op([=](Client& c, auto&) { return c.GetStatus(bg, id); }), "GET",
       "notarization/" + idPath, "", std::nullopt, notar.json, render(notar.want),
       bad("json: cannot unmarshal number into field NotarizationResponse.id of type string"),
       "failed to get notarization"},
      {"GetUserAccountInfo", op([](Client& c, auto&) { return c.GetUserAccountInfo(bg); }), "GET",
       "user-active-account", "", std::nullopt, active.json, render(active.want),
       bad("json: cannot unmarshal number into field UserActiveAccountResponse.user of type "
           "UserDetail"),
       "failed to fetch user account details"},
      {"GetUserHealthCheckData", op([](Client& c, auto&) { return c.GetUserHealthCheckData(bg); }),
       "GET", "health-check/user-health-check", "", std::nullopt, healthAnswer.json,
       render(healthAnswer.want),
       bad("json: cannot unmarshal number into field HealthCheckResponse.user of type "
           "HealthCheckUserData"),
       ""},
  };
}

// The rows from GetUserInfo to ListReleases; the table is cut in parts so that each compiles on its
// own.
std::vector<Op> operations4(const Inputs& in) {
  // Bound by position to Inputs. An entry out of place would give the rows below another sample's
  // data.
  const auto& [generate, update, access, certRequest, gpgGenerate, gpgUpdate, metadata, release,
               baseline, compare, approval, decision, validation, project, health, notarization,
               params, scan, kp, cert, gpgDetail, gpg, identity, rel, cmp, appr, scanned, proj,
               notar, kprof, cprof, siglog, audit, hsm, resources, teams, user, active,
               healthAnswer, settings, sig, verified, id, idPath] = in;
  // GetUserInfo is the one row marked @account/, which check maps to a different base path. The
  // import bodies carry byte arguments as base64, "cert" as "Y2VydA==" and "priv" as "cHJpdg==",
  // and have empty objects and zero times for what the caller did not set. In ImportCertificate
  // the empty account belongs to the certificate, so the active account is still added at the top
  // level.
  return {
      {"GetUserInfo", op([](Client& c, auto&) { return c.GetUserInfo(bg); }), "GET",
       "@account/user/me", "", std::nullopt, user.json, render(user.want),
       bad("json: cannot unmarshal number into field UserInfo.id of type string"),
       "failed to fetch user details"},
      {"ImportCertificate",
       op([=](Client& c, auto&) { return c.ImportCertificate(bg, id, "cert", "c", true); }), "POST",
       "keypairs/" + idPath + "/certificates/import", "",
       std::string(R"({"certificate":{"alias":"c","cert":"Y2VydA==","account":{},)") +
           R"("default_cert":true,"created_on":")" + kZero + R"(","modified_on":")" + kZero +
           "\"}}\n",
       cert.json, render(cert.want),
       bad("json: cannot unmarshal number into field Certificate.id of type string"), ""},
      {"ImportKeypair",
       op([](Client& c, auto&) { return c.ImportKeypair(bg, "a", "RSA", 2048, "priv"); }), "POST",
       "keypairs/import", "",
       std::string(R"({"alias":"a","key_alg":"RSA","key_size":2048,"private_key":"cHJpdg==",)") +
           R"("created_on":")" + kZero + R"(","modified_on":")" + kZero + R"(","team":{}})" + "\n",
       kp.json, render(kp.want),
       bad("json: cannot unmarshal number into field Keypair.id of type string"), ""},
      {"ListApprovalRequests",
       op([](Client& c, auto&) { return c.ListApprovalRequests(bg, page(2, 10)); }), "GET",
       "multi-person-approval", kPaged, std::nullopt, pageOf(appr).json, render(pageOf(appr).want),
       bad("json: cannot unmarshal string into field ListApprovalsResponse.total of type int64"),
       "failed to list approval requests"},
      {"ListCertificateProfiles",
       op([](Client& c, auto&) { return c.ListCertificateProfiles(bg, page(2, 10)); }), "GET",
       "certificate-profiles", kPaged, std::nullopt, pageOf(cprof).json, render(pageOf(cprof).want),
       bad("json: cannot unmarshal string into field ListCertificateProfileResponse.total of type "
           "int64"),
       "Failed to list certificate profiles"},
      {"ListCertificates", op([](Client& c, auto&) {
         // The filter and the option disagree on the offset, and the filter wins: offset=7 is sent
         // and the option's 2 is not. The decoded page still says 2, because the fake's answer
         // does not depend on the query.
         return c.ListCertificates(bg, page(2, 10, {{"offset", "7"}}));
       }),
       "GET", "certificates", "limit=10&offset=7", std::nullopt, pageOf(cert).json,
       render(pageOf(cert).want),
       bad("json: cannot unmarshal string into field ListCertificatesResponse.total of type int64"),
       "failed to list certificates"},
      {"ListGPGKeypairs", op([](Client& c, auto&) { return c.ListGPGKeypairs(bg, page(2, 10)); }),
       "GET", "gpg-keypairs", kPaged, std::nullopt, pageOf(gpg).json, render(pageOf(gpg).want),
       bad("json: cannot unmarshal string into field ListGPGKeypairsResponse.total of type int64"),
       "failed to list keypairs"},
      {"ListHSMPartitions", op([](Client& c, auto&) { return c.ListHSMPartitions(bg); }), "GET",
       "hsm/partition", "", std::nullopt, hsm.json, render(hsm.want),
       Reads{R"([{"id":5}])",
             "json: cannot unmarshal number into field []HSMPartitionResponse.id of type string"},
       "failed to fetch HSM partitions"},
      {"ListKeypairs", op([](Client& c, auto&) { return c.ListKeypairs(bg, page(2, 10)); }), "GET",
       "keypairs", kPaged, std::nullopt, pageOf(kp).json, render(pageOf(kp).want),
       bad("json: cannot unmarshal string into field ListKeypairsResponse.total of type int64"),
       "failed to list keypairs"},
      {"ListReleaseComparisons",
       op([](Client& c, auto&) { return c.ListReleaseComparisons(bg, page(2, 10)); }), "GET",
       "release-windows/compare", kPaged, std::nullopt, pageOf(cmp).json, render(pageOf(cmp).want),
       bad("json: cannot unmarshal string into field ListReleaseComparisonsResponse.total of type "
           "int64"),
       "failed to list release comparisons"},
      {"ListReleases", op([](Client& c, auto&) { return c.ListReleases(bg, page(2, 10)); }), "GET",
       "release-windows/", kPaged, std::nullopt, pageOf(rel).json, render(pageOf(rel).want),
       bad("json: cannot unmarshal string into field ListReleasesResponse.total of type int64"),
       "failed to list releases"},
  };
}

// The rows from ListScans to SignWithParam; the table is cut in parts so that each compiles on its
// own.
std::vector<Op> operations5(const Inputs& in) {
  // Same positional binding as in the other parts; keep it in step with Inputs.
  const auto& [generate, update, access, certRequest, gpgGenerate, gpgUpdate, metadata, release,
               baseline, compare, approval, decision, validation, project, health, notarization,
               params, scan, kp, cert, gpgDetail, gpg, identity, rel, cmp, appr, scanned, proj,
               notar, kprof, cprof, siglog, audit, hsm, resources, teams, user, active,
               healthAnswer, settings, sig, verified, id, idPath] = in;
  // SaveToolHealthCheckData returns nothing but does decode its answer, so it has an empty decoded
  // text together with a Reads. The signing rows pass "digest" as raw bytes and expect "ZGlnZXN0".
  // Sign sends no params member at all, while SignWithParam adds one. In Notarize, the unset log
  // is still sent, with its zero time in two forms.
  return {
      {"ListScans", op([](Client& c, auto&) { return c.ListScans(bg, page(2, 10)); }), "GET",
       "scans", kPaged, std::nullopt, pageOf(scanned).json, render(pageOf(scanned).want),
       bad("json: cannot unmarshal string into field ListScansResponse.total of type int64"),
       "failed to list scans"},
      {"MakeReleaseBaseline",
       op([=](Client& c, auto&) { return c.MakeReleaseBaseline(bg, id, baseline); }), "PUT",
       "release-windows/" + idPath + "/baseline", "",
       line(R"({"release_window_comparison_id":"cmp"})"), rel.json, render(rel.want),
       bad("json: cannot unmarshal number into field ReleaseResponse.id of type string"),
       "failed to make the release a baseline"},
      {"Notarize", op([=](Client& c, auto&) { return c.Notarize(bg, notarization); }), "POST",
       "notarization", "",
       line(R"({"file_name":"n.zip","notarization_log":{"timestamp":"0001-01-01T00:00:00",)"
            R"("TimestampFormatted":"0001-01-01T00:00:00Z"}})"),
       notar.json, render(notar.want),
       bad("json: cannot unmarshal number into field NotarizationResponse.id of type string"),
       "failed to create notarization"},
      {"PurgeScans", op([](Client& c, auto&) {
         // A bulk delete carries its ids in the query and has no body. The slash is escaped and
         // the space becomes a plus sign, and the ids keep the order of the argument.
         c.PurgeScans(bg, {"s1", "s/2", "s 3"});
       }),
       "DELETE", "scans", "id=s1&id=s%2F2&id=s+3", std::nullopt, "", "", std::nullopt, ""},
      {"RefreshKeypair", op([=](Client& c, auto&) { c.RefreshKeypair(bg, id); }), "PUT",
       "keypairs/" + idPath + "/refresh", "", kEmpty, "", "", std::nullopt, ""},
      {"RejectRelease", op([=](Client& c, auto&) { return c.RejectRelease(bg, id); }), "PUT",
       "release-windows/" + idPath + "/reject", "", kEmpty, rel.json, render(rel.want),
       bad("json: cannot unmarshal number into field ReleaseResponse.id of type string"),
       "failed to reject release"},
      {"RotateKeyRotation", op([=](Client& c, auto&) { c.RotateKeyRotation(bg, id); }), "PUT",
       "key-rotation/" + idPath + "/refresh", "", kEmpty, "", "", std::nullopt, ""},
      {"SaveToolHealthCheckData",
       op([=](Client& c, auto&) { c.SaveToolHealthCheckData(bg, health); }), "POST", "health-check",
       "", line("{}"), healthAnswer.json, "",
       bad("json: cannot unmarshal number into field HealthCheckResponse.user of type "
           "HealthCheckUserData"),
       ""},
      {"ScanValidations", op([=](Client& c, auto&) { c.ScanValidations(bg, validation); }), "POST",
       "scans/generic-validations", "",
       line(R"({"scantool":"rl","scan_tool_version":"","team_id":"","revision":"",)"
            R"("project_alias":""})"),
       "", "", std::nullopt, ""},
      {"Sign", op([=](Client& c, auto&) { return c.Sign(bg, id, "SHA256withRSA", "digest"); }),
       "POST", "keypairs/" + idPath + "/sign", "",
       R"({"hash":"ZGlnZXN0","sig_alg":"SHA256withRSA"})"
       "\n",
       sig.json, render(sig.want),
       bad("json: cannot unmarshal number into field SignResponse.id of type string"), ""},
      {"SignGPGData",
       op([=](Client& c, auto&) { return c.SignGPGData(bg, id, "SHA256", "digest"); }), "POST",
       "gpg-keypairs/" + idPath + "/sign", "",
       R"({"hash":"ZGlnZXN0","sig_alg":"SHA256"})"
       "\n",
       sig.json, render(sig.want),
       bad("json: cannot unmarshal number into field SignResponse.id of type string"), ""},
      {"SignWithParam", op([=](Client& c, auto&) {
         // The parameters travel inside a type-erased Any and must be written out as the object
         // they hold, {"salt_length":32}, with the fields that were not set left out.
         return c.SignWithParam(bg, id, "RSASSA-PSS", "digest", types::Any(params));
       }),
       "POST", "keypairs/" + idPath + "/sign", "",
       R"({"hash":"ZGlnZXN0","sig_alg":"RSASSA-PSS","params":{"salt_length":32}})"
       "\n",
       sig.json, render(sig.want),
       bad("json: cannot unmarshal number into field SignResponse.id of type string"), ""},
  };
}

// The rows from SubmitApprovalAction to Verify; the table is cut in parts so that each compiles on
// its own.
std::vector<Op> operations6(const Inputs& in) {
  // Same positional binding as in the other parts, over the last rows of the table.
  const auto& [generate, update, access, certRequest, gpgGenerate, gpgUpdate, metadata, release,
               baseline, compare, approval, decision, validation, project, health, notarization,
               params, scan, kp, cert, gpgDetail, gpg, identity, rel, cmp, appr, scanned, proj,
               notar, kprof, cprof, siglog, audit, hsm, resources, teams, user, active,
               healthAnswer, settings, sig, verified, id, idPath] = in;
  // The suspend and unsuspend rows cover two families of keys whose paths differ only in the first
  // segment. The access rows send the same body to both families but decode different records: an
  // Identity for GPG keys, a full Keypair for the others. Verify takes the signature before the
  // algorithm, while its body has sig_alg before signature.
  return {
      {"SubmitApprovalAction",
       op([=](Client& c, auto&) { c.SubmitApprovalAction(bg, id, decision); }), "PUT",
       "multi-person-approval/request/" + idPath, "",
       line(R"({"resource_id":"","approval_type":"","approval_status_type":"","comment":"ok",)"
            R"("team_id":""})"),
       "", "", std::nullopt, "failed to submit approve/reject action"},
      {"SuspendGpgKeypair", op([=](Client& c, auto&) { c.SuspendGpgKeypair(bg, id); }), "PUT",
       "gpg-keypairs/" + idPath + "/suspend", "", kEmpty, "", "", std::nullopt, ""},
      {"SuspendKeypair", op([=](Client& c, auto&) { c.SuspendKeypair(bg, id); }), "PUT",
       "keypairs/" + idPath + "/suspend", "", kEmpty, "", "", std::nullopt, ""},
      {"UnsuspendGpgKeypair", op([=](Client& c, auto&) { c.UnsuspendGpgKeypair(bg, id); }), "PUT",
       "gpg-keypairs/" + idPath + "/unsuspend", "", kEmpty, "", "", std::nullopt, ""},
      {"UnsuspendKeypair", op([=](Client& c, auto&) { c.UnsuspendKeypair(bg, id); }), "PUT",
       "keypairs/" + idPath + "/unsuspend", "", kEmpty, "", "", std::nullopt, ""},
      {"UpdateActiveAccountInfo",
       op([](Client& c, auto&) { return c.UpdateActiveAccountInfo(bg, "acc-9"); }), "PUT",
       "user-active-account", "",
       R"({"account":{"id":"acc-9"}})"
       "\n",
       active.json, render(active.want),
       bad("json: cannot unmarshal number into field UserActiveAccountResponse.user of type "
           "UserDetail"),
       "failed to update active account"},
      {"UpdateGPGKeypair",
       op([=](Client& c, auto&) { return c.UpdateGPGKeypair(bg, id, gpgUpdate); }), "PUT",
       "gpg-keypairs/" + idPath, "", line(R"({"alias":"g2"})"), identity.json,
       render(identity.want),
       bad("json: cannot unmarshal number into field Identity.id of type string"), ""},
      {"UpdateGpgKeypairAccess",
       op([=](Client& c, auto&) { return c.UpdateGpgKeypairAccess(bg, id, access); }), "PUT",
       "gpg-keypairs/" + idPath + "/access-management", "",
       R"({"users":["u1","u2"],"limited":true})"
       "\n",
       identity.json, render(identity.want),
       bad("json: cannot unmarshal number into field Identity.id of type string"), ""},
      {"UpdateKeypair", op([=](Client& c, auto&) { return c.UpdateKeypair(bg, id, update); }),
       "PUT", "keypairs/" + idPath, "",
       R"({"alias":"renamed","limit_by_users":false})"
       "\n",
       kp.json, render(kp.want),
       bad("json: cannot unmarshal number into field Keypair.id of type string"), ""},
      {"UpdateKeypairAccess",
       op([=](Client& c, auto&) { return c.UpdateKeypairAccess(bg, id, access); }), "PUT",
       "keypairs/" + idPath + "/access-management", "",
       R"({"users":["u1","u2"],"limited":true})"
       "\n",
       kp.json, render(kp.want),
       bad("json: cannot unmarshal number into field Keypair.id of type string"), ""},
      {"UpdateNotarization",
       op([=](Client& c, auto&) { return c.UpdateNotarization(bg, id, notarization); }), "PUT",
       "notarization/" + idPath, "",
       line(R"({"file_name":"n.zip","notarization_log":{"timestamp":"0001-01-01T00:00:00",)"
            R"("TimestampFormatted":"0001-01-01T00:00:00Z"}})"),
       notar.json, render(notar.want),
       bad("json: cannot unmarshal number into field NotarizationResponse.id of type string"),
       "failed to update notarization"},
      {"UpdateSignatureMetadata",
       op([=](Client& c, auto&) { return c.UpdateSignatureMetadata(bg, id, metadata); }), "PUT",
       "signatures/" + idPath + "/metadata", "",
       R"({"file_name":"<a&b>.exe"})"
       "\n",
       siglog.json, render(siglog.want),
       bad("json: cannot unmarshal number into field SignatureLog.id of type string"),
       "failed to update signatures metadata"},
      {"Verify",
       op([=](Client& c, auto&) { return c.Verify(bg, id, "digest", "sig", "SHA256withRSA"); }),
       "POST", "keypairs/" + idPath + "/verify", "",
       R"({"hash":"ZGlnZXN0","sig_alg":"SHA256withRSA","signature":"c2ln"})"
       "\n",
       verified.json, render(verified.want),
       bad("json: cannot unmarshal number into field VerifyResponse.status of type string"), ""},
  };
}

// One row per operation, in slot order.
std::vector<Op> operations() {
  // Shared by the parts while the rows are built and dropped on return, so a row may hold copies
  // of its contents but no references to it.
  const Inputs in;
  std::vector<Op> rows;
  // The parts must stay in this order, as the joined rows are compared with kInterfaceOperations
  // name by name.
  for (const auto part :
       {operations1, operations2, operations3, operations4, operations5, operations6}) {
    for (auto& row : part(in)) {
      // The part's vector is a temporary that lives for the length of the loop, so its rows can be
      // moved out and their texts and captured samples need not be copied again.
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Rows beyond the one per operation: the argument rules that pick what an operation sends or how
// it reads the answer.
std::vector<Op> variants() {
  // Unlike operations(), these rows are not compared with the list of interface names, so a name
  // can describe the case. check uses the name as a directory name as well, so it must be unique
  // and free of path separators.
  const auto kp = keypairSample();
  // Every such row passes both a key size, 3072, and a curve, "P-384", so the body reveals which
  // one the algorithm selects: the curve for ECDSA and EdDSA, neither for an unknown algorithm.
  // The match is case-sensitive, so "rsa" and "ecdsa" send no properties. When no certificate is
  // asked for, generate_certificate is left out and not sent as false.
  auto generate = [&](std::string name, std::string alg, bool cert, std::string body) {
    // The inner lambda copies alg and cert, which are parameters of this helper and end with it.
    return Op{
        name,
        op([=](Client& c, auto&) { return c.GenerateKeypair(bg, "k", alg, 3072, "P-384", cert); }),
        "POST",
        "keypairs",
        "",
        body + "\n",
        kp.json,
        render(kp.want),
        bad("json: cannot unmarshal number into field Keypair.id of type string"),
        ""};
  };
  // The type and its path form are given separately, because a type may need escaping: "OTHER/x y"
  // must arrive as OTHER%2Fx%20y.
  auto connector = [](std::string name, std::string type, std::string path, std::string answer,
                      std::string decoded) {
    return Op{name,
              op([=](Client& c, auto&) { return c.GetConnectorByType(bg, type); }),
              "GET",
              "connectors/integration/" + path,
              "",
              std::nullopt,
              answer,
              decoded,
              bad("json: cannot unmarshal number into field Connector.status of type string"),
              ""};
  };
  // Holds both an API key and a risk level, so an accessor that looked at the data and not at the
  // connector type would find something. Asked for as REVERSING_LABS it must render "fossa=-
  // rl=3", and as another type both must be "-".
  const std::string rlAnswer = R"({"status":"ACTIVE","connector_attributes":{"api_key":"k"},)"
                               R"("account_settings":{"rl_deployment_risk_level":3}})";
  // The contents test the framing. The first ends with a line break and two dashes, like the start
  // of a delimiter. The last has a NUL and the byte 0xff, and its length of 7 is given because a
  // plain literal would end at the NUL.
  std::vector<FilePart> files = {{"sbom", "bom.json", "{\"bom\":1}\r\n--"},
                                 {"html", "report.html", "<html>&</html>"},
                                 {"sarif", "r.sarif", std::string("sar\0if\xff", 7)}};
  // The name and the SBOM type must equal the values written out in multipartBody, which does not
  // receive the request.
  types::CreateScanRequest scan;
  scan.Name = "s";
  scan.SBOMType = "sbom-kind-x";
  const auto scanned = scanSample();

  // In the connector row without a risk level, the missing settings must decode to null attributes
  // and a level of -1, so "not set" can be told apart from a level of 0. The last row adds the
  // three files to the plain CreateScan case, and their order in the body is that of the files
  // list.
  return {
      generate("GenerateKeypair ECDSA", "ECDSA", true,
               R"({"alias":"k","key_alg":"ECDSA","properties":{"curve":"P-384"},)"
               R"("generate_certificate":true})"),
      generate("GenerateKeypair EdDSA", "EdDSA", false,
               R"({"alias":"k","key_alg":"EdDSA","properties":{"curve":"P-384"}})"),
      generate("GenerateKeypair other algorithm", "MLDSA", true,
               R"({"alias":"k","key_alg":"MLDSA","generate_certificate":true})"),
      generate("GenerateKeypair rsa in lower case", "rsa", true,
               R"({"alias":"k","key_alg":"rsa","generate_certificate":true})"),
      generate("GenerateKeypair ecdsa in lower case", "ecdsa", false,
               R"({"alias":"k","key_alg":"ecdsa"})"),
      {"DownloadKeyring without ids",
       op([](Client& c, const std::string& dir) {
         // With no ids the parameter disappears altogether and no empty id= is sent. With an
         // active account the query is then the account id alone.
         c.DownloadKeyring(bg, {}, dir + "/pubring.gpg");
         return readFile(dir + "/pubring.gpg");
       }),
       "GET",
       "gpg-keypairs/gpg-keyring",
       "",
       std::nullopt,
       "RING",
       "RING",
       std::nullopt,
       "",
       false,
       false,
       {},
       "pubring.gpg"},
      connector("GetConnectorByType REVERSING_LABS", "REVERSING_LABS", "REVERSING_LABS", rlAnswer,
                rlAnswer + " fossa=- rl=3"),
      connector("GetConnectorByType REVERSING_LABS without a risk level", "REVERSING_LABS",
                "REVERSING_LABS", R"({"status":"ACTIVE","account_settings":{}})",
                R"({"status":"ACTIVE","connector_attributes":null,)"
                R"("account_settings":{"rl_deployment_risk_level":-1}} fossa=- rl=-1)"),
      connector("GetConnectorByType another type", "OTHER/x y", "OTHER%2Fx%20y", rlAnswer,
                rlAnswer + " fossa=- rl=-"),
      {"CreateScan with every file part", op([=](Client& c, const std::string& dir) {
         // The lambda's captured request is const, and the file paths depend on the directory
         // known only at the call, so each call completes a copy.
         types::CreateScanRequest request = scan;
         for (const auto& f : files) {
           writeFile(fs::path(dir) / f.name, f.content);
         }
         // These names must match the entries of files. The request gets full paths, while the
         // expected parts carry just the last component as filename.
         request.SBOMFile = dir + "/bom.json";
         request.HTMLFile = dir + "/report.html";
         request.SarifFile = dir + "/r.sarif";
         return c.CreateScan(bg, request);
       }),
       "POST", "scans/reversing-labs", "", std::nullopt, scanned.json, render(scanned.want),
       bad("json: cannot unmarshal number into field ScanDetail.id of type string"),
       "failed to create scan on cloud", true, false, files},
  };
}

// The query with account_id among the other names in byte order.
std::string withAccountQuery(const std::string& query) {
  // Splits the query, adds the account id, sorts by name and joins again. "limit=10&offset=2"
  // becomes "account_id=acc-1&limit=10&offset=2", and an empty query becomes the account id alone.
  // The pairs are already escaped and are not touched.
  std::vector<std::string> pairs;
  std::stringstream in(query);
  for (std::string pair; std::getline(in, pair, '&');) {
    if (!pair.empty()) {
      pairs.push_back(pair);
    }
  }
  pairs.push_back(std::string("account_id=") + kAccount);
  // Sorting looks at the name alone and is stable, so repeated parameters keep their order: id=s1,
  // id=s%2F2, id=s+3 stays so. Comparing whole pairs would move s1 to the end, since '%' and '+'
  // sort before digits.
  std::stable_sort(pairs.begin(), pairs.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  });
  std::string out;
  for (const auto& p : pairs) {
    out += (out.empty() ? "" : "&") + p;
  }
  return out;
}

// With an active account the body is expected with its keys in sorted order at each level, without
// one in the order written in the row. So {"hash":...,"sig_alg":...} gains account in front, and
// {"alias":"c1"} becomes {"account":{"id":"acc-1"},"alias":"c1"}.
std::string withAccountBody(const std::string& body) {
  nlohmann::json sorted = nlohmann::json::parse(body);
  // The assignment replaces a top-level account that the body already has. An account deeper
  // inside, as in the certificate import, is left alone.
  sorted["account"] = {{"id", kAccount}};
  // Parsing skipped the trailing newline as white space, so it has to be put back.
  return sorted.dump() + "\n";
}

// Spells out the whole body, so that field order, empty fields and framing are all compared byte
// for byte. The boundary comes from the received header, because the client picks it.
std::string multipartBody(const std::string& boundary, bool fossa,
                          const std::vector<FilePart>& files) {
  std::string out;
  // The line break before a delimiter belongs to the delimiter, not to the value, so the first
  // part has none before it. That is why a file that itself ends in a line break and dashes is
  // still expected in full.
  auto part = [&](const std::string& headers, const std::string& value) {
    out += (out.empty() ? "--" : "\r\n--") + boundary + "\r\n" + headers + "\r\n\r\n" + value;
  };
  auto field = [&](const std::string& name, const std::string& value) {
    part("Content-Disposition: form-data; name=\"" + name + "\"", value);
  };
  // The name is that of the requests in Inputs and in variants(). The fields in the loop below
  // were not set on either, and they must still be sent, with empty values.
  field("name", "s");
  for (const char* name : {"result_status", "checksum", "checksum_type", "file_name",
                           "package_version", "software_project_code", "scan_summary"}) {
    field(name, "");
  }
  // Each service gets its own kind field in the same position, after the common ones and before
  // the files.
  if (fossa) {
    field("scan_type", "scan-kind-x");
  } else {
    field("sbom_type", "sbom-kind-x");
  }
  for (const auto& f : files) {
    part("Content-Disposition: form-data; name=\"" + f.part + "\"; filename=\"" + f.name +
             "\"\r\nContent-Type: application/octet-stream",
         f.content);
  }
  // The closing delimiter has two dashes after the boundary as well. Without files it follows
  // directly on the kind field.
  return out + "\r\n--" + boundary + "--\r\n";
}

// Directory iteration has no fixed order, so the names are sorted before two listings are
// compared. Only the entries directly in the directory count.
std::vector<std::string> dirEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The operations of the service client interface, in the order of its slots.
const std::vector<std::string> kInterfaceOperations = {
    "ApproveRelease",
    "CloseRelease",
    "CompareReleases",
    "CreateApprovalRequest",
    "CreateFossaScan",
    "CreateRelease",
    "CreateScan",
    "CreateSoftwareProject",
    "DeleteGPGKeypair",
    "DeleteKeypair",
    "DownloadKeyring",
    "DownloadReport",
    "GenerateCertificate",
    "GenerateGPGKeypair",
    "GenerateKeypair",
    "GenerateKeypairV2",
    "GetAccountSettings",
    "GetAllAuditLogs",
    "GetAllCertificates",
    "GetAllGPGKeypairs",
    "GetAllKeypairProfiles",
    "GetAllKeypairs",
    "GetAllKeypairsWithFilters",
    "GetAllNotarizations",
    "GetAllScans",
    "GetAllSignatureLogs",
    "GetAllUserTeams",
    "GetByNotarizationID",
    "GetCertificate",
    "GetCertificateProfile",
    "GetClientToolSignConfig",
    "GetConnectorByType",
    "GetGpgKeypairDetail",
    "GetKeypair",
    "GetKeypairByAlias",
    "GetKeypairProfileByID",
    "GetNotarization",
    "GetRelease",
    "GetScan",
    "GetSoftwareProject",
    "GetSoftwareProjectFromTeam",
    "GetSpecificReleaseComparison",
    "GetStatus",
    "GetUserAccountInfo",
    "GetUserHealthCheckData",
    "GetUserInfo",
    "ImportCertificate",
    "ImportKeypair",
    "ListApprovalRequests",
    "ListCertificateProfiles",
    "ListCertificates",
    "ListGPGKeypairs",
    "ListHSMPartitions",
    "ListKeypairs",
    "ListReleaseComparisons",
    "ListReleases",
    "ListScans",
    "MakeReleaseBaseline",
    "Notarize",
    "PurgeScans",
    "RefreshKeypair",
    "RejectRelease",
    "RotateKeyRotation",
    "SaveToolHealthCheckData",
    "ScanValidations",
    "Sign",
    "SignGPGData",
    "SignWithParam",
    "SubmitApprovalAction",
    "SuspendGpgKeypair",
    "SuspendKeypair",
    "UnsuspendGpgKeypair",
    "UnsuspendKeypair",
    "UpdateActiveAccountInfo",
    "UpdateGPGKeypair",
    "UpdateGpgKeypairAccess",
    "UpdateKeypair",
    "UpdateKeypairAccess",
    "UpdateNotarization",
    "UpdateSignatureMetadata",
    "Verify",
};

// The parameter says whether an account id is active, so each test body runs once per setting. The
// fake service is shared by the suite, while the client and the account id belong to one test, and
// check resets the service before each of its calls.
class OperationsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The service has to exist before the first SetUp, which reads its address, CA file and
  // directory.
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    withAccount = GetParam();
    // An empty string stands for no active account, and then the requests must arrive without any
    // trace of an account.
    accountId = withAccount ? kAccount : "";
    // The CA file lets the client accept the fake service's certificate over HTTPS. The callback
    // reads accountId through this, so the client must not be used after the fixture is gone. The
    // key header is set as X-API-Key and looked up as X-Api-Key on arrival.
    client = NewClient(makeOptions(fake->caFile()), fake->baseUrl(),
                       {{"X-API-Key", {"test-api-key"}}, {"User-Agent", {kUserAgent}}},
                       [this] { return accountId; });
    // The service's directory outlives a single test, so the two settings get separate
    // subdirectories. Otherwise files from one run would appear in the listings of the other.
    base = fs::path(fake->dir()) / (withAccount ? "rows-active" : "rows-none");
    fs::create_directories(base);
  }

  // One row: the request that arrives, the decoded answer, a refused call, and an answer whose
  // members have the wrong types.
  void check(const Op& o) {
    // check runs in a loop over many rows, so each failure message needs the row's name to be
    // traced back.
    SCOPED_TRACE(o.name);
    // The marker @account/ is 9 characters long and selects the other base: "@account/user/me"
    // becomes /account/api/v1/user/me, while "keypairs" becomes /quillmark/api/v1/keypairs.
    const std::string fullPath = o.path.rfind("@account/", 0) == 0
                                     ? "/account/api/v1/" + o.path.substr(9)
                                     : "/quillmark/api/v1/" + o.path;
    // Each row gets its own directory, so that whatever a row leaves behind is its own.
    const fs::path dir = base / o.name;
    fs::create_directories(dir);
    // Routes and requests of the row before must be gone, since the log is later expected to hold
    // exactly one entry.
    fake->reset();
    if (!o.sendsNothing) {
      // The path is registered in its escaped form, the same form that is compared below.
      fake->addRoute({o.method, fullPath, {}, {FakeAnswer(200, o.answer)}});
    }
    try {
      EXPECT_EQ(o.call(*client, dir.string()), o.decoded);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "failed: " << e.what();
      // After a failure here the log may be empty and the later comparisons would add only noise,
      // so the row ends and the loop goes on with the next.
      return;
    }
    // Taken after the successful call, so it includes a finished download and the input files that
    // a row writes. The refused call must leave exactly this set.
    const auto leftAfterSuccess = dirEntries(dir);

    auto log = fake->requests();
    if (o.sendsNothing) {
      EXPECT_TRUE(log.empty());
      return;
    }
    // Guards the access to the first entry and also proves that a "get all" stopped after one
    // page. A failed ASSERT leaves check but not the loop over the rows.
    ASSERT_EQ(log.size(), 1u);
    const LoggedRequest& r = log[0];
    EXPECT_EQ(r.method, o.method);
    EXPECT_EQ(r.path, fullPath);
    // Multipart requests carry no account id at all, neither in the query nor as a field of the
    // body.
    EXPECT_EQ(r.rawQuery, withAccount && !o.multipart ? withAccountQuery(o.query) : o.query);
    // Comparing with a list of one value also catches a header that was sent twice.
    EXPECT_EQ(r.header("X-Api-Key"), std::vector<std::string>{"test-api-key"});
    EXPECT_EQ(r.header("User-Agent"), std::vector<std::string>{kUserAgent});
    if (o.multipart) {
      auto type = r.header("Content-Type");
      ASSERT_EQ(type.size(), 1u);
      const std::string prefix = "multipart/form-data; boundary=";
      // Must hold before the boundary is cut off behind the prefix, or the body would be compared
      // using a wrong boundary.
      ASSERT_EQ(type[0].rfind(prefix, 0), 0u) << type[0];
      // The fossa form is recognised by the row's name, so renaming that row would make the
      // expected body switch to the other kind field.
      EXPECT_EQ(r.body,
                multipartBody(type[0].substr(prefix.size()), o.name == "CreateFossaScan", o.files));
    } else if (o.body) {
      EXPECT_EQ(r.header("Content-Type"), std::vector<std::string>{"application/json"});
      EXPECT_EQ(r.body, withAccount ? withAccountBody(*o.body) : *o.body);
    } else {
      // A request without a body must not claim a content type either.
      EXPECT_TRUE(r.header("Content-Type").empty());
      EXPECT_EQ(r.body, "");
    }

    // Refused: the service error, behind the operation's prefix if it has one. A download keeps
    // the file it wrote before and leaves no temporary file.
    fake->reset();
    // The route is the same and only the status changes, so what differs from the first call is
    // the service's refusal.
    fake->addRoute({o.method, fullPath, {}, {FakeAnswer(500, "boom")}});
    const std::string serviceError = "status_code=500, message=boom, nested_error=<nil>";
    try {
      o.call(*client, dir.string());
      ADD_FAILURE() << "a refused call succeeded";
    } catch (const std::exception& e) {
      // An operation without a prefix must pass the service error on unchanged, with no leading
      // colon.
      EXPECT_EQ(std::string(e.what()),
                o.prefix.empty() ? serviceError : o.prefix + ": " + serviceError);
    }
    EXPECT_EQ(dirEntries(dir), leftAfterSuccess);
    if (!o.download.empty()) {
      // The first call wrote these bytes. A download that opened its target before looking at the
      // status would have emptied or replaced them.
      EXPECT_EQ(readFile(dir / o.download), o.answer);
    }

    // An answer that does not decode fails the operation like any other failure; an operation
    // that does not read its answer does not notice.
    fake->reset();
    // Operations that ignore the answer get text that is not even valid JSON. For a download it is
    // simply the new content of the file, so that call succeeds too.
    fake->addRoute({o.method, fullPath, {}, {FakeAnswer(200, o.reads ? o.reads->body : "{bad")}});
    try {
      o.call(*client, dir.string());
      if (o.reads) {
        ADD_FAILURE() << "a wrong-typed answer was accepted";
      }
    } catch (const std::exception& e) {
      // Which outcome is right depends on the row: an error is required when it has a Reads and
      // forbidden when it has none.
      if (!o.reads) {
        ADD_FAILURE() << "an unread answer failed the call: " << e.what();
      } else {
        const std::string& bare = o.reads->error;
        EXPECT_EQ(std::string(e.what()), o.prefix.empty() ? bare : o.prefix + ": " + bare);
      }
    }
  }

  // Static because the suite's tests share one service, and inline so that the definition can stay
  // inside the class.
  static inline std::unique_ptr<FakeService> fake;
  bool withAccount = false;
  // Read by the client's callback, so it must be a member that lives as long as the client and not
  // a local of SetUp.
  std::string accountId;
  std::shared_ptr<Client> client;
  fs::path base;
};

TEST_P(OperationsTest, EveryOperation) {
  const auto ops = operations();
  // One row per operation of the interface, each once, in slot order.
  std::vector<std::string> names;
  for (const auto& o : ops) {
    names.push_back(o.name);
  }
  // Comparing whole lists catches a missing row, a duplicate and a wrong position at once. It runs
  // before the requests, so an incomplete table stops the test early.
  ASSERT_EQ(names, kInterfaceOperations);
  for (const auto& o : ops) {
    check(o);
  }
}

TEST_P(OperationsTest, ArgumentRules) {
  // These rows go through the same three calls as the main table, so the special cases are checked
  // for their errors too and not just for what they send.
  for (const auto& o : variants()) {
    check(o);
  }
}

// The generator turns the flag into the suffix of the test name, "none" for false and "active" for
// true. The two must differ, as test names have to be unique within a suite.
INSTANTIATE_TEST_SUITE_P(AccountId, OperationsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "active" : "none"; });

}  // namespace
}  // namespace keyvera::client::rest
