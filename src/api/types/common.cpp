#include "api/types/common.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(Account);
KEYVERA_JSON_RECORD(UserDetail);
KEYVERA_JSON_RECORD(GroupDetail);
KEYVERA_JSON_RECORD(TeamInfo);
KEYVERA_JSON_RECORD(AccountDetail);
KEYVERA_JSON_RECORD(AccountLog);
KEYVERA_JSON_RECORD(ReleaseDetail);
KEYVERA_JSON_RECORD(UserDetailAuditLog);
KEYVERA_JSON_RECORD(Identity);
KEYVERA_JSON_RECORD(KeypairID);
KEYVERA_JSON_RECORD(CustomFieldType);
KEYVERA_JSON_RECORD(CreateModifiedTimeStamp);

}  // namespace keyvera::api::types
