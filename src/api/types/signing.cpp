#include "api/types/signing.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(SignatureParams);
KEYVERA_JSON_RECORD(SignRequest);
KEYVERA_JSON_RECORD(VerifyRequest);
KEYVERA_JSON_RECORD(SignResponse);
KEYVERA_JSON_RECORD(VerifyResponse);
KEYVERA_JSON_RECORD(SignMetadataRequest);
KEYVERA_JSON_RECORD(CertificateLogDto);
KEYVERA_JSON_RECORD(KeypairLogDto);
KEYVERA_JSON_RECORD(Metadata);
KEYVERA_JSON_RECORD(SignatureLog);
KEYVERA_JSON_RECORD(AuditLog);
KEYVERA_JSON_RECORD(SignatureLogsResponse);
KEYVERA_JSON_RECORD(AuditLogsResponse);

}  // namespace keyvera::api::types
