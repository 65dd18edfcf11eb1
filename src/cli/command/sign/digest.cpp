// The digest rules that sign-hash and verify-hash share.
#include "cli/command/sign/digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "pkg/crypto/hash.hpp"

namespace keyvera::cli::command::sign {

std::string keypairIdArgument(const std::string& argument) {
  std::string id(base::trimSpace(argument));
  if (id.empty()) {
    throw base::Error("supply a valid KEYPAIR-ID");
  }
  return id;
}

std::string digestFromOptions(const std::string& fileOption, const std::string& hashOption,
                              const std::string& hashAlgOption, std::string_view noHashText) {
  const std::string file(base::trimSpace(fileOption));
  if (!file.empty()) {
    const std::string name(base::trimSpace(hashAlgOption));
    const pkg::crypto::HashAlgorithm* alg =
        name.empty() ? nullptr : pkg::crypto::HashAlgFromName(base::toUpper(name));
    if (alg == nullptr) {
      throw base::Error("supply a valid hash-alg");
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const std::string cause = base::sprintf("open %s: %s", file, std::strerror(errno));
      throw base::Error(base::sprintf("failed to read file: %s", file),
                        std::make_exception_ptr(base::Error(cause)));
    }
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    std::unique_ptr<pkg::crypto::Hash> hash = alg->New();
    std::string buffer(1 << 16, '\0');
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        const std::string cause = base::sprintf("read %s: %s", file, std::strerror(errno));
        throw base::Error("failed to hash the file", std::make_exception_ptr(base::Error(cause)));
      }
      if (n == 0) {
        break;
      }
      hash->Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    std::string digest = hash->Sum();
    if (digest.empty()) {
      throw base::Error("failed to create hash of file");
    }
    return digest;
  }
  const std::string hash(base::trimSpace(hashOption));
  if (hash.empty()) {
    throw base::Error(std::string(noHashText));
  }
  std::optional<std::string> digest = base::base64Decode(hash);
  if (!digest) {
    throw base::Error(base::sprintf("faild to decode base64 hash: %s", hash),
                      std::make_exception_ptr(base::Error(base64Fault(hash))));
  }
  return *digest;
}

std::string base64Fault(std::string_view text) {
  // Go's base64 reports the offset of the first byte it cannot take.
  std::size_t offset = 0;
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (offset < text.size() && alphabet.find(text[offset]) != std::string_view::npos) {
    ++offset;
  }
  return base::sprintf("illegal base64 data at input byte %d", offset);
}

}  // namespace keyvera::cli::command::sign
