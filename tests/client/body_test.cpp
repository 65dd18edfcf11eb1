// Answer bodies at the REST client: downloads stream into their temporary file, answers held in
// memory are capped with an error that names the call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/strings.hpp"
#include "client/rest/restclient.hpp"
#include "client/test_tls.hpp"
#include "fakes/fake_service.hpp"
#include "support/failure_text.hpp"
#include "support/tempdir.hpp"

namespace keyvera::client::rest {
namespace {

namespace fs = std::filesystem;
using tests::fakes::FakeAnswer;
using tests::fakes::FakeService;
using testsupport::failureText;
using testsupport::readFile;
using testsupport::writeFile;

constexpr std::size_t kCap = 64 * 1024;

class BodyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    HttpClientOptions options = makeOptions(fake->caFile());
    options.maxBodyBytes = kCap;
    client = NewClient(options, fake->baseUrl(), {{"X-API-Key", {"test-api-key"}}}, nullptr);
  }

  // The size of the download's temporary file beside `target`, once it holds at least
  // `bytes`; nullopt when that does not happen while the answer is held back.
  static std::optional<std::uintmax_t> temporaryReaches(const fs::path& target,
                                                        std::uintmax_t bytes) {
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    for (int i = 0; i < 3000; ++i) {
      for (const auto& entry : fs::directory_iterator(target.parent_path())) {
        std::error_code ignored;
        const std::uintmax_t size = fs::file_size(entry.path(), ignored);
        if (base::hasPrefix(entry.path().filename().string(), prefix) && !ignored &&
            size >= bytes) {
          return size;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  static inline std::unique_ptr<FakeService> fake;
  std::shared_ptr<Client> client;
  const Context ctx = Context::Background();
  testsupport::TempDir dir;
};

TEST_F(BodyTest, DownloadsStreamIntoTheTemporaryFile) {
  const std::string chunk(kCap, 'r');
  fake->addRoute({"GET",
                  "/quillmark/api/v1/scans/download-report",
                  {},
                  {FakeAnswer::Streamed(chunk, 16, /*hold=*/true)}});
  const fs::path target = fs::path(dir.str()) / "report.json";
  writeFile(target, "old");

  std::string error = "no error";
  std::thread download([&] {
    error = failureText([&] { client->DownloadReport(ctx, "s", "json", target.string()); });
  });
  // The first part is on disk while the rest is held back, and the target is untouched.
  std::optional<std::uintmax_t> early = temporaryReaches(target, chunk.size());
  EXPECT_EQ(readFile(target.string()), "old");
  fake->release();
  download.join();

  ASSERT_TRUE(early.has_value());
  EXPECT_LT(*early, 16 * chunk.size());
  EXPECT_EQ(error, "no error");
  // Sixteen times the cap on answers held in memory: a download is not held.
  EXPECT_EQ(readFile(target.string()).size(), 16 * chunk.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);
}

TEST_F(BodyTest, AnswersBeyondTheCapFailTheCallByName) {
  const std::string chunk(1024, '[');
  FakeAnswer endlessError = FakeAnswer::Streamed(chunk, -1);
  endlessError.status = 502;
  fake->addRoutes({{"GET", "/quillmark/api/v1/keypairs", {}, {FakeAnswer::Streamed(chunk, -1)}},
                   {"GET", "/quillmark/api/v1/scans/download-report", {}, {endlessError}}});
  const std::string base = fake->baseUrl() + "quillmark/api/v1/";

  EXPECT_EQ(failureText([&] { client->ListKeypairs(ctx, {}); }),
            "failed to list keypairs: Get \"" + base +
                "keypairs?limit=0&offset=0\": response body exceeds the limit of 65536 bytes");

  // An error answer is held to be shown, so it is capped as well; the target stays.
  const fs::path target = fs::path(dir.str()) / "report.json";
  writeFile(target, "old");
  EXPECT_EQ(failureText([&] { client->DownloadReport(ctx, "s", "json", target.string()); }),
            "Get \"" + base +
                "scans/download-report?report_type=json&scan_id=s\": response body exceeds the "
                "limit of 65536 bytes");
  EXPECT_EQ(readFile(target.string()), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace keyvera::client::rest
