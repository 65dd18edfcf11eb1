#include "client/rest/restclient.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "client/rest/multipart.hpp"
#include "client/rest/paging.hpp"
#include "client/rest/restclient_impl.hpp"
#include "client/rest/url.hpp"

namespace keyvera::client::rest {
namespace {

namespace types = api::types;

constexpr const char* kApiBase = "quillmark/api/v1/";
constexpr const char* kAccountApiBase = "account/api/v1/";

// Runs `f`; any failure becomes `message`, ": " and the cause.
template <class F>
auto prefixed(const std::string& message, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    throw base::Error(message, std::current_exception());
  }
}

template <class T>
std::optional<types::Json> jsonBody(const T& value) {
  try {
    return types::toJson(value);
  } catch (...) {
    throw clientError(-1, "request body reading error", std::current_exception());
  }
}

std::optional<types::Json> emptyObject() {
  return types::Json::object();
}

Query pagedQuery(const types::ListQueryOption& option) {
  Query query{{"limit", {std::to_string(option.Limit)}},
              {"offset", {std::to_string(option.Offset)}}};
  for (const auto& [name, value] : option.FilterArgs) {
    query[name] = {value};
  }
  return query;
}

// A paged list operation: its path under the service API base and its failure message.
struct PagedList {
  const char* path;
  const char* failure;
};

constexpr PagedList kKeypairList{"keypairs", "failed to list keypairs"};
constexpr PagedList kCertificateList{"certificates", "failed to list certificates"};
constexpr PagedList kGPGKeypairList{"gpg-keypairs", "failed to list keypairs"};
constexpr PagedList kScanList{"scans", "failed to list scans"};

// One page of a list operation into `page`.
template <class Item>
void listPage(const restclient& client, const Context& ctx, const PagedList& list,
              const types::ListQueryOption& option, types::ListResponse<Item>& page) {
  prefixed(list.failure, [&] {
    client.callInto(ctx, "GET", client.apiUrl(list.path), pagedQuery(option), std::nullopt, page);
  });
}

template <class Item>
types::ListResponse<Item> listOnePage(const restclient& client, const Context& ctx,
                                      const PagedList& list, const types::ListQueryOption& option) {
  types::ListResponse<Item> page;
  listPage(client, ctx, list, option, page);
  return page;
}

// Every page of a list operation.
template <class Item>
std::vector<Item> listAll(const restclient& client, const Context& ctx, const PagedList& list,
                          const char* failure, const Filters& filters) {
  return getAllPages<Item>(failure, filters,
                           [&](const types::ListQueryOption& o, types::ListResponse<Item>& page) {
                             listPage(client, ctx, list, o, page);
                           });
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the whole file. A directory opens without complaint but fails on the first read, and a
// read can fail part-way: both are errors, never an empty or short part.
std::string readLocalFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw base::Error(base::sprintf("open %s: %s", path, std::strerror(errno)));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (std::ferror(file.get())) {
      throw base::Error(base::sprintf("read %s: %s", path, std::strerror(errno)));
    }
    bytes.append(buffer, n);
    if (n < sizeof buffer) {
      return bytes;
    }
  }
}

}  // namespace

std::string getUserAgent() {
  return base::sprintf("Sealworks-ClientSDK/%s (%s; %s)", "development", "windows", "amd64");
}

std::shared_ptr<client::Client> NewClient(std::shared_ptr<const HttpClient> httpClient,
                                          const std::string& host, Headers headers,
                                          AccountIdSupplier accountId) {
  try {
    Url::parse(host);
  } catch (...) {
    throw base::Error(base::sprintf("url parsing error for: %s", redactPassword(host)),
                      std::current_exception());
  }
  std::string base = host;
  if (base.empty() || base.back() != '/') {
    base += '/';
  }
  if (headers.find("User-Agent") == headers.end()) {
    headers["User-Agent"] = {getUserAgent()};
  }
  return std::make_shared<restclient>(std::move(base), std::move(httpClient), std::move(headers),
                                      std::move(accountId));
}

std::shared_ptr<client::Client> NewClient(HttpClientOptions httpOptions, const std::string& host,
                                          Headers headers, AccountIdSupplier accountId) {
  try {
    Url::parse(host);
  } catch (...) {
    throw base::Error(base::sprintf("url parsing error for: %s", redactPassword(host)),
                      std::current_exception());
  }
  return NewClient(std::make_shared<const HttpClient>(std::move(httpOptions)), host,
                   std::move(headers), std::move(accountId));
}

