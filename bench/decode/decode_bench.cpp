// Decoding one keypair list page, as `sigil keypair ls` receives it from the service, many times
// over in one process, for counting instructions: valgrind --tool=callgrind with
// --toggle-collect='*decodeLoop*' counts the decoding alone. Usage: keyvera-decode-bench
// [ROUNDS [declared]] (100 rounds by default; "declared" decodes the same records written back
// in their declared member order, as the service itself writes them). Prints the page's size and
// the records decoded, so that a change that decodes less shows.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/types/types.hpp"

using namespace keyvera::api::types;

namespace {

// One keypair as the service lists it: about 480 bytes of JSON, members sorted by name as the
// fake service writes them.
std::string keypair(int n) {
  const std::string id = std::to_string(n);
  return R"({"alias":"alias-)" + id + R"(","certificates":[{"default_cert":true,"id":"cert-)" + id +
         R"("}],"created_on":"2024-05-06T07:08:09Z","curve":"P-256","id":"6f1c2f1e-0d4b-4c1a-9d55-)" +
         std::to_string(100000000000 + n) + R"(","key_alg":")" + (n % 2 == 0 ? "RSA" : "ECDSA") +
         R"(","key_modal_type":"STATIC","key_size":3072,"key_status":"ACTIVE",)"
         R"("key_storage":"DISK","key_type":"PRODUCTION",)"
         R"("modified_on":"2024-05-06T07:08:09.5+02:00","team":{"id":"t1","name":"Team"}})";
}

std::string page(int index) {
  std::string body = R"({"items":[)";
  for (int i = 0; i < 100; ++i) {
    body += (i == 0 ? "" : ",") + keypair(index * 100 + i);
  }
  return body + R"(],"limit":100,"offset":)" + std::to_string(index) + R"(,"total":10000})";
}

// Kept out of line so that callgrind can count it alone.
[[gnu::noinline]] std::size_t decodeLoop(const std::string& body, int rounds) {
  std::size_t records = 0;
  for (int r = 0; r < rounds; ++r) {
    ListKeypairsResponse list;
    decodeFirst(body, list);
    records += list.Items.size();
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string body = page(3);
  if (argc > 2 && std::string(argv[2]) == "declared") {
    ListKeypairsResponse list;
    unmarshal(body, list);
    body = marshal(list);
  }
  const std::size_t records = decodeLoop(body, rounds);
  std::printf("page %zu bytes, %zu records in %d rounds\n", body.size(), records, rounds);
  return 0;
}
