#include "api/types/notarization.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(NotarizationLog);
KEYVERA_JSON_RECORD(NotarizationRequest);
KEYVERA_JSON_RECORD(NotarizationResponse);
KEYVERA_JSON_RECORD(ListNotarizationResponse);

}  // namespace keyvera::api::types
