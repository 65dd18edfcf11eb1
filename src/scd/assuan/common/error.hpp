#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

// Errors of the Assuan layer: the protocol error that a reply carries in its ERR line, and the
// errors that end a session.
namespace keyvera::scd::assuan::common {

// Numbered as in GnuPG's error library.
using ErrorSource = std::uint8_t;
using ErrorCode = std::uint16_t;

inline constexpr ErrorSource kSourceUnspecified = 0;
inline constexpr ErrorSource kSourceScd = 6;
inline constexpr ErrorSource kSourceAssuan = 15;

// A protocol error: the server answers it with its ERR line and the session goes on. Its text is
// the source name, ": " and the message.
class Error : public base::Error {
 public:
  Error(ErrorSource src, ErrorCode code, std::string srcName, std::string message);

  // ((Src << 24) & 0x7FFFFFFF) | Code
  std::uint32_t WireNumber() const;

  ErrorSource Src;
  ErrorCode Code;
  std::string SrcName;
  std::string Message;
};

// The protocol errors the daemon answers with.
Error ErrInvalidOptionSyntax();  // 15/261
Error ErrUnknownCommand();       // 15/275
Error ErrNotFound();             // 15/27
Error ErrNotImplemented();       // 15/69
Error ErrInvalidKeyId();         // 6/261
Error ErrKeyParse();             // 6/1
Error ErrSexpKeyParse();         // 6/1
Error ErrHexDigestDecode();      // 6/1
Error ErrSignatureCreation();    // 6/1
Error ErrSystemIO();             // 0/1
Error ErrUnknownInfo();          // 0/89, empty texts

// The peer closed its end: the error that end of input gives, with the text "EOF".
class EndOfInput : public base::Error {
 public:
  EndOfInput() : base::Error("EOF") {}
};

// A read on a connection that this side has closed.
class ClosedConnection : public base::Error {
 public:
  ClosedConnection() : base::Error("use of closed network connection") {}
};

// The session ended by BYE; its text is empty.
class SessionFinished : public base::Error {
 public:
  SessionFinished() : base::Error("") {}
};

}  // namespace keyvera::scd::assuan::common
