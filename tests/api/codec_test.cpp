#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "base/error.hpp"

namespace keyvera::api::types {
namespace {

const std::string kZero = "0001-01-01T00:00:00Z";

struct EncodeCase {
  std::string name;
  std::function<std::string()> encode;
  std::string expected;
};

// Exact bytes of the bodies whose written rules are easy to get wrong.
TEST(CodecEncode, WritesExactBytes) {
  const std::vector<EncodeCase> cases = {
      {"keypair import body: held team and time stamps written, zero size left out",
       [] {
         Keypair k;
         k.Alias = "build-key";
         k.KeyAlg = "RSA";
         k.PrivateKey = std::string("\x00\x01\x02\xff", 4);
         return marshal(k);
       },
       R"({"alias":"build-key","key_alg":"RSA","private_key":"AAEC/w==","created_on":")" + kZero +
           R"(","modified_on":")" + kZero + R"(","team":{}})"},
      {"keypair import body with a size",
       [] {
         Keypair k;
         k.Alias = "a";
         k.KeyAlg = "EC";
         k.KeySize = 256;
         k.PrivateKey = "k";
         return marshal(k);
       },
       R"({"alias":"a","key_alg":"EC","key_size":256,"private_key":"aw==","created_on":")" + kZero +
           R"(","modified_on":")" + kZero + R"(","team":{}})"},
      {"certificate import: held account, default_cert false, zero stamps",
       [] {
         ImportCertificateRequest r;
         r.Certificate = Certificate{};
         r.Certificate->Cert = "DER";
         r.Certificate->Alias = "c1";
         return marshal(r);
       },
       R"({"certificate":{"alias":"c1","cert":"REVS","account":{},"default_cert":false,"created_on":")" +
           kZero + R"(","modified_on":")" + kZero + R"("}})"},
      {"certificate generation with a profile holding only an id",
       [] {
         GenerateCertificateRequest r;
         r.CertificateProfile = CertificateProfile{};
         r.CertificateProfile->ID = "p-1";
         return marshal(r);
       },
       R"({"certificate_profile":{"id":"p-1","name":"","status":"","ca_certificate_profile":null,"cc_certificate_profile":null}})"},
      {"certificate generation: present false auto-renew reference is written",
       [] {
         GenerateCertificateRequest r;
         r.Alias = "x";
         r.AutoRenew = false;
         r.DefaultCert = false;
         return marshal(r);
       },
       R"({"alias":"x","auto_renew":false})"},
      {"keypair update: present false restriction",
       [] {
         UpdateKeypairRequest r;
         r.LimitAccess = false;
         return marshal(r);
       },
       R"({"limit_by_users":false})"},
      {"keypair update: absent restriction", [] { return marshal(UpdateKeypairRequest{}); }, "{}"},
      {"access update: false booleans and empty lists left out",
       [] {
         UpdateKeypairAccess a;
         a.Users = {"u1", "u2"};
         a.TeamId = "t";
         return marshal(a);
       },
       R"({"users":["u1","u2"],"team_id":"t"})"},
      {"generation request: properties record in its own member order, zero expiry absent",
       [] {
         GenerateKeypairRequest r;
         r.Alias = "k";
         r.KeyAlg = "RSA";
         r.Properties = RSAProperties{3072};
         r.GenerateCert = true;
         return marshal(r);
       },
       R"({"alias":"k","key_alg":"RSA","properties":{"key_size":3072},"generate_certificate":true})"},
      {"EC properties always write their member",
       [] {
         GenerateGPGKeypairRequest r;
         r.Properties = ECProperties{};
         return marshal(r);
       },
       R"({"alg_properties":{"curve":""}})"},
      {"expiry reference keeps the offset and fraction",
       [] {
         UpdateKeypairRequest r;
         r.ExpiryType = "ON_SPECIFIC_DATE";
         r.ExpireOn = TimeStamp::parse("2031-12-24T23:59:00.25+05:30");
         return marshal(r);
       },
       R"({"expiry_type":"ON_SPECIFIC_DATE","expire_on":"2031-12-24T23:59:00.25+05:30"})"},
      {"sign request: digest base64, params in field order without zero members",
       [] {
         SignRequest r;
         r.Hash = std::string(32, '\x11');
         r.SigAlg = "SHA256withRSA/PSS";
         r.Params = SignatureParams{32, "SHA-256", false};
         return marshal(r);
       },
       R"({"hash":"ERERERERERERERERERERERERERERERERERERERERERE=","sig_alg":"SHA256withRSA/PSS","params":{"salt_length":32,"mgf1_algorithm":"SHA-256"}})"},
      {"GPG update: present false can_sign",
       [] {
         UpdateGpgKeypairRequest r;
         r.UIDs = {UserID{"", "Ann", "", "ann@example.org"}};
         r.CanSign = false;
         return marshal(r);
       },
       R"({"user_id_list":[{"name":"Ann","email":"ann@example.org"}],"can_sign":false})"},
      {"release request: lists never set are null, an empty one is []",
       [] {
         ReleaseRequest r;
         r.Name = "R1";
         r.StartDate = JavaLocalDateTime{2025, 3, 4, 5, 6, 7};
         r.EndDate = JavaLocalDateTime{2025, 12, 31, 23, 59, 59};
         r.Users = std::vector<std::string>{};
         r.Keypairs = std::vector<std::string>{"k1"};
         return marshal(r);
       },
       R"({"name":"R1","start_date":"2025-03-04T05:06:07","end_date":"2025-12-31T23:59:59","purpose":"","status":"","software_project_code":null,"key_pair_ids":["k1"],"users":[],"groups":null,"scan_users":null,"scan_groups":null,"type":"","key_pair_type":"","key_pair_with_certificates":false,"block_sign":false})"},
      {"release request with a project code and the optional texts",
       [] {
         ReleaseRequest r;
         r.SoftwareProjectCode = "ABC";
         r.Version = "1.0";
         r.MaxSignatures = "10";
         r.BaselineReleaseID = "b";
         return marshal(r);
       },
       R"({"name":"","version":"1.0","start_date":"0001-01-01T00:00:00","end_date":"0001-01-01T00:00:00","purpose":"","status":"","software_project_code":"ABC","key_pair_ids":null,"users":null,"groups":null,"scan_users":null,"scan_groups":null,"max_signatures":"10","type":"","key_pair_type":"","key_pair_with_certificates":false,"baseline_release_window_id":"b","block_sign":false})"},
      {"comparison request: ids never set are null",
       [] {
         return marshal(CompareReleaseRequest{"cmp", std::nullopt});
       },
       R"({"name":"cmp","release_window_id":null})"},
      {"approval decision writes all five members",
       [] { return marshal(ApprovalDecisionRequest{}); },
       R"({"resource_id":"","approval_type":"","approval_status_type":"","comment":"","team_id":""})"},
      {"health check: held os, no tools, no credentials flag",
       [] {
         HealthCheckRequest h;
         h.SigningTools = {MappedSigningTools{OsDetail{"windows"}, {}}};
         return marshal(h);
       },
       R"({"signing_tools":[{"os":{"name":"windows"}}]})"},
      {"health check with tools and credentials",
       [] {
         HealthCheckRequest h;
         h.SigningTools = {MappedSigningTools{OsDetail{}, {{"tool-one"}, {"tool-two"}}}};
         h.CredentialsConfigured = true;
         return marshal(h);
       },
       R"({"signing_tools":[{"os":{},"tools":[{"name":"tool-one"},{"name":"tool-two"}]}],"configure_credentials":true})"},
      {"notarization request: held log with zero local date-time and zero time stamp",
       [] { return marshal(NotarizationRequest{}); },
       R"({"notarization_log":{"timestamp":"0001-01-01T00:00:00","TimestampFormatted":"0001-01-01T00:00:00Z"}})"},
      {"active account update",
       [] { return marshal(UpdateActiveAccountRequest{Account{"acc-9"}}); },
       R"({"account":{"id":"acc-9"}})"},
      {"present empty reference is written as {}",
       [] { return marshal(UpdateActiveAccountRequest{Account{}}); }, R"({"account":{}})"},
      {"map members sorted by key",
       [] {
         AccountSettingsResponse s;
         s["zeta"] = {AccountSettings{"k", "BOOLEAN", "true"}};
         s["alpha"] = {};
         return marshal(s);
       },
       R"({"alpha":[],"zeta":[{"key":"k","type":"BOOLEAN","value":"true"}]})"},
      {"texts: no HTML escaping, control characters, line separators, invalid UTF-8",
       [] {
         SignMetadataRequest m;
         m.FileName = "a<b>&c\"d\\e\n\t\x01\x7f";
         m.FileLocation = "\xe2\x80\xa8|\xe2\x80\xa9|\xc3\xa9|\xf0\x9f\x98\x80";
         m.SigningTool =
             "bad\xff\xfe"
             "end\xe2\x82";
         return marshal(m);
       },
       "{\"file_name\":\"a<b>&c\\\"d\\\\e\\n\\t\\u0001\x7f\",\"file_location\":\"\\u2028|\\u2029|"
       "\xc3\xa9|\xf0\x9f\x98\x80\",\"signing_tool\":\"bad\\ufffd\\ufffdend\\ufffd\\ufffd\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encode(), c.expected) << c.name;
  }
}

