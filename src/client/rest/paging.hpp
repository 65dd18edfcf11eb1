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
// until the items collected reach the service's total or a page comes back empty. `list` reads
// one page into the page it is given. A failing page fails the whole call as `message`, ": " and
// the cause.
template <class Item>
std::vector<Item> getAllPages(const std::string& message, const Filters& filters,
                              const std::function<void(const api::types::ListQueryOption&,
                                                       api::types::ListResponse<Item>&)>& list) {
  api::types::ListQueryOption option;
  option.Limit = kGetAllPageSize;
  option.Offset = 0;
  option.FilterArgs = filters;
  // Each page's items move into the result as the page arrives: no item is held twice. The page
  // keeps its list's room from one page to the next, so that pages neither grow their list again
  // nor hand their memory back to the system only to ask for it again.
  std::vector<Item> all;
  api::types::ListResponse<Item> page;
  for (;;) {
    page.Items.clear();
    page.Total = 0;
    page.Offset = 0;
    page.Limit = 0;
    try {
      list(option, page);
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
