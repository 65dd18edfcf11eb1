#include "cli/command/sigilutil/paging.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/failure_text.hpp"

namespace keyvera::cli::command::sigilutil {
namespace {

using Page = api::types::ListResponse<std::string>;

// A service whose pages are asked for ahead, writing what happens into `log`: "ask N" when the
// request for page index N leaves, "get N" when its answer is waited for, "drop N" when an answer
// is given up unread, and the items as they are handed out.
struct Script {
  // Notes a page given up unread when the last copy of its waiting function goes.
  struct Unread {
    Unread(std::vector<std::string>& log, std::size_t index) : log(log), index(index) {}
    Unread(const Unread&) = delete;
    Unread& operator=(const Unread&) = delete;
    ~Unread() {
      if (!read) {
        log.push_back("drop " + std::to_string(index));
      }
    }
    std::vector<std::string>& log;
    std::size_t index;
    bool read = false;
  };

  std::vector<Page> pages;  // by page index
  std::vector<std::string> log;

  PageStarter<std::string> starter() {
    return [this](const api::types::ListQueryOption& option) {
      const auto index = static_cast<std::size_t>(option.Offset);
      log.push_back("ask " + std::to_string(index));
      auto read = std::make_shared<Unread>(log, index);
      return std::function<Page()>([this, index, read] {
        read->read = true;
        log.push_back("get " + std::to_string(index));
        return index < pages.size() ? pages[index] : Page{};
      });
    };
  }
};

Page page(std::vector<std::string> items, std::int64_t total) {
  Page p;
  p.Items = std::move(items);
  p.Total = total;
  return p;
}

TEST(PagingAheadTest, AsksForTheNextPageBeforeHandingOutThisOne) {
  struct Case {
    std::string name;
    std::int64_t page;
    std::vector<Page> pages;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"the total reached",
       -1,
       {page({"a", "b"}, 3), page({"c"}, 3)},
       {"ask 0", "get 0", "ask 1", "a", "b", "get 1", "c"}},
      {"a total above what comes ends at the empty page",
       -1,
       {page({"a"}, 9), page({}, 9)},
       {"ask 0", "get 0", "ask 1", "a", "get 1"}},
      {"an empty first page", -1, {page({}, 5)}, {"ask 0", "get 0"}},
      {"one page asks for nothing more", 2, {page({}, 9), page({"x"}, 9)}, {"ask 1", "get 1", "x"}},
  };
  for (const Case& c : cases) {
    Script script{c.pages, {}};
    ForEachListed<std::string>(c.page, 10, {}, PagingMessages{}, script.starter(),
                               [&](std::string& item) { script.log.push_back(item); });
    EXPECT_EQ(script.log, c.log) << c.name;
  }
}

TEST(PagingAheadTest, AFailureWhileHandingOutDropsThePageUnderWay) {
  Script script{{page({"a", "b"}, 4), page({"c", "d"}, 4)}, {}};
  EXPECT_EQ(testsupport::failureText([&] {
              ForEachListed<std::string>(-1, 10, {}, PagingMessages{}, script.starter(),
                                         [&](std::string& item) {
                                           script.log.push_back(item);
                                           throw base::Error("bad row");
                                         });
            }),
            "bad row");
  EXPECT_EQ(script.log, (std::vector<std::string>{"ask 0", "get 0", "ask 1", "a", "drop 1"}));
}

}  // namespace
}  // namespace keyvera::cli::command::sigilutil