TEST(CodecEncode, GenericValuesKeepWhatTheyHold) {
  // Integers beyond 2^53 and beyond int64 stay exact; floats are written in their shortest form.
  GenerateKeypairRequest r;
  unmarshal(R"({"properties":{"z":1,"big":12345678901234567890,"neg":-9007199254740993,)"
            R"("f":0.1,"e":1e21,"small":1e-7,"mid":123456.5,"a":[true,null,"x"]}})",
            r);
  EXPECT_EQ(marshal(r.Properties),
            R"({"a":[true,null,"x"],"big":12345678901234567890,"e":1e+21,"f":0.1,"mid":123456.5,)"
            R"("neg":-9007199254740993,"small":1e-7,"z":1})");
}

TEST(CodecEncode, TimeStampsOutsideRfc3339AreRefused) {
  Keypair k;
  k.CreatedOn = TimeStamp::parse("9999-12-31T23:00:00-02:00");  // year 10000 in UTC is fine...
  EXPECT_NO_THROW(marshal(k));
  k.CreatedOn = TimeStamp::fromUnix(253402300800);  // 10000-01-01T00:00:00Z
  try {
    marshal(k);
    FAIL() << "year 10000 written";
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(), "Time.MarshalJSON: year outside of range [0,9999]");
  }
}

