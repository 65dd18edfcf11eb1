#pragma once

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "pkgseal/opc/relationships.hpp"
#include "pkgseal/opc/zipio.hpp"

// An OPC package over a ZIP file: its parts in ZIP order, their content types and relationships.
// Changes are kept in memory and written by save(), which builds the whole package in a
// temporary file beside the original and renames it over the original only when complete;
// entries that were not changed are copied as their raw bytes with their own method.
namespace keyvera::pkgseal::opc {

enum class OpenMode { kRead, kReadWrite };

// Parts read whole into memory (XML, certificates) are refused beyond this size, which keeps a
// hostile package from inflating without bound.
inline constexpr std::size_t kMaxInMemoryPart = 64u << 20;

class Package {
 public:
  // Throws base::Error when the file is not a regular file, not a ZIP archive, not a well-formed
  // OPC package (no "[Content_Types].xml", invalid or duplicate part names) or cannot be opened
  // as asked. kReadWrite also makes the temporary file that save() fills, so a folder that
  // cannot take it fails here, before anything is signed.
  static std::unique_ptr<Package> open(const std::filesystem::path& path, OpenMode mode);

  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  // Every part name in package order; parts added since opening come last.
  std::vector<std::string> partNames() const;
  bool hasPart(std::string_view name) const;
  // The part's content type from "[Content_Types].xml"; nullopt when it has none.
  std::optional<std::string> contentType(std::string_view name) const;

  // The part's bytes; refused when larger than kMaxInMemoryPart.
  std::string readPart(std::string_view name) const;
  // Hands the part's bytes to `sink` piece by piece.
  void streamPart(std::string_view name,
                  const std::function<void(const char*, std::size_t)>& sink) const;

  // The relationships whose source is `source` ("/" for the package); none when the source has
  // no relationships part.
  std::vector<Relationship> relationships(std::string_view source) const;

  // Adds the part, or replaces the bytes of an existing one, and records its content type.
  void putPart(const std::string& name, const std::string& contentType, std::string bytes);
  // Writes the relationships part of `source`.
  void setRelationships(std::string_view source, const std::vector<Relationship>& relationships);

  // Writes the changes (kReadWrite only, once); the file keeps its owner, group and mode.
  void save();

 private:
  struct Item {
    std::string name;
    zip_int64_t index = -1;  // -1: added since opening
    std::optional<std::string> replacement;
  };

  Package() = default;
  const Item& item(std::string_view name) const;

  std::filesystem::path path_;
  OpenMode mode_ = OpenMode::kRead;
  int fd_ = -1;  // the package, locked while opened for writing
  zip_uint64_t archiveSize_ = 0;
  std::unique_ptr<ZipReader> reader_;
  zip_t* zip_ = nullptr;
  std::unique_ptr<base::ReplacingFile> replacement_;
  std::vector<Item> items_;
  std::map<std::string, std::size_t> byKey_;
  zip_int64_t contentTypesIndex_ = -1;
  ContentTypes contentTypes_;
};

}  // namespace keyvera::pkgseal::opc
