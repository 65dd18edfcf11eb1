#include <gtest/gtest.h>

#include <memory>

#include <filesystem>
#include <fstream>

#include "api/heap_count.hpp"
#include "api/types/types.hpp"
#include "client/error.hpp"
#include "client/rest/restclient.hpp"
#include "client/test_tls.hpp"
#include "fakes/fake_service.hpp"

namespace keyvera::client::rest {
namespace {

namespace fs = std::filesystem;
using tests::fakes::FakeAnswer;
using tests::fakes::FakeRoute;
using tests::fakes::FakeService;

std::string page(int first, int count, int total) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back({{"id", "k" + std::to_string(first + i)}});
  }
  return nlohmann::json{{"items", items}, {"total", total}, {"offset", 0}, {"limit", 100}}.dump();
}

FakeRoute keypairPage(int offset, const std::string& body) {
  return {"GET",
          "/quillmark/api/v1/keypairs",
          "limit=100&offset=" + std::to_string(offset),
          {FakeAnswer(200, body)}};
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    client = NewClient(makeOptions(fake->caFile()), fake->baseUrl(),
                       {{"X-API-Key", {"test-api-key"}}}, nullptr);
  }
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : fake->requests()) {
      out.push_back(r.rawQuery);
    }
    return out;
  }
  static inline std::unique_ptr<FakeService> fake;
  std::shared_ptr<Client> client;
  const Context ctx = Context::Background();
};

TEST_F(ClientTest, GetAllStopsWhenTheTotalIsReached) {
  fake->addRoutes({keypairPage(0, page(0, 100, 237)), keypairPage(1, page(100, 100, 237)),
                   keypairPage(2, page(200, 37, 237))});
  auto all = client->GetAllKeypairs(ctx);
  ASSERT_EQ(all.size(), 237u);
  EXPECT_EQ(all.front().ID, "k0");
  EXPECT_EQ(all.back().ID, "k236");
  EXPECT_EQ(queries(), (std::vector<std::string>{"limit=100&offset=0", "limit=100&offset=1",
                                                 "limit=100&offset=2"}));
}

TEST_F(ClientTest, GetAllStopsAtAnEmptyPage) {
  fake->addRoutes({keypairPage(0, page(0, 100, 250)), keypairPage(1, page(100, 100, 250)),
                   keypairPage(2, page(200, 37, 250)), keypairPage(3, page(0, 0, 250))});
  EXPECT_EQ(client->GetAllKeypairs(ctx).size(), 237u);
  EXPECT_EQ(queries().size(), 4u);
}

TEST_F(ClientTest, GetAllFailsWithTheFailingPage) {
  fake->addRoutes(
      {keypairPage(0, page(0, 100, 237)),
       {"GET", "/quillmark/api/v1/keypairs", "limit=100&offset=1", {FakeAnswer(503, "down")}}});
  try {
    client->GetAllKeypairs(ctx);
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(),
                 "failed to get all keypairs: failed to list keypairs: status_code=503, "
                 "message=down, nested_error=<nil>");
  }
}

TEST_F(ClientTest, HundredPagesOverOneConnection) {
  std::vector<FakeRoute> routes;
  for (int i = 0; i < 100; ++i) {
    routes.push_back(keypairPage(i, page(i * 100, 100, 10000)));
  }
  fake->addRoutes(routes);
  EXPECT_EQ(client->GetAllKeypairs(ctx).size(), 10000u);
  EXPECT_EQ(fake->requests().size(), 100u);
  EXPECT_EQ(fake->handshakes(), 1);
}

TEST_F(ClientTest, GetAllHoldsEachItemOnce) {
  std::vector<FakeRoute> routes;
  for (int i = 0; i < 100; ++i) {
    routes.push_back(keypairPage(i, page(i * 100, 100, 10000)));
  }
  fake->addRoutes(routes);
  const std::size_t before = tests::heapInUse();
  tests::resetHeapPeak();
  const auto all = client->GetAllKeypairs(ctx);
  ASSERT_EQ(all.size(), 10000u);
  const std::size_t held = tests::heapInUse() - before;
  EXPECT_GE(held, 10000 * sizeof(api::types::Keypair));
  // Beyond the list itself, one page at a time: a tenth of the list is far more than a page of a
  // hundred items, and far less than a second copy of them.
  EXPECT_LE(tests::heapPeak() - before, held + held / 10) << "held " << held;
}

TEST_F(ClientTest, KeypairByAliasNeedsExactlyOne) {
  for (int count : {0, 2}) {
    fake->reset();
    fake->addRoute(
        {"GET", "/quillmark/api/v1/keypairs", {}, {FakeAnswer(200, page(0, count, count))}});
    try {
      client->GetKeypairByAlias(ctx, "a");
      ADD_FAILURE();
    } catch (const clientError& e) {
      EXPECT_EQ(e.Code(), 404);
      EXPECT_EQ(std::string(e.what()), "status_code=404, message=expected 1 keypair but got " +
                                           std::to_string(count) + ", nested_error=<nil>");
    }
  }
}