restclient::restclient(std::string host, std::shared_ptr<const HttpClient> httpclient,
                       Headers headers, AccountIdSupplier accountId)
    : host_(std::move(host)),
      httpclient_(std::move(httpclient)),
      headers_(std::move(headers)),
      accountId_(std::move(accountId)) {}

std::string restclient::apiUrl(const std::string& path) const {
  return host_ + kApiBase + path;
}

Response restclient::exec(const Context& ctx, const std::string& method, const std::string& url,
                          std::optional<Query> query, const std::optional<types::Json>& body,
                          const ResultTarget& result, BodySink onSuccessBody) const {
  return Exec(ctx, url, method, *httpclient_, std::move(query), headers_, body, result,
              accountId_ ? accountId_() : std::string(), std::move(onSuccessBody));
}

PendingExec restclient::startExec(const Context& ctx, const std::string& method,
                                  const std::string& url, std::optional<Query> query) const {
  return StartExec(ctx, url, method, *httpclient_, std::move(query), headers_, std::nullopt,
                   accountId_ ? accountId_() : std::string());
}

void restclient::download(const Context& ctx, const std::string& url, std::optional<Query> query,
                          const std::string& filePath) const {
  // Made before anything is sent, so that a missing directory fails early; the answer streams
  // into it and replaces the target only when whole.
  base::ReplacingFile file(filePath);
  exec(ctx, "GET", url, std::move(query), std::nullopt, nullptr,
       [&file](std::string_view bytes) { file.write(bytes); });
  file.commit();
}

types::ScanDetail restclient::uploadScan(const Context& ctx, const std::string& path,
                                         const types::CreateScanRequest& request,
                                         bool fossa) const {
  MultipartWriter form;
  try {
    form.WriteField("name", request.Name);
    form.WriteField("result_status", request.ResultStatus);
    form.WriteField("checksum", request.Checksum);
    form.WriteField("checksum_type", request.ChecksumType);
    form.WriteField("file_name", request.FileName);
    form.WriteField("package_version", request.PackageVersion);
    form.WriteField("software_project_code", request.SoftwareProjectCode);
    form.WriteField("scan_summary", request.ScanSummary);
  } catch (...) {
    throw base::Error("failed to set form data values", std::current_exception());
  }
  if (fossa) {
    form.WriteField("scan_type", request.ScanType);
  } else {
    form.WriteField("sbom_type", request.SBOMType);
    const std::pair<const char*, const std::string*> files[] = {
        {"sbom", &request.SBOMFile}, {"html", &request.HTMLFile}, {"sarif", &request.SarifFile}};
    for (const auto& [part, file] : files) {
      if (file->empty()) {
        continue;
      }
      std::string bytes;
      try {
        bytes = readLocalFile(*file);
      } catch (...) {
        throw base::Error(base::sprintf("failed to open %s file %s", part, *file),
                          std::current_exception());
      }
      form.WriteFile(part, std::filesystem::path(*file).filename().string(),
                     "application/octet-stream", bytes);
    }
  }
  try {
    form.Close();
  } catch (...) {
    throw base::Error("failed to set form data values", std::current_exception());
  }

  const std::string url = apiUrl(path);
  try {
    Url::parse(url);
  } catch (...) {
    throw base::Error(base::sprintf("invalid api url: %s", url), std::current_exception());
  }
  HttpRequest http;
  http.method = "POST";
  http.url = url;
  http.headers.emplace_back("Content-Type", form.FormDataContentType());
  for (const auto& [name, values] : headers_) {
    for (const auto& value : values) {
      http.headers.emplace_back(canonicalHeaderKey(name), value);
    }
  }
  http.body = form.Body();

  return prefixed("failed to create scan on cloud", [&] {
    Response response = Do(ctx, *httpclient_, http, nullptr);
    // A refused upload is the service error, as for every other call.
    CheckResponse(response);
    types::ScanDetail detail;
    types::decodeFirst(response.Body, detail);
    return detail;
  });
}

// Keypairs.

types::ListKeypairsResponse restclient::ListKeypairs(const Context& ctx,
                                                     const ListQueryOption& option) {
  return listOnePage<types::Keypair>(*this, ctx, kKeypairList, option);
}

std::vector<types::Keypair> restclient::GetAllKeypairs(const Context& ctx) {
  return GetAllKeypairsWithFilters(ctx, {});
}

