#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/types/types.hpp"
#include "client/context.hpp"

namespace keyvera::client {

// Extra query parameters of a list call, one per pair.
using Filters = std::map<std::string, std::string>;

// The service client interface: every call to the service goes through it. One implementation,
// the REST client; tests may substitute their own. Each operation takes the call's cancellation
// context first, returns its answer and throws base::Error (often the service error clientError)
// on failure. Operations may be called from several threads at once.
class Client {
 public:
  virtual ~Client() = default;

  using Any = api::types::Any;
  using ListQueryOption = api::types::ListQueryOption;

  virtual api::types::ReleaseResponse ApproveRelease(const Context& ctx,
                                                     const std::string& releaseId) = 0;
  virtual api::types::ReleaseResponse CloseRelease(const Context& ctx,
                                                   const std::string& releaseId) = 0;
  virtual api::types::CompareReleaseResponse CompareReleases(
      const Context& ctx, const api::types::CompareReleaseRequest& request) = 0;
  virtual void CreateApprovalRequest(const Context& ctx,
                                     const api::types::CreateApprovalRequest& request) = 0;
  virtual api::types::ScanDetail CreateFossaScan(const Context& ctx,
                                                 const api::types::CreateScanRequest& request) = 0;
  virtual api::types::ReleaseResponse CreateRelease(const Context& ctx,
                                                    const api::types::ReleaseRequest& request) = 0;
  virtual api::types::ScanDetail CreateScan(const Context& ctx,
                                            const api::types::CreateScanRequest& request) = 0;
  virtual api::types::SoftwareProject CreateSoftwareProject(
      const Context& ctx, const api::types::CreateSoftwareProjectRequest& request) = 0;
  virtual void DeleteGPGKeypair(const Context& ctx, const std::string& gpgKeypairId) = 0;
  // Sends nothing and never fails; there is no keypair to return.
  virtual std::optional<api::types::Keypair> DeleteKeypair(const Context& ctx,
                                                           const std::string& keypairId) = 0;
  virtual void DownloadKeyring(const Context& ctx, const std::vector<std::string>& gpgKeypairIds,
                               const std::string& filePath) = 0;
  virtual void DownloadReport(const Context& ctx, const std::string& scanId,
                              const std::string& reportType, const std::string& filePath) = 0;
  virtual api::types::Certificate GenerateCertificate(
      const Context& ctx, const std::string& keypairId,
      const api::types::GenerateCertificateRequest& request) = 0;
  virtual api::types::Identity GenerateGPGKeypair(
      const Context& ctx, const api::types::GenerateGPGKeypairRequest& request) = 0;
  virtual api::types::Keypair GenerateKeypair(const Context& ctx, const std::string& alias,
                                              const std::string& algorithm, std::int64_t keySize,
                                              const std::string& curve,
                                              bool generateCertificate) = 0;
  virtual api::types::Keypair GenerateKeypairV2(
      const Context& ctx, const api::types::GenerateKeypairRequest& request) = 0;
  virtual api::types::AccountSettingsResponse GetAccountSettings(const Context& ctx) = 0;
  virtual api::types::AuditLogsResponse GetAllAuditLogs(const Context& ctx,
                                                        const ListQueryOption& option) = 0;
  virtual std::vector<api::types::Certificate> GetAllCertificates(const Context& ctx,
                                                                  const Filters& filters) = 0;
  virtual std::vector<api::types::GPGKeypair> GetAllGPGKeypairs(const Context& ctx,
                                                                const Filters& filters) = 0;
  virtual api::types::KeypairProfileListResponse GetAllKeypairProfiles(
      const Context& ctx, const ListQueryOption& option) = 0;
  virtual std::vector<api::types::Keypair> GetAllKeypairs(const Context& ctx) = 0;
  virtual std::vector<api::types::Keypair> GetAllKeypairsWithFilters(const Context& ctx,
                                                                     const Filters& filters) = 0;
  virtual api::types::ListNotarizationResponse GetAllNotarizations(
      const Context& ctx, const ListQueryOption& option) = 0;
  virtual std::vector<api::types::ScanDetail> GetAllScans(const Context& ctx,
                                                          const Filters& filters) = 0;
  virtual api::types::SignatureLogsResponse GetAllSignatureLogs(const Context& ctx,
                                                                const ListQueryOption& option) = 0;
  // The filters are not sent.
  virtual std::vector<api::types::Team> GetAllUserTeams(const Context& ctx,
                                                        const Filters& filters) = 0;
  virtual api::types::NotarizationResponse GetByNotarizationID(const Context& ctx,
                                                               const std::string& id) = 0;
  virtual api::types::Certificate GetCertificate(const Context& ctx,
                                                 const std::string& certificateId) = 0;
  virtual api::types::CertificateProfile GetCertificateProfile(const Context& ctx,
                                                               const std::string& profileId) = 0;
  // A generic JSON object, members sorted by name.
  virtual nlohmann::json GetClientToolSignConfig(const Context& ctx) = 0;
  virtual api::types::Connector GetConnectorByType(const Context& ctx,
                                                   const std::string& connectorType) = 0;
  virtual api::types::GPGKeypairDetail GetGpgKeypairDetail(const Context& ctx,
                                                           const std::string& gpgKeypairId) = 0;
  virtual api::types::Keypair GetKeypair(const Context& ctx, const std::string& keypairId) = 0;
  virtual api::types::Keypair GetKeypairByAlias(const Context& ctx, const std::string& alias) = 0;
  virtual api::types::KeypairProfile GetKeypairProfileByID(const Context& ctx,
                                                           const std::string& profileId) = 0;
  virtual api::types::NotarizationResponse GetNotarization(const Context& ctx,
                                                           const std::string& id) = 0;
  virtual api::types::ReleaseResponse GetRelease(const Context& ctx,
                                                 const std::string& releaseId) = 0;
  virtual api::types::ScanDetail GetScan(const Context& ctx, const std::string& scanId) = 0;
  virtual api::types::SoftwareProject GetSoftwareProject(const Context& ctx,
                                                         const std::string& projectCode) = 0;
  virtual std::vector<api::types::TeamResource> GetSoftwareProjectFromTeam(
      const Context& ctx, const std::string& teamId) = 0;
  virtual api::types::CompareReleaseResponse GetSpecificReleaseComparison(
      const Context& ctx, const std::string& comparisonId) = 0;
  virtual api::types::NotarizationResponse GetStatus(const Context& ctx, const std::string& id) = 0;
  virtual api::types::UserActiveAccountResponse GetUserAccountInfo(const Context& ctx) = 0;
  virtual api::types::HealthCheckResponse GetUserHealthCheckData(const Context& ctx) = 0;
  virtual api::types::UserInfo GetUserInfo(const Context& ctx) = 0;
  virtual api::types::Certificate ImportCertificate(const Context& ctx,
                                                    const std::string& keypairId,
                                                    const std::string& certificate,
                                                    const std::string& alias, bool defaultCert) = 0;
  virtual api::types::Keypair ImportKeypair(const Context& ctx, const std::string& alias,
                                            const std::string& algorithm, std::int64_t keySize,
                                            const std::string& privateKey) = 0;
  virtual api::types::ListApprovalsResponse ListApprovalRequests(const Context& ctx,
                                                                 const ListQueryOption& option) = 0;
  virtual api::types::ListCertificateProfileResponse ListCertificateProfiles(
      const Context& ctx, const ListQueryOption& option) = 0;
  virtual api::types::ListCertificatesResponse ListCertificates(const Context& ctx,
                                                                const ListQueryOption& option) = 0;
  virtual api::types::ListGPGKeypairsResponse ListGPGKeypairs(const Context& ctx,
                                                              const ListQueryOption& option) = 0;
  virtual std::vector<api::types::HSMPartitionResponse> ListHSMPartitions(const Context& ctx) = 0;
  virtual api::types::ListKeypairsResponse ListKeypairs(const Context& ctx,
                                                        const ListQueryOption& option) = 0;
  virtual api::types::ListReleaseComparisonsResponse ListReleaseComparisons(
      const Context& ctx, const ListQueryOption& option) = 0;
  virtual api::types::ListReleasesResponse ListReleases(const Context& ctx,
                                                        const ListQueryOption& option) = 0;
  virtual api::types::ListScansResponse ListScans(const Context& ctx,
                                                  const ListQueryOption& option) = 0;
  // ListReleases asked for ahead of its use: the request leaves now, and the function returned
  // waits for the answer (so that a page travels while the page before it is shown). Answers and
  // failures are ListReleases's. By default the call is made when the function is called.
  using PendingReleases = std::function<api::types::ListReleasesResponse()>;
  virtual PendingReleases StartListReleases(const Context& ctx, const ListQueryOption& option) {
    return [this, ctx, option] { return ListReleases(ctx, option); };
  }
  virtual api::types::ReleaseResponse MakeReleaseBaseline(
      const Context& ctx, const std::string& releaseId,
      const api::types::BaselineRequest& request) = 0;
  virtual api::types::NotarizationResponse Notarize(
      const Context& ctx, const api::types::NotarizationRequest& request) = 0;
  virtual void PurgeScans(const Context& ctx, const std::vector<std::string>& scanIds) = 0;
  virtual void RefreshKeypair(const Context& ctx, const std::string& keypairId) = 0;
  virtual api::types::ReleaseResponse RejectRelease(const Context& ctx,
                                                    const std::string& releaseId) = 0;
  virtual void RotateKeyRotation(const Context& ctx, const std::string& keyRotationId) = 0;
  virtual void SaveToolHealthCheckData(const Context& ctx,
                                       const api::types::HealthCheckRequest& request) = 0;
  virtual void ScanValidations(const Context& ctx,
                               const api::types::ScanValidationRequest& request) = 0;
  // `digest` and signatures are raw bytes.
  virtual api::types::SignResponse Sign(const Context& ctx, const std::string& keypairId,
                                        const std::string& signatureAlgorithm,
                                        const std::string& digest) = 0;
  virtual api::types::SignResponse SignGPGData(const Context& ctx, const std::string& gpgKeypairId,
                                               const std::string& signatureAlgorithm,
                                               const std::string& digest) = 0;
  // `params` is sent when present (a SignatureParams record, usually).
  virtual api::types::SignResponse SignWithParam(const Context& ctx, const std::string& keypairId,
                                                 const std::string& signatureAlgorithm,
                                                 const std::string& digest, const Any& params) = 0;
  virtual void SubmitApprovalAction(const Context& ctx, const std::string& approvalRequestId,
                                    const api::types::ApprovalDecisionRequest& decision) = 0;
  virtual void SuspendGpgKeypair(const Context& ctx, const std::string& gpgKeypairId) = 0;
  virtual void SuspendKeypair(const Context& ctx, const std::string& keypairId) = 0;
  virtual void UnsuspendGpgKeypair(const Context& ctx, const std::string& gpgKeypairId) = 0;
  virtual void UnsuspendKeypair(const Context& ctx, const std::string& keypairId) = 0;
  virtual api::types::UserActiveAccountResponse UpdateActiveAccountInfo(
      const Context& ctx, const std::string& accountId) = 0;
  virtual api::types::Identity UpdateGPGKeypair(
      const Context& ctx, const std::string& gpgKeypairId,
      const api::types::UpdateGpgKeypairRequest& request) = 0;
  virtual api::types::Identity UpdateGpgKeypairAccess(
      const Context& ctx, const std::string& gpgKeypairId,
      const api::types::UpdateKeypairAccess& access) = 0;
  virtual api::types::Keypair UpdateKeypair(const Context& ctx, const std::string& keypairId,
                                            const api::types::UpdateKeypairRequest& request) = 0;
  virtual api::types::Keypair UpdateKeypairAccess(
      const Context& ctx, const std::string& keypairId,
      const api::types::UpdateKeypairAccess& access) = 0;
  virtual api::types::NotarizationResponse UpdateNotarization(
      const Context& ctx, const std::string& id,
      const api::types::NotarizationRequest& request) = 0;
  virtual api::types::SignatureLog UpdateSignatureMetadata(
      const Context& ctx, const std::string& signatureId,
      const api::types::SignMetadataRequest& request) = 0;
  virtual api::types::VerifyResponse Verify(const Context& ctx, const std::string& keypairId,
                                            const std::string& digest, const std::string& signature,
                                            const std::string& signatureAlgorithm) = 0;
};

}  // namespace keyvera::client
