/*
 * Checks the JSON form of the API records by sending them through marshal, unmarshal and toJson.
 * fill and fillRecord call each other to walk Schema<T>::fields, drawing numbers from one seed
 * passed by reference, and expectRoundTrip compares both the record and its text after the trip. A
 * key misspelled the same way for reading and writing would pass that, so expectGolden starts from
 * fixed texts instead. The other tests pin single keys, times with offsets, connector members
 * whose form depends on the connector's type, and small lookup tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "api/types/types.hpp"
#include "constants/constants.hpp"

namespace keyvera::api::types {
namespace {

// Gives every member of a record a distinct non-empty value, so that every member is written and
// two members sharing a key, or a member read under another key than it is written, show up as
// a difference after a round trip.
template <class T>
void fill(T& value, int& seed);

template <Record T>
void fillRecord(T& record, int& seed) {
  // The comma fold runs left to right, so members take their numbers in the order of
  // Schema<T>::fields. A member left out of that tuple is not filled and goes unnoticed here.
  std::apply([&](const auto&... field) { (fill(record.*(field.member), seed), ...); },
             Schema<T>::fields);
}

template <class T>
void fill(T& value, int& seed) {
  // Counting first means containers and records use up a number too. From seed 0 the outer record
  // takes 1, so a string as its first member becomes "v2", and an integer there would be 2000006.
  ++seed;
  if constexpr (std::is_same_v<T, std::string>) {
    value = "v" + std::to_string(seed);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    value = seed * 1000003LL;
  } else if constexpr (std::is_same_v<T, bool>) {
    value = true;
  } else if constexpr (std::is_same_v<T, TimeStamp>) {
    // The offset runs from -3600 to 3600 seconds in half-hour steps: seed 2 gives UTC, seed 3
    // gives +00:30. The nanoseconds stay below a full second as long as the seed is under 1000000.
    value = TimeStamp::fromUnix(1700000000 + seed, seed * 1000, (seed % 5 - 2) * 1800);
  } else if constexpr (std::is_same_v<T, JavaLocalDateTime>) {
    // The remainders keep each part in range, and stopping at day 28 makes the date valid in any
    // month. Seed 15 gives 2015-04-16T15:15:45.
    value = JavaLocalDateTime{2000 + seed % 50, 1 + seed % 12, 1 + seed % 28,
                              seed % 24,        seed % 60,     (seed * 7) % 60};
  } else if constexpr (std::is_same_v<T, Any>) {
    value = Json{{"k", seed}, {"list", {1, "two"}}};
  } else if constexpr (codec::isOptional<T>) {
    // An empty optional might be left out of the text, so it is engaged first and its content then
    // filled with the next number.
    value.emplace();
    fill(*value, seed);
  } else if constexpr (codec::isVector<T>) {
    // Two elements with different numbers let a lost or reordered element show. The first
    // reference is finished with before the second emplace_back, which may move the elements.
    fill(value.emplace_back(), seed);
    fill(value.emplace_back(), seed);
  } else if constexpr (codec::isMap<T>) {
    // The key is built before the inner fill counts on, so with seed 7 a string entry is "m7" with
    // value "v8".
    fill(value["m" + std::to_string(seed)], seed);
  } else if constexpr (codec::isGenericOr<T>) {
    // The generic alternative is chosen because a freshly made record has nothing that would tell
    // the reader which typed form to expect.
    Any generic;
    fill(generic, seed);
    value = generic;
  } else {
    // Whatever matches no branch above must be a Record, because fillRecord accepts nothing else.
    // A new kind of member type therefore stops the build here until it gets its own branch.
    fillRecord(value, seed);
  }
}

template <class T>
void expectRoundTrip() {
  T original{};
  int seed = 0;
  fill(original, seed);
  const std::string text = marshal(original);
  T copy{};
  unmarshal(text, copy);
  EXPECT_EQ(copy, original) << Schema<T>::name << ": " << text;
  // Comparing the texts as well catches a difference in writing that operator== does not look at.
  EXPECT_EQ(marshal(copy), text) << Schema<T>::name;
  // Every member was filled, so every member must appear, each under its own key.
  EXPECT_EQ(toJson(original).size(), std::tuple_size_v<decltype(Schema<T>::fields)>)
      << Schema<T>::name << ": " << text;
}

// The checks inside are EXPECTs, so one record's mismatch does not keep the later ones from
// running; an exception thrown by marshal or unmarshal does.
template <class... T>
void expectRoundTrips() {
  (expectRoundTrip<T>(), ...);
}

TEST(Records, EveryRecordSurvivesARoundTrip) {
  // The list is kept by hand, so a new record type is covered only once it is added here.
  expectRoundTrips<
      Account, UserDetail, GroupDetail, TeamInfo, AccountDetail, AccountLog, ReleaseDetail,
      UserDetailAuditLog, Identity, KeypairID, CustomFieldType, CreateModifiedTimeStamp,
      CertificateChain, Certificate, ImportCertificateRequest, CertificateProfileAttribute,
      CACertificateProfileResponse, CCCertificateProfileResponse, CertificateProfile,
      GenerateCertificateRequest, ListCertificatesResponse, ListCertificateProfileResponse,
      HSMPartitionDetailProvider, HSMProvider, HSMPartitionDetail, HSMPartitionResponse, Keypair,
      RSAProperties, ECProperties, MDLSAProperties, SLHDSAProperties, GenerateKeypairRequest,
      UpdateKeypairRequest, UpdateKeypairAccess, KeypairProfile, ListKeypairsResponse,
      KeypairProfileListResponse, UserID, GPGKeypair, GPGKeypairDetail, GenerateGPGKeypairRequest,
      UpdateGpgKeypairRequest, ListGPGKeypairsResponse, SignatureParams, SignRequest, VerifyRequest,
      SignResponse, VerifyResponse, SignMetadataRequest, CertificateLogDto, KeypairLogDto, Metadata,
      SignatureLog, AuditLog, SignatureLogsResponse, AuditLogsResponse, ReleaseRequest,
      KeypairInfoResponse, ReleaseCommentResponse, BaselineReleaseWindowDetails, ResourceDetail,
      ReleaseResponse, BaselineRequest, CompareReleaseRequest, ReleaseHash,
      CompareReleaseHashDetails, CompareReleaseResponse, CreateApprovalRequest,
      ApprovalDecisionRequest, ApprovalSpecificData, ApprovalResponse, ListReleasesResponse,
      ListReleaseComparisonsResponse, ListApprovalsResponse, ScanReleaseDetail, ScanDetail,
      ScanValidationRequest, SoftwareProject, CreateSoftwareProjectRequest, TeamResource,
      FossaProject, FossaSummary, FossaConnectorAttributes, ReversingLabsConnectorAccountSettings,
      Connector, ListScansResponse, UserInfo, ActiveAccountResponse, UserActiveAccountResponse,
      UpdateActiveAccountRequest, Team, AccountSettings, OsDetail, MappedSigningToolDetail,
      MappedSigningTools, HealthCheckRequest, HealthCheckUserData, HealthCheckAccountData,
      HealthCheckResponse, NotarizationLog, NotarizationRequest, NotarizationResponse,
      ListNotarizationResponse>();
}

// Golden texts written from the service's key tables: one record of each family with every
// member set, in declared order. Reading one and writing it again gives the same bytes only if
// every key is spelled as the service spells it, read into its own member and written in place.
template <class T>
void expectGolden(const std::string& text) {
  T record{};
  unmarshal(text, record);
  // The comparison is byte for byte, so a golden text must have no spaces between tokens and must
  // list its members in schema order.
  EXPECT_EQ(marshal(record), text) << Schema<T>::name;
  // Only the outermost members are counted. Nested objects may be partial, as in
  // "account":{"id":"a1"}, provided the members they lack are ones the writer leaves out when
  // empty.
  EXPECT_EQ(parseJson(text).size(), std::tuple_size_v<decltype(Schema<T>::fields)>)
      << Schema<T>::name << ": the text leaves members out";
}

TEST(Records, GoldenTextsOfEachFamily) {
  expectGolden<UserDetailAuditLog>(R"({"id":"u1","name":"Ann","auth_type":"API_KEY"})");
  expectGolden<UserInfo>(
      R"({"id":"u1","user_name":"ann","access_scope":"ACCOUNT","active":true,"first_name":"Ann",)"
      R"("last_name":"Example","primary_account_id":"a1","accounts":[{"id":"a1","name":"A"}]})");
  expectGolden<Certificate>(
      R"({"id":"c1","alias":"code-signing","cert":"AQID","auto_renewal":true,)"
      R"("certificate_fingerprint":"AB:CD","chain":[{"cert_type":"ROOT","blob":"BAU="}],)"
      R"("certificate_status":"ACTIVE","account":{"id":"a1"},"keypair":{"id":"k1",)"
      R"("alias":"key-1"},"default_cert":true,"created_on":"2024-05-06T07:08:09Z",)"
      R"("created_by":"ann","modified_on":"2024-05-07T08:09:10.5+02:00","modified_by":"bob",)"
      R"("custom_fields":[{"metadata_id":"m1","value":"v1"}]})");
  expectGolden<GPGKeypairDetail>(
      R"({"id":"g1","alias":"gpg-1","key_alg":"RSA","key_size":3072,"curve":"none",)"
      R"("key_status":"ACTIVE","created_on":"2024-05-06T07:08:09Z","created_by":"ann",)"
      R"("modified_on":"2024-05-06T07:08:09Z","modified_by":"bob","account":{"id":"a1"},)"
      R"("key_type":"PRODUCTION","key_storage":"HSM","limit_access":true,"status":"ENABLED",)"
      R"("users":[{"id":"u1","name":"Ann"}],"groups":[{"id":"gr1","name":"Dev"}],)"
      R"("team":{"id":"t1","name":"T"},"profile_id":"p1","parent_id":"g0","keygrip":"0A1B",)"
      R"("user_id_list":[{"user_id":"1","name":"Ann","comment":"c","email":"ann@example.org"}],)"
      R"("public_key":"-----BEGIN PGP PUBLIC KEY BLOCK-----","can_sign":true,"fingerprint":"FP",)"
      R"("parent_gpg_keypair_id":"pg","hsm_partition_details":{"id":"h1","name":"H",)"
      R"("escrow_default":true,"enabled":true,"provider_partition_id":"pp",)"
      R"("hsm_provider":{"name":"Acme HSM"},"display_name":"D","partition_name":"P",)"
      R"("security_level":"L3","active_escrow_key_present":true},)"
      R"("expiry_type":"ON_SPECIFIC_DATE","expire_on":"2030-01-01T23:59:00Z"})");
  // The user and tools objects have the same keys, so their values differ ("h" against "h2") to
  // show a swap between the two.
  expectGolden<HealthCheckResponse>(
      R"({"user":{"environment":"e","client_certs_expiry_date":"c","user_name":"u",)"
      R"("permissions":"p","host":"h","api_keys_expiry_date":"a","associated_account_names":"n",)"
      R"("platform":"pl","authentication":"au"},"tools":{"environment":"e2",)"
      R"("client_certs_expiry_date":"c2","user_name":"u2","permissions":"p2","host":"h2",)"
      R"("api_keys_expiry_date":"a2","associated_account_names":"n2","platform":"pl2",)"
      R"("authentication":"au2"},"account_settings":{"teams":"on","threat_detection":"off"},)"
      R"("userLastHealthCheck":"yesterday","toolsLastHealthCheck":"today"})");
  // The nested certificate shows what is written for unset members: the account as {},
  // default_cert as false and both times as year 1, while alias, cert, chain and others are left
  // out. An unset hsm_provider is written as null.
  expectGolden<Keypair>(
      R"({"id":"k1","key_modal_type":"SINGLE","alias":"key-1","key_alg":"RSA","key_size":3072,)"
      R"("curve":"none","level":"L1","private_key":"AAE=","public_key":"AgM=",)"
      R"("certificates":[{"id":"c1","account":{},"default_cert":false,)"
      R"("created_on":"0001-01-01T00:00:00Z","modified_on":"0001-01-01T00:00:00Z"}],)"
      R"("key_status":"ACTIVE","created_on":"2024-05-06T07:08:09Z","created_by":"ann",)"
      R"("modified_on":"2024-05-06T07:08:09-03:30","modified_by":"bob","account":{"id":"a1"},)"
      R"("key_type":"PRODUCTION","key_storage":"HSM","limit_by_users":true,"status":"ENABLED",)"
      R"("users":[{"id":"u1","name":"Ann"}],"groups":[{"id":"gr1"}],"profile_id":"p1",)"
      R"("parent_id":"k0","team":{"id":"t1","name":"T"},"hsm_partition_details":{"id":"h1",)"
      R"("name":"H","escrow_default":false,"enabled":true,"provider_partition_id":"pp",)"
      R"("hsm_provider":null,"display_name":"D","partition_name":"P","security_level":"L3",)"
      R"("active_escrow_key_present":false},"expiry_type":"NO_EXPIRY",)"
      R"("expire_on":"2030-01-01T23:59:00Z"})");
  expectGolden<NotarizationRequest>(
      R"({"submission_id":"s1","signature_id":"sig1","file_name":"app.zip",)"
      R"("notarization_log":{"log":"ok","tool_used":"notarizer-x","timestamp":"2024-05-06T07:08:09",)"
      R"("TimestampFormatted":"2024-05-06T07:08:09Z"},"account":"a1"})");
  // The match and un_match lists hold different ids, r1 and r2, so reading one into the other
  // would change the text.
  expectGolden<CompareReleaseResponse>(
      R"({"id":"cr1","name":"cmp","comparison_threshold_achieved":true,)"
      R"("release_window_hash":[{"release_window_id":"r1","name":"R1","status":"OPEN",)"
      R"("account":{"id":"a1"},"present_in_match_list":[{"id":"h1","unsigned_hash":"aa"}],)"
      R"("not_present_in_match_list":[{"id":"h2","unsigned_hash":"bb"}],"match":true}],)"
      R"("release_window_match_list":[{"id":"r1","name":"R1"}],)"
      R"("release_window_un_match_list":[{"id":"r2","name":"R2"}],)"
      R"("release_window_comparison_list":["r1","r2"],"created_on":"2024-05-06T07:08:09Z",)"
      R"("created_by_user":{"id":"u1","name":"Ann"},"modified_on":"2024-05-06T07:08:09Z",)"
      R"("modified_by_user":{"id":"u2"},"account":{"id":"a1"},"comparison_threshold":80,)"
      R"("indecisive_comparison":true})");
  expectGolden<ScanDetail>(
      R"({"id":"s1","name":"scan","result_status":"PASS","checksum":"abc","checksum_type":"SHA256",)"
      R"("file_name":"app.bin","package_version":"1.0","tool_used":"scanner-x",)"
      R"("software_project_code":"P1","account":{"id":"a1"},"created_on":"2024-05-06T07:08:09Z",)"
      R"("created_by":{"id":"u1"},"modified_on":"2024-05-06T07:08:09Z","modified_by":{"id":"u2"},)"
      R"("deleted":true,"scan_summary":"{}","release_window":[{"id":"r1","name":"R1",)"
      R"("version":"1.0"}],"scan_external_locator":"loc"})");
  expectGolden<SignatureLog>(
      R"({"id":"sg1","keyapir_id":"k1","key_pair":{"id":"k1","alias":"key-1",)"
      R"("certificate":{"id":"c1","alias":"cert-1"}},"signature":"c2ln","sig_alg":"SHA256withRSA",)"
      R"("signature_type":"HASH","hash":"aGFzaA==","signing_status":"SUCCESS",)"
      R"("account":{"id":"a1","name":"A"},"client_ip":"192.0.2.1","certificate_id":"c1",)"
      R"("created_on":"2024-05-06T07:08:09Z","created_by":"ann","modified_on":"2024-05-06T07:08:09Z",)"
      R"("modified_by":"bob","created_by_user":{"id":"u1","name":"Ann"},)"
      R"("modified_by_user":{"id":"u2","name":"Bob"},"signature_metadata":[{"metadata_key":"k",)"
      R"("metadata_value":"v","metadata_primary":true,"metadata_source":"CLI"}]})");
}

// Keys that differ from what the field name suggests are the service's, kept as it spells them.
TEST(Records, UnusualKeysAreTheServicesOwn) {
  SignatureLog log;
  // The ordinary spelling must count as an unknown key: it raises no error and leaves KeypairID
  // empty. Only "keyapir_id" below reaches the member.
  unmarshal(R"({"keypair_id":"wrong","key_pair":{"certificate":{"alias":"c"}}})", log);
  EXPECT_EQ(log.KeypairID, "");
  EXPECT_EQ(log.Keypair.Certificate.Alias, "c");
  unmarshal(R"({"keyapir_id":"kp-1"})", log);
  EXPECT_EQ(log.KeypairID, "kp-1");

  HealthCheckResponse health;
  unmarshal(R"({"userLastHealthCheck":"u","toolsLastHealthCheck":"t","user":{"user_name":"n",)"
            R"("api_keys_expiry_date":"2030"},"account_settings":{"threat_detection":"on"}})",
            health);
  EXPECT_EQ(health.UserLastHealthCheck, "u");
  EXPECT_EQ(health.ToolsLastHealthCheck, "t");
  EXPECT_EQ(health.UserData.User_name, "n");
  EXPECT_EQ(health.UserData.Api_keys_expiry_date, "2030");
  EXPECT_EQ(health.AccountData.ThreatDetection, "on");

  // The list and detail forms of a GPG keypair differ in two members.
  GPGKeypair listed;
  // In the listed form LimitByUsers comes from limit_by_users, and public_key is base64 that is
  // decoded to raw bytes. The two limit keys get opposite values so that reading the wrong one
  // fails.
  unmarshal(R"({"limit_by_users":true,"limit_access":false,"public_key":"AQL/"})", listed);
  EXPECT_TRUE(listed.LimitByUsers);
  EXPECT_EQ(listed.PublicKey, "\x01\x02\xff");
  GPGKeypairDetail detail;
  // In the detail form the same member comes from limit_access instead, and public_key is armored
  // text kept as it is. The opposite values are swapped to match.
  unmarshal(R"({"limit_by_users":false,"limit_access":true,"public_key":"-----BEGIN PGP",)"
            R"("user_id_list":[{"user_id":"1","email":"e"}],"can_sign":true})",
            detail);
  EXPECT_TRUE(detail.LimitByUsers);
  EXPECT_EQ(detail.GPGPublicKey, "-----BEGIN PGP");
  ASSERT_EQ(detail.UIDs.size(), 1u);
  EXPECT_EQ(detail.UIDs[0].Email, "e");

  ReleaseCommentResponse comment;
  comment.CreatedOnFormatted = "shown";
  EXPECT_EQ(toJson(comment).contains("CreatedOnFormatted"), true);
  // ModifiedOnFormatted was never set, so this also shows that the member is written when empty.
  EXPECT_EQ(toJson(comment).contains("ModifiedOnFormatted"), true);

  CompareReleaseResponse compared;
  unmarshal(R"({"release_window_un_match_list":[{"id":"r2"}],"indecisive_comparison":true,)"
            R"("release_window_hash":[{"release_window_id":"r1","present_in_match_list":[)"
            R"({"unsigned_hash":"h"}]}]})",
            compared);
  ASSERT_EQ(compared.ReleaseNonMatchList.size(), 1u);
  EXPECT_EQ(compared.ReleaseNonMatchList[0].ID, "r2");
  EXPECT_TRUE(compared.Indecisive);
  EXPECT_EQ(compared.ReleaseHashes.at(0).PresentInMatchList.at(0).UnsignedHash, "h");

  // The members are given by position, so this pins their declared order along with the keys.
  // Reordering the struct would put values under the wrong keys.
  EXPECT_EQ(marshal(ScanValidationRequest{"scanner-x", "3.9", "t", "r", "p"}),
            R"({"scantool":"scanner-x","scan_tool_version":"3.9","team_id":"t","revision":"r",)"
            R"("project_alias":"p"})");

  KeypairProfile profile;
  unmarshal(R"({"key_alg":"RSA","scope":"ACCOUNT","created_by":{"id":"u1","name":"Ann"},)"
            R"("created_on":"2024-05-01T10:00:00.5+02:00","hsm_partition_details":{)"
            R"("hsm_provider":{"name":"Acme HSM"}}})",
            profile);
  EXPECT_EQ(profile.KeyAlgorithm, "RSA");
  EXPECT_EQ(profile.ProfileScope, "ACCOUNT");
  EXPECT_EQ(profile.CreatedBy.Name, "Ann");
  EXPECT_EQ(profile.CreatedOn.format(), "2024-05-01T10:00:00.5+02:00");
  // Both arrows follow members that may be absent, so the text above has to supply
  // hsm_partition_details and the hsm_provider inside it.
  EXPECT_EQ(profile.HSMPartitionDetail->HSMProvider->Name, "Acme HSM");

  GenerateKeypairRequest generate;
  generate.GenerateCertificateRequest = GenerateCertificateRequest{};
  generate.GenerateCertificateRequest->Alias = "c";
  // The exact text shows that an engaged nested request is written with just its set member, and
  // that the unset members of the outer request are left out.
  EXPECT_EQ(marshal(generate), R"({"certificate_generate_request":{"alias":"c"}})");

  ScanDetail scan;
  unmarshal(R"({"deleted":true,"release_window":[{"id":"r","name":"R","version":"1"}]})", scan);
  EXPECT_TRUE(scan.IsDeleted);
  EXPECT_EQ(scan.ReleaseWindow.at(0).Version, "1");
}

TEST(Records, TimeStampsInAnswers) {
  Certificate c;
  unmarshal(
      R"({"created_on":"2024-05-01T10:00:00.123+05:30","modified_on":"2024-05-01T10:00:00Z"})", c);
  EXPECT_EQ(c.CreatedOn.offsetSeconds(), 19800);
  EXPECT_EQ(c.CreatedOn.nanoseconds(), 123000000);
  EXPECT_EQ(toJson(c)["created_on"], "2024-05-01T10:00:00.123+05:30");
  // A time without a zone is an error for a TimeStamp member; the reader does not assume UTC.
  EXPECT_THROW(unmarshal(R"({"created_on":"2024-05-01T10:00:00.123"})", c), base::Error);
}

TEST(Connectors, MembersReadAsTheTypeAsks) {
  struct Case {
    std::string type;
    std::string body;
    std::int64_t riskLevel;  // -2: not read as ReversingLabs settings
    std::string apiKey;      // "-": not read as FOSSA attributes
  };
  // A REVERSING_LABS connector has settings even when the body sends none, with risk level -1, and
  // unknown keys leave that level alone; an explicit null removes them. A FOSSA connector likewise
  // has attributes with an empty key when none are sent. Members that do not belong to the type,
  // and both members of an unknown type, are not read as typed data.
  const std::vector<Case> cases = {
      {"REVERSING_LABS", R"({"status":"ACTIVE"})", -1, "-"},
      {"REVERSING_LABS", R"({"account_settings":{"rl_deployment_risk_level":3}})", 3, "-"},
      {"REVERSING_LABS", R"({"account_settings":{"other":1},"connector_attributes":{"x":1}})", -1,
       "-"},
      {"REVERSING_LABS", R"({"account_settings":null})", -2, "-"},
      {"FOSSA", R"({"connector_attributes":{"api_key":"secret-key"}})", -2, "secret-key"},
      {"FOSSA", R"({"account_settings":{"rl_deployment_risk_level":3}})", -2, ""},
      {"ACME_SCANNER", R"({"connector_attributes":{"api_key":"k"}})", -2, "-"},
  };
  for (const auto& c : cases) {
    // The bodies carry no type, so the connector must be made with it before reading; the type
    // decides how the two members are read.
    Connector connector = NewConnector(c.type);
    unmarshal(c.body, connector);
    const auto* settings = reversingLabsSettings(connector);
    // A null pointer is turned into -2 because -1 is a level the settings can really hold. Below,
    // "-" plays the same part, since an empty key is a possible result.
    EXPECT_EQ(settings ? settings->RLDeploymentRiskLevel : -2, c.riskLevel) << c.type << c.body;
    const auto* attributes = fossaAttributes(connector);
    EXPECT_EQ(attributes ? attributes->ApiKey : "-", c.apiKey) << c.type << c.body;
  }
  Connector other = NewConnector("ACME_SCANNER");
  unmarshal(R"({"connector_attributes":{"b":1,"a":"x"}})", other);
  // std::get throws if the member holds a typed form, so this also proves that an unknown type
  // keeps its attributes generic. The keys come out sorted, although b was sent first.
  EXPECT_EQ(marshal(std::get<Any>(other.ConnectorAttributes)), R"({"a":"x","b":1})");
}

TEST(Tables, AutoRenewalLabels) {
  EXPECT_EQ(AutoRenewalLabel("ENABLED"), "Yes");
  EXPECT_EQ(AutoRenewalLabel("DISABLED"), "No");
  EXPECT_EQ(AutoRenewalLabel("ALLOW_OVERRIDE"), "Optional");
  // The match is case-sensitive, and an unknown value gives an empty label, not an error.
  EXPECT_EQ(AutoRenewalLabel("enabled"), "");
  EXPECT_EQ(AutoRenewalLabel(""), "");
}

TEST(Tables, KeyStorageProviderNames) {
  EXPECT_TRUE(constants::IsKeyStorageProviderName("Corvane Keyvera KSP"));
  EXPECT_TRUE(constants::IsKeyStorageProviderName("Corvane Quillmark KSP"));
  // The whole name must match, including its case.
  EXPECT_FALSE(constants::IsKeyStorageProviderName("corvane keyvera ksp"));
  EXPECT_FALSE(constants::IsKeyStorageProviderName("Acme Software Key Provider"));
  EXPECT_FALSE(constants::IsKeyStorageProviderName(""));
}

TEST(Tables, HealthCheckSigningTools) {
  std::map<std::string_view, std::string_view> tools;
  // Going through a map makes the check independent of the table's order. The comparison then
  // fails for a missing tool as well as for an extra one.
  for (const auto& tool : kHealthCheckSigningTools) {
    tools[tool.DisplayName] = tool.Executable;
  }
  const std::map<std::string_view, std::string_view> expected = {{"Signtool 32 bit", "signtool_32"},
                                                                 {"Signtool", "signtool"},
                                                                 {"Mage", "mage"},
                                                                 {"Nuget", "nuget"},
                                                                 {"Jarsigner", "jarsigner"},
                                                                 {"Apksigner", "apksigner"}};
  EXPECT_EQ(tools, expected);
}

}  // namespace
}  // namespace keyvera::api::types