std::vector<types::Keypair> restclient::GetAllKeypairsWithFilters(const Context& ctx,
                                                                  const Filters& filters) {
  return listAll<types::Keypair>(*this, ctx, kKeypairList, "failed to get all keypairs", filters);
}

types::Keypair restclient::GetKeypair(const Context& ctx, const std::string& id) {
  return call<types::Keypair>(ctx, "GET", apiUrl("keypairs/" + pathEscape(id)), std::nullopt,
                              std::nullopt);
}

types::Keypair restclient::GetKeypairByAlias(const Context& ctx, const std::string& alias) {
  auto list = call<types::ListKeypairsResponse>(ctx, "GET", apiUrl("keypairs"),
                                                Query{{"alias", {alias}}}, std::nullopt);
  if (list.Items.size() != 1) {
    throw clientError(404, base::sprintf("expected %d keypair but got %d", 1, list.Items.size()));
  }
  return list.Items.front();
}

types::Keypair restclient::GenerateKeypairV2(const Context& ctx,
                                             const types::GenerateKeypairRequest& request) {
  return call<types::Keypair>(ctx, "POST", apiUrl("keypairs"), std::nullopt, jsonBody(request));
}

types::Keypair restclient::GenerateKeypair(const Context& ctx, const std::string& alias,
                                           const std::string& algorithm, std::int64_t keySize,
                                           const std::string& curve, bool generateCertificate) {
  types::GenerateKeypairRequest request;
  request.Alias = alias;
  request.KeyAlg = algorithm;
  request.GenerateCert = generateCertificate;
  if (algorithm == "RSA") {
    types::RSAProperties properties;
    properties.KeySize = keySize;
    request.Properties = types::Any(properties);
  } else if (algorithm == "ECDSA" || algorithm == "EdDSA") {
    types::ECProperties properties;
    properties.Curve = curve;
    request.Properties = types::Any(properties);
  }
  return GenerateKeypairV2(ctx, request);
}

types::Keypair restclient::ImportKeypair(const Context& ctx, const std::string& alias,
                                         const std::string& algorithm, std::int64_t keySize,
                                         const std::string& privateKey) {
  types::Keypair keypair;
  keypair.Alias = alias;
  keypair.KeyAlg = algorithm;
  keypair.KeySize = keySize;
  keypair.PrivateKey = privateKey;
  return call<types::Keypair>(ctx, "POST", apiUrl("keypairs/import"), std::nullopt,
                              jsonBody(keypair));
}

types::Keypair restclient::UpdateKeypair(const Context& ctx, const std::string& id,
                                         const types::UpdateKeypairRequest& request) {
  return call<types::Keypair>(ctx, "PUT", apiUrl("keypairs/" + pathEscape(id)), std::nullopt,
                              jsonBody(request));
}

types::Keypair restclient::UpdateKeypairAccess(const Context& ctx, const std::string& id,
                                               const types::UpdateKeypairAccess& access) {
  return call<types::Keypair>(ctx, "PUT",
                              apiUrl("keypairs/" + pathEscape(id) + "/access-management"),
                              std::nullopt, jsonBody(access));
}

void restclient::SuspendKeypair(const Context& ctx, const std::string& id) {
  call<void>(ctx, "PUT", apiUrl("keypairs/" + pathEscape(id) + "/suspend"), std::nullopt,
             emptyObject());
}

void restclient::UnsuspendKeypair(const Context& ctx, const std::string& id) {
  call<void>(ctx, "PUT", apiUrl("keypairs/" + pathEscape(id) + "/unsuspend"), std::nullopt,
             emptyObject());
}

void restclient::RefreshKeypair(const Context& ctx, const std::string& id) {
  call<void>(ctx, "PUT", apiUrl("keypairs/" + pathEscape(id) + "/refresh"), std::nullopt,
             emptyObject());
}

void restclient::RotateKeyRotation(const Context& ctx, const std::string& id) {
  call<void>(ctx, "PUT", apiUrl("key-rotation/" + pathEscape(id) + "/refresh"), std::nullopt,
             emptyObject());
}

std::optional<types::Keypair> restclient::DeleteKeypair(const Context&, const std::string&) {
  return std::nullopt;
}

types::Certificate restclient::GenerateCertificate(
    const Context& ctx, const std::string& keypairId,
    const types::GenerateCertificateRequest& request) {
  return call<types::Certificate>(ctx, "POST",
                                  apiUrl("keypairs/" + pathEscape(keypairId) + "/certificates"),
                                  std::nullopt, jsonBody(request));
}

