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

// A page asked for ahead of its use: called with the page's options, it sends the request and
// returns the function that waits for the answer.
template <class Item>
using PageStarter = std::function<std::function<api::types::ListResponse<Item>()>(
    const api::types::ListQueryOption&)>;

// Hands each item the paging options ask for to `each`, in order, one page at a time, so that a
// listing of every page holds only the page in hand. A negative page asks for all of them: pages
// from index 0 until the items seen reach the service's total or a page comes back empty (a
// total that is wrong or changes between pages must not make the loop run past the end). A page
// N above 0 asks once for index N-1 with `size` items. Page 0, or a size of 0 or less with a page
// above 0, is refused before anything is requested. A failing request, or a failure of `each`,
// is thrown as it came and ends the walk.
// Once a page is in and the walk needs the next one, that page is asked for before this page's
// items go to `each`, so that it travels while they are handed out; the pages asked for are the
// same as a walk that asks only after handing out. A failure of `each` drops the page under way.
template <class Item>
void ForEachListed(std::int64_t page, std::int64_t size,
                   const std::map<std::string, std::string>& filters,
                   const PagingMessages& messages, const PageStarter<Item>& start,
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
    for (Item& item : start(option)().Items) {
      each(item);
    }
    return;
  }
  option.Offset = 0;
  option.Limit = kAllPagesLimit;
  std::int64_t seen = 0;
  std::function<api::types::ListResponse<Item>()> next = start(option);
  for (;;) {
    api::types::ListResponse<Item> answer = next();
    next = nullptr;
    if (answer.Items.empty()) {
      break;
    }
    seen += static_cast<std::int64_t>(answer.Items.size());
    const bool more = seen < answer.Total;
    if (more) {
      ++option.Offset;
      next = start(option);
    }
    for (Item& item : answer.Items) {
      each(item);
    }
    if (!more) {
      break;
    }
  }
}

// The same walk over a list function that asks for a page when called.
template <class Item>
void ForEachListed(std::int64_t page, std::int64_t size,
                   const std::map<std::string, std::string>& filters,
                   const PagingMessages& messages, const ListFunction<Item>& list,
                   const std::function<void(Item&)>& each) {
  const PageStarter<Item> start = [&list](const api::types::ListQueryOption& option) {
    return std::function<api::types::ListResponse<Item>()>(
        [&list, option] { return list(option); });
  };
  ForEachListed<Item>(page, size, filters, messages, start, each);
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
