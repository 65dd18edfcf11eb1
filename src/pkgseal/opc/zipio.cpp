#include "pkgseal/opc/zipio.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/error.hpp"
#include "base/sprintf.hpp"

namespace keyvera::pkgseal::opc {

namespace {

// Sequential reads fetch this much at once; a read elsewhere (a local header while the archive
// is checked) fetches only a little, so that jumping through the archive does not read it whole.
constexpr std::size_t kReadWindow = 1u << 20;
constexpr std::size_t kRandomRead = 16u << 10;
constexpr std::size_t kWriteBuffer = 4u << 20;

}  // namespace

ZipReader::ZipReader(int fd, zip_uint64_t size) : fd_(fd), size_(size) {
  zip_error_init(&error_);
}

zip_source_t* ZipReader::source(zip_error_t* error) {
  return zip_source_function_create(&ZipReader::callback, this, error);
}

zip_int64_t ZipReader::read(char* out, zip_uint64_t length) {
  zip_uint64_t done = 0;
  while (done < length && pos_ < size_) {
    // A request as large as a window goes straight into the caller's buffer.
    bool inWindow = pos_ >= windowStart_ && pos_ < windowStart_ + windowLength_;
    if (!inWindow && length - done >= kReadWindow) {
      auto want = static_cast<std::size_t>(std::min<zip_uint64_t>(length - done, size_ - pos_));
      ssize_t n = ::pread(fd_, out + done, want, static_cast<off_t>(pos_));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        zip_error_set(&error_, ZIP_ER_READ, n < 0 ? errno : EIO);
        return -1;
      }
      done += static_cast<zip_uint64_t>(n);
      pos_ += static_cast<zip_uint64_t>(n);
      continue;
    }
    if (pos_ < windowStart_ || pos_ >= windowStart_ + windowLength_) {
      bool sequential = pos_ == windowStart_ + windowLength_;
      std::size_t want = sequential ? kReadWindow : std::max<std::size_t>(kRandomRead, length);
      want = static_cast<std::size_t>(std::min<zip_uint64_t>(want, size_ - pos_));
      window_.resize(std::max(window_.size(), want));
      ssize_t n = ::pread(fd_, window_.data(), want, static_cast<off_t>(pos_));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        zip_error_set(&error_, ZIP_ER_READ, n < 0 ? errno : EIO);
        return -1;
      }
      windowStart_ = pos_;
      windowLength_ = static_cast<std::size_t>(n);
    }
    std::size_t at = static_cast<std::size_t>(pos_ - windowStart_);
    std::size_t n =
        static_cast<std::size_t>(std::min<zip_uint64_t>(length - done, windowLength_ - at));
    std::memcpy(out + done, window_.data() + at, n);
    done += n;
    pos_ += n;
  }
  return static_cast<zip_int64_t>(done);
}

zip_int64_t ZipReader::callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto* r = static_cast<ZipReader*>(self);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      r->pos_ = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return r->read(static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &r->error_);
      if (st == nullptr) {
        return -1;
      }
      zip_stat_init(st);
      st->size = r->size_;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&r->error_, data, length);
    case ZIP_SOURCE_SEEK: {
      zip_int64_t at = zip_source_seek_compute_offset(r->pos_, r->size_, data, length, &r->error_);
      if (at < 0) {
        return -1;
      }
      r->pos_ = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(r->pos_);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&r->error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kCopyPiece = 1u << 20;

std::uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t get32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) | static_cast<std::uint32_t>(get16(b, at + 2))
                                                        << 16;
}

std::uint64_t get64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(get32(b, at)) | static_cast<std::uint64_t>(get32(b, at + 4))
                                                        << 32;
}

void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t v) {
  put32(out, v & kMax32);
  put32(out, v >> 32);
}

void set16(std::string& b, std::size_t at, std::uint64_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void set32(std::string& b, std::size_t at, std::uint64_t v) {
  set16(b, at, v & 0xFFFF);
  set16(b, at + 2, (v >> 16) & 0xFFFF);
}

[[noreturn]] void bad(std::string_view why) {
  throw base::Error(base::sprintf("cannot read the central directory: %s", why));
}

std::string readAt(int fd, zip_uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      bad(n < 0 ? std::strerror(errno) : "the archive ends early");
    }
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// The extra field without its ZIP64 block, which is written afresh for the new offsets.
std::string withoutZip64(std::string_view extra) {
  std::string out;
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    std::size_t length = 4 + get16(extra, at + 2);
    if (at + length > extra.size()) {
      break;
    }
    if (get16(extra, at) != kZip64Extra) {
      out.append(extra.substr(at, length));
    }
    at += length;
  }
  return out;
}

