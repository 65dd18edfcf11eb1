// The fake signing service: HTTPS on 127.0.0.1 with a certificate from a test CA made at start,
// an API-key check, a request log, and answers scripted per route through a plain-HTTP control
// port on 127.0.0.1.
//
//   keyvera-fake-service --dir DIR [--api-key KEY] [--require-client-cert]
//
// At start it writes into DIR: ca.pem (the test CA), server.pem/server.key, client.pem/client.key
// (a client certificate from the same CA), and last ready.json with "port" and "control_port".
//
// Control port:
//   POST /routes   JSON array of {"method","path","query"?,"answers":[{"status","body",
//                  "content_type","headers","delay_ms","drop","sign"}]}; answers are used in order
//                  and the last one repeats. Routes match the raw path (and the raw query when
//                  given). "sign" {"key_pem","scheme","digest","salt_length","id"} answers with a
//                  SignResponse whose signature is made over the request's `hash`
//                  (fake_signer.hpp).
//                  "repeat" n sends the body n times as a chunked body (-1: without end), and
//                  "hold" makes it wait after the first copy until POST /release.
//   POST /release  lets held answers go on
//   POST /reset    clears routes, log and counters
//   GET  /log      the requests as JSON lines: method, path, raw_query, headers
//                  [[name, value]...] with canonical names, body (text) and body_base64; the same
//                  lines are appended to DIR/requests.jsonl
//   GET  /stats    {"handshakes": N, "requests": M}
#include <httplib.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "fakes/fake_signer.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::atomic<int> handshakes{0};

constexpr const char* kHiddenContentType = "X-Keyvera-Fake-Content-Type";

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;
  bool drop = false;
  int repeat = 0;
  bool hold = false;
  std::optional<keyvera::tests::fakes::SignSpec> sign;
};

struct Route {
  std::string method;
  std::string path;
  std::optional<std::string> query;
  std::vector<Answer> answers;
  std::size_t next = 0;
};

struct State {
  std::mutex lock;
  std::vector<Route> routes;
  std::string log;  // JSON lines
  std::ofstream file;
  bool released = false;
  std::condition_variable release;
};

int run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void makeCertificates(const fs::path& dir) {
  auto p = [&](const char* name) { return (dir / name).string(); };
  std::ofstream(p("server.ext")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                 << "extendedKeyUsage=serverAuth\n";
  std::ofstream(p("client.ext")) << "extendedKeyUsage=clientAuth\n";
  std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:P-256",
       "-nodes",
       "-keyout",
       p("ca.key"),
       "-out",
       p("ca.pem"),
       "-days",
       "2",
       "-subj",
       "/CN=Keyvera Fake CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
       "-set_serial", "2", "-days", "2", "-out", p("server.pem"), "-extfile", p("server.ext")},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", p("client.key"), "-out", p("client.csr"), "-subj", "/CN=Keyvera Fake Client"},
      {"openssl", "x509", "-req", "-in", p("client.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
       "-set_serial", "3", "-days", "2", "-out", p("client.pem"), "-extfile", p("client.ext")},
  };
  for (const auto& step : steps) {
    if (run(step) != 0) {
      throw std::runtime_error("openssl failed: " + step[1]);
    }
  }
}

std::string canonicalName(std::string name) {
  bool upper = true;
  for (char& c : name) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return name;
}

