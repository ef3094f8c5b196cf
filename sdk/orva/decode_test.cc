#include "sdk/orva/decode.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/buffer_pool.h"

namespace orva::json {
namespace {

// Parses `text` with a lease and returns the parser it used.
const void* ParseOnce(const std::string& text) {
  ParserLease parser;
  simdjson::padded_string padded(text);
  simdjson::ondemand::document doc;
  EXPECT_EQ(parser->iterate(padded).get(doc), simdjson::SUCCESS);
  int64_t v = 0;
  EXPECT_EQ(doc["v"].get_int64().get(v), simdjson::SUCCESS);
  EXPECT_EQ(v, 7);
  return &*parser;
}

TEST(ParserLeaseTest, ParsersServeEveryThreadAndThePoolStaysBounded) {
  ReleaseParsers();
  const std::string doc = R"({"v":7})";
  // A parser given back on one thread serves the next lease on another: its buffers are not
  // tied to the thread that grew them.
  const void* first = ParseOnce(doc);
  const void* on_other = nullptr;
  std::thread([&] { on_other = ParseOnce(doc); }).join();
  EXPECT_EQ(on_other, first);

  // Many leases at once: each has its own parser; afterwards at most kKeptParsers stay.
  {
    std::vector<std::unique_ptr<ParserLease>> held;
    std::set<const void*> distinct;
    for (size_t i = 0; i < 2 * kKeptParsers; ++i) {
      held.push_back(std::make_unique<ParserLease>());
      distinct.insert(&**held.back());
    }
    EXPECT_EQ(distinct.size(), 2 * kKeptParsers);
    EXPECT_EQ(KeptParserCount(), 0u);
  }
  EXPECT_EQ(KeptParserCount(), kKeptParsers);

  // Release empties the pool; leases keep working.
  ReleaseParsers();
  EXPECT_EQ(KeptParserCount(), 0u);
  EXPECT_NE(ParseOnce(doc), nullptr);
  EXPECT_EQ(KeptParserCount(), 1u);

  // The process's release of its pools (an idle plug-in) includes the parsers.
  base::ReleasePooledBuffers();
  EXPECT_EQ(KeptParserCount(), 0u);
}

}  // namespace
}  // namespace orva::json
