#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/fake_service.hpp"

// Paged lists of the fake service: the routes that answer a client's "get all" walk.
namespace keyvera::tests::fakes {

// The raw query a client sends for one page: the filters with `limit` and `offset`, names in
// ascending order, each name and value form-encoded.
std::string pageQuery(const std::map<std::string, std::string>& filters, std::size_t limit,
                      std::size_t offset);

// Answers GET `path` (under "/quillmark/api/v1/") with `items` in pages of `pageSize`, page N at
// offset N, each page carrying the whole count as `total`; only requests with exactly these
// filters match. An empty list is one empty page.
void addListRoutes(const FakeService& fake, const std::string& path,
                   const std::map<std::string, std::string>& filters, const nlohmann::json& items,
                   std::size_t pageSize = 100);

}  // namespace keyvera::tests::fakes
