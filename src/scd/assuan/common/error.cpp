#include "scd/assuan/common/error.hpp"

namespace keyvera::scd::assuan::common {

Error::Error(ErrorSource src, ErrorCode code, std::string srcName, std::string message)
    : base::Error(srcName + ": " + message),
      Src(src),
      Code(code),
      SrcName(std::move(srcName)),
      Message(std::move(message)) {}

std::uint32_t Error::WireNumber() const {
  return ((static_cast<std::uint32_t>(Src) << 24) & 0x7FFFFFFFu) | Code;
}

Error ErrInvalidOptionSyntax() {
  return Error(kSourceAssuan, 261, "assuan", "invalid OPTION syntax");
}
Error ErrUnknownCommand() {
  return Error(kSourceAssuan, 275, "assuan", "unknown IPC command");
}
Error ErrNotFound() {
  return Error(kSourceAssuan, 27, "assuan", "not found");
}
Error ErrNotImplemented() {
  return Error(kSourceAssuan, 69, "assuan", "not implemented");
}
Error ErrInvalidKeyId() {
  return Error(kSourceScd, 261, "assuan", "invalid KEY identifier");
}
Error ErrKeyParse() {
  return Error(kSourceScd, 1, "assuan", "KEY parse error");
}
Error ErrSexpKeyParse() {
  return Error(kSourceScd, 1, "assuan", "S-EXP KEY parse error");
}
Error ErrHexDigestDecode() {
  return Error(kSourceScd, 1, "assuan", "hex digest decode error");
}
Error ErrSignatureCreation() {
  return Error(kSourceScd, 1, "assuan", "digital signature creation error");
}
Error ErrSystemIO() {
  return Error(kSourceUnspecified, 1, "system", "IO error");
}
Error ErrUnknownInfo() {
  return Error(kSourceUnspecified, 89, "", "");
}

}  // namespace keyvera::scd::assuan::common