struct DecodeFailure {
  std::string name;
  std::function<void()> decode;
  std::string message;
};

template <class T>
std::function<void()> decodeInto(std::string text) {
  return [text] {
    T target{};
    unmarshal(text, target);
  };
}

TEST(CodecDecode, FailuresNameTheProblem) {
  const std::vector<DecodeFailure> cases = {
      {"number into text", decodeInto<Keypair>(R"({"alias":5})"),
       "json: cannot unmarshal number into field Keypair.alias of type string"},
      {"text into integer", decodeInto<Keypair>(R"({"key_size":"2048"})"),
       "json: cannot unmarshal string into field Keypair.key_size of type int64"},
      {"float into integer", decodeInto<Keypair>(R"({"key_size":1.5})"),
       "json: cannot unmarshal number 1.5 into field Keypair.key_size of type int64"},
      {"integral float into integer", decodeInto<Keypair>(R"({"key_size":2e3})"),
       "json: cannot unmarshal number 2000 into field Keypair.key_size of type int64"},
      {"integer above int64", decodeInto<Keypair>(R"({"key_size":9223372036854775808})"),
       "json: cannot unmarshal number 9223372036854775808 into field Keypair.key_size of type "
       "int64"},
      {"integer below int64", decodeInto<Keypair>(R"({"key_size":-9223372036854775809})"),
       "json: cannot unmarshal number -9223372036854776000 into field Keypair.key_size of type "
       "int64"},
      {"text into boolean", decodeInto<Keypair>(R"({"limit_by_users":"true"})"),
       "json: cannot unmarshal string into field Keypair.limit_by_users of type bool"},
      {"object into list", decodeInto<Keypair>(R"({"certificates":{}})"),
       "json: cannot unmarshal object into field Keypair.certificates of type []Certificate"},
      {"nested: number into bytes", decodeInto<Keypair>(R"({"certificates":[{"cert":5}]})"),
       "json: cannot unmarshal number into field Keypair.certificates.cert of type []byte"},
      {"array into held record", decodeInto<Keypair>(R"({"team":[]})"),
       "json: cannot unmarshal array into field Keypair.team of type TeamInfo"},
      {"text into reference", decodeInto<Keypair>(R"({"account":"acc"})"),
       "json: cannot unmarshal string into field Keypair.account of type Account"},
      {"bad base64", decodeInto<Keypair>(R"({"public_key":"not base64!"})"),
       "illegal base64 data in field Keypair.public_key"},
      {"unpadded base64", decodeInto<SignResponse>(R"({"signature":"YQ"})"),
       "illegal base64 data in field SignResponse.signature"},
      {"base64 with a line break", decodeInto<SignResponse>(R"({"signature":"YWJj\nZA=="})"),
       "illegal base64 data in field SignResponse.signature"},
      {"time stamp without zone", decodeInto<Keypair>(R"({"created_on":"2024-05-01T10:00:00"})"),
       "parsing time \"2024-05-01T10:00:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" "
       "as \"Z07:00\""},
      {"time stamp with a bad day", decodeInto<Keypair>(R"({"created_on":"2023-02-29T10:00:00Z"})"),
       "parsing time \"2023-02-29T10:00:00Z\": day out of range"},
      {"time stamp as a number", decodeInto<Keypair>(R"({"modified_on":12})"),
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"local date-time null", decodeInto<ReleaseResponse>(R"({"end_date":null})"),
       "parsing time \"null\" as \"2006-01-02T15:04:05\": cannot parse \"null\" as \"2006\""},
      {"local date-time empty", decodeInto<ReleaseResponse>(R"({"start_date":""})"),
       "parsing time \"\" as \"2006-01-02T15:04:05\": cannot parse \"\" as \"2006\""},
      {"local date-time with zone",
       decodeInto<ReleaseResponse>(R"({"start_date":"2024-05-01T10:00:00Z"})"),
       "parsing time \"2024-05-01T10:00:00Z\": extra text: \"Z\""},
      {"local date-time date only", decodeInto<ReleaseResponse>(R"({"start_date":"2024-05-01"})"),
       "parsing time \"2024-05-01\" as \"2006-01-02T15:04:05\": cannot parse \"\" as \"T\""},
      {"answer of the wrong kind", decodeInto<Keypair>("[1]"),
       "json: cannot unmarshal array into value of type Keypair"},
      {"list answer of the wrong kind", decodeInto<std::vector<HSMPartitionResponse>>("{}"),
       "json: cannot unmarshal object into value of type []HSMPartitionResponse"},
      {"map value of the wrong kind", decodeInto<AccountSettingsResponse>(R"({"acc":{}})"),
       "json: cannot unmarshal object into field map[string][]AccountSettings.acc of type "
       "[]AccountSettings"},
      {"list envelope item", decodeInto<ListCertificatesResponse>(R"({"items":[{"alias":[]}]})"),
       "json: cannot unmarshal array into field ListCertificatesResponse.items.alias of type "
       "string"},
      {"map value's member", decodeInto<AccountSettingsResponse>(R"({"acc":[{"key":5}]})"),
       "json: cannot unmarshal number into field map[string][]AccountSettings.acc.key of type "
       "string"},
      {"escaped map key", decodeInto<AccountSettingsResponse>(R"({"a\"c":[{"key":5}]})"),
       "json: cannot unmarshal number into field map[string][]AccountSettings.a\"c.key of type "
       "string"},
      {"three records deep",
       decodeInto<ListKeypairsResponse>(R"({"total":1,"items":[{"id":"k",)"
                                        R"("certificates":[{"id":"c"},{"cert":[]}]}]})"),
       "json: cannot unmarshal array into field ListKeypairsResponse.items.certificates.cert of "
       "type []byte"},
      {"after a member that was read", decodeInto<Keypair>(R"({"team":{"id":"t"},"alias":5})"),
       "json: cannot unmarshal number into field Keypair.alias of type string"},
      {"typed connector member",
       [] {
         Connector c = NewConnector("FOSSA");
         unmarshal(R"({"connector_attributes":"key"})", c);
       },
       "json: cannot unmarshal string into field Connector.connector_attributes of type "
       "FossaConnectorAttributes"},
  };
  for (const auto& c : cases) {
    try {
      c.decode();
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(CodecDecode, SyntaxErrorsAndTrailingData) {
  Keypair k;
  // A syntax error counts before a value that does not fit, wherever the two stand.
  for (const std::string text :
       {R"({"alias":)", R"({"alias":"a"} {})", "", "nul", "{'a':1}", R"({"alias":5,"key_size":})",
        R"({"alias":5} x)", R"({"certificates":[{"cert":5}],"alias":"a")"}) {
    try {
      unmarshal(text, k);
      ADD_FAILURE() << text << ": decoded";
    } catch (const base::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid JSON: ", 0), 0u) << e.what();
    }
  }
}

TEST(JsonText, SyntaxErrorsInTheReadersWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{\"a\":\"x", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"tru", "unexpected end of JSON input"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"01", "invalid character '1' after top-level value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e400", "number 1e400 out of range"},
      {"\"a\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "invalid character '\\x0a' in string literal"},
      {"{} {}", "invalid character '{' after top-level value"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parseJson(text);
      ADD_FAILURE() << text << ": parsed";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.what(), "invalid JSON: " + message) << text;
    }
  }
}

// Strings are scanned several bytes at a time: each byte that ends the plain run must be found
// wherever it stands in a word, and the bytes at the edges of the plain range must not end it.
TEST(JsonText, StringsFindEachSpecialByteAtEveryPosition) {
  struct Case {
    std::string name;
    std::string written;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"escaped quote", "\\\"", "\""},
      {"escaped backslash", "\\\\", "\\"},
      {"newline escape", "\\n", "\n"},
      {"two-byte UTF-8", "\xc3\xa9", "\xc3\xa9"},
      {"invalid byte", "\x80", "\xef\xbf\xbd"},
      {"space, the lowest plain byte", " ", " "},
      {"DEL, the highest plain byte", "\x7f", "\x7f"},
  };
  constexpr std::size_t kRun = 40;
  for (std::size_t at = 0; at <= kRun; ++at) {
    const std::string before(at, 'a');
    const std::string after(kRun - at, 'b');
    for (const auto& c : cases) {
      const std::string text = "\"" + before + c.written + after + "\"";
      JsonReader reader(text);
      EXPECT_EQ(reader.string(), before + c.read + after) << c.name << " at " << at;
      EXPECT_NO_THROW(reader.expectEnd()) << c.name << " at " << at;
    }
    const std::string control = "\"" + before + "\x1f" + after + "\"";
    try {
      JsonReader(control).string();
      ADD_FAILURE() << "control byte at " << at << ": read";
    } catch (const base::Error& e) {
      EXPECT_STREQ(e.what(), "invalid JSON: invalid character '\\x1f' in string literal") << at;
    }
    const std::string unterminated = "\"" + before + after;
    EXPECT_THROW(JsonReader(unterminated).string(), base::Error) << "unterminated at " << at;
  }
}

