#include "api/types/keypairs.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(HSMPartitionDetailProvider);
KEYVERA_JSON_RECORD(HSMProvider);
KEYVERA_JSON_RECORD(HSMPartitionDetail);
KEYVERA_JSON_RECORD(HSMPartitionResponse);
KEYVERA_JSON_RECORD(Keypair);
KEYVERA_JSON_RECORD(RSAProperties);
KEYVERA_JSON_RECORD(ECProperties);
KEYVERA_JSON_RECORD(MDLSAProperties);
KEYVERA_JSON_RECORD(SLHDSAProperties);
KEYVERA_JSON_RECORD(GenerateKeypairRequest);
KEYVERA_JSON_RECORD(UpdateKeypairRequest);
KEYVERA_JSON_RECORD(UpdateKeypairAccess);
KEYVERA_JSON_RECORD(KeypairProfile);
KEYVERA_JSON_RECORD(ListKeypairsResponse);
KEYVERA_JSON_RECORD(KeypairProfileListResponse);

}  // namespace keyvera::api::types
