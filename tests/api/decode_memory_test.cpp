// What decoding costs in memory beyond what it decodes into, counted by the program's own
// operator new (heap_count.cpp).
#include <gtest/gtest.h>

#include <string>

#include "api/heap_count.hpp"
#include "api/types/types.hpp"

namespace keyvera::api::types {
namespace {

// One list item as the service writes a keypair: about 900 bytes, most of them texts.
std::string keypairText(int n) {
  const std::string id = std::to_string(100000 + n);
  return R"({"id":"5b0c2f3e-7a41-4d8e-9c6f-)" + id + R"(","alias":"build-key-)" + id +
         R"(","key_alg":"RSA","key_size":3072,"key_status":"ACTIVE","status":"ENABLED",)"
         R"("key_type":"PRODUCTION","key_storage":"HSM","public_key":")" +
         std::string(400, 'A') +
         R"(","created_on":"2024-05-06T07:08:09Z","created_by":"someone@example.org",)"
         R"("modified_on":"2024-05-06T07:08:09.5+02:00","modified_by":"someone@example.org",)"
         R"("account":{"id":"acc-1"},"users":[{"id":"u1","name":"Ann Example"}],"groups":[],)"
         R"("team":{"id":"t1","name":"Team"},"limit_by_users":true,"unknown":{"a":[1,2,3]}})";
}

std::string keypairList(int count) {
  std::string body = R"({"items":[)";
  for (int i = 0; i < count; ++i) {
    body += (i == 0 ? "" : ",") + keypairText(i);
  }
  return body + R"(],"total":)" + std::to_string(count) + R"(,"offset":0,"limit":100})";
}

struct Measured {
  std::size_t held;  // what the decoded value keeps
  std::size_t peak;  // the most in use while decoding, the value included
};

template <class T>
Measured decodeMeasured(const std::string& body, std::size_t& items) {
  const std::size_t before = tests::heapInUse();
  tests::resetHeapPeak();
  T value{};
  unmarshal(body, value);
  items = value.Items.size();
  return {tests::heapInUse() - before, tests::heapPeak() - before};
}

TEST(DecodeMemory, ALargeListCostsLittleMoreThanItsRecords) {
  const std::string body = keypairList(5000);
  std::size_t items = 0;
  const Measured m = decodeMeasured<ListKeypairsResponse>(body, items);
  ASSERT_EQ(items, 5000u);
  // Nothing of the text is copied or tabled on the way: beyond the records themselves decoding
  // needs a few small buffers.
  EXPECT_LE(m.peak - m.held, 64u * 1024) << "body " << body.size() << ", held " << m.held;
  // The records of this list take under twice its text, and that is all the decoding takes.
  EXPECT_LE(m.peak, 2 * body.size()) << "body " << body.size() << ", held " << m.held;
}

TEST(DecodeMemory, AListDenserThanItsStartIsCountedOnceTheGuessFails) {
  // The list grows past the size that counts ahead while its text is mostly behind it: the rest
  // looks short, so the list only doubles, but then fills the doubled room with empty records.
  std::size_t first = 1;
  while (first * sizeof(Keypair) < codec::kCountAheadBytes) {
    first *= 2;
  }
  const std::size_t empty = first * 100;
  std::string body = R"({"items":[)";
  for (std::size_t i = 0; i < first; ++i) {
    body += (i == 0 ? "" : ",") + keypairText(static_cast<int>(i));
  }
  for (std::size_t i = 0; i < empty; ++i) {
    body += ",{}";
  }
  body += R"(],"total":1})";
  std::size_t items = 0;
  const Measured m = decodeMeasured<ListKeypairsResponse>(body, items);
  ASSERT_EQ(items, first + empty);
  // One doubling, then the rest counted: the list held twice at most once, and at its start.
  EXPECT_LE(m.peak - m.held, 4 * codec::kCountAheadBytes) << "held " << m.held;
}

TEST(DecodeMemory, ListsInsideTheItemsTakeOnlyTheirOwnRoom) {
  // Each record holds small lists of a few entries, followed by the rest of a long text: their
  // room is not guessed from the text after them.
  std::string body = R"({"items":[)";
  for (int i = 0; i < 3000; ++i) {
    std::string item = keypairText(i);
    item.replace(item.find(R"("groups":[])"), 11,
                 R"("groups":[{"id":"g1"},{"id":"g2"},{"id":"g3"}])");
    body += (i == 0 ? "" : ",") + item;
  }
  body += R"(],"total":3000})";
  std::size_t items = 0;
  const Measured m = decodeMeasured<ListKeypairsResponse>(body, items);
  ASSERT_EQ(items, 3000u);
  EXPECT_LE(m.peak, 2 * body.size()) << "body " << body.size() << ", held " << m.held;
}

TEST(DecodeMemory, AFailedDecodeLeavesNothingBehind) {
  // A value that does not fit at the very end, after every record has been read.
  std::string body = keypairList(500);
  body.replace(body.rfind("100}"), 4, "\"100\"}");
  const std::size_t before = tests::heapInUse();
  tests::resetHeapPeak();
  {
    ListKeypairsResponse value;
    try {
      unmarshal(body, value);
      ADD_FAILURE() << "decoded";
    } catch (const base::Error& e) {
      EXPECT_STREQ(e.what(),
                   "json: cannot unmarshal string into field ListKeypairsResponse.limit of type "
                   "int64");
    }
  }
  EXPECT_EQ(tests::heapInUse(), before);
  EXPECT_LE(tests::heapPeak() - before, 2 * body.size());
}

}  // namespace
}  // namespace keyvera::api::types