std::vector<std::string> dirEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ClientTest, DownloadsReplaceTheFileOnlyWhenComplete) {
  fs::path dir = fs::path(fake->dir()) / "dl";
  fs::create_directories(dir);
  const fs::path target = dir / "report.json";
  std::ofstream(target) << "old";
  auto content = [&] {
    std::ifstream in(target);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  fake->addRoute({"GET",
                  "/quillmark/api/v1/scans/download-report",
                  {},
                  {FakeAnswer(500, "no"), FakeAnswer::Dropped(), FakeAnswer(200, "new")}});
  EXPECT_THROW(client->DownloadReport(ctx, "s", "json", target.string()), clientError);
  EXPECT_EQ(content(), "old");
  EXPECT_THROW(client->DownloadReport(ctx, "s", "json", target.string()), base::Error);
  EXPECT_EQ(content(), "old");
  EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"report.json"});
  client->DownloadReport(ctx, "s", "json", target.string());
  EXPECT_EQ(content(), "new");
  EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"report.json"});

  // A missing directory fails before anything is sent.
  size_t sent = fake->requests().size();
  EXPECT_THROW(client->DownloadKeyring(ctx, {"g"}, (dir / "missing" / "ring").string()),
               base::Error);
  EXPECT_EQ(fake->requests().size(), sent);
}

TEST_F(ClientTest, ScanUploadWithFilesAndRefusal) {
  fs::path dir = fs::path(fake->dir()) / "scan";
  fs::create_directories(dir);
  std::ofstream(dir / "r.sarif", std::ios::binary) << std::string("sar\0if", 6);
  api::types::CreateScanRequest request;
  request.Name = "n";
  request.SarifFile = (dir / "r.sarif").string();

  fake->addRoute({"POST",
                  "/quillmark/api/v1/scans/reversing-labs",
                  {},
                  {FakeAnswer(201, R"({"id":"s1"})"), FakeAnswer(400, "bad scan")}});
  EXPECT_EQ(client->CreateScan(ctx, request).ID, "s1");
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 1u);
  const std::string& body = log[0].body;
  EXPECT_NE(body.find("Content-Disposition: form-data; name=\"sarif\"; filename=\"r.sarif\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n" +
                      std::string("sar\0if", 6) + "\r\n--"),
            std::string::npos);
  size_t parts = 0;
  for (size_t at = body.find("Content-Disposition"); at != std::string::npos;
       at = body.find("Content-Disposition", at + 1)) {
    ++parts;
  }
  EXPECT_EQ(parts, 10u);
  EXPECT_EQ(body.find("name=\"sbom\""), std::string::npos);

  try {
    client->CreateScan(ctx, request);
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(),
                 "failed to create scan on cloud: status_code=400, message=bad scan, "
                 "nested_error=<nil>");
  }

  request.SarifFile = (dir / "absent.sarif").string();
  size_t sent = fake->requests().size();
  try {
    client->CreateScan(ctx, request);
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(std::string(e.what()), "failed to open sarif file " + request.SarifFile + ": open " +
                                         request.SarifFile + ": No such file or directory");
  }
  EXPECT_EQ(fake->requests().size(), sent);

  // A directory opens without complaint but has no bytes to give: the upload fails under the
  // part's name before anything is sent, rather than sending an empty part.
  fs::create_directories(dir / "html.d");
  struct Case {
    const char* part;
    std::string api::types::CreateScanRequest::*field;
    fs::path path;
  } cases[] = {
      {"sbom", &api::types::CreateScanRequest::SBOMFile, dir},
      {"html", &api::types::CreateScanRequest::HTMLFile, dir / "html.d"},
  };
  for (const auto& c : cases) {
    api::types::CreateScanRequest withDirectory;
    withDirectory.Name = "n";
    withDirectory.SarifFile = (dir / "r.sarif").string();
    withDirectory.*c.field = c.path.string();
    try {
      client->CreateScan(ctx, withDirectory);
      ADD_FAILURE() << c.part << ": a directory was uploaded";
    } catch (const base::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("failed to open ") + c.part + " file " +
                                           c.path.string() + ": read " + c.path.string() +
                                           ": Is a directory");
    }
  }
  EXPECT_EQ(fake->requests().size(), sent);
}

TEST_F(ClientTest, NewClientRules) {
  try {
    NewClient(makeOptions(""), "https://h:x/", {}, nullptr);
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(),
                 "url parsing error for: https://h:x/: parse \"https://h:x/\": invalid port \":x\" "
                 "after host");
  }
  // No trailing slash and no User-Agent given: both are added.
  std::string base = fake->baseUrl();
  base.pop_back();
  auto bare =
      NewClient(makeOptions(fake->caFile()), base, {{"X-API-Key", {"test-api-key"}}}, nullptr);
  fake->addRoute({"GET", "/quillmark/api/v1/settings", {}, {FakeAnswer(200, "{}")}});
  bare->GetAccountSettings(ctx);
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("User-Agent"),
            std::vector<std::string>{"Sealworks-ClientSDK/development (windows; amd64)"});
  EXPECT_EQ(getUserAgent(), "Sealworks-ClientSDK/development (windows; amd64)");
}

}  // namespace
}  // namespace keyvera::client::rest