types::Certificate restclient::ImportCertificate(const Context& ctx, const std::string& keypairId,
                                                 const std::string& certificate,
                                                 const std::string& alias, bool defaultCert) {
  types::Certificate cert;
  cert.Cert = certificate;
  cert.Alias = alias;
  cert.DefaultCert = defaultCert;
  types::ImportCertificateRequest request;
  request.Certificate = cert;
  return call<types::Certificate>(
      ctx, "POST", apiUrl("keypairs/" + pathEscape(keypairId) + "/certificates/import"),
      std::nullopt, jsonBody(request));
}

types::SignResponse restclient::Sign(const Context& ctx, const std::string& keypairId,
                                     const std::string& signatureAlgorithm,
                                     const std::string& digest) {
  return SignWithParam(ctx, keypairId, signatureAlgorithm, digest, Any());
}

types::SignResponse restclient::SignWithParam(const Context& ctx, const std::string& keypairId,
                                              const std::string& signatureAlgorithm,
                                              const std::string& digest, const Any& params) {
  types::SignRequest request;
  request.Hash = digest;
  request.SigAlg = signatureAlgorithm;
  request.Params = params;
  return call<types::SignResponse>(ctx, "POST",
                                   apiUrl("keypairs/" + pathEscape(keypairId) + "/sign"),
                                   std::nullopt, jsonBody(request));
}

types::VerifyResponse restclient::Verify(const Context& ctx, const std::string& keypairId,
                                         const std::string& digest, const std::string& signature,
                                         const std::string& signatureAlgorithm) {
  types::VerifyRequest request;
  request.Hash = digest;
  request.SigAlg = signatureAlgorithm;
  request.Signature = signature;
  return call<types::VerifyResponse>(ctx, "POST",
                                     apiUrl("keypairs/" + pathEscape(keypairId) + "/verify"),
                                     std::nullopt, jsonBody(request));
}

// Keypair profiles and HSM partitions.

types::KeypairProfileListResponse restclient::GetAllKeypairProfiles(const Context& ctx,
                                                                    const ListQueryOption& option) {
  return prefixed("failed to list keypair Profiles", [&] {
    return call<types::KeypairProfileListResponse>(ctx, "GET", apiUrl("keypair-profiles"),
                                                   pagedQuery(option), std::nullopt);
  });
}

types::KeypairProfile restclient::GetKeypairProfileByID(const Context& ctx, const std::string& id) {
  return prefixed("failed to describe keypair Profile", [&] {
    return call<types::KeypairProfile>(ctx, "GET", apiUrl("keypair-profiles/" + pathEscape(id)),
                                       std::nullopt, std::nullopt);
  });
}

std::vector<types::HSMPartitionResponse> restclient::ListHSMPartitions(const Context& ctx) {
  return prefixed("failed to fetch HSM partitions", [&] {
    return call<std::vector<types::HSMPartitionResponse>>(ctx, "GET", apiUrl("hsm/partition"),
                                                          std::nullopt, std::nullopt);
  });
}

// Certificates and certificate profiles.

types::ListCertificatesResponse restclient::ListCertificates(const Context& ctx,
                                                             const ListQueryOption& option) {
  return listOnePage<types::Certificate>(*this, ctx, kCertificateList, option);
}

std::vector<types::Certificate> restclient::GetAllCertificates(const Context& ctx,
                                                               const Filters& filters) {
  return listAll<types::Certificate>(*this, ctx, kCertificateList, "failed to get all certificates",
                                     filters);
}

types::Certificate restclient::GetCertificate(const Context& ctx, const std::string& id) {
  return prefixed("failed to get certificate", [&] {
    return call<types::Certificate>(ctx, "GET", apiUrl("certificates/" + pathEscape(id)),
                                    std::nullopt, std::nullopt);
  });
}

types::ListCertificateProfileResponse restclient::ListCertificateProfiles(
    const Context& ctx, const ListQueryOption& option) {
  return prefixed("Failed to list certificate profiles", [&] {
    return call<types::ListCertificateProfileResponse>(ctx, "GET", apiUrl("certificate-profiles"),
                                                       pagedQuery(option), std::nullopt);
  });
}

