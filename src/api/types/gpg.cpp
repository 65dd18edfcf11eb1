#include "api/types/gpg.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(UserID);
KEYVERA_JSON_RECORD(GPGKeypair);
KEYVERA_JSON_RECORD(GPGKeypairDetail);
KEYVERA_JSON_RECORD(GenerateGPGKeypairRequest);
KEYVERA_JSON_RECORD(UpdateGpgKeypairRequest);
KEYVERA_JSON_RECORD(ListGPGKeypairsResponse);

}  // namespace keyvera::api::types
