#include "fakes/fake_service.hpp"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/encoding.hpp"

extern char** environ;

namespace keyvera::tests::fakes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

}  // namespace

std::vector<std::string> LoggedRequest::header(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (key == name) {
      values.push_back(value);
    }
  }
  return values;
}

std::vector<std::string> LoggedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& [key, value] : headers) {
    names.push_back(key);
  }
  return names;
}

FakeService::FakeService(FakeOptions options) {
  std::string pattern = (fs::temp_directory_path() / "keyvera-fake-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;

  std::vector<std::string> args = {KEYVERA_FAKE_SERVICE, "--dir", dir_, "--parent-pid",
                                   std::to_string(getpid())};
  if (!options.apiKey.empty()) {
    args.insert(args.end(), {"--api-key", options.apiKey});
  }
  if (options.requireClientCert) {
    args.emplace_back("--require-client-cert");
  }
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    fs::remove_all(dir_);
    throw std::runtime_error("cannot start the fake service");
  }

  // Certificates are made at start: wait for the ready file (or the program's end).
  const fs::path ready = fs::path(dir_) / "ready.json";
  for (int i = 0; i < 6000 && !fs::exists(ready); ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      fs::remove_all(dir_);
      throw std::runtime_error("the fake service ended at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(ready);
  json info = json::parse(in);
  port_ = info.at("port").get<int>();
  controlPort_ = info.at("control_port").get<int>();
}

FakeService::~FakeService() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string FakeService::baseUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string FakeService::control(const std::string& method, const std::string& path,
                                 const std::string& body) const {
  httplib::Client client("127.0.0.1", controlPort_);
  auto result = method == "GET" ? client.Get(path.c_str())
                                : client.Post(path.c_str(), body, "application/json");
  if (!result || result->status != 200) {
    throw std::runtime_error("fake control call failed: " + path);
  }
  return result->body;
}

void FakeService::addRoutes(const std::vector<FakeRoute>& routes) const {
  json list = json::array();
  for (const auto& route : routes) {
    json r = {{"method", route.method}, {"path", route.path}};
    if (route.query) {
      r["query"] = *route.query;
    }
    json answers = json::array();
    for (const auto& a : route.answers) {
      json headers = json::array();
      for (const auto& [name, value] : a.headers) {
        headers.push_back(json::array({name, value}));
      }
      json answer = {{"status", a.status},
                     {"body_base64", base::base64Encode(a.body)},
                     {"content_type", a.contentType},
                     {"headers", headers},
                     {"delay_ms", a.delayMs},
                     {"drop", a.drop},
                     {"repeat", a.repeat},
                     {"hold", a.hold}};
      if (a.sign) {
        answer["sign"] = {{"key_pem", a.sign->keyPem},
                          {"scheme", a.sign->scheme},
                          {"digest", a.sign->digest},
                          {"id", a.sign->id}};
        if (a.sign->saltLength) {
          answer["sign"]["salt_length"] = *a.sign->saltLength;
        }
      }
      answers.push_back(answer);
    }
    r["answers"] = answers;
    list.push_back(r);
  }
  control("POST", "/routes", list.dump());
}

void FakeService::release() const {
  control("POST", "/release", "{}");
}

void FakeService::reset() const {
  control("POST", "/reset", "{}");
}

std::vector<LoggedRequest> FakeService::requests() const {
  std::istringstream lines(control("GET", "/log", ""));
  std::vector<LoggedRequest> out;
  for (std::string line; std::getline(lines, line);) {
    json e = json::parse(line);
    LoggedRequest r;
    r.method = e.at("method").get<std::string>();
    r.path = e.at("path").get<std::string>();
    r.rawQuery = e.at("raw_query").get<std::string>();
    for (const auto& h : e.at("headers")) {
      r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
    r.body = base::base64Decode(e.at("body_base64").get<std::string>()).value_or("");
    out.push_back(std::move(r));
  }
  return out;
}

int FakeService::handshakes() const {
  return json::parse(control("GET", "/stats", "")).at("handshakes").get<int>();
}

}  // namespace keyvera::tests::fakes