types::CertificateProfile restclient::GetCertificateProfile(const Context& ctx,
                                                            const std::string& id) {
  return prefixed("Failed to fetch certificate profile", [&] {
    return call<types::CertificateProfile>(
        ctx, "GET", apiUrl("certificate-profiles/" + pathEscape(id)), std::nullopt, std::nullopt);
  });
}

// GPG keypairs.

types::ListGPGKeypairsResponse restclient::ListGPGKeypairs(const Context& ctx,
                                                           const ListQueryOption& option) {
  return listOnePage<types::GPGKeypair>(*this, ctx, kGPGKeypairList, option);
}

std::vector<types::GPGKeypair> restclient::GetAllGPGKeypairs(const Context& ctx,
                                                             const Filters& filters) {
  return listAll<types::GPGKeypair>(*this, ctx, kGPGKeypairList, "failed to get all keypairs",
                                    filters);
}

types::GPGKeypairDetail restclient::GetGpgKeypairDetail(const Context& ctx, const std::string& id) {
  return call<types::GPGKeypairDetail>(ctx, "GET", apiUrl("gpg-keypairs/" + pathEscape(id)),
                                       std::nullopt, std::nullopt);
}

types::Identity restclient::GenerateGPGKeypair(const Context& ctx,
                                               const types::GenerateGPGKeypairRequest& request) {
  return call<types::Identity>(ctx, "POST", apiUrl("gpg-keypairs"), std::nullopt,
                               jsonBody(request));
}

types::Identity restclient::UpdateGPGKeypair(const Context& ctx, const std::string& id,
                                             const types::UpdateGpgKeypairRequest& request) {
  return call<types::Identity>(ctx, "PUT", apiUrl("gpg-keypairs/" + pathEscape(id)), std::nullopt,
                               jsonBody(request));
}

types::Identity restclient::UpdateGpgKeypairAccess(const Context& ctx, const std::string& id,
                                                   const types::UpdateKeypairAccess& access) {
  return call<types::Identity>(ctx, "PUT",
                               apiUrl("gpg-keypairs/" + pathEscape(id) + "/access-management"),
                               std::nullopt, jsonBody(access));
}

void restclient::SuspendGpgKeypair(const Context& ctx, const std::string& id) {
  call<void>(ctx, "PUT", apiUrl("gpg-keypairs/" + pathEscape(id) + "/suspend"), std::nullopt,
             emptyObject());
}

void restclient::UnsuspendGpgKeypair(const Context& ctx, const std::string& id) {
  call<void>(ctx, "PUT", apiUrl("gpg-keypairs/" + pathEscape(id) + "/unsuspend"), std::nullopt,
             emptyObject());
}

void restclient::DeleteGPGKeypair(const Context& ctx, const std::string& id) {
  call<void>(ctx, "DELETE", apiUrl("gpg-keypairs/" + pathEscape(id)), std::nullopt, emptyObject());
}

types::SignResponse restclient::SignGPGData(const Context& ctx, const std::string& id,
                                            const std::string& signatureAlgorithm,
                                            const std::string& digest) {
  types::SignRequest request;
  request.Hash = digest;
  request.SigAlg = signatureAlgorithm;
  return call<types::SignResponse>(ctx, "POST", apiUrl("gpg-keypairs/" + pathEscape(id) + "/sign"),
                                   std::nullopt, jsonBody(request));
}

void restclient::DownloadKeyring(const Context& ctx, const std::vector<std::string>& ids,
                                 const std::string& filePath) {
  std::optional<Query> query;
  if (!ids.empty()) {
    query = Query{{"id", ids}};
  }
  download(ctx, apiUrl("gpg-keypairs/gpg-keyring"), std::move(query), filePath);
}

// Signing configuration, signature metadata and logs.

nlohmann::json restclient::GetClientToolSignConfig(const Context& ctx) {
  return prefixed("failed to get sign config", [&] {
    nlohmann::json config;
    exec(ctx, "GET", apiUrl("client-tools/sign-config"), std::nullopt, std::nullopt,
         [&config](const nlohmann::json& value) {
           if (!value.is_null() && !value.is_object()) {
             throw base::Error(
                 base::sprintf("cannot read %s into an object", std::string(value.type_name())));
           }
           if (value.is_object()) {
             config = value;
           }
         });
    return config;
  });
}

types::SignatureLog restclient::UpdateSignatureMetadata(const Context& ctx, const std::string& id,
                                                        const types::SignMetadataRequest& request) {
  return prefixed("failed to update signatures metadata", [&] {
    return call<types::SignatureLog>(ctx, "PUT",
                                     apiUrl("signatures/" + pathEscape(id) + "/metadata"),
                                     std::nullopt, jsonBody(request));
  });
}

