#include "api/types/releases.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(ReleaseRequest);
KEYVERA_JSON_RECORD(KeypairInfoResponse);
KEYVERA_JSON_RECORD(ReleaseCommentResponse);
KEYVERA_JSON_RECORD(BaselineReleaseWindowDetails);
KEYVERA_JSON_RECORD(ResourceDetail);
KEYVERA_JSON_RECORD(ReleaseResponse);
KEYVERA_JSON_RECORD(BaselineRequest);
KEYVERA_JSON_RECORD(CompareReleaseRequest);
KEYVERA_JSON_RECORD(ReleaseHash);
KEYVERA_JSON_RECORD(CompareReleaseHashDetails);
KEYVERA_JSON_RECORD(CompareReleaseResponse);
KEYVERA_JSON_RECORD(CreateApprovalRequest);
KEYVERA_JSON_RECORD(ApprovalDecisionRequest);
KEYVERA_JSON_RECORD(ApprovalSpecificData);
KEYVERA_JSON_RECORD(ApprovalResponse);
KEYVERA_JSON_RECORD(ListReleasesResponse);
KEYVERA_JSON_RECORD(ListReleaseComparisonsResponse);
KEYVERA_JSON_RECORD(ListApprovalsResponse);

}  // namespace keyvera::api::types
