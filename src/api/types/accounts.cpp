#include "api/types/accounts.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(UserInfo);
KEYVERA_JSON_RECORD(ActiveAccountResponse);
KEYVERA_JSON_RECORD(UserActiveAccountResponse);
KEYVERA_JSON_RECORD(UpdateActiveAccountRequest);
KEYVERA_JSON_RECORD(Team);
KEYVERA_JSON_RECORD(AccountSettings);

}  // namespace keyvera::api::types
