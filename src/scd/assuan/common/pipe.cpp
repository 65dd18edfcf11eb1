#include "scd/assuan/common/pipe.hpp"

#include "base/encoding.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "scd/assuan/common/trace.hpp"

namespace keyvera::scd::assuan::common {

namespace {

constexpr std::size_t kReadChunk = 4096;

// The escaped form of one byte.
std::string_view escapeByte(const char& c) {
  switch (c) {
    case '\r':
      return "%0D";
    case '\n':
      return "%0A";
    case '%':
      return "%25";
    case '\\':
      return "%5C";
    default:
      return {&c, 1};
  }
}

}  // namespace

std::string Escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char& c : bytes) {
    out += escapeByte(c);
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 1 < text.size() ? base::hexDigitValue(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? base::hexDigitValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      throw base::Error(base::sprintf("invalid URL escape %q", std::string(text.substr(i, 3))));
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool Pipe::nextLine(std::string& line) {
  for (;;) {
    const std::size_t lf = buffer_.find('\n', start_);
    const std::size_t end = lf == std::string::npos ? buffer_.size() : lf;
    if (end - start_ > kMaxReadLine) {
      throw base::Error("token too long");
    }
    if (lf != std::string::npos || (eof_ && start_ < buffer_.size())) {
      line.assign(buffer_, start_, end - start_);
      start_ = lf == std::string::npos ? buffer_.size() : lf + 1;
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
    if (eof_) {
      return false;
    }
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t have = buffer_.size();
    buffer_.resize(have + kReadChunk);
    std::size_t n = 0;
    try {
      n = stream_.Read(buffer_.data() + have, kReadChunk);
    } catch (...) {
      buffer_.resize(have);
      throw;
    }
    buffer_.resize(have + n);
    eof_ = n == 0;
  }
}

CommandLine Pipe::ReadLine() {
  std::string line;
  for (;;) {
    if (!nextLine(line)) {
      throw EndOfInput();
    }
    if (base::hasPrefix(line, "#") || base::hasPrefix(line, "S ") ||
        base::trimSpace(line).empty()) {
      continue;
    }
    break;
  }
  Trace().Printf("chan_%d <- %s", id_, line);
  CommandLine command;
  const std::size_t blank = line.find(' ');
  command.verb = base::toUpper(std::string_view(line).substr(0, blank));
  if (blank != std::string::npos) {
    command.params = Unescape(std::string_view(line).substr(blank + 1));
  }
  return command;
}

void Pipe::WriteLine(std::string_view verb, std::string_view params) {
  std::string line = base::toUpper(verb);
  if (!params.empty()) {
    line += ' ';
    line += Escape(params);
  }
  line += '\n';
  if (line.size() > kMaxWriteLine) {
    Trace().Print("Refusing to send too long command");
    throw base::Error("too long command or parameters");
  }
  Trace().Printf("chan_%d -> %s %s", id_, std::string(verb), std::string(params));
  stream_.Write(line);
}

void Pipe::WriteData(std::string_view data) {
  constexpr std::size_t kMaxPiece = kMaxWriteLine - 3;  // "D " and LF
  std::string line = "D ";
  for (const char& c : data) {
    const std::string_view escaped = escapeByte(c);
    if (line.size() - 2 + escaped.size() > kMaxPiece) {
      line += '\n';
      stream_.Write(line);
      line.resize(2);
    }
    line += escaped;
  }
  if (line.size() > 2) {
    line += '\n';
    stream_.Write(line);
  }
}

void Pipe::WriteError(ErrorSource src, ErrorCode code, std::string_view srcName,
                      std::string_view message) {
  WriteError(Error(src, code, std::string(srcName), std::string(message)));
}

void Pipe::WriteError(const Error& error) {
  WriteLine("ERR", base::sprintf("%d %s <%s>", error.WireNumber(), error.Message, error.SrcName));
}

}  // namespace keyvera::scd::assuan::common
