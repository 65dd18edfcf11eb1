#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/types/types.hpp"
#include "base/error.hpp"
#include "client/client.hpp"
#include "client/error.hpp"
#include "client/rest/exec.hpp"
#include "client/rest/restclient.hpp"

namespace keyvera::client::rest {

// The REST client: base URL ending in "/", the HTTP client and the default headers. Never changed
// after construction, so calls may run on several threads at once.
class restclient final : public client::Client {
 public:
  restclient(std::string host, std::shared_ptr<const HttpClient> httpclient, Headers headers,
             AccountIdSupplier accountId);

  api::types::ReleaseResponse ApproveRelease(const Context& ctx, const std::string& id) override;
  api::types::ReleaseResponse CloseRelease(const Context& ctx, const std::string& id) override;
  api::types::CompareReleaseResponse CompareReleases(
      const Context& ctx, const api::types::CompareReleaseRequest& request) override;
  void CreateApprovalRequest(const Context& ctx,
                             const api::types::CreateApprovalRequest& request) override;
  api::types::ScanDetail CreateFossaScan(const Context& ctx,
                                         const api::types::CreateScanRequest& request) override;
  api::types::ReleaseResponse CreateRelease(const Context& ctx,
                                            const api::types::ReleaseRequest& request) override;
  api::types::ScanDetail CreateScan(const Context& ctx,
                                    const api::types::CreateScanRequest& request) override;
  api::types::SoftwareProject CreateSoftwareProject(
      const Context& ctx, const api::types::CreateSoftwareProjectRequest& request) override;
  void DeleteGPGKeypair(const Context& ctx, const std::string& id) override;
  std::optional<api::types::Keypair> DeleteKeypair(const Context& ctx,
                                                   const std::string& id) override;
  void DownloadKeyring(const Context& ctx, const std::vector<std::string>& ids,
                       const std::string& filePath) override;
  void DownloadReport(const Context& ctx, const std::string& scanId, const std::string& reportType,
                      const std::string& filePath) override;
  api::types::Certificate GenerateCertificate(
      const Context& ctx, const std::string& keypairId,
      const api::types::GenerateCertificateRequest& request) override;
  api::types::Identity GenerateGPGKeypair(
      const Context& ctx, const api::types::GenerateGPGKeypairRequest& request) override;
  api::types::Keypair GenerateKeypair(const Context& ctx, const std::string& alias,
                                      const std::string& algorithm, std::int64_t keySize,
                                      const std::string& curve, bool generateCertificate) override;
  api::types::Keypair GenerateKeypairV2(const Context& ctx,
                                        const api::types::GenerateKeypairRequest& request) override;
  api::types::AccountSettingsResponse GetAccountSettings(const Context& ctx) override;
  api::types::AuditLogsResponse GetAllAuditLogs(const Context& ctx,
                                                const ListQueryOption& option) override;
  std::vector<api::types::Certificate> GetAllCertificates(const Context& ctx,
                                                          const Filters& filters) override;
  std::vector<api::types::GPGKeypair> GetAllGPGKeypairs(const Context& ctx,
                                                        const Filters& filters) override;
  api::types::KeypairProfileListResponse GetAllKeypairProfiles(
      const Context& ctx, const ListQueryOption& option) override;
  std::vector<api::types::Keypair> GetAllKeypairs(const Context& ctx) override;
  std::vector<api::types::Keypair> GetAllKeypairsWithFilters(const Context& ctx,
                                                             const Filters& filters) override;
  api::types::ListNotarizationResponse GetAllNotarizations(const Context& ctx,
                                                           const ListQueryOption& option) override;
  std::vector<api::types::ScanDetail> GetAllScans(const Context& ctx,
                                                  const Filters& filters) override;
  api::types::SignatureLogsResponse GetAllSignatureLogs(const Context& ctx,
                                                        const ListQueryOption& option) override;
  std::vector<api::types::Team> GetAllUserTeams(const Context& ctx,
                                                const Filters& filters) override;
  api::types::NotarizationResponse GetByNotarizationID(const Context& ctx,
                                                       const std::string& id) override;
  api::types::Certificate GetCertificate(const Context& ctx, const std::string& id) override;
  api::types::CertificateProfile GetCertificateProfile(const Context& ctx,
                                                       const std::string& id) override;
  nlohmann::json GetClientToolSignConfig(const Context& ctx) override;
  api::types::Connector GetConnectorByType(const Context& ctx,
                                           const std::string& connectorType) override;
  api::types::GPGKeypairDetail GetGpgKeypairDetail(const Context& ctx,
                                                   const std::string& id) override;
  api::types::Keypair GetKeypair(const Context& ctx, const std::string& id) override;
  api::types::Keypair GetKeypairByAlias(const Context& ctx, const std::string& alias) override;
  api::types::KeypairProfile GetKeypairProfileByID(const Context& ctx,
                                                   const std::string& id) override;
  api::types::NotarizationResponse GetNotarization(const Context& ctx,
                                                   const std::string& id) override;
  api::types::ReleaseResponse GetRelease(const Context& ctx, const std::string& id) override;
  api::types::ScanDetail GetScan(const Context& ctx, const std::string& id) override;
  api::types::SoftwareProject GetSoftwareProject(const Context& ctx,
                                                 const std::string& code) override;
  std::vector<api::types::TeamResource> GetSoftwareProjectFromTeam(
      const Context& ctx, const std::string& teamId) override;
  api::types::CompareReleaseResponse GetSpecificReleaseComparison(const Context& ctx,
                                                                  const std::string& id) override;
  api::types::NotarizationResponse GetStatus(const Context& ctx, const std::string& id) override;
  api::types::UserActiveAccountResponse GetUserAccountInfo(const Context& ctx) override;
  api::types::HealthCheckResponse GetUserHealthCheckData(const Context& ctx) override;
  api::types::UserInfo GetUserInfo(const Context& ctx) override;
  api::types::Certificate ImportCertificate(const Context& ctx, const std::string& keypairId,
                                            const std::string& certificate,
                                            const std::string& alias, bool defaultCert) override;
  api::types::Keypair ImportKeypair(const Context& ctx, const std::string& alias,
                                    const std::string& algorithm, std::int64_t keySize,
                                    const std::string& privateKey) override;
  api::types::ListApprovalsResponse ListApprovalRequests(const Context& ctx,
                                                         const ListQueryOption& option) override;
  api::types::ListCertificateProfileResponse ListCertificateProfiles(
      const Context& ctx, const ListQueryOption& option) override;
  api::types::ListCertificatesResponse ListCertificates(const Context& ctx,
                                                        const ListQueryOption& option) override;
  api::types::ListGPGKeypairsResponse ListGPGKeypairs(const Context& ctx,
                                                      const ListQueryOption& option) override;
  std::vector<api::types::HSMPartitionResponse> ListHSMPartitions(const Context& ctx) override;
  api::types::ListKeypairsResponse ListKeypairs(const Context& ctx,
                                                const ListQueryOption& option) override;
  api::types::ListReleaseComparisonsResponse ListReleaseComparisons(
      const Context& ctx, const ListQueryOption& option) override;
  api::types::ListReleasesResponse ListReleases(const Context& ctx,
                                                const ListQueryOption& option) override;
  PendingReleases StartListReleases(const Context& ctx, const ListQueryOption& option) override;
  api::types::ListScansResponse ListScans(const Context& ctx,
                                          const ListQueryOption& option) override;
  api::types::ReleaseResponse MakeReleaseBaseline(
      const Context& ctx, const std::string& id,
      const api::types::BaselineRequest& request) override;
  api::types::NotarizationResponse Notarize(
      const Context& ctx, const api::types::NotarizationRequest& request) override;
  void PurgeScans(const Context& ctx, const std::vector<std::string>& ids) override;
  void RefreshKeypair(const Context& ctx, const std::string& id) override;
  api::types::ReleaseResponse RejectRelease(const Context& ctx, const std::string& id) override;
  void RotateKeyRotation(const Context& ctx, const std::string& id) override;
  void SaveToolHealthCheckData(const Context& ctx,
                               const api::types::HealthCheckRequest& request) override;
  void ScanValidations(const Context& ctx,
                       const api::types::ScanValidationRequest& request) override;
  api::types::SignResponse Sign(const Context& ctx, const std::string& keypairId,
                                const std::string& signatureAlgorithm,
                                const std::string& digest) override;
  api::types::SignResponse SignGPGData(const Context& ctx, const std::string& id,
                                       const std::string& signatureAlgorithm,
                                       const std::string& digest) override;
  api::types::SignResponse SignWithParam(const Context& ctx, const std::string& keypairId,
                                         const std::string& signatureAlgorithm,
                                         const std::string& digest, const Any& params) override;
  void SubmitApprovalAction(const Context& ctx, const std::string& id,
                            const api::types::ApprovalDecisionRequest& decision) override;
  void SuspendGpgKeypair(const Context& ctx, const std::string& id) override;
  void SuspendKeypair(const Context& ctx, const std::string& id) override;
  void UnsuspendGpgKeypair(const Context& ctx, const std::string& id) override;
  void UnsuspendKeypair(const Context& ctx, const std::string& id) override;
  api::types::UserActiveAccountResponse UpdateActiveAccountInfo(
      const Context& ctx, const std::string& accountId) override;
  api::types::Identity UpdateGPGKeypair(
      const Context& ctx, const std::string& id,
      const api::types::UpdateGpgKeypairRequest& request) override;
  api::types::Identity UpdateGpgKeypairAccess(
      const Context& ctx, const std::string& id,
      const api::types::UpdateKeypairAccess& access) override;
  api::types::Keypair UpdateKeypair(const Context& ctx, const std::string& id,
                                    const api::types::UpdateKeypairRequest& request) override;
  api::types::Keypair UpdateKeypairAccess(const Context& ctx, const std::string& id,
                                          const api::types::UpdateKeypairAccess& access) override;
  api::types::NotarizationResponse UpdateNotarization(
      const Context& ctx, const std::string& id,
      const api::types::NotarizationRequest& request) override;
  api::types::SignatureLog UpdateSignatureMetadata(
      const Context& ctx, const std::string& id,
      const api::types::SignMetadataRequest& request) override;
  api::types::VerifyResponse Verify(const Context& ctx, const std::string& keypairId,
                                    const std::string& digest, const std::string& signature,
                                    const std::string& signatureAlgorithm) override;