Answer parseAnswer(const json& j) {
  Answer a;
  a.status = j.value("status", 200);
  a.body = j.value("body", std::string());
  if (j.contains("body_base64")) {
    a.body = keyvera::base::base64Decode(j["body_base64"].get<std::string>()).value_or("");
  }
  a.contentType = j.value("content_type", std::string("application/json"));
  a.delayMs = j.value("delay_ms", 0);
  a.drop = j.value("drop", false);
  a.repeat = j.value("repeat", 0);
  a.hold = j.value("hold", false);
  if (j.contains("headers")) {
    for (const auto& h : j["headers"]) {
      a.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
  }
  if (j.contains("sign")) {
    const json& s = j["sign"];
    keyvera::tests::fakes::SignSpec spec;
    spec.keyPem = s.at("key_pem").get<std::string>();
    spec.scheme = s.value("scheme", spec.scheme);
    spec.digest = s.value("digest", std::string());
    if (s.contains("salt_length")) {
      spec.saltLength = s["salt_length"].get<int>();
    }
    spec.id = s.value("id", spec.id);
    a.sign = spec;
  }
  return a;
}

void serve(State& state, const std::string& apiKey, const httplib::Request& req,
           httplib::Response& res) {
  std::string target = req.target;
  std::string path = target.substr(0, target.find('?'));
  std::string rawQuery;
  if (auto q = target.find('?'); q != std::string::npos) {
    rawQuery = target.substr(q + 1);
  }
  json entry;
  entry["method"] = req.method;
  entry["path"] = path;
  entry["raw_query"] = rawQuery;
  json headers = json::array();
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they did not come from the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    headers.push_back(
        json::array({name == kHiddenContentType ? "Content-Type" : canonicalName(name), value}));
  }
  entry["headers"] = headers;
  entry["body"] = keyvera::base::utf8::valid(req.body) ? req.body : std::string();
  entry["body_base64"] = keyvera::base::base64Encode(req.body);

  std::optional<Answer> answer;
  {
    std::lock_guard guard(state.lock);
    std::string line = entry.dump() + "\n";
    state.log += line;
    state.file << line << std::flush;
    if (!apiKey.empty() && req.get_header_value("X-API-Key") != apiKey) {
      Answer refused;
      refused.status = 401;
      refused.body = "{\"error\":\"invalid api key\"}";
      answer = refused;
    } else {
      for (auto& route : state.routes) {
        if (route.method != req.method || route.path != path ||
            (route.query && *route.query != rawQuery) || route.answers.empty()) {
          continue;
        }
        answer = route.answers[std::min(route.next, route.answers.size() - 1)];
        ++route.next;
        break;
      }
    }
  }
  if (!answer) {
    res.status = 404;
    res.set_content("no route for " + req.method + " " + path, "text/plain");
    return;
  }
  if (answer->delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(answer->delayMs));
  }
  res.status = answer->status;
  for (const auto& [name, value] : answer->headers) {
    res.set_header(name, value);
  }
  if (answer->drop) {
    // Promise a body and close the connection before sending it.
    res.set_content_provider(1024, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (answer->repeat != 0) {
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider(answer->contentType,
                                     [&state, chunk = answer->body, repeat = answer->repeat,
                                      hold = answer->hold, sent](size_t, httplib::DataSink& sink) {
                                       if (repeat > 0 && *sent >= repeat) {
                                         sink.done();
                                         return true;
                                       }
                                       if (hold && *sent == 1) {
                                         std::unique_lock guard(state.lock);
                                         state.release.wait(guard, [&] { return state.released; });
                                       }
                                       if (!sink.write(chunk.data(), chunk.size())) {
                                         return false;  // the client went away
                                       }
                                       ++*sent;
                                       return true;
                                     });
    return;
  }
  if (answer->sign) {
    auto signed_ = keyvera::tests::fakes::signDigest(*answer->sign, req.body);
    res.status = signed_.status;
    res.set_content(signed_.body, "application/json");
    return;
  }
  res.set_content(answer->body, answer->contentType);
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the test that started it, even when that test crashes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string dir;
  std::string apiKey;
  bool requireClientCert = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--api-key" && i + 1 < argc) {
      apiKey = argv[++i];
    } else if (arg == "--parent-pid" && i + 1 < argc) {
      if (getppid() != std::stoi(argv[++i])) {
        return 1;  // the parent ended before the death signal was armed
      }
    } else if (arg == "--require-client-cert") {
      requireClientCert = true;
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  if (dir.empty()) {
    std::cerr << "--dir is required\n";
    return 2;
  }
  try {
    makeCertificates(dir);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  const std::string cert = (fs::path(dir) / "server.pem").string();
  const std::string key = (fs::path(dir) / "server.key").string();
  const std::string ca = (fs::path(dir) / "ca.pem").string();

  httplib::SSLServer server([&](SSL_CTX& ctx) {
    if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return false;
    }
    SSL_CTX_set_info_callback(&ctx, [](const SSL*, int where, int) {
      if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
        ++handshakes;
      }
    });
    if (requireClientCert) {
      SSL_CTX_load_verify_locations(&ctx, ca.c_str(), nullptr);
      SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(ca.c_str()));
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return true;
  });
  if (!server.is_valid()) {
    std::cerr << "server set-up failed\n";
    return 1;
  }
  server.set_keep_alive_max_count(100000);
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Headers and body go out in separate writes: no Nagle delay between them.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server.set_keep_alive_timeout(60);

  // httplib parses multipart bodies into parts and drops the raw bytes, which the log needs:
  // the content type is renamed before the body is read and restored in the log.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& request = const_cast<httplib::Request&>(req);
    auto it = request.headers.find("Content-Type");
    if (it != request.headers.end()) {
      std::string value = it->second;
      request.headers.erase(it);
      request.headers.emplace(kHiddenContentType, value);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  State state;
  state.file.open(fs::path(dir) / "requests.jsonl", std::ios::app);
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    serve(state, apiKey, req, res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);

  httplib::Server control;
  control.Post("/routes", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      json routes = json::parse(req.body);
      std::lock_guard guard(state.lock);
      for (const auto& r : routes) {
        Route route;
        route.method = r.at("method").get<std::string>();
        route.path = r.at("path").get<std::string>();
        if (r.contains("query") && !r["query"].is_null()) {
          route.query = r["query"].get<std::string>();
        }
        for (const auto& a : r.at("answers")) {
          route.answers.push_back(parseAnswer(a));
        }
        state.routes.push_back(std::move(route));
      }
      res.set_content("{}", "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(e.what(), "text/plain");
    }
  });
  control.Post("/reset", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(state.lock);
    state.routes.clear();
    state.log.clear();
    state.released = false;
    handshakes = 0;
    res.set_content("{}", "application/json");
  });
  control.Post("/release", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard guard(state.lock);
      state.released = true;
    }
    state.release.notify_all();
    res.set_content("{}", "application/json");
  });
  control.Get("/log", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(state.lock);
    res.set_content(state.log, "application/x-ndjson");
  });
  control.Get("/stats", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(state.lock);
    json stats = {{"handshakes", handshakes.load()},
                  {"requests", std::count(state.log.begin(), state.log.end(), '\n')}};
    res.set_content(stats.dump(), "application/json");
  });

  int port = server.bind_to_any_port("127.0.0.1");
  int controlPort = control.bind_to_any_port("127.0.0.1");
  if (port <= 0 || controlPort <= 0) {
    std::cerr << "bind failed\n";
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  std::thread controlling([&] { control.listen_after_bind(); });

  {
    json ready = {{"port", port}, {"control_port", controlPort}, {"ca", ca}};
    fs::path tmp = fs::path(dir) / "ready.json.tmp";
    std::ofstream(tmp) << ready.dump() << "\n";
    fs::rename(tmp, fs::path(dir) / "ready.json");
  }
  serving.join();
  controlling.join();
  return 0;
}
