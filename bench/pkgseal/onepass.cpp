// The floor for signing a package: one pass over every entry that inflates it, checks its CRC-32
// and hashes it with SHA-256, in one thread, as signing must do at least once. Reads the archive
// with plain reads of 1 MiB; walks the central directory itself so that no ZIP library's own
// costs are counted. Prints the number of entries and a digest over all entry digests.
//
//   bench_pkgseal_onepass PACKAGE
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ossl.hpp"

namespace {

// Finds the end record in the tail of the archive, loads the central directory it points to and
// turns that into a list of entries, then reads their data in turn through one descriptor.
// Deflated data goes through inflate and other data is taken as it lies; the resulting bytes feed
// a running CRC and a SHA-256 per entry. The CRC must match the directory's value before the
// entry's digest joins the overall one. A failure throws, and main turns that into exit status 1.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Owns the descriptor; copying is deleted because a second object would close the same number
// again.
class File {
 public:
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  explicit File(const char* path) : fd_(::open(path, O_RDONLY)) {
    if (fd_ < 0) {
      throw std::runtime_error(std::string("cannot open ") + path);
    }
    struct stat st {};
    ::fstat(fd_, &st);
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~File() { ::close(fd_); }
  std::uint64_t size() const { return size_; }
  // pread may return fewer bytes than asked for, so this loops until the range is full. At the end
  // of the file it returns 0, which throws rather than leave the buffer partly filled.
  void readAt(std::uint64_t offset, unsigned char* out, std::size_t length) const {
    while (length > 0) {
      ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (n <= 0) {
        throw std::runtime_error("read error");
      }
      out += n;
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

struct Entry {
  std::uint16_t method;
  std::uint32_t crc;
  std::uint64_t compressedSize;
  std::uint64_t headerOffset;
};

std::vector<Entry> centralDirectory(const File& file) {
  // 65557 is the 22 fixed bytes of the end record plus the longest archive comment, 65535.
  std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 65557));
  std::vector<unsigned char> end(tail);
  file.readAt(file.size() - tail, end.data(), tail);
  // Starts at the last place a whole record fits and moves back; without an archive comment the
  // first try matches.
  std::size_t at = tail - 22;
  while (le32(&end[at]) != 0x06054b50) {
    if (at == 0) {
      throw std::runtime_error("no end of central directory");
    }
    --at;
  }
  std::uint32_t size = le32(&end[at + 12]);
  std::uint32_t offset = le32(&end[at + 16]);
  std::vector<unsigned char> dir(size);
  file.readAt(offset, dir.data(), size);
  std::vector<Entry> entries;
  for (std::size_t p = 0; p + 46 <= dir.size() && le32(&dir[p]) == 0x02014b50;) {
    entries.push_back(
        {le16(&dir[p + 10]), le32(&dir[p + 16]), le32(&dir[p + 20]), le32(&dir[p + 42])});
    // Name, extra field and comment follow the 46 fixed bytes: an 8-byte name with neither of the
    // others moves p on by 54.
    p += 46 + le16(&dir[p + 28]) + le16(&dir[p + 30]) + le16(&dir[p + 32]);
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PACKAGE\n", argv[0]);
    return 2;
  }
  try {
    File file(argv[1]);
    std::vector<Entry> entries = centralDirectory(file);
    constexpr std::size_t kChunk = 1u << 20;
    std::vector<unsigned char> in(kChunk);
    std::vector<unsigned char> out(kChunk);
    keyvera::base::ossl::MdCtx all(EVP_MD_CTX_new());
    keyvera::base::ossl::MdCtx one(EVP_MD_CTX_new());
    EVP_DigestInit_ex(all.get(), EVP_sha256(), nullptr);
    for (const Entry& e : entries) {
      unsigned char header[30];
      file.readAt(e.headerOffset, header, sizeof header);
      // The lengths come from the local header, as its extra field may differ from the
      // directory's. With the header at 100, an 8-byte name and a 28-byte extra field, the data
      // starts at 166.
      std::uint64_t offset = e.headerOffset + 30 + le16(header + 26) + le16(header + 28);
      std::uint64_t left = e.compressedSize;
      uLong crc = crc32(0, nullptr, 0);
      EVP_DigestInit_ex(one.get(), EVP_sha256(), nullptr);
      z_stream z{};
      if (e.method == 8) {
        // Negative window bits select raw deflate, since ZIP members carry no zlib header or
        // trailer.
        inflateInit2(&z, -MAX_WBITS);
      }
      while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        file.readAt(offset, in.data(), n);
        offset += n;
        left -= n;
        if (e.method != 8) {
          crc = crc32(crc, in.data(), static_cast<uInt>(n));
          EVP_DigestUpdate(one.get(), in.data(), n);
          continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        // Until the input is used up and the output no longer fills the buffer.
        for (;;) {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          int rc = inflate(&z, Z_NO_FLUSH);
          std::size_t produced = out.size() - z.avail_out;
          crc = crc32(crc, out.data(), static_cast<uInt>(produced));
          EVP_DigestUpdate(one.get(), out.data(), produced);
          // Z_BUF_ERROR is no failure here: when the call before used the last input and filled
          // the output exactly, this one finds nothing to do.
          if (rc == Z_STREAM_END || rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out > 0)) {
            break;
          }
          if (rc != Z_OK) {
            throw std::runtime_error("inflate error");
          }
        }
      }
      if (e.method == 8) {
        inflateEnd(&z);
      }
      if (crc != e.crc) {
        throw std::runtime_error("CRC mismatch");
      }
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_DigestFinal_ex(one.get(), digest, &length);
      // Digests are joined in directory order, so the same entries in another order give another
      // result.
      EVP_DigestUpdate(all.get(), digest, length);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(all.get(), digest, &length);
    std::printf("%zu entries, digest ", entries.size());
    for (unsigned int i = 0; i < length; ++i) {
      std::printf("%02x", digest[i]);
    }
    std::printf("\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
