#pragma once

#include <zip.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reading and writing archives in large pieces. libzip's own file source seeks before every 8 KB
// read; over ZipReader a seek is a change of an offset and the file sees reads of a megabyte.
// Saving bypasses libzip: the entries that stay as they were are copied by the kernel as byte
// ranges, which neither inflates, recompresses nor recomputes a CRC.
namespace keyvera::pkgseal::opc {

// Reads an archive of `size` bytes through `fd` (not owned; positioned reads only, so the
// descriptor's offset is left alone). Sequential reads are served from a window of the file.
class ZipReader {
 public:
  ZipReader(int fd, zip_uint64_t size);
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader() { zip_error_fini(&error_); }

  // A source for zip_open_from_source; this object must outlive the archive opened on it.
  zip_source_t* source(zip_error_t* error);

 private:
  static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd);
  zip_int64_t read(char* out, zip_uint64_t length);

  int fd_;
  zip_uint64_t size_;
  zip_uint64_t pos_ = 0;
  std::string window_;
  zip_uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  zip_error_t error_;
};

// One entry as the central directory records it.
struct CentralEntry {
  std::string name;    // as stored, not converted
  std::string record;  // the whole record: fixed part, name, extra field, comment
  zip_uint64_t localOffset = 0;
  zip_uint64_t compressedSize = 0;
  zip_uint64_t size = 0;
};

struct CentralDirectory {
  std::vector<CentralEntry> entries;  // in the directory's order, which is libzip's index order
  zip_uint64_t start = 0;             // where the directory begins, after all entries' data
  std::string comment;
};

// Reads the central directory of the archive of `size` bytes at `fd` (ZIP64 included). Throws
// base::Error when it is not one libzip would have accepted.
CentralDirectory readCentralDirectory(int fd, zip_uint64_t size);

// Writes an archive from the start of `fd` (not owned): entries of another archive copied as
// their raw bytes (local header, data, data descriptor) by the kernel, in runs where they lie
// one after the other; new entries deflated; then the central directory, ZIP64 where needed.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(int fd);
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // `length` bytes from the entry's local header on, read from `sourceFd`.
  void copyEntry(int sourceFd, const CentralEntry& entry, zip_uint64_t length);
  // A new entry named `name` (UTF-8), deflated unless deflating does not make it smaller.
  void addEntry(const std::string& name, std::string_view bytes);
  // The central directory and its end record, with the archive comment.
  void finish(const std::string& comment);

 private:
  void put(std::string_view bytes);
  void flushBuffer();
  void flushRun();

  int fd_;
  std::string buffer_;
  zip_uint64_t written_ = 0;  // bytes in the file
  // A pending copy: [runFrom_, runFrom_ + runLength_) of runFd_, to go at written_.
  int runFd_ = -1;
  zip_uint64_t runFrom_ = 0;
  zip_uint64_t runLength_ = 0;
  std::string central_;
  zip_uint64_t entries_ = 0;
};

}  // namespace keyvera::pkgseal::opc