TEST(JsonText, NumbersKeepTheirKindAndValue) {
  const auto v =
      parseJson(R"([0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,)"
                R"(-9223372036854775809,1.25,-2E-3,1e2])");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_EQ(v[2].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_EQ(v[4].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_EQ(v[6].get<double>(), 1.25);
  EXPECT_EQ(v[7].get<double>(), -0.002);
  EXPECT_TRUE(v[8].is_number_float());
  EXPECT_EQ(dumpJson(v),
            "[0,0,18446744073709551615,18446744073709552000,-9223372036854775808,"
            "-9223372036854776000,1.25,-0.002,100]");
  EXPECT_EQ(parseJson(R"(" \/\b\f\n\r\t\"\\\u00e9")").get<std::string>(),
            " /\b\f\n\r\t\"\\\xc3\xa9");
  // Duplicate members: the last one counts.
  EXPECT_EQ(dumpJson(parseJson(R"({"b":1,"a":2,"b":3})")), R"({"a":2,"b":3})");
}

TEST(CodecDecode, UnknownMembersAreIgnored) {
  Keypair plain;
  unmarshal(R"({"alias":"a","key_size":7})", plain);
  Keypair extra;
  unmarshal(R"({"zzz":{"deep":[1,{"x":null}]},"alias":"a","Alias":"B","key_size":7,"n":1.5})",
            extra);
  EXPECT_EQ(extra, plain);
  EXPECT_EQ(extra.Alias, "a");  // keys match exactly
}

// Keypair's text members of every key length the record has.
const std::vector<std::string> kKeypairTextKeys = {
    "id",          "alias",       "curve",       "level",         "key_alg",
    "key_type",    "parent_id",   "key_status",  "created_by",    "profile_id",
    "expiry_type", "key_storage", "modified_by", "key_modal_type"};

TEST(CodecDecode, KeysAreFoundInAnyOrderAndNearMissesAreIgnored) {
  std::string forward = "{";
  std::string backward = "{";
  for (std::size_t i = 0; i < kKeypairTextKeys.size(); ++i) {
    const std::string& key = kKeypairTextKeys[i];
    forward += (i == 0 ? "" : ",") + ("\"" + key + "\":\"v-" + key + "\"");
    const std::string& back = kKeypairTextKeys[kKeypairTextKeys.size() - 1 - i];
    backward += (i == 0 ? "" : ",") + ("\"" + back + "\":\"v-" + back + "\"");
  }
  Keypair inOrder;
  unmarshal(forward + "}", inOrder);
  Keypair reversed;
  unmarshal(backward + "}", reversed);
  EXPECT_EQ(reversed, inOrder);
  const Json written = toJson(inOrder);
  for (const std::string& key : kKeypairTextKeys) {
    EXPECT_EQ(written.value(key, ""), "v-" + key) << key;
  }

  // A key one byte off anywhere, one byte short or one byte long names no member.
  for (const std::string& key : kKeypairTextKeys) {
    std::vector<std::string> misses = {key.substr(0, key.size() - 1), key + "s", "_" + key};
    for (std::size_t at = 0; at < key.size(); ++at) {
      std::string miss = key;
      miss[at] = '~';
      misses.push_back(miss);
    }
    for (const std::string& miss : misses) {
      Keypair k;
      unmarshal("{\"" + miss + "\":\"x\"}", k);
      EXPECT_EQ(k, Keypair{}) << miss;
    }
  }
}

TEST(CodecDecode, WhiteSpaceAroundEveryTokenReadsTheSame) {
  const std::string compact =
      R"({"items":[{"id":"1","alias":"a b","certificates":[{"id":"c","default_cert":true}],)"
      R"("users":[],"team":{},"key_size":3072,"account":null,"created_on":"2024-05-01T10:00:00Z"},)"
      R"({"id":"2"}],"total":2,"offset":0,"limit":100})";
  ListKeypairsResponse expected;
  unmarshal(compact, expected);
  ASSERT_EQ(expected.Items.size(), 2u);
  for (const std::string space : {" ", "\n", "\r\n\t "}) {
    std::string spaced;
    bool inString = false;
    for (std::size_t i = 0; i < compact.size(); ++i) {
      const char c = compact[i];
      if (!inString && std::string_view("{}[],:").find(c) != std::string_view::npos) {
        spaced += space + c + space;
      } else {
        spaced += c;
      }
      if (inString) {
        inString = c != '"' || compact[i - 1] == '\\';
      } else if (c == '"') {
        inString = true;
      }
    }
    ListKeypairsResponse page;
    unmarshal(spaced, page);
    EXPECT_EQ(page, expected) << spaced;
  }
}

TEST(CodecDecode, NullLeavesScalarsAndHeldValuesEmptiesTheRest) {
  Keypair k;
  k.Alias = "keep";
  k.KeySize = 4096;
  k.LimitByUsers = true;
  k.Team = TeamInfo{"t", "Team"};
  k.CreatedOn = TimeStamp::parse("2024-01-02T03:04:05Z");
  k.PublicKey = "pk";
  k.Certificates = {Certificate{}};
  k.Account = Account{"a"};
  k.ExpireOn = TimeStamp::parse("2030-01-01T00:00:00Z");
  k.HSMPartitionDetail = HSMPartitionDetail{};
  unmarshal(R"({"alias":null,"key_size":null,"limit_by_users":null,"team":null,)"
            R"("created_on":null,"public_key":null,"certificates":null,"account":null,)"
            R"("expire_on":null,"hsm_partition_details":null})",
            k);
  EXPECT_EQ(k.Alias, "keep");
  EXPECT_EQ(k.KeySize, 4096);
  EXPECT_TRUE(k.LimitByUsers);
  EXPECT_EQ(k.Team, (TeamInfo{"t", "Team"}));
  EXPECT_EQ(k.CreatedOn.format(), "2024-01-02T03:04:05Z");
  EXPECT_TRUE(k.PublicKey.empty());
  EXPECT_TRUE(k.Certificates.empty());
  EXPECT_FALSE(k.Account.has_value());
  EXPECT_FALSE(k.ExpireOn.has_value());
  EXPECT_FALSE(k.HSMPartitionDetail.has_value());

  GenerateKeypairRequest g;
  g.Properties = RSAProperties{2048};
  unmarshal(R"({"properties":null})", g);
  EXPECT_FALSE(g.Properties.present());

  ReleaseRequest r;
  r.Users = std::vector<std::string>{"u"};
  unmarshal(R"({"users":null})", r);
  EXPECT_FALSE(r.Users.has_value());
}

TEST(CodecDecode, MissingMembersLeaveFieldsAndPresentReferencesAreFilledInPlace) {
  Keypair k;
  k.Alias = "before";
  k.Account = Account{"old"};
  unmarshal(R"({"account":{}})", k);
  EXPECT_EQ(k.Alias, "before");
  ASSERT_TRUE(k.Account.has_value());
  EXPECT_EQ(k.Account->ID, "old");  // an empty object changes nothing inside
  unmarshal(R"({"account":{"id":"new"}})", k);
  EXPECT_EQ(k.Account->ID, "new");
}

TEST(CodecDecode, IntegerLimits) {
  Team t;
  unmarshal(
      R"({"signatures_limit":9223372036854775807,"signatures_running_count":-9223372036854775808})",
      t);
  EXPECT_EQ(t.SignaturesLimit, INT64_MAX);
  EXPECT_EQ(t.SignaturesRunningCount, INT64_MIN);
  unmarshal(R"({"signatures_limit":-0})", t);
  EXPECT_EQ(t.SignaturesLimit, 0);
}

TEST(CodecDecode, InvalidUtf8NeverThrows) {
  struct Case {
    std::string name;
    std::string body;
    std::string alias;
  };
  const std::vector<Case> cases = {
      {"raw invalid bytes",
       "{\"alias\":\"a\xff"
       "b\xc3\"}",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"lone high surrogate escape", R"({"alias":"x\ud800y"})", "x\xef\xbf\xbdy"},
      {"lone low surrogate escape", R"({"alias":"\udc00"})", "\xef\xbf\xbd"},
      {"high surrogate before a plain escape", R"({"alias":"\ud83d\u0041"})",
       "\xef\xbf\xbd"
       "A"},
      {"proper pair", R"({"alias":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
      {"escaped backslash before u", R"({"alias":"\\ud800"})", "\\ud800"},
      {"escapes in member names too", "{\"\\ud800\":1,\"alias\":\"ok\"}", "ok"},
  };
  for (const auto& c : cases) {
    Keypair k;
    ASSERT_NO_THROW(unmarshal(c.body, k)) << c.name;
    EXPECT_EQ(k.Alias, c.alias) << c.name;
    // What was read can be written again.
    EXPECT_NO_THROW(marshal(k)) << c.name;
  }
}

TEST(CodecDecode, DeepNestingFailsCleanly) {
  const std::string deep =
      "{\"properties\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  GenerateKeypairRequest g;
  try {
    unmarshal(deep, g);
    FAIL() << "decoded";
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(), "invalid JSON: exceeded max depth");
  }
  const std::string fine = "{\"properties\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_NO_THROW(unmarshal(fine, g));
  EXPECT_EQ(marshal(g.Properties).size(), 1000u);
}

TEST(CodecDecode, FirstValueOfABody) {
  Keypair k;
  k.Alias = "untouched";
  EXPECT_FALSE(decodeFirst("", k));
  EXPECT_FALSE(decodeFirst(" \r\n\t", k));
  EXPECT_EQ(k.Alias, "untouched");

  EXPECT_TRUE(decodeFirst(R"(  {"alias":"one"} {"alias":"two"} garbage)", k));
  EXPECT_EQ(k.Alias, "one");
  // A scalar or an array first value, then noise.
  std::string text;
  EXPECT_TRUE(decodeFirst(R"("x\ud800" [[[)", text));
  EXPECT_EQ(text, "x\xef\xbf\xbd");
  std::vector<HSMPartitionResponse> partitions;
  EXPECT_TRUE(decodeFirst(R"([{"name":"p1"},{"name":"p2"}]
{"ignored":true})",
                          partitions));
  ASSERT_EQ(partitions.size(), 2u);
  EXPECT_EQ(partitions[1].Name, "p2");
  EXPECT_THROW(decodeFirst(R"({"alias":"unterminated)", k), base::Error);
  // Within the first value a syntax error counts first; what follows it is never looked at.
  try {
    decodeFirst(R"({"alias":5,"id":})", k);
    ADD_FAILURE() << "decoded";
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(), "invalid JSON: invalid character '}' looking for beginning of value");
  }
  try {
    decodeFirst(R"({"alias":5} {"id":)", k);
    ADD_FAILURE() << "decoded";
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(), "json: cannot unmarshal number into field Keypair.alias of type string");
  }
}

