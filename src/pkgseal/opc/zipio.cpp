#include "pkgseal/opc/zipio.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

ZipWriter::ZipWriter(int fd) : fd_(fd) {
  zip_error_init(&error_);
  buffer_.reserve(kWriteBuffer + (64u << 10));
}

zip_source_t* ZipWriter::source(zip_error_t* error) {
  return zip_source_function_create(&ZipWriter::callback, this, error);
}

bool ZipWriter::writeAt(const char* in, std::size_t length, zip_uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pwrite(fd_, in, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      zip_error_set(&error_, ZIP_ER_WRITE, errno);
      return false;
    }
    in += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<zip_uint64_t>(n);
  }
  return true;
}

bool ZipWriter::flush() {
  if (!writeAt(buffer_.data(), buffer_.size(), bufferStart_)) {
    return false;
  }
  bufferStart_ += buffer_.size();
  buffer_.clear();
  return true;
}

zip_int64_t ZipWriter::write(const char* in, zip_uint64_t length) {
  zip_uint64_t left = length;
  // Bytes before the buffer (a header rewritten after its data went out) go to the file.
  if (pos_ < bufferStart_) {
    auto n = static_cast<std::size_t>(std::min(left, bufferStart_ - pos_));
    if (!writeAt(in, n, pos_)) {
      return -1;
    }
    in += n;
    left -= n;
    pos_ += n;
  }
  if (left > 0) {
    auto at = static_cast<std::size_t>(pos_ - bufferStart_);
    auto n = static_cast<std::size_t>(left);
    if (at + n > buffer_.size()) {
      buffer_.resize(at + n);
    }
    std::memcpy(buffer_.data() + at, in, n);
    pos_ += n;
    if (buffer_.size() >= kWriteBuffer && !flush()) {
      return -1;
    }
  }
  return static_cast<zip_int64_t>(length);
}

zip_int64_t ZipWriter::callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto* w = static_cast<ZipWriter*>(self);
  switch (cmd) {
    case ZIP_SOURCE_BEGIN_WRITE:
      w->buffer_.clear();
      w->bufferStart_ = 0;
      w->pos_ = 0;
      return 0;
    case ZIP_SOURCE_WRITE:
      return w->write(static_cast<const char*>(data), length);
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_int64_t at = zip_source_seek_compute_offset(w->pos_, w->end(), data, length, &w->error_);
      if (at < 0) {
        return -1;
      }
      w->pos_ = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(w->pos_);
    case ZIP_SOURCE_COMMIT_WRITE:
      return w->flush() ? 0 : -1;
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      // The file itself belongs to the caller, which removes it on failure.
      return 0;
    case ZIP_SOURCE_STAT:
      // "No such file" in the form libzip looks for: it starts a new archive.
      zip_error_set(&w->error_, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&w->error_, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
          ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
          ZIP_SOURCE_REMOVE, -1);
    default:
      // Never read back: the archive is only ever written.
      zip_error_set(&w->error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace keyvera::pkgseal::opc
