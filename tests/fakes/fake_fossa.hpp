#pragma once

// FOSSA's issue API over plain http on 127.0.0.1, in the test's own process: each request to
// /api/v2/issues is logged (query and Authorization) and answered with the next page of its
// category, or with an endless run of full pages.
#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace keyvera::tests::fakes {

class FakeFossa {
 public:
  struct Request {
    std::map<std::string, std::string> query;
    std::string authorization;
    std::string userAgent;
  };

  FakeFossa() {
    server_.Get("/api/v2/issues", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      Request logged;
      for (const auto& [key, value] : req.params) {
        logged.query[key] = value;
      }
      logged.authorization = req.get_header_value("Authorization");
      logged.userAgent = req.get_header_value("User-Agent");
      requests_.push_back(logged);
      nlohmann::json issues = nlohmann::json::array();
      if (endless_) {
        for (int i = 0; i < 5; ++i) {
          issues.push_back({{"id", i}});
        }
      } else {
        const std::vector<nlohmann::json>& all = issues_[logged.query["category"]];
        const std::size_t page = std::stoul(logged.query["page"]);
        const std::size_t count = std::stoul(logged.query["count"]);
        for (std::size_t i = (page - 1) * count; i < all.size() && i < page * count; ++i) {
          issues.push_back(all[i]);
        }
      }
      res.set_content(nlohmann::json{{"issues", issues}}.dump(), "application/json");
    });
    server_.set_tcp_nodelay(true);  // one small answer after another, without delayed ACKs
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the thread accepts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeFossa() {
    server_.stop();
    thread_.join();
  }
  FakeFossa(const FakeFossa&) = delete;
  FakeFossa& operator=(const FakeFossa&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setIssues(const std::string& category, std::vector<nlohmann::json> issues) {
    std::lock_guard<std::mutex> lock(mutex_);
    issues_[category] = std::move(issues);
  }
  void setEndless(bool endless) {
    std::lock_guard<std::mutex> lock(mutex_);
    endless_ = endless;
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<nlohmann::json>> issues_;
  bool endless_ = false;
  std::vector<Request> requests_;
};

}  // namespace keyvera::tests::fakes
