#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/types/types.hpp"
#include "base/error.hpp"
#include "client/client.hpp"

namespace keyvera::client::rest {

inline constexpr std::int64_t kGetAllPageSize = 100;
// At most this many items are reserved ahead from the total that the first page reports.
inline constexpr std::int64_t kMaxReservedItems = 1000 * kGetAllPageSize;

// The "get all" loop: pages of 100 from offset 0 (a page index) with the caller's filters,
// until the items collected reach the service's total or a page comes back empty. A failing
// page fails the whole call as `message`, ": " and the cause.
template <class Item>
std::vector<Item> getAllPages(
    const std::string& message, const Filters& filters,
    const std::function<api::types::ListResponse<Item>(const api::types::ListQueryOption&)>& list) {
  api::types::ListQueryOption option;
  option.Limit = kGetAllPageSize;
  option.Offset = 0;
  option.FilterArgs = filters;
  // Each page's items move into the result as the page arrives, and the page is freed before
  // the next one is asked for: no item is held twice, and no page outlives its turn.
  std::vector<Item> all;
  for (;;) {
    api::types::ListResponse<Item> page;
    try {
      page = list(option);
    } catch (...) {
      throw base::Error(message, std::current_exception());
    }
    if (option.Offset == 0) {
      // The service's total sizes the result once; a total beyond reason only reserves what a
      // bounded number of pages can bring, and the list grows as usual past that.
      const auto wanted = std::max<std::int64_t>(page.Total, 0);
      all.reserve(static_cast<std::size_t>(std::min<std::int64_t>(wanted, kMaxReservedItems)));
    }
    if (page.Items.empty()) {
      break;
    }
    all.insert(all.end(), std::make_move_iterator(page.Items.begin()),
               std::make_move_iterator(page.Items.end()));
    if (static_cast<std::int64_t>(all.size()) >= page.Total) {
      break;
    }
    ++option.Offset;
  }
  return all;
}

}  // namespace keyvera::client::rest