  // One request through Exec: path under the service API base, optional query and JSON body,
  // the answer decoded into T (nothing read for void).
  template <class T>
  T call(const Context& ctx, const std::string& method, const std::string& url,
         std::optional<Query> query, const std::optional<api::types::Json>& body) const;
  // As call, the answer decoded into `result` as it stands (a list in it keeps its room).
  template <class T>
  void callInto(const Context& ctx, const std::string& method, const std::string& url,
                std::optional<Query> query, const std::optional<api::types::Json>& body,
                T& result) const;

  std::string apiUrl(const std::string& path) const;

 private:
  Response exec(const Context& ctx, const std::string& method, const std::string& url,
                std::optional<Query> query, const std::optional<api::types::Json>& body,
                const ResultTarget& result, BodySink onSuccessBody = nullptr) const;
  // exec's request sent ahead of its answer (no body).
  PendingExec startExec(const Context& ctx, const std::string& method, const std::string& url,
                        std::optional<Query> query) const;
  void download(const Context& ctx, const std::string& url, std::optional<Query> query,
                const std::string& filePath) const;
  api::types::ScanDetail uploadScan(const Context& ctx, const std::string& path,
                                    const api::types::CreateScanRequest& request, bool fossa) const;

  std::string host_;
  std::shared_ptr<const HttpClient> httpclient_;
  Headers headers_;
  AccountIdSupplier accountId_;
};

template <class T>
T restclient::call(const Context& ctx, const std::string& method, const std::string& url,
                   std::optional<Query> query, const std::optional<api::types::Json>& body) const {
  if constexpr (std::is_void_v<T>) {
    exec(ctx, method, url, std::move(query), body, nullptr);
  } else {
    T result{};
    callInto(ctx, method, url, std::move(query), body, result);
    return result;
  }
}

template <class T>
void restclient::callInto(const Context& ctx, const std::string& method, const std::string& url,
                          std::optional<Query> query, const std::optional<api::types::Json>& body,
                          T& result) const {
  // The body is decoded here, straight from its text, rather than through a generic value.
  const Response response = exec(ctx, method, url, std::move(query), body, nullptr);
  api::types::decodeFirst(response.Body, result);
}

}  // namespace keyvera::client::rest