types::SignatureLogsResponse restclient::GetAllSignatureLogs(const Context& ctx,
                                                             const ListQueryOption& option) {
  return prefixed("failed to list Signature logs", [&] {
    return call<types::SignatureLogsResponse>(ctx, "GET", apiUrl("signatures"), pagedQuery(option),
                                              std::nullopt);
  });
}

types::AuditLogsResponse restclient::GetAllAuditLogs(const Context& ctx,
                                                     const ListQueryOption& option) {
  return prefixed("failed to list Audit logs", [&] {
    return call<types::AuditLogsResponse>(ctx, "GET", apiUrl("audit-log"), pagedQuery(option),
                                          std::nullopt);
  });
}

// Release windows, comparisons and approvals.

types::ListReleasesResponse restclient::ListReleases(const Context& ctx,
                                                     const ListQueryOption& option) {
  return StartListReleases(ctx, option)();
}

Client::PendingReleases restclient::StartListReleases(const Context& ctx,
                                                      const ListQueryOption& option) {
  auto pending = std::make_shared<PendingExec>(
      startExec(ctx, "GET", apiUrl("release-windows/"), pagedQuery(option)));
  return [pending] {
    return prefixed("failed to list releases", [&] {
      types::ListReleasesResponse page;
      types::decodeFirst(pending->finish(nullptr).Body, page);
      return page;
    });
  };
}

types::ReleaseResponse restclient::GetRelease(const Context& ctx, const std::string& id) {
  return prefixed("failed to get release", [&] {
    return call<types::ReleaseResponse>(ctx, "GET", apiUrl("release-windows/" + pathEscape(id)),
                                        std::nullopt, std::nullopt);
  });
}

types::ReleaseResponse restclient::CreateRelease(const Context& ctx,
                                                 const types::ReleaseRequest& request) {
  return prefixed("failed to create release", [&] {
    return call<types::ReleaseResponse>(ctx, "POST", apiUrl("release-windows/"), std::nullopt,
                                        jsonBody(request));
  });
}

types::ReleaseResponse restclient::ApproveRelease(const Context& ctx, const std::string& id) {
  return prefixed("failed to approve release", [&] {
    return call<types::ReleaseResponse>(ctx, "PUT",
                                        apiUrl("release-windows/" + pathEscape(id) + "/approve"),
                                        std::nullopt, emptyObject());
  });
}

types::ReleaseResponse restclient::RejectRelease(const Context& ctx, const std::string& id) {
  return prefixed("failed to reject release", [&] {
    return call<types::ReleaseResponse>(ctx, "PUT",
                                        apiUrl("release-windows/" + pathEscape(id) + "/reject"),
                                        std::nullopt, emptyObject());
  });
}

types::ReleaseResponse restclient::CloseRelease(const Context& ctx, const std::string& id) {
  return prefixed("failed to close release", [&] {
    return call<types::ReleaseResponse>(ctx, "PUT",
                                        apiUrl("release-windows/" + pathEscape(id) + "/close"),
                                        std::nullopt, emptyObject());
  });
}

types::ReleaseResponse restclient::MakeReleaseBaseline(const Context& ctx, const std::string& id,
                                                       const types::BaselineRequest& request) {
  return prefixed("failed to make the release a baseline", [&] {
    return call<types::ReleaseResponse>(ctx, "PUT",
                                        apiUrl("release-windows/" + pathEscape(id) + "/baseline"),
                                        std::nullopt, jsonBody(request));
  });
}

types::CompareReleaseResponse restclient::CompareReleases(
    const Context& ctx, const types::CompareReleaseRequest& request) {
  return prefixed("failed to compare releases", [&] {
    return call<types::CompareReleaseResponse>(ctx, "POST", apiUrl("release-windows/compare"),
                                               std::nullopt, jsonBody(request));
  });
}

types::ListReleaseComparisonsResponse restclient::ListReleaseComparisons(
    const Context& ctx, const ListQueryOption& option) {
  return prefixed("failed to list release comparisons", [&] {
    return call<types::ListReleaseComparisonsResponse>(
        ctx, "GET", apiUrl("release-windows/compare"), pagedQuery(option), std::nullopt);
  });
}

