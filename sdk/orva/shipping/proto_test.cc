// Wire bytes of the shipped records: field numbers, presence of the optional strings, order.
#include <gtest/gtest.h>

#include <string>

#include "sdk/orva/shipping/log.h"

namespace orva {
namespace {

std::string Bytes(const google::protobuf::MessageLite& m) {
  std::string out;
  EXPECT_TRUE(m.SerializeToString(&out));
  return out;
}

TEST(OrvaProtoTest, ZeroValuesEncodeToNothing) {
  EXPECT_EQ(Bytes(Log()), "");
  EXPECT_EQ(Bytes(LogGroupList()), "");
  EXPECT_EQ(Bytes(Log_Content()), "");

  // An empty log still takes one (empty) "logs" entry in its group.
  LogGroup g;
  g.add_logs();
  EXPECT_EQ(Bytes(g), std::string("\x0a\x00", 2));
}

TEST(OrvaProtoTest, OptionalStringsKeepEmptyApartFromUnset) {
  LogGroup g;
  EXPECT_FALSE(g.has_project());
  EXPECT_EQ(g.project(), "");
  EXPECT_EQ(Bytes(g), "");

  g.set_project("");
  EXPECT_EQ(Bytes(g), std::string("\x2a\x00", 2));  // field 5, length 0

  LogGroup all;
  all.set_pool("p");
  all.set_reserved("r");
  all.set_source("s");
  all.set_filename("f");
  all.set_project("j");
  // Ascending field numbers, whatever order they were set in.
  EXPECT_EQ(Bytes(all), std::string("\x12\x01r\x1a\x01"
                                    "f\x22\x01s\x2a\x01j\x32\x01p"));
}

TEST(OrvaProtoTest, RecordLayout) {
  LogGroupList list;
  Log* log = list.add_loggrouplist()->add_logs();
  log->set_time(1);
  Log_Content* c = log->add_contents();
  c->set_key("k");
  c->set_value("v");
  // list{1: group{1: log{1: 1, 2: content{1: "k", 2: "v"}}}}
  EXPECT_EQ(Bytes(list), std::string("\x0a\x0c\x0a\x0a\x08\x01\x12\x06\x0a\x01k\x12\x01v"));
  EXPECT_EQ(CountLogs(list), 1);

  EXPECT_EQ(Log::descriptor()->full_name(), "orva.Log");
  EXPECT_EQ(Log_Content::descriptor()->full_name(), "orva.Log.Content");
  EXPECT_EQ(LogGroupList::descriptor()->file()->name(), "orva.proto");
  EXPECT_EQ(LogGroupList::descriptor()->field(0)->name(), "logGroupList");
}

}  // namespace
}  // namespace orva