TEST(CodecDecode, RepeatedMembersAreReadInTurn) {
  Keypair k;
  unmarshal(R"({"alias":"a","alias":"b","account":{"id":"acc"},"account":{},)"
            R"("users":[{"id":"u1"}],"users":[]})",
            k);
  EXPECT_EQ(k.Alias, "b");
  ASSERT_TRUE(k.Account.has_value());
  EXPECT_EQ(k.Account->ID, "acc");  // the second object is read into the same record
  EXPECT_TRUE(k.Users.empty());     // a list is read anew
}

TEST(CodecDecode, ListEnvelope) {
  ListKeypairsResponse page;
  unmarshal(R"({"items":[{"id":"1","alias":"a"},{"id":"2","alias":"b","key_size":2048}],)"
            R"("total":237,"offset":2,"limit":100})",
            page);
  ASSERT_EQ(page.Items.size(), 2u);
  EXPECT_EQ(page.Items[1].KeySize, 2048);
  EXPECT_EQ(page.Total, 237);
  EXPECT_EQ(page.Offset, 2);
  EXPECT_EQ(page.Limit, 100);
  // A second page replaces the items rather than appending to them.
  unmarshal(R"({"items":[{"id":"3"}]})", page);
  ASSERT_EQ(page.Items.size(), 1u);
  EXPECT_EQ(page.Items[0].ID, "3");
  EXPECT_EQ(page.Total, 237);
}

TEST(CodecDecode, MapsMergeAndHoldTheServiceDefaults) {
  AccountSettingsResponse settings;
  unmarshal(R"({"00000000-0000-0000-0000-000000000000":[{"key":"teams","type":"BOOLEAN",)"
            R"("value":"false"}],"acc-1":[{"key":"teams","value":"true"}]})",
            settings);
  ASSERT_EQ(settings.count(std::string(kDefaultSettingsAccountID)), 1u);
  EXPECT_EQ(settings["acc-1"][0].Value, "true");
  unmarshal(R"({"acc-2":[]})", settings);
  EXPECT_EQ(settings.size(), 3u);
  unmarshal("null", settings);
  EXPECT_TRUE(settings.empty());
}

}  // namespace
}  // namespace keyvera::api::types
