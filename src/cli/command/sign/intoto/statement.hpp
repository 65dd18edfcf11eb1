#pragma once

#include <string>
#include <string_view>

// The in-toto statement around an SBOM.
namespace keyvera::cli::command::sign::intoto {

inline constexpr std::string_view kStatementType = "https://in-toto.io/Statement/v0.1";
inline constexpr std::string_view kCycloneDXPredicateType = "https://cyclonedx.org/bom";
inline constexpr std::string_view kSPDXPredicateType = "https://spdx.dev/Document";

// The JSON text rewritten as a generic value is written: object members sorted by key (a repeated
// key keeps its last value), every number through a double in its shortest form, no white space,
// and <, >, &, U+2028 and U+2029 escaped. Appends to out; throws base::Error for invalid JSON.
void appendCanonicalJson(std::string& out, std::string_view text);

// The compact statement for an SBOM whose file has the base name `name`.
std::string createCycloneDXStatement(std::string_view name, std::string_view artifactDigest,
                                     std::string_view sbom);
std::string createSPDXStatement(std::string_view name, std::string_view artifactDigest,
                                std::string_view sbom);

}  // namespace keyvera::cli::command::sign::intoto
