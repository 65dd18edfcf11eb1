#include "api/types/health.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(OsDetail);
KEYVERA_JSON_RECORD(MappedSigningToolDetail);
KEYVERA_JSON_RECORD(MappedSigningTools);
KEYVERA_JSON_RECORD(HealthCheckRequest);
KEYVERA_JSON_RECORD(HealthCheckUserData);
KEYVERA_JSON_RECORD(HealthCheckAccountData);
KEYVERA_JSON_RECORD(HealthCheckResponse);

}  // namespace keyvera::api::types
