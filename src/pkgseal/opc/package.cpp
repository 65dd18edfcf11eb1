#include "pkgseal/opc/package.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "pkgseal/opc/partname.hpp"

namespace keyvera::pkgseal::opc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kContentTypesItem = "[Content_Types].xml";

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string readEntry(zip_t* zip, zip_int64_t index, std::string_view name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    throw base::Error(base::sprintf("cannot read part %s: %s", name, zip_strerror(zip)));
  }
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kMaxInMemoryPart) {
    throw base::Error(base::sprintf("part %s is too large", name));
  }
  std::unique_ptr<zip_file_t, ZipFileClose> file(
      zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!file) {
    throw base::Error(base::sprintf("cannot read part %s: %s", name, zip_strerror(zip)));
  }
  std::string out;
  char buffer[1 << 16];
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      throw base::Error(
          base::sprintf("cannot read part %s: %s", name, zip_file_strerror(file.get())));
    }
    if (n == 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kMaxInMemoryPart || out.size() > st.size) {
      throw base::Error(base::sprintf("part %s is larger than its ZIP entry declares", name));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Package> Package::open(const fs::path& path, OpenMode mode) {
  std::unique_ptr<Package> package(new Package());
  package->path_ = path;
  package->mode_ = mode;
  if (mode == OpenMode::kReadWrite) {
    // The signed package replaces the file a link points to, not the link.
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (!ec) {
      package->path_ = real;
    }
  }
  // O_NONBLOCK: a FIFO in the package's place must not wait for a writer; it is refused below.
  int fd = ::open(package->path_.c_str(),
                  (mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw base::Error(base::sprintf(mode == OpenMode::kReadWrite
                                        ? "cannot open the package for writing: %s"
                                        : "cannot open the package: %s",
                                    std::strerror(errno)));
  }
  package->fd_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw base::Error("cannot open the package: not a regular file");
  }
  if (mode == OpenMode::kReadWrite) {
    // The package is changed by one signer at a time.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      throw base::Error("the package is in use");
    }
    try {
      package->replacement_ = std::make_unique<base::ReplacingFile>(package->path_.string());
    } catch (const base::Error&) {
      throw base::Error("cannot write beside the package", std::current_exception());
    }
  }
  auto archiveSize = static_cast<zip_uint64_t>(st.st_size);
  package->archiveSize_ = archiveSize;
  package->reader_ = std::make_unique<ZipReader>(fd, archiveSize);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = package->reader_->source(&error);
  package->zip_ = source == nullptr
                      ? nullptr
                      : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (package->zip_ == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (source != nullptr) {
      zip_source_free(source);
    }
    throw base::Error(base::sprintf("cannot open the package: %s", text));
  }
  zip_error_fini(&error);
  zip_int64_t count = zip_get_num_entries(package->zip_, 0);
  // Deflate cannot inflate beyond about 1032 to 1, so entries that claim more than that over the
  // whole archive overlap or lie: a ZIP bomb.
  long double declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(package->zip_, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) != 0) {
      declared += static_cast<long double>(st.size);
    }
  }
  if (declared > 1100.0L * static_cast<long double>(archiveSize) + (1u << 20)) {
    throw base::Error("not an OPC package: its entries inflate far beyond the archive's size");
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(package->zip_, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) {
      throw base::Error(base::sprintf("cannot read the package: %s", zip_strerror(package->zip_)));
    }
    std::string itemName(raw);
    if (itemName == kContentTypesItem) {
      if (package->contentTypesIndex_ >= 0) {
        throw base::Error("not an OPC package: duplicate [Content_Types].xml");
      }
      package->contentTypesIndex_ = i;
      continue;
    }
    // Folder entries are not parts; they are kept as they are, but may not name a way out.
    bool folder = !itemName.empty() && itemName.back() == '/';
    std::string partName =
        partNameOfItem(folder ? itemName.substr(0, itemName.size() - 1) : itemName);
    if (!validPartName(partName)) {
      throw base::Error(base::sprintf("not an OPC package: invalid part name %q", itemName));
    }
    if (folder) {
      continue;
    }
    std::string key = partNameKey(partName);
    if (package->byKey_.count(key) != 0) {
      throw base::Error(base::sprintf("not an OPC package: duplicate part name %q", partName));
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(package->zip_, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      throw base::Error(base::sprintf("not an OPC package: part %s is encrypted", partName));
    }
    package->byKey_.emplace(key, package->items_.size());
    package->items_.push_back(Item{partName, i, std::nullopt});
  }
  if (package->contentTypesIndex_ < 0) {
    throw base::Error("not an OPC package: [Content_Types].xml is missing");
  }
  package->contentTypes_ =
      ContentTypes::parse(readEntry(package->zip_, package->contentTypesIndex_, kContentTypesItem));
  return package;
}

Package::~Package() {
  if (zip_ != nullptr) {
    zip_discard(zip_);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::vector<std::string> Package::partNames() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& i : items_) {
    out.push_back(i.name);
  }
  return out;
}

bool Package::hasPart(std::string_view name) const {
  return byKey_.count(partNameKey(name)) != 0;
}

std::optional<std::string> Package::contentType(std::string_view name) const {
  return contentTypes_.lookup(name);
}