// A central record with the given sizes and local header offset: the fixed part, name, extra
// field and comment of `record`, ZIP64 fields wherever a value does not fit 32 bits.
std::string centralRecord(std::string_view record, zip_uint64_t size, zip_uint64_t compressed,
                          zip_uint64_t offset) {
  std::size_t nameLength = get16(record, 28);
  std::size_t extraLength = get16(record, 30);
  std::string out(record.substr(0, kCentralFixed));
  std::string extra = withoutZip64(record.substr(kCentralFixed + nameLength, extraLength));
  std::string zip64;
  auto field = [&](std::size_t at, zip_uint64_t value) {
    if (value >= kMax32) {
      set32(out, at, kMax32);
      put64(zip64, value);
    } else {
      set32(out, at, value);
    }
  };
  field(24, size);
  field(20, compressed);
  field(42, offset);
  set16(out, 34, 0);  // one disk
  if (!zip64.empty()) {
    std::string block;
    put16(block, kZip64Extra);
    put16(block, zip64.size());
    extra = block + zip64 + extra;
    set16(out, 6, std::max<std::uint16_t>(get16(out, 6), 45));
  }
  set16(out, 30, extra.size());
  out.append(record.substr(kCentralFixed, nameLength));
  out += extra;
  out.append(record.substr(kCentralFixed + nameLength + extraLength));
  return out;
}

// MS-DOS time and date of now, as ZIP entries carry them.
std::pair<std::uint16_t, std::uint16_t> dosNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  auto time = static_cast<std::uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  auto date = static_cast<std::uint16_t>(std::max(t.tm_year - 80, 0) << 9 | (t.tm_mon + 1) << 5 |
                                         t.tm_mday);
  return {time, date};
}

class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw base::Error("cannot start deflate");
    }
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&z_); }

  std::string deflate(std::string_view in) {
    std::string out(deflateBound(&z_, static_cast<uLong>(in.size())), '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&z_, Z_FINISH) != Z_STREAM_END) {
      throw base::Error("deflate failed");
    }
    out.resize(z_.total_out);
    return out;
  }

 private:
  z_stream z_{};
};

}  // namespace

CentralDirectory readCentralDirectory(int fd, zip_uint64_t size) {
  std::size_t tail = static_cast<std::size_t>(std::min<zip_uint64_t>(size, 22 + kMax16));
  if (tail < 22) {
    bad("the archive is too short");
  }
  std::string end = readAt(fd, size - tail, tail);
  std::size_t at = tail - 22;
  while (get32(end, at) != kEnd) {
    if (at == 0) {
      bad("no end record");
    }
    --at;
  }
  CentralDirectory dir;
  zip_uint64_t count = get16(end, at + 10);
  zip_uint64_t length = get32(end, at + 12);
  dir.start = get32(end, at + 16);
  dir.comment = end.substr(at + 22, get16(end, at + 20));
  if (count == kMax16 || length == kMax32 || dir.start == kMax32) {
    zip_uint64_t endAt = size - tail + at;
    if (endAt < 20) {
      bad("no ZIP64 locator");
    }
    std::string locator = readAt(fd, endAt - 20, 20);
    if (get32(locator, 0) != kZip64Locator) {
      bad("no ZIP64 locator");
    }
    std::string record = readAt(fd, get64(locator, 8), 56);
    if (get32(record, 0) != kZip64End) {
      bad("no ZIP64 end record");
    }
    count = get64(record, 32);
    length = get64(record, 40);
    dir.start = get64(record, 48);
  }
  if (dir.start > size || length > size - dir.start) {
    bad("the directory lies outside the archive");
  }
  std::string records = readAt(fd, dir.start, static_cast<std::size_t>(length));
  std::size_t p = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    if (p + kCentralFixed > records.size() || get32(records, p) != kCentralHeader) {
      bad("a record is malformed");
    }
    std::size_t nameLength = get16(records, p + 28);
    std::size_t extraLength = get16(records, p + 30);
    std::size_t total = kCentralFixed + nameLength + extraLength + get16(records, p + 32);
    if (p + total > records.size()) {
      bad("a record is malformed");
    }
    CentralEntry e;
    e.record = records.substr(p, total);
    e.name = e.record.substr(kCentralFixed, nameLength);
    e.compressedSize = get32(e.record, 20);
    e.size = get32(e.record, 24);
    e.localOffset = get32(e.record, 42);
    // The ZIP64 block holds, in this order, the values whose 32-bit fields are all ones.
    std::string_view extra =
        std::string_view(e.record).substr(kCentralFixed + nameLength, extraLength);
    for (std::size_t x = 0; x + 4 <= extra.size(); x += 4 + get16(extra, x + 2)) {
      if (get16(extra, x) != kZip64Extra) {
        continue;
      }
      std::size_t v = x + 4;
      std::size_t blockEnd = std::min(extra.size(), v + get16(extra, x + 2));
      for (zip_uint64_t* value : {&e.size, &e.compressedSize, &e.localOffset}) {
        if (*value == kMax32 && v + 8 <= blockEnd) {
          *value = get64(extra, v);
          v += 8;
        }
      }
    }
    if (e.localOffset >= dir.start) {
      bad("an entry lies outside the archive");
    }
    dir.entries.push_back(std::move(e));
    p += total;
  }
  return dir;
}

