#include "platform/certstore/certstore.hpp"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <system_error>

#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"

namespace keyvera::platform::certstore {

namespace fs = std::filesystem;

namespace {

// Entries hold one certificate and a few properties.
constexpr std::size_t kMaxEntryBytes = 1u << 20;

// Entries of a batch written out together: few enough to keep their temporary files open (and
// removed on a signal, see base::ReplacingFile), many enough that the flushes cost little each.
constexpr std::size_t kBatchEntries = 256;

std::uint32_t codeFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOENT:
      return kErrorFileNotFound;
    default:
      return kErrorGenFailure;
  }
}

[[noreturn]] void throwErrno(const std::string& what, int err) {
  throw StoreError(base::sprintf("%s: %s", what, std::strerror(err)), codeFromErrno(err));
}

std::optional<std::string> normaliseThumbprint(std::string_view hex) {
  auto raw = base::hexDecode(base::trimSpace(hex));
  if (!raw || raw->size() != SHA_DIGEST_LENGTH) {
    return std::nullopt;
  }
  return base::hexEncode(*raw);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// One entry as a text file: "certificate <base64>" then "property <id> <base64>" lines.
std::string serialise(const CertContext& cert) {
  std::string out = "certificate " + base::base64Encode(cert.der()) + "\n";
  for (const auto& [id, blob] : cert.properties()) {
    out += base::sprintf("property %d %s\n", id, base::base64Encode(blob));
  }
  return out;
}

// Throws StoreError (kErrorFileCorrupt) naming what is wrong with the entry's text.
CertContext deserialise(const std::string& text, const std::string& what) {
  auto damaged = [&](std::string_view why) {
    return StoreError(base::sprintf("the store entry %s is damaged: %s", what, why),
                      kErrorFileCorrupt);
  };
  std::istringstream in(text);
  std::string line;
  std::optional<CertContext> cert;
  while (std::getline(in, line)) {
    auto fields = base::split(line, " ");
    if (fields.size() == 2 && fields[0] == "certificate" && !cert) {
      auto der = base::base64Decode(fields[1]);
      if (!der) {
        throw damaged("the certificate is not base64");
      }
      try {
        cert = CertContext::parse(*der);
      } catch (const StoreError& e) {
        throw damaged(e.what());
      }
    } else if (fields.size() == 3 && fields[0] == "property" && cert) {
      auto blob = base::base64Decode(fields[2]);
      char* end = nullptr;
      unsigned long id = std::strtoul(fields[1].c_str(), &end, 10);
      if (!blob || end == fields[1].c_str() || *end != '\0') {
        throw damaged(base::sprintf("malformed property line %q", line));
      }
      cert->setProperty(static_cast<std::uint32_t>(id), *blob);
    } else if (!line.empty()) {
      throw damaged(base::sprintf("unexpected line %q", line.substr(0, 80)));
    }
  }
  if (!cert) {
    throw damaged("it holds no certificate");
  }
  return std::move(*cert);
}

class MemoryStore : public CertStore {
 public:
  std::vector<CertContext> enumerate() const override {
    std::vector<CertContext> out;
    for (const auto& [thumb, cert] : entries_) {
      out.push_back(cert);
    }
    return out;
  }

  std::vector<CertContext> findByThumbprint(std::string_view hex) const override {
    auto thumb = normaliseThumbprint(hex);
    if (!thumb) {
      return {};
    }
    auto it = entries_.find(*thumb);
    if (it == entries_.end()) {
      return {};
    }
    return {it->second};
  }

  void add(const CertContext& cert, AddDisposition disposition) override {
    auto it = entries_.find(cert.thumbprint());
    if (it != entries_.end()) {
      if (disposition == AddDisposition::kAddNew) {
        throw StoreError("the certificate is already in the store", kCryptEExists);
      }
      if (disposition == AddDisposition::kUseExisting) {
        return;
      }
    }
    entries_.insert_or_assign(cert.thumbprint(), cert);
  }

  void remove(const CertContext& cert) override {
    if (entries_.erase(cert.thumbprint()) == 0) {
      throw StoreError("the certificate is not in the store", kCryptENotFound);
    }
  }

 private:
  std::map<std::string, CertContext> entries_;
};

// Entries are files "<thumbprint>.entry" in the store's folder. Readers take a shared lock on
// the folder's ".lock" file, writers an exclusive one; a changed entry replaces the old one
// whole (base::ReplacingFile), so a reader sees either version.
class FileStore : public CertStore {
 public:
  FileStore(fs::path dir, bool readOnly) : dir_(std::move(dir)), readOnly_(readOnly) {}

  std::vector<CertContext> enumerate() const override {
    auto lock = lockFolder(false);
    std::vector<CertContext> out;
    if (!lock) {
      return out;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir_, ec)) {
      if (item.path().extension() == ".entry" && normaliseThumbprint(item.path().stem().string())) {
        files.push_back(item.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (auto cert = readEntry(file)) {
        out.push_back(std::move(*cert));
      }
    }
    return out;
  }

  std::vector<CertContext> findByThumbprint(std::string_view hex) const override {
    auto thumb = normaliseThumbprint(hex);
    if (!thumb) {
      return {};
    }
    auto lock = lockFolder(false);
    if (!lock) {
      return {};
    }
    auto cert = readEntry(entryPath(*thumb));
    if (!cert) {
      return {};
    }
    return {std::move(*cert)};
  }

  void add(const CertContext& cert, AddDisposition disposition) override {
    refuseWhenReadOnly();
    auto lock = lockFolder(true);
    fs::path target = entryPath(cert.thumbprint());
    const std::string content = serialise(cert);
    if (fs::exists(target)) {
      if (disposition == AddDisposition::kAddNew) {
        throw StoreError("the certificate is already in the store", kCryptEExists);
      }
      if (disposition == AddDisposition::kUseExisting) {
        return;
      }
      // Replacing an entry with the very same bytes would change nothing but its disk blocks:
      // a sync run again over an unchanged store writes nothing.
      if (holds(target, content)) {
        return;
      }
    }
    if (!batchLock_) {
      writeEntry(target, content);
      return;
    }
    // The rename comes only when the batch is written out; what would make it fail is found
    // now, so that the failure is this entry's.
    if (fs::is_directory(target)) {
      throw StoreError(base::sprintf("cannot write the store entry %s: %s", target.string(),
                                     std::strerror(EISDIR)),
                       codeFromErrno(EISDIR));
    }
    storeErrors([&] {
      auto file = std::make_unique<base::ReplacingFile>(target.string(), 0644);
      file->write(content);
      file->prepare();
      pending_.push_back(std::move(file));
    });
    if (pending_.size() >= kBatchEntries) {
      writePending();
    }
  }

  void remove(const CertContext& cert) override {
    refuseWhenReadOnly();
    auto lock = lockFolder(true);
    const std::string target = entryPath(cert.thumbprint()).string();
    // A pending replacement of the entry would bring it back.
    bool pending =
        std::erase_if(pending_, [&](const auto& file) { return file->target() == target; }) > 0;
    if (::unlink(target.c_str()) != 0) {
      int err = errno;
      if (err == ENOENT && pending) {
        return;
      }
      if (err == ENOENT) {
        throw StoreError("the certificate is not in the store", kCryptENotFound);
      }
      throwErrno("cannot delete the store entry", err);
    }
    folderChanged_ = true;
  }

  std::unique_ptr<Batch> beginBatch() override {
    refuseWhenReadOnly();
    if (batchLock_) {
      throw StoreError("a batch is already open on the store", kErrorGenFailure);
    }
    batchLock_ = lockFolder(true);
    return std::make_unique<FileBatch>(*this);
  }

 private:
  fs::path entryPath(const std::string& thumb) const { return dir_ / (thumb + ".entry"); }

  void refuseWhenReadOnly() const {
    if (readOnly_) {
      throw StoreError("the store was opened read-only", kErrorAccessDenied);
    }
  }

  class FileBatch : public Batch {
   public:
    explicit FileBatch(FileStore& store) : store_(store) {}
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;
    ~FileBatch() override {
      try {
        store_.endBatch();
      } catch (const std::exception&) {
        // Only when end() was not called, which is when another error is on its way.
      }
    }
    void end() override { store_.endBatch(); }

   private:
    FileStore& store_;
  };

  // Writes the pending entries out: all flushed, then renamed, then the folder flushed once.
  // An entry that fails is left as it was and the others still land; the first failure is
  // thrown at the end.
  void writePending() {
    std::vector<std::unique_ptr<base::ReplacingFile>> files = std::move(pending_);
    pending_.clear();
    std::exception_ptr failure;
    // One flush of the file system writes them all in one go; where it is not to be had, or
    // fails, each file is flushed, which also tells whose data did not reach the disk.
    bool synced = false;
#ifdef __linux__
    Fd folder(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    synced = folder.get() >= 0 && ::syncfs(folder.get()) == 0;
#endif
    for (auto& file : files) {
      try {
        storeErrors([&] {
          if (!synced) {
            file->flush();
          }
          file->commitFlushed();
        });
        folderChanged_ = true;
      } catch (const StoreError&) {
        if (!failure) {
          failure = std::current_exception();
        }
      }
      // Closes the file, or removes what is left of a failed one.
      file.reset();
    }
    if (folderChanged_) {
      folderChanged_ = false;
      storeErrors([&] { base::syncFolder(dir_.string()); });
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

  void endBatch() {
    if (!batchLock_) {
      return;
    }
    // The lock goes last, whatever happens.
    std::unique_ptr<Fd> lock = std::move(batchLock_);
    writePending();
  }

  // Runs `step`; a file failure becomes the store's "cannot write" error.
  template <class F>
  static void storeErrors(F step) {
    try {
      step();
    } catch (const base::FileError& e) {
      throw StoreError(base::sprintf("cannot write the store entry: %s", e.what()),
                       codeFromErrno(e.errorNumber()));
    }
  }

  // nullptr when the store does not exist yet and `exclusive` is false (nothing to read).
  // Within a batch the store already holds the exclusive lock (flock would wait for itself).
  std::unique_ptr<Fd> lockFolder(bool exclusive) const {
    if (batchLock_) {
      return std::make_unique<Fd>(-1);
    }
    if (exclusive) {
      std::error_code ec;
      fs::create_directories(dir_, ec);
      if (ec) {
        throwErrno("cannot create the store", ec.value());
      }
    } else if (!fs::is_directory(dir_)) {
      return nullptr;
    }
    fs::path lockPath = dir_ / ".lock";
    // Readable by all, so that other users may read a machine store under a shared lock.
    int fd = ::open(lockPath.c_str(), (exclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
    if (fd < 0 && !exclusive && errno == ENOENT) {
      // Nobody has written yet; a reader needs no lock then.
      return std::make_unique<Fd>(-1);
    }
    if (fd < 0) {
      throwErrno("cannot open the store lock", errno);
    }
    auto holder = std::make_unique<Fd>(fd);
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        throwErrno("cannot lock the store", errno);
      }
    }
    return holder;
  }

  // nullopt when there is no such entry; an entry that cannot be read or is damaged is an error
  // that names it, never taken for a missing one.
  static std::optional<CertContext> readEntry(const fs::path& file) {
    std::string text;
    try {
      text = base::readRegularFile(file.string(), kMaxEntryBytes);
    } catch (const base::FileError& e) {
      if (e.errorNumber() == ENOENT) {
        return std::nullopt;
      }
      throw StoreError(base::sprintf("cannot read the store entry: %s", e.what()),
                       e.errorNumber() == EINVAL || e.errorNumber() == EFBIG
                           ? kErrorFileCorrupt
                           : codeFromErrno(e.errorNumber()));
    }
    CertContext cert = deserialise(text, file.string());
    // The name is the index: an entry holding another certificate would be found for a
    // thumbprint that is not its own.
    if (file.stem().string() != cert.thumbprint()) {
      throw StoreError(base::sprintf("the store entry %s is damaged: it holds the certificate %s",
                                     file.string(), cert.thumbprint()),
                       kErrorFileCorrupt);
    }
    return cert;
  }

  // Whether the entry file holds exactly `content` and no pending write of the batch is about to
  // replace it. Anything unreadable counts as different, so the write goes ahead.
  bool holds(const fs::path& target, const std::string& content) const {
    const std::string path = target.string();
    if (std::any_of(pending_.begin(), pending_.end(),
                    [&](const auto& file) { return file->target() == path; })) {
      return false;
    }
    try {
      return base::readRegularFile(path, kMaxEntryBytes) == content;
    } catch (const base::FileError&) {
      return false;
    }
  }

  static void writeEntry(const fs::path& target, const std::string& content) {
    storeErrors([&] {
      base::ReplacingFile file(target.string(), 0644);
      file.write(content);
      file.commit();
    });
  }

  fs::path dir_;
  bool readOnly_;
  // While a batch is open: the store's lock, the entries not yet written out, and whether the
  // folder has changes that are not flushed yet.
  std::unique_ptr<Fd> batchLock_;
  std::vector<std::unique_ptr<base::ReplacingFile>> pending_;
  bool folderChanged_ = false;
};

bool validStoreName(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ' ';
  });
}

// The elements of one DER SEQUENCE that is the whole of `der`, or nullptr.
using Elements = std::unique_ptr<ASN1_SEQUENCE_ANY, decltype([](ASN1_SEQUENCE_ANY* s) {
                                   sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
                                 })>;
Elements sequenceElements(const unsigned char* der, long size) {
  const unsigned char* p = der;
  Elements elements(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, size));
  if (!elements || p != der + size) {
    return nullptr;
  }
  return elements;
}

bool elementIs(const ASN1_SEQUENCE_ANY* elements, int index, int type) {
  return index < sk_ASN1_TYPE_num(elements) &&
         ASN1_TYPE_get(sk_ASN1_TYPE_value(elements, index)) == type;
}

// Whether `der` is one X.509 certificate in shape: the signed part (version, serial number,
// signature algorithm, issuer, validity, subject, public key, ...), the signature algorithm and
// the signature. The store keeps certificates, it does not use them: the key inside is left to
// whoever signs with the entry, since decoding it costs a hundred times the rest.
bool certificateShape(std::string_view der) {
  const Elements outer = sequenceElements(reinterpret_cast<const unsigned char*>(der.data()),
                                          static_cast<long>(der.size()));
  if (!outer || sk_ASN1_TYPE_num(outer.get()) != 3 || !elementIs(outer.get(), 0, V_ASN1_SEQUENCE) ||
      !elementIs(outer.get(), 1, V_ASN1_SEQUENCE) ||
      !elementIs(outer.get(), 2, V_ASN1_BIT_STRING)) {
    return false;
  }
  const ASN1_STRING* signedPart = sk_ASN1_TYPE_value(outer.get(), 0)->value.sequence;
  const Elements tbs = sequenceElements(ASN1_STRING_get0_data(signedPart),
                                        static_cast<long>(ASN1_STRING_length(signedPart)));
  if (!tbs) {
    return false;
  }
  // The version is an explicit [0] that the generic reader keeps as other data.
  int i = elementIs(tbs.get(), 0, V_ASN1_INTEGER) ? 0 : 1;
  if (i == 1 && !elementIs(tbs.get(), 0, V_ASN1_OTHER)) {
    return false;
  }
  if (!elementIs(tbs.get(), i, V_ASN1_INTEGER)) {
    return false;
  }
  for (int k = 1; k <= 5; ++k) {  // algorithm, issuer, validity, subject, public key
    if (!elementIs(tbs.get(), i + k, V_ASN1_SEQUENCE)) {
      return false;
    }
  }
  return true;
}

}  // namespace

CertContext CertContext::parse(std::string_view der) {
  if (!certificateShape(der)) {
    throw StoreError("the bytes are not an X.509 certificate", kCryptEAsn1BadTag);
  }
  CertContext cert;
  cert.der_.assign(der);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  cert.thumbprint_ =
      base::hexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return cert;
}

std::optional<std::string> CertContext::property(std::uint32_t id) const {
  auto it = properties_.find(id);
  if (it == properties_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void CertContext::setProperty(std::uint32_t id, std::string blob) {
  properties_.insert_or_assign(id, std::move(blob));
}

void CertContext::removeProperty(std::uint32_t id) {
  properties_.erase(id);
}

std::unique_ptr<CertStore> openSystemStore(Location location, std::string_view name,
                                           bool readOnly) {
  if (!validStoreName(name)) {
    throw StoreError(base::sprintf("invalid store name %q", name), kEInvalidArg);
  }
  fs::path dir = platformRoot(location) / "certstore" / base::toLower(name);
  return std::make_unique<FileStore>(std::move(dir), readOnly);
}

std::unique_ptr<CertStore> openSystemStoreForChanges(Location location, std::string_view name) {
  if (!validStoreName(name)) {
    throw StoreError(base::sprintf("invalid store name %q", name), kEInvalidArg);
  }
  fs::path dir = platformRoot(location) / "certstore" / base::toLower(name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    throwErrno("cannot create the store", ec.value());
  }
  // Changes need the lock file and new files in the folder.
  int fd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throwErrno("cannot open the store lock", errno);
  }
  Fd holder(fd);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    throwErrno("cannot change the store", errno);
  }
  return std::make_unique<FileStore>(std::move(dir), false);
}

std::unique_ptr<CertStore> newMemoryStore() {
  return std::make_unique<MemoryStore>();
}

}  // namespace keyvera::platform::certstore
