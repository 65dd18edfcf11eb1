#include "fakes/fake_lists.hpp"

#include <algorithm>
#include <vector>

namespace keyvera::tests::fakes {

namespace {

// Form encoding: letters, digits and "-_.~" stay, a blank is "+", every other byte %XX.
std::string formEncode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', digits[c >> 4], digits[c & 15]};
    }
  }
  return out;
}

}  // namespace

std::string pageQuery(const std::map<std::string, std::string>& filters, std::size_t limit,
                      std::size_t offset) {
  std::map<std::string, std::string> all = filters;
  all["limit"] = std::to_string(limit);
  all["offset"] = std::to_string(offset);
  std::string query;
  for (const auto& [name, value] : all) {
    query += (query.empty() ? "" : "&") + formEncode(name) + "=" + formEncode(value);
  }
  return query;
}

void addListRoutes(const FakeService& fake, const std::string& path,
                   const std::map<std::string, std::string>& filters, const nlohmann::json& items,
                   std::size_t pageSize) {
  const std::size_t total = items.size();
  std::vector<FakeRoute> routes;
  for (std::size_t offset = 0; offset == 0 || offset * pageSize < total; ++offset) {
    nlohmann::json page = nlohmann::json::array();
    for (std::size_t i = offset * pageSize; i < std::min(total, (offset + 1) * pageSize); ++i) {
      page.push_back(items[i]);
    }
    nlohmann::json body = {
        {"items", page}, {"total", total}, {"offset", offset}, {"limit", pageSize}};
    routes.push_back({"GET",
                      "/quillmark/api/v1/" + path,
                      pageQuery(filters, pageSize, offset),
                      {FakeAnswer(200, body.dump())}});
  }
  fake.addRoutes(routes);
}

}  // namespace keyvera::tests::fakes