types::CompareReleaseResponse restclient::GetSpecificReleaseComparison(const Context& ctx,
                                                                       const std::string& id) {
  return prefixed("failed to fetch a release comparison", [&] {
    return call<types::CompareReleaseResponse>(ctx, "GET",
                                               apiUrl("release-windows/compare/" + pathEscape(id)),
                                               std::nullopt, std::nullopt);
  });
}

void restclient::CreateApprovalRequest(const Context& ctx,
                                       const types::CreateApprovalRequest& request) {
  prefixed("failed to create multi person approval request", [&] {
    call<void>(ctx, "POST", apiUrl("multi-person-approval/request"), std::nullopt,
               jsonBody(request));
  });
}

types::ListApprovalsResponse restclient::ListApprovalRequests(const Context& ctx,
                                                              const ListQueryOption& option) {
  return prefixed("failed to list approval requests", [&] {
    return call<types::ListApprovalsResponse>(ctx, "GET", apiUrl("multi-person-approval"),
                                              pagedQuery(option), std::nullopt);
  });
}

void restclient::SubmitApprovalAction(const Context& ctx, const std::string& id,
                                      const types::ApprovalDecisionRequest& decision) {
  prefixed("failed to submit approve/reject action", [&] {
    call<void>(ctx, "PUT", apiUrl("multi-person-approval/request/" + pathEscape(id)), std::nullopt,
               jsonBody(decision));
  });
}

// Scans, software projects and connectors.

types::ListScansResponse restclient::ListScans(const Context& ctx, const ListQueryOption& option) {
  return listOnePage<types::ScanDetail>(*this, ctx, kScanList, option);
}

std::vector<types::ScanDetail> restclient::GetAllScans(const Context& ctx, const Filters& filters) {
  return listAll<types::ScanDetail>(*this, ctx, kScanList, "failed to get all scan details",
                                    filters);
}

types::ScanDetail restclient::GetScan(const Context& ctx, const std::string& id) {
  return call<types::ScanDetail>(ctx, "GET", apiUrl("scans/" + pathEscape(id)), std::nullopt,
                                 std::nullopt);
}

void restclient::PurgeScans(const Context& ctx, const std::vector<std::string>& ids) {
  std::optional<Query> query;
  if (!ids.empty()) {
    query = Query{{"id", ids}};
  }
  call<void>(ctx, "DELETE", apiUrl("scans"), std::move(query), std::nullopt);
}

void restclient::DownloadReport(const Context& ctx, const std::string& scanId,
                                const std::string& reportType, const std::string& filePath) {
  download(ctx, apiUrl("scans/download-report"),
           Query{{"scan_id", {scanId}}, {"report_type", {reportType}}}, filePath);
}

void restclient::ScanValidations(const Context& ctx, const types::ScanValidationRequest& request) {
  call<void>(ctx, "POST", apiUrl("scans/generic-validations"), std::nullopt, jsonBody(request));
}

types::ScanDetail restclient::CreateScan(const Context& ctx,
                                         const types::CreateScanRequest& request) {
  return uploadScan(ctx, "scans/reversing-labs", request, false);
}

types::ScanDetail restclient::CreateFossaScan(const Context& ctx,
                                              const types::CreateScanRequest& request) {
  return uploadScan(ctx, "scans/fossa", request, true);
}

types::SoftwareProject restclient::CreateSoftwareProject(
    const Context& ctx, const types::CreateSoftwareProjectRequest& request) {
  return prefixed("failed to create software project", [&] {
    return call<types::SoftwareProject>(ctx, "POST", apiUrl("software-projects"), std::nullopt,
                                        jsonBody(request));
  });
}

types::SoftwareProject restclient::GetSoftwareProject(const Context& ctx, const std::string& code) {
  return prefixed(base::sprintf("failed to get software project details for %s", code), [&] {
    return call<types::SoftwareProject>(ctx, "GET", apiUrl("software-projects/" + pathEscape(code)),
                                        std::nullopt, std::nullopt);
  });
}

std::vector<types::TeamResource> restclient::GetSoftwareProjectFromTeam(const Context& ctx,
                                                                        const std::string& teamId) {
  return prefixed(
      base::sprintf("failed to get software project details for team ID %s", teamId), [&] {
        return call<std::vector<types::TeamResource>>(
            ctx, "GET", apiUrl("users/me/teams/resources"),
            Query{{"team_id", {teamId}}, {"resource_type", {"SOFTWARE_PROJECT"}}}, std::nullopt);
      });
}

