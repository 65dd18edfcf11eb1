#include "api/types/scans.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(ScanReleaseDetail);
KEYVERA_JSON_RECORD(ScanDetail);
KEYVERA_JSON_RECORD(ScanValidationRequest);
KEYVERA_JSON_RECORD(SoftwareProject);
KEYVERA_JSON_RECORD(CreateSoftwareProjectRequest);
KEYVERA_JSON_RECORD(TeamResource);
KEYVERA_JSON_RECORD(FossaProject);
KEYVERA_JSON_RECORD(FossaSummary);
KEYVERA_JSON_RECORD(FossaConnectorAttributes);
KEYVERA_JSON_RECORD(ReversingLabsConnectorAccountSettings);
KEYVERA_JSON_RECORD(Connector);
KEYVERA_JSON_RECORD(ListScansResponse);

Connector NewConnector(std::string_view connectorType) {
  Connector connector;
  if (connectorType == kConnectorTypeFossa) {
    connector.ConnectorAttributes = FossaConnectorAttributes{};
  } else if (connectorType == kConnectorTypeReversingLabs) {
    connector.AccountSettings = ReversingLabsConnectorAccountSettings{};
  }
  return connector;
}

const FossaConnectorAttributes* fossaAttributes(const Connector& connector) {
  return std::get_if<FossaConnectorAttributes>(&connector.ConnectorAttributes);
}

const ReversingLabsConnectorAccountSettings* reversingLabsSettings(const Connector& connector) {
  return std::get_if<ReversingLabsConnectorAccountSettings>(&connector.AccountSettings);
}

}  // namespace keyvera::api::types