const Package::Item& Package::item(std::string_view name) const {
  auto it = byKey_.find(partNameKey(name));
  if (it == byKey_.end()) {
    throw base::Error(base::sprintf("part %s does not exist", name));
  }
  return items_[it->second];
}

std::string Package::readPart(std::string_view name) const {
  const Item& i = item(name);
  if (i.replacement) {
    return *i.replacement;
  }
  return readEntry(zip_, i.index, i.name);
}

void Package::streamPart(std::string_view name,
                         const std::function<void(const char*, std::size_t)>& sink) const {
  const Item& i = item(name);
  if (i.replacement) {
    sink(i.replacement->data(), i.replacement->size());
    return;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i.index), 0, &st) != 0) {
    throw base::Error(base::sprintf("cannot read part %s: %s", i.name, zip_strerror(zip_)));
  }
  std::unique_ptr<zip_file_t, ZipFileClose> file(
      zip_fopen_index(zip_, static_cast<zip_uint64_t>(i.index), 0));
  if (!file) {
    throw base::Error(base::sprintf("cannot read part %s: %s", i.name, zip_strerror(zip_)));
  }
  // Left uninitialised: zeroing it for every part costs as much as a part's CRC.
  constexpr std::size_t kPiece = 1u << 16;
  auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  zip_uint64_t total = 0;
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.get(), kPiece);
    if (n < 0) {
      throw base::Error(
          base::sprintf("cannot read part %s: %s", i.name, zip_file_strerror(file.get())));
    }
    if (n == 0) {
      break;
    }
    total += static_cast<zip_uint64_t>(n);
    // An entry that inflates beyond its declared size is not read further.
    if ((st.valid & ZIP_STAT_SIZE) != 0 && total > st.size) {
      throw base::Error(base::sprintf("part %s is larger than its ZIP entry declares", i.name));
    }
    sink(buffer.get(), static_cast<std::size_t>(n));
  }
}

std::vector<Relationship> Package::relationships(std::string_view source) const {
  std::string name = relationshipsPartName(source);
  if (!hasPart(name)) {
    return {};
  }
  return parseRelationships(readPart(name), name);
}

void Package::putPart(const std::string& name, const std::string& contentType, std::string bytes) {
  if (!validPartName(name)) {
    throw base::Error(base::sprintf("invalid part name %q", name));
  }
  auto it = byKey_.find(partNameKey(name));
  if (it == byKey_.end()) {
    byKey_.emplace(partNameKey(name), items_.size());
    items_.push_back(Item{name, -1, std::move(bytes)});
  } else {
    items_[it->second].replacement = std::move(bytes);
  }
  contentTypes_.ensure(name, contentType);
}

void Package::setRelationships(std::string_view source,
                               const std::vector<Relationship>& relationships) {
  putPart(relationshipsPartName(source), kRelationshipsContentType,
          writeRelationships(relationships));
}

void Package::save() {
  if (mode_ != OpenMode::kReadWrite) {
    throw base::Error("the package was opened for reading only");
  }
  if (!replacement_) {
    throw base::Error("the package was saved already");
  }
  try {
    // libzip's index is the central directory's order; the raw records come from there.
    CentralDirectory dir = readCentralDirectory(fd_, archiveSize_);
    auto count = static_cast<std::size_t>(zip_get_num_entries(zip_, 0));
    if (dir.entries.size() != count) {
      throw base::Error("the central directory does not match the archive");
    }
    std::vector<zip_uint64_t> starts;
    for (std::size_t e = 0; e < count; ++e) {
      const char* raw = zip_get_name(zip_, static_cast<zip_uint64_t>(e), ZIP_FL_ENC_RAW);
      if (raw == nullptr || dir.entries[e].name != raw) {
        throw base::Error("the central directory does not match the archive");
      }
      starts.push_back(dir.entries[e].localOffset);
    }
    std::sort(starts.begin(), starts.end());
    // An entry's bytes reach to the next entry's local header, or to the central directory:
    // its header, data and data descriptor.
    auto extent = [&](const CentralEntry& entry) {
      auto next = std::upper_bound(starts.begin(), starts.end(), entry.localOffset);
      return (next == starts.end() ? dir.start : *next) - entry.localOffset;
    };

    std::map<std::size_t, const Item*> byIndex;
    for (const auto& i : items_) {
      if (i.index >= 0) {
        byIndex.emplace(static_cast<std::size_t>(i.index), &i);
      }
    }
    ArchiveWriter writer(replacement_->fd());
    for (std::size_t e = 0; e < count; ++e) {
      const CentralEntry& entry = dir.entries[e];
      auto it = byIndex.find(e);
      if (static_cast<zip_int64_t>(e) == contentTypesIndex_ && contentTypes_.changed()) {
        writer.addEntry(kContentTypesItem, contentTypes_.write());
      } else if (it != byIndex.end() && it->second->replacement) {
        writer.addEntry(zipItemName(it->second->name), *it->second->replacement);
      } else {
        writer.copyEntry(fd_, entry, extent(entry));
      }
    }
    for (const auto& i : items_) {
      if (i.index < 0) {
        writer.addEntry(zipItemName(i.name), *i.replacement);
      }
    }
    writer.finish(dir.comment);
    replacement_->commit();
  } catch (const base::Error&) {
    replacement_.reset();
    throw base::Error("cannot save the package", std::current_exception());
  }
  replacement_.reset();
}

}  // namespace keyvera::pkgseal::opc
