#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scd/assuan/common/error.hpp"
#include "scd/assuan/common/stream.hpp"

// One session's line channel over a byte stream: command lines in, replies out.
namespace keyvera::scd::assuan::common {

// Longest command line accepted, without its LF.
inline constexpr std::size_t kMaxReadLine = 65535;
// Longest line sent, LF included: the peer's library refuses longer lines, and a refused line
// would leave it out of step with us.
inline constexpr std::size_t kMaxWriteLine = 1000;

struct CommandLine {
  std::string verb;    // upper case
  std::string params;  // percent-decoded
};

// CR, LF, "%" and backslash as %0D, %0A, %25, %5C; every other byte as it is.
std::string Escape(std::string_view bytes);
// "%" and two hex digits as that byte, everything else (also "+") as it is; a bad escape throws
// `invalid URL escape "%zz"`.
std::string Unescape(std::string_view text);

class Pipe {
 public:
  Pipe(std::uint64_t id, Stream& stream) : id_(id), stream_(stream) {}
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  std::uint64_t Id() const { return id_; }
  Stream& GetStream() { return stream_; }

  // The next command; comment lines, status lines and blank lines are passed over. Throws
  // EndOfInput at the end, base::Error for an over-long line, a bad escape or a read failure.
  CommandLine ReadLine();
  // One line: the verb, and a blank and the escaped parameters when there are any. A line longer
  // than kMaxWriteLine is not sent: it throws "too long command or parameters".
  void WriteLine(std::string_view verb, std::string_view params);
  // Data lines of at most kMaxWriteLine bytes each, never splitting an escape; nothing for no
  // data.
  void WriteData(std::string_view data);
  // "ERR <wire number> <message> <<source name>>".
  void WriteError(ErrorSource src, ErrorCode code, std::string_view srcName,
                  std::string_view message);
  void WriteError(const Error& error);

 private:
  // The next raw line without LF (and without a CR before it); false at end of input.
  bool nextLine(std::string& line);

  std::uint64_t id_;
  Stream& stream_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace keyvera::scd::assuan::common
