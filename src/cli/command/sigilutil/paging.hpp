#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/types/types.hpp"
#include "base/error.hpp"

// The paging options of list commands: one page, or every page.
namespace keyvera::cli::command::sigilutil {

// Every page is fetched in pages of this size, whatever the size option says.
inline constexpr std::int64_t kAllPagesLimit = 100;

// The refusals of a command's paging options, in that command's words.
struct PagingMessages {
  std::string page = "page must be greater than 0 for pagination";
  std::string size = "size must be greater than 0 for pagination";
};

template <class Item>
using ListFunction =
    std::function<api::types::ListResponse<Item>(const api::types::ListQueryOption&)>;

// Hands each item the paging options ask for to `each`, in order, one page at a time, so that a
// listing of every page holds only the page in hand. A negative page asks for all of them: pages
// from index 0 until the items seen reach the service's total or a page comes back empty (a
// total that is wrong or changes between pages must not make the loop run past the end). A page
// N above 0 asks once for index N-1 with `size` items. Page 0, or a size of 0 or less with a page
// above 0, is refused before anything is requested. A failing request, or a failure of `each`,
// is thrown as it came and ends the walk.
template <class Item>
void ForEachListed(std::int64_t page, std::int64_t size,
                   const std::map<std::string, std::string>& filters,
                   const PagingMessages& messages, const ListFunction<Item>& list,
                   const std::function<void(Item&)>& each) {
  if (page == 0) {
    throw base::Error(messages.page);
  }
  api::types::ListQueryOption option;
  option.FilterArgs = filters;
  if (page > 0) {
    if (size <= 0) {
      throw base::Error(messages.size);
    }
    option.Offset = page - 1;
    option.Limit = size;
    for (Item& item : list(option).Items) {
      each(item);
    }
    return;
  }
  option.Offset = 0;
  option.Limit = kAllPagesLimit;
  std::int64_t seen = 0;
  for (;;) {
    api::types::ListResponse<Item> answer = list(option);
    if (answer.Items.empty()) {
      break;
    }
    for (Item& item : answer.Items) {
      each(item);
    }
    seen += static_cast<std::int64_t>(answer.Items.size());
    if (seen >= answer.Total) {
      break;
    }
    ++option.Offset;
  }
}

// The items the paging options ask for, all held (see ForEachListed).
template <class Item>
std::vector<Item> ListPages(std::int64_t page, std::int64_t size,
                            const std::map<std::string, std::string>& filters,
                            const PagingMessages& messages, const ListFunction<Item>& list) {
  std::vector<Item> all;
  ForEachListed<Item>(page, size, filters, messages, list,
                      [&all](Item& item) { all.push_back(std::move(item)); });
  return all;
}

}  // namespace keyvera::cli::command::sigilutil
