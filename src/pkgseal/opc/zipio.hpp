#pragma once

#include <zip.h>

#include <cstddef>
#include <string>

// libzip sources over file descriptors that move data in large pieces. libzip's own file
// sources seek before every 8 KB read and write each piece as it comes; over these, a seek is a
// change of an offset and the file sees reads and writes of a megabyte or more.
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

// Writes a new archive through `fd` (not owned), buffering a few megabytes; the rewrites of
// local headers that libzip makes after each entry's data mostly land in the buffer.
class ZipWriter {
 public:
  explicit ZipWriter(int fd);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter() { zip_error_fini(&error_); }

  // A source for zip_open_from_source with ZIP_CREATE; this object must outlive the archive.
  zip_source_t* source(zip_error_t* error);

 private:
  static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd);
  zip_int64_t write(const char* in, zip_uint64_t length);
  bool writeAt(const char* in, std::size_t length, zip_uint64_t offset);
  bool flush();
  zip_uint64_t end() const { return bufferStart_ + buffer_.size(); }

  int fd_;
  std::string buffer_;  // the bytes at [bufferStart_, end())
  zip_uint64_t bufferStart_ = 0;
  zip_uint64_t pos_ = 0;
  zip_error_t error_;
};

}  // namespace keyvera::pkgseal::opc