types::Connector restclient::GetConnectorByType(const Context& ctx,
                                                const std::string& connectorType) {
  types::Connector connector = types::NewConnector(connectorType);
  // Read straight from the answer's text into the connector that knows its members' types.
  const Response response =
      exec(ctx, "GET", apiUrl("connectors/integration/" + pathEscape(connectorType)), std::nullopt,
           std::nullopt, nullptr);
  types::decodeFirst(response.Body, connector);
  return connector;
}

// Users, teams, accounts, settings and health check.

types::UserInfo restclient::GetUserInfo(const Context& ctx) {
  return prefixed("failed to fetch user details", [&] {
    return call<types::UserInfo>(ctx, "GET", host_ + kAccountApiBase + "user/me", std::nullopt,
                                 std::nullopt);
  });
}

types::UserActiveAccountResponse restclient::GetUserAccountInfo(const Context& ctx) {
  return prefixed("failed to fetch user account details", [&] {
    return call<types::UserActiveAccountResponse>(ctx, "GET", apiUrl("user-active-account"),
                                                  std::nullopt, std::nullopt);
  });
}

types::UserActiveAccountResponse restclient::UpdateActiveAccountInfo(const Context& ctx,
                                                                     const std::string& accountId) {
  return prefixed("failed to update active account", [&] {
    types::UpdateActiveAccountRequest request;
    types::Account account;
    account.ID = accountId;
    request.Account = account;
    return call<types::UserActiveAccountResponse>(ctx, "PUT", apiUrl("user-active-account"),
                                                  std::nullopt, jsonBody(request));
  });
}

std::vector<types::Team> restclient::GetAllUserTeams(const Context& ctx, const Filters&) {
  return prefixed("failed to list teams", [&] {
    return call<std::vector<types::Team>>(ctx, "GET", apiUrl("users/me/teams"), std::nullopt,
                                          std::nullopt);
  });
}

types::AccountSettingsResponse restclient::GetAccountSettings(const Context& ctx) {
  return prefixed("failed to fetch account settings", [&] {
    return call<types::AccountSettingsResponse>(ctx, "GET", apiUrl("settings"), std::nullopt,
                                                std::nullopt);
  });
}

types::HealthCheckResponse restclient::GetUserHealthCheckData(const Context& ctx) {
  return call<types::HealthCheckResponse>(ctx, "GET", apiUrl("health-check/user-health-check"),
                                          std::nullopt, std::nullopt);
}

void restclient::SaveToolHealthCheckData(const Context& ctx,
                                         const types::HealthCheckRequest& request) {
  // The answer is read (a failure to read it is the call's failure) and not used.
  call<types::HealthCheckResponse>(ctx, "POST", apiUrl("health-check"), std::nullopt,
                                   jsonBody(request));
}

// Notarization.

types::ListNotarizationResponse restclient::GetAllNotarizations(const Context& ctx,
                                                                const ListQueryOption& option) {
  return prefixed("failed to list Notarizations", [&] {
    return call<types::ListNotarizationResponse>(ctx, "GET", apiUrl("notarization/"),
                                                 pagedQuery(option), std::nullopt);
  });
}

types::NotarizationResponse restclient::GetNotarization(const Context& ctx, const std::string& id) {
  return prefixed("failed to get notarization", [&] {
    return call<types::NotarizationResponse>(ctx, "GET", apiUrl("notarization/" + pathEscape(id)),
                                             std::nullopt, std::nullopt);
  });
}

types::NotarizationResponse restclient::GetByNotarizationID(const Context& ctx,
                                                            const std::string& id) {
  return GetNotarization(ctx, id);
}

types::NotarizationResponse restclient::GetStatus(const Context& ctx, const std::string& id) {
  return GetNotarization(ctx, id);
}

types::NotarizationResponse restclient::Notarize(const Context& ctx,
                                                 const types::NotarizationRequest& request) {
  return prefixed("failed to create notarization", [&] {
    return call<types::NotarizationResponse>(ctx, "POST", apiUrl("notarization"), std::nullopt,
                                             jsonBody(request));
  });
}

types::NotarizationResponse restclient::UpdateNotarization(
    const Context& ctx, const std::string& id, const types::NotarizationRequest& request) {
  return prefixed("failed to update notarization", [&] {
    return call<types::NotarizationResponse>(ctx, "PUT", apiUrl("notarization/" + pathEscape(id)),
                                             std::nullopt, jsonBody(request));
  });
}

}  // namespace keyvera::client::rest