ArchiveWriter::ArchiveWriter(int fd) : fd_(fd) {
  buffer_.reserve(kWriteBuffer);
}

void ArchiveWriter::flushBuffer() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                         static_cast<off_t>(written_ + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw base::Error(base::sprintf("write: %s", std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += buffer_.size();
  buffer_.clear();
}

void ArchiveWriter::flushRun() {
  auto from = static_cast<off_t>(runFrom_);
  auto to = static_cast<off_t>(written_);
  zip_uint64_t left = runLength_;
  bool kernel = true;
  std::string piece;
  while (left > 0) {
    ssize_t n = -1;
    if (kernel) {
      n = ::copy_file_range(runFd_, &from, fd_, &to, static_cast<std::size_t>(left), 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        // Not between these files: through a buffer instead.
        kernel = false;
        continue;
      }
    } else {
      piece.resize(static_cast<std::size_t>(std::min<zip_uint64_t>(left, kCopyPiece)));
      n = ::pread(runFd_, piece.data(), piece.size(), from);
      if (n > 0) {
        ssize_t w = ::pwrite(fd_, piece.data(), static_cast<std::size_t>(n), to);
        if (w != n) {
          n = -1;
        } else {
          from += n;
          to += n;
        }
      }
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw base::Error(
          base::sprintf("copy: %s", n < 0 ? std::strerror(errno) : "the package ends early"));
    }
    left -= static_cast<zip_uint64_t>(n);
  }
  written_ += runLength_;
  runLength_ = 0;
}

void ArchiveWriter::put(std::string_view bytes) {
  if (runLength_ > 0) {
    flushRun();
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteBuffer) {
    flushBuffer();
  }
}

void ArchiveWriter::copyEntry(int sourceFd, const CentralEntry& entry, zip_uint64_t length) {
  zip_uint64_t offset = written_ + buffer_.size() + runLength_;
  if (runLength_ > 0 && (runFd_ != sourceFd || runFrom_ + runLength_ != entry.localOffset)) {
    flushRun();
  }
  if (runLength_ == 0) {
    flushBuffer();
    runFd_ = sourceFd;
    runFrom_ = entry.localOffset;
  }
  runLength_ += length;
  central_ += centralRecord(entry.record, entry.size, entry.compressedSize, offset);
  ++entries_;
}

void ArchiveWriter::addEntry(const std::string& name, std::string_view bytes) {
  Deflater deflater;
  std::string data = deflater.deflate(bytes);
  std::uint16_t method = 8;
  if (data.size() >= bytes.size()) {
    data.assign(bytes);
    method = 0;
  }
  auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                              reinterpret_cast<const Bytef*>(bytes.data()),
                                              static_cast<uInt>(bytes.size())));
  auto [time, date] = dosNow();
  zip_uint64_t offset = written_ + buffer_.size() + runLength_;

  // The fields that the local header and the central record share, from "version needed" on.
  std::string common;
  put16(common, 20);      // version needed: deflate
  put16(common, 0x0800);  // the name is UTF-8
  put16(common, method);
  put16(common, time);
  put16(common, date);
  put32(common, crc);
  put32(common, data.size());
  put32(common, bytes.size());
  put16(common, name.size());
  put16(common, 0);  // extra field

  std::string local;
  put32(local, kLocalHeader);
  put(local + common + name);
  put(data);

  std::string record;
  put32(record, kCentralHeader);
  put16(record, 3 << 8 | 20);  // made by: Unix, 2.0
  record += common;
  put16(record, 0);                                          // comment
  put16(record, 0);                                          // disk
  put16(record, 0);                                          // internal attributes
  put32(record, static_cast<std::uint64_t>(0100644) << 16);  // a regular file, rw-r--r--
  put32(record, 0);                                          // local header offset, set below
  record += name;
  central_ += centralRecord(record, bytes.size(), data.size(), offset);
  ++entries_;
}

void ArchiveWriter::finish(const std::string& comment) {
  zip_uint64_t start = written_ + buffer_.size() + runLength_;
  put(central_);
  zip_uint64_t length = central_.size();
  std::string end;
  if (entries_ >= kMax16 || start >= kMax32 || length >= kMax32) {
    zip_uint64_t zip64At = start + length;
    put32(end, kZip64End);
    put64(end, 44);
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, entries_);
    put64(end, entries_);
    put64(end, length);
    put64(end, start);
    put32(end, kZip64Locator);
    put32(end, 0);
    put64(end, zip64At);
    put32(end, 1);
  }
  put32(end, kEnd);
  put16(end, 0);
  put16(end, 0);
  put16(end, std::min<zip_uint64_t>(entries_, kMax16));
  put16(end, std::min<zip_uint64_t>(entries_, kMax16));
  put32(end, std::min<zip_uint64_t>(length, kMax32));
  put32(end, std::min<zip_uint64_t>(start, kMax32));
  put16(end, comment.size());
  end += comment;
  put(end);
  flushBuffer();
}

}  // namespace keyvera::pkgseal::opc
