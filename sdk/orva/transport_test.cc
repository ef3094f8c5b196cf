/*
 * Drives the admin client against a scripted HTTP fake and checks both directions: what is sent
 * (URL, method, body, retries, waits) and what an answer becomes (a record, or an error with an
 * exact text). A typical test scripts the answers, makes a call, then looks at the result and at
 * the requests the fake recorded. Error statuses with a readable body come back as records, while
 * transport, decoding and local check failures come back as errors, and the tests keep the two
 * apart. The later tests cover log records, either collected into the response or handed to a
 * visitor one at a time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_matchers.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/fake_http_test.h"

namespace orva {
namespace {

using base::HasErrorCode;
using base::HasErrorText;
using base::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_fakes::Answer;
using testing_fakes::FakeClient;
using testing_fakes::NoAnswer;

template <class T>
base::Error ErrOf(const base::Result<T>& r) {
  // Drops the value so that calls with different response types fit one signature. Success becomes
  // a default Error, which the IsOk matcher accepts.
  return r.ok() ? base::Error() : r.error();
}

// A log search request of that project, log pool and time range.
LogInfoReq Logs(std::string project, std::string pool, int64_t from, int64_t to) {
  LogInfoReq r;
  r.ProjectName = std::move(project);
  r.LogPoolName = std::move(pool);
  r.From = from;
  r.To = to;
  return r;
}

// The two endpoints lead to different URLs: the direct one gets the action as the path,
// "/GetUserStatus", the gateway one as a query, "/?Action=GetUserStatus&Version=...". Their
// answers are also read differently, as EnvelopeTest shows.
constexpr const char* kDirect = "http://10.0.0.5:8080";
constexpr const char* kGateway = "https://orva-api.example.com";

// Transport failures are retried MaxRetries times, each followed by a wait of (k+1)*100 ms.
TEST(RetryTest, AttemptsWaitsAndCounters) {
  // A count of 99 stands for a service that never answers. The last failure is also waited for and
  // counted: with 0 retries there is one attempt, one wait of 100 ms and a Retried of 1.
  struct Case {
    int maxRetries;
    int failures;  // failing attempts before a success
    size_t wantAttempts;
    std::vector<int64_t> wantWaits;
    int64_t wantRetried;
    bool wantOk;
  } cases[] = {
      {0, 99, 1, {100}, 1, false},
      {2, 99, 3, {100, 200, 300}, 3, false},
      {2, 2, 3, {100, 200}, 2, true},
      {3, 0, 1, {}, 0, true},
  };
  for (const auto& c : cases) {
    FakeClient f(kDirect, c.maxRetries);
    std::vector<Response> script(static_cast<size_t>(std::min(c.failures, 10)),
                                 NoAnswer("connect: connection refused"));
    // The success follows the failures: for {2, 2} the script is failure, failure, 200, so the
    // third attempt succeeds after waits of 100 and 200 ms.
    script.push_back(Answer(200, R"({"UserId":"u"})"));
    // Here no success may follow, so the script is cut to a single failure, which has to serve
    // every attempt: the {2, 99} case makes three.
    if (c.failures >= 10) script = {NoAnswer("connect: connection refused")};
    f.http->Script(script);
    auto resp = f.admin->GetUserStatus();
    EXPECT_EQ(resp.ok(), c.wantOk) << c.maxRetries << "/" << c.failures;
    if (!c.wantOk) {
      // The text appears twice because the error carries the transport failure both in its own
      // message and as its cause.
      EXPECT_THAT(resp, HasErrorText("HttpError: connect: connection refused\ncaused by: "
                                     "connect: connection refused"));
    }
    auto sent = f.http->requests();
    ASSERT_EQ(sent.size(), c.wantAttempts);
    for (const auto& r : sent) {  // every attempt sends the very same request
      EXPECT_EQ(r.url, sent[0].url);
      EXPECT_EQ(r.body, sent[0].body);
      EXPECT_EQ(r.header.map(), sent[0].header.map());
    }
    EXPECT_EQ(f.waits, c.wantWaits);
    EXPECT_EQ(f.stat->Retried.load(), c.wantRetried);
    // Equal to Retried only because the client is new and makes a single call. Retried adds up,
    // while LastRetried holds the latest retry number.
    EXPECT_EQ(f.stat->LastRetried.load(), c.wantRetried);
  }
}

TEST(RetryTest, AnswersWithAnyStatusAreNotRetried) {
  FakeClient f(kDirect, 3);
  f.http->Script({Answer(503, R"({"ErrorCode":"Busy","ErrorMessage":"try later"})")});
  auto resp = f.admin->GetUserStatus();
  // A 503 with a readable body is a successful Result whose record carries the service's error.
  // Callers must therefore check both ok() and HasError().
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(f.http->requests().size(), 1u);
  EXPECT_TRUE(resp->HasError());
  EXPECT_EQ(resp->GetStatusCode(), 503);
}

TEST(TransportTest, BodyReadFailureAfterHeaders) {
  FakeClient f(kGateway);
  // The status is 200 and part of the body is there, yet the read error decides: the cut-off JSON
  // must not reach the decoder, which would report a different error.
  Response r = Answer(200, R"({"Us)");
  r.error = apierr::Plain("transfer closed with 10 bytes remaining to read");
  f.http->Script({r});
  EXPECT_THAT(f.admin->GetUserStatus(),
              HasErrorText("HttpError: read response from:[/?Action=GetUserStatus&Version="
                           "2020-07-31] error=transfer closed with 10 bytes remaining to read\n"
                           "caused by: transfer closed with 10 bytes remaining to read"));
}

// How an answer becomes a record or an error, on a gateway host and on a direct one.
TEST(EnvelopeTest, Answers) {
  // A non-empty wantErrorCode means the call itself fails, and the columns after it are not looked
  // at. Otherwise the answer must give a record, even for status 500.
  struct Case {
    const char* name;
    const char* endpoint;
    int status;
    std::string body;
    std::string wantErrorCode;  // of the returned error; "" for a record
    std::string wantRecordCode;
    std::string wantRecordMessage;
    std::string wantUserId;
    int32_t wantUserStatus;
  } cases[] = {
      {"gateway empty body", kGateway, 200, "", "JsonUnMarshalError", "", "", "", 0},
      {"direct empty body", kDirect, 200, "", "", "", "", "", 0},
      {"gateway Error is a text", kGateway, 400, R"({"Error":"bad"})", "JsonUnMarshalError", "", "",
       "", 0},
      {"gateway envelope", kGateway, 403,
       R"({"RequestId":"r1","Error":{"Code":"C","Message":"M"},"UserId":"u"})", "", "C", "M", "",
       0},
      {"gateway Type only is no error", kGateway, 200,
       R"({"Error":{"Type":"T"},"UserId":"u","UserStatus":2})", "", "", "", "u", 2},
      {"direct top-level error", kDirect, 500, R"({"ErrorCode":"E","ErrorMessage":"m"})", "", "E",
       "m", "", 0},
      {"gateway top-level error", kGateway, 500, R"({"ErrorCode":"E","ErrorMessage":"m"})", "", "E",
       "m", "", 0},
      {"html page", kDirect, 502, "<html><body>Bad Gateway</body></html>", "JsonUnMarshalError", "",
       "", "", 0},
      {"html page at gateway", kGateway, 502, "<html></html>", "JsonUnMarshalError", "", "", "", 0},
      {"keys in any case", kDirect, 200, R"({"userid":"u","USERSTATUS":3,"Other":[1,{"x":2}]})", "",
       "", "", "u", 3},
      {"null leaves fields", kDirect, 200, R"({"UserId":null,"UserStatus":null})", "", "", "", "",
       0},
      {"UserStatus beyond 32 bits", kDirect, 200, R"({"UserStatus":4294967296})",
       "JsonUnMarshalError", "", "", "", 0},
      {"UserStatus fractional", kDirect, 200, R"({"UserStatus":1.5})", "JsonUnMarshalError", "", "",
       "", 0},
      {"UserId of the wrong kind", kDirect, 200, R"({"UserId":5})", "JsonUnMarshalError", "", "",
       "", 0},
      {"cut-off body", kDirect, 200, R"({"UserId":"u")", "JsonUnMarshalError", "", "", "", 0},
      {"trailing garbage", kDirect, 200, R"({"UserId":"u"} x)", "JsonUnMarshalError", "", "", "",
       0},
      {"null document", kDirect, 200, "null", "", "", "", "", 0},
      {"array document", kDirect, 200, "[]", "JsonUnMarshalError", "", "", "", 0},
      {"invalid UTF-8 is replaced", kDirect, 200,
       "{\"UserId\":\"a\xff"
       "b\"}",
       "", "", "",
       "a\xEF\xBF\xBD"
       "b",
       0},
  };
  for (const auto& c : cases) {
    // Some rows differ only by endpoint. An empty body is an empty record from the direct host but
    // an error from the gateway, where the envelope has to be parsed first. An envelope error with
    // a code leaves the other fields unread, so UserId stays empty although the body has "u"; an
    // Error with only a Type does not count, and the fields are read. The status 4294967296 is
    // 2^32: cut to 32 bits it would become 0 and look like an unset field, so it must be refused.
    FakeClient f(c.endpoint);
    f.http->Script({Answer(c.status, c.body)});
    auto resp = f.admin->GetUserStatus();
    if (!c.wantErrorCode.empty()) {
      EXPECT_THAT(resp, HasErrorCode(c.wantErrorCode)) << c.name;
      // There is no record to look into when the call failed; the checks below dereference resp.
      continue;
    }
    ASSERT_THAT(resp, IsOk()) << c.name;
    EXPECT_EQ(resp->ErrorCode, c.wantRecordCode) << c.name;
    EXPECT_EQ(resp->ErrorMessage, c.wantRecordMessage) << c.name;
    EXPECT_EQ(resp->HasError(), !c.wantRecordCode.empty()) << c.name;
    EXPECT_EQ(resp->UserId, c.wantUserId) << c.name;
    EXPECT_EQ(resp->UserStatus, c.wantUserStatus) << c.name;
    EXPECT_EQ(resp->GetStatusCode(), c.status) << c.name;
    // The request id is the one that was sent, not one from the answer: the gateway envelope row
    // has "r1" in its body, and that must not show up here.
    EXPECT_EQ(resp->GetRequestId(), f.http->requests()[0].header.Get("X-ZAV-REQUEST-ID")) << c.name;
  }
}

TEST(EnvelopeTest, DecoderTexts) {
  FakeClient f(kGateway);
  f.http->Script({Answer(200, "")});
  // The whole text is compared, so the wording of the decoder's messages is part of what callers
  // get.
  EXPECT_THAT(f.admin->GetUserStatus(),
              HasErrorText("JsonUnMarshalError: unexpected end of JSON input\ncaused by: "
                           "unexpected end of JSON input"));
  FakeClient g(kDirect);
  g.http->Script({Answer(200, R"({"Total":1.5})")});
  LogInfoReq req = Logs("p", "l", 1, 2);
  auto resp = g.admin->GetLogs(&req);
  ASSERT_THAT(resp, HasErrorCode("JsonUnMarshalError"));
  // A fraction is not rounded into an integer field. The message names the value, the record type,
  // the field and the field's type.
  EXPECT_EQ(apierr::Message(resp.error()),
            "json: cannot unmarshal number 1.5 into field LogInfoResp.Total of type int64");
}

TEST(DoTest, MethodsAndPaths) {
  FakeClient f(kDirect);
  UserInfoResp rec;
  ResponseTarget target;
  target.error = &rec;
  // Accepts whatever comes back, so only the requests matter in this test.
  target.decode = [](simdjson::padded_string_view) { return base::Error(); };
  std::string body = R"({"a":1})";
  ASSERT_THAT(f.admin->do_("/X", "DELETE", &body, {}, target), IsOk());
  ASSERT_THAT(f.admin->do_("/X", "PUT", &body, {}, target), IsOk());
  ASSERT_THAT(f.admin->do_("/X", "GET", &body, {{"k", "v"}}, target), IsOk());
  auto sent = f.http->requests();
  ASSERT_EQ(sent.size(), 3u);
  // DELETE goes out as POST, while PUT and GET below keep their names.
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, body);
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[2].method, "GET");
  EXPECT_EQ(sent[2].url, "http://10.0.0.5:8080/X?k=v");
  // A GET drops the body it was given and sends "{}". Its parameters go into the URL instead.
  EXPECT_EQ(sent[2].body, "{}");
}

using Call = std::function<base::Error(adminClient&)>;

// A call of `send` (ListProjects, ListLogPools) with a request of that page and size.
template <class Req, class Resp>
Call Paged(base::Result<Resp> (adminClient::*send)(const Req*), int32_t page, int32_t size) {
  // Captures by value, because the returned Call runs after Paged has returned and its parameters
  // are gone. The request is built anew inside each call and needs to live only until `send`
  // returns.
  return [=](adminClient& a) {
    Req r;
    r.Page = page;
    r.Size = size;
    return ErrOf((a.*send)(&r));
  };
}

TEST(OperationsTest, LocalChecks) {
  auto logs = [](std::string p, std::string l, int64_t from, int64_t to) -> Call {
    return [=](adminClient& a) {
      LogInfoReq r = Logs(p, l, from, to);
      return ErrOf(a.GetLogs(&r));
    };
  };
  // Where a request breaks two rules, the row fixes which one is reported: names come before the
  // time range, and the page check comes before the project name. The rows with an empty `want`
  // mark the borders of what is allowed: From equal to To, a project name of one blank, and page
  // and size both 0.
  struct Case {
    const char* name;
    Call call;
    std::string want;  // "" when the request is sent
  } cases[] = {
      {"logs nil", [](adminClient& a) { return ErrOf(a.GetLogs(nullptr)); }, "LogInfoReq is nil"},
      {"logs empty pool and zero range", logs("p", "", 0, 0), "ProjectName or LogPoolName is null"},
      {"logs From 0", logs("p", "l", 0, 5), "From or To is not set or is zero"},
      {"logs From > To", logs("p", "l", 2000, 1000), "From is greater than To"},
      {"logs From == To", logs(" ", "l", 7, 7), ""},
      {"projects nil", [](adminClient& a) { return ErrOf(a.ListProjects(nullptr)); },
       "ListProjReq is nil"},
      {"projects negative size", Paged(&adminClient::ListProjects, 0, -1),
       "page or size argument can't less than 0"},
      {"projects zero page and size", Paged(&adminClient::ListProjects, 0, 0), ""},
      {"pools nil", [](adminClient& a) { return ErrOf(a.ListLogPools(nullptr)); },
       "ListLogPoolReq is nil"},
      {"pools negative page first", Paged(&adminClient::ListLogPools, -1, 0),
       "page or size argument can't less than 0"},
      {"pools no project", Paged(&adminClient::ListLogPools, 0, 0),
       "ListLogPoolReq ProjectName is null"},
  };
  for (const auto& c : cases) {
    FakeClient f(kDirect);
    base::Error err = c.call(*f.admin);
    if (c.want.empty()) {
      EXPECT_THAT(err, IsOk()) << c.name;
      // Exactly one request shows that the check let the call through. In the other branch nothing
      // may have been sent, since a refused request must stop before the transport.
      EXPECT_EQ(f.http->requests().size(), 1u) << c.name;
    } else {
      EXPECT_THAT(err, HasErrorText("RequestOpenAPIBodyOrParamInvalid: " + c.want)) << c.name;
      EXPECT_TRUE(f.http->requests().empty()) << c.name;
    }
  }
  // The cast gives nullptr a request type, so that the call says which check is meant.
  EXPECT_THAT(ValidateReq(static_cast<const LogInfoReq*>(nullptr)),
              HasErrorText("RequestOpenAPIBodyOrParamInvalid: LogInfoReq is nil"));
}

TEST(OperationsTest, ActionPathsAndBodies) {
  FakeClient f(kDirect);
  LogInfoReq logs = Logs("p", "l", 1, 2);
  logs.Query = "a & b";
  ASSERT_THAT(f.admin->GetLogs(&logs), IsOk());
  ListProjectReq projects;
  projects.Size = 1000;
  ASSERT_THAT(f.admin->ListProjects(&projects), IsOk());
  ListLogPoolReq pools;
  pools.ProjectName = "p";
  pools.Size = 1000;
  ASSERT_THAT(f.admin->ListLogPools(&pools), IsOk());
  ASSERT_THAT(f.admin->GetUserStatus(), IsOk());
  auto sent = f.http->requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].url, "http://10.0.0.5:8080/GetLogs");
  // Compared as text, so the order of members counts too. Unset fields are written out rather than
  // left out: numbers as 0, flags as false, and unset lists and Aggregations as null.
  EXPECT_EQ(
      sent[0].body,
      R"({"ProjectName":"p","LogPoolName":"l","From":1,"To":2,"Query":"a \u0026 b",)"
      R"("HitsOpen":false,"Interval":0,"Offset":0,"Size":0,"SortBy":null,"Aggregations":null})");
  EXPECT_EQ(sent[1].url, "http://10.0.0.5:8080/ListProjects");
  EXPECT_EQ(sent[1].body, R"({"Page":0,"Size":1000,"ProjectName":"","Tags":null,"Region":""})");
  EXPECT_EQ(sent[2].url, "http://10.0.0.5:8080/ListLogPools");
  EXPECT_EQ(sent[2].body, R"({"Page":0,"Size":1000,"ProjectName":"p","Tags":null})");
  EXPECT_EQ(sent[3].url, "http://10.0.0.5:8080/GetUserStatus");
  // An operation without a request record still sends an empty JSON object, not an empty body.
  EXPECT_EQ(sent[3].body, "{}");
  for (const auto& r : sent) EXPECT_EQ(r.method, "POST");
}

TEST(OperationsTest, UnwritableBodyIsAJsonMarshalError) {
  FakeClient f(kDirect);
  LogInfoReq logs = Logs("p", "l", 1, 2);
  // JSON has no way to write NaN, so building the body fails, and that must happen before anything
  // is sent.
  logs.Aggregations = JsonValue::Number(std::nan(""));
  EXPECT_THAT(f.admin->GetLogs(&logs), HasErrorCode("JsonMarshalError"));
  EXPECT_TRUE(f.http->requests().empty());
}

TEST(OperationsTest, LogRecordsAndOtherFields) {
  FakeClient f(kDirect);
  f.http->Script({Answer(200, R"({
    "Total": 3, "Count": 3, "HasSql": true,
    "Logs": [{"status": 200, "code": "200", "ok": true, "none": null, "obj": {"b": 2, "a": [1, "z"]}},
             null, {}],
    "Keys": ["status", "code"],
    "Histogram": [{"Key": "k", "LogCount": 4}],
    "KeyValues": {"status": [200, "x"]},
    "Aggregations": {"n": 1.5},
    "Unknown": {"deep": [1, 2, 3]}
  })")});
  // From and To are equal, which is the smallest range the local check lets through.
  LogInfoReq req = Logs("p", "l", 5, 5);
  auto resp = f.admin->GetLogs(&req);
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->Total, 3);
  EXPECT_TRUE(resp->HasSql);
  // A null entry keeps its place in Logs. It is an empty optional, while the {} after it is a
  // record that exists but has no members; code that walks Logs must check has_value() before it
  // dereferences.
  ASSERT_EQ(resp->Logs.size(), 3u);
  const auto& row = *resp->Logs[0];
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[0].first, "status");
  // The number 200 and the text "200" must stay different kinds of value.
  EXPECT_EQ(row[0].second, JsonValue::Number(200.0));
  EXPECT_EQ(row[1].second, JsonValue::String("200"));
  EXPECT_EQ(row[2].second, JsonValue::Bool(true));
  EXPECT_TRUE(row[3].second.isNull());
  // Members stay in the order of the body, here b before a, so index 1 of the object is "a" and
  // index 1 of its array is "z".
  EXPECT_EQ(row[4].second.asObject()[1].second.asArray()[1], JsonValue::String("z"));
  EXPECT_FALSE(resp->Logs[1].has_value());
  EXPECT_TRUE(resp->Logs[2]->empty());
  EXPECT_THAT(resp->Keys, ElementsAre("status", "code"));
  ASSERT_EQ(resp->Histogram.size(), 1u);
  EXPECT_EQ(resp->Histogram[0].LogCount, 4);
  ASSERT_EQ(resp->KeyValues.size(), 1u);
  EXPECT_EQ(resp->KeyValues[0].second[1], JsonValue::String("x"));
  // Objects with free keys are held as lists of name and value pairs, hence the access by
  // position. The "Unknown" member with its nested list is skipped without an error.
  EXPECT_EQ(resp->Aggregations[0].second, JsonValue::Number(1.5));
}

// The visitor sees every record without Logs being built; its failure stops the decoding.
TEST(OperationsTest, LogRecordVisitor) {
  struct Collect : LogRecordVisitor {
    std::vector<std::string> seen;
    int nulls = 0;
    bool failOnSecond = false;
    base::Error OnRecord(simdjson::ondemand::object& record) override {
      std::string row;
      for (auto field : record) {
        // Both views are copied into `row` before the record ends, because this visitor does not
        // keep the body. Contrast Keep in the next test.
        std::string_view key = field.unescaped_key();
        std::string_view raw = field.value().raw_json_token();
        row += std::string(key) + "=" + std::string(raw) + ";";
      }
      seen.push_back(row);
      // Null records go to OnNullRecord and are not counted here, so the second one seen is
      // {"b":"x"}, the third entry of the array.
      if (failOnSecond && seen.size() == 2) return base::MakeError("stop here");
      return {};
    }
    base::Error OnNullRecord() override {
      ++nulls;
      return {};
    }
  };
  // Count and ErrorCode stand after Logs, so the test also shows that decoding goes on behind the
  // array once the visitor has taken its records.
  const std::string body = R"({"Logs":[{"a":1},null,{"b":"x"}],"Count":3,"ErrorCode":"E"})";
  LogInfoReq req = Logs("p", "l", 5, 5);
  {
    FakeClient f(kDirect);
    f.http->Script({Answer(200, body)});
    Collect v;
    auto resp = f.admin->GetLogs(&req, v);
    ASSERT_THAT(resp, IsOk());
    EXPECT_THAT(v.seen, ElementsAre("a=1;", "b=\"x\";"));
    EXPECT_EQ(v.nulls, 1);
    // Records go either to the visitor or into Logs, not to both.
    EXPECT_TRUE(resp->Logs.empty());
    EXPECT_EQ(resp->Count, 3);
    EXPECT_EQ(resp->ErrorCode, "E");
  }
  {
    FakeClient f(kDirect);
    f.http->Script({Answer(200, body)});
    Collect v;
    v.failOnSecond = true;
    // The visitor's own error comes back wrapped as a decoding error, with its text in the message
    // and again as the cause.
    EXPECT_THAT(f.admin->GetLogs(&req, v),
                HasErrorText("JsonUnMarshalError: stop here\ncaused by: stop here"));
  }
}

// A visitor may keep the body, once given before the first record, and with it views into the
// body's bytes: they outlive the call, the client and the parser's next answer.
TEST(OperationsTest, LogRecordVisitorKeepsTheBody) {
  // Holds a share of the body and collects views into it without copying. The views are good only
  // while `body` is held, so the two members belong together.
  struct Keep : LogRecordVisitor {
    std::shared_ptr<const std::string> body;
    int bodies = 0;
    bool recordBeforeBody = false;
    std::vector<std::string_view> tokens;
    void KeepBody(std::shared_ptr<const std::string> b) override {
      body = std::move(b);
      ++bodies;
    }
    base::Error OnRecord(simdjson::ondemand::object& record) override {
      // The body has to be handed over before the first record; otherwise a visitor would take
      // views with nothing to keep their bytes alive.
      if (body == nullptr) recordBeforeBody = true;
      for (auto field : record) tokens.push_back(field.value().raw_json_token());
      return {};
    }
  };
  // The byte 0xff can't occur in UTF-8 and is replaced by the three bytes EF BF BD, so the kept
  // body is two bytes longer than the one received. Tokens must point into this repaired copy, not
  // into the received bytes.
  struct Case {
    std::string name;
    const char* endpoint;
    std::string body;
    std::string wantBody;   // as kept: invalid UTF-8 replaced
    std::string wantToken;  // of member "a"
  } cases[] = {
      {"direct", kDirect, R"({"Logs":[{"a":"x y"},{"b":12}]})",
       R"({"Logs":[{"a":"x y"},{"b":12}]})", R"("x y")"},
      {"gateway", kGateway, R"({"Logs":[{"a":"x y"},{"b":12}]})",
       R"({"Logs":[{"a":"x y"},{"b":12}]})", R"("x y")"},
      {"invalid UTF-8", kDirect, "{\"Logs\":[{\"a\":\"x\xffy\"},{\"b\":12}]}",
       "{\"Logs\":[{\"a\":\"x\xEF\xBF\xBDy\"},{\"b\":12}]}", "\"x\xEF\xBF\xBDy\""},
      // (The gateway's envelope is read first, and fails the same first pass.)
      {"invalid UTF-8 through the gateway", kGateway, "{\"Logs\":[{\"a\":\"x\xffy\"},{\"b\":12}]}",
       "{\"Logs\":[{\"a\":\"x\xEF\xBF\xBDy\"},{\"b\":12}]}", "\"x\xEF\xBF\xBDy\""},
  };
  LogInfoReq req = Logs("p", "l", 5, 5);
  for (const auto& c : cases) {
    // Declared outside the inner block so that it outlives the client. Everything checked after
    // the block must rest on the kept body alone.
    Keep v;
    {
      FakeClient f(c.endpoint);
      // The second answer is there to be decoded after the first, with different content. A view
      // that pointed into a reused buffer would then no longer show the first answer's text.
      f.http->Script({Answer(200, c.body), Answer(200, R"({"Logs":[{"other":"zzzzzzzzzz"}]})")});
      ASSERT_THAT(f.admin->GetLogs(&req, v), IsOk()) << c.name;
      Keep next;  // the thread's parser reads another answer over its buffers
      ASSERT_THAT(f.admin->GetLogs(&req, next), IsOk()) << c.name;
    }
    ASSERT_NE(v.body, nullptr) << c.name;
    // Once for each answer, also for a gateway, where the envelope is read first, and when the
    // invalid bytes make a second pass necessary.
    EXPECT_EQ(v.bodies, 1) << c.name;
    EXPECT_FALSE(v.recordBeforeBody) << c.name;
    EXPECT_EQ(*v.body, c.wantBody) << c.name;
    ASSERT_EQ(v.tokens.size(), 2u) << c.name;
    EXPECT_EQ(v.tokens[0], c.wantToken) << c.name;
    EXPECT_EQ(v.tokens[1], "12") << c.name;
    // Comparing the text alone would not show where the bytes lie, so the addresses are checked
    // against the kept body's start and end. The 2 is the length of the token "12".
    EXPECT_GE(v.tokens[0].data(), v.body->data()) << c.name;  // inside the kept body
    EXPECT_LE(v.tokens[1].data() + 2, v.body->data() + v.body->size()) << c.name;
  }
}

// The debug line of every exchange, and no secret in any log line or error text.
TEST(LoggingTest, DebugLineAndNoSecrets) {
  FakeClient f(kDirect);
  // A failing call is used so that there is an error text to search as well as a log line.
  f.http->Script({NoAnswer("connect: connection refused")});
  auto resp = f.admin->GetUserStatus();
  ASSERT_FALSE(resp.ok());
  auto lines = f.logger->lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string id = f.http->requests()[0].header.Get("X-ZAV-REQUEST-ID");
  // The line names the path without the host. Its id equals the header that was sent, which is how
  // a log line can be matched to a request.
  EXPECT_EQ(lines[0], "1 adminClient.doReq request uri: [/GetUserStatus] requestId:[" + id + "]");
  for (const auto& text : {lines[0], resp.error().ToString()}) {
    // The check says something only while this text is the secret the fake client signs with. If
    // that one changes, this text must follow it.
    EXPECT_THAT(text, Not(HasSubstr("very-secret-key")));
  }
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// A repeated member keeps its first place and takes the last value, in small and wide records.
TEST(DecodeTest, RepeatedKeysInLogRecords) {
  // For width 3 the loop builds {"k0":0,"k1":1,"k2":2,"k1":"again"}. Width 40 repeats the check
  // with far more members, in case lookups of repeated names differ with size.
  for (int width : {3, 40}) {
    std::string record = "{";
    for (int i = 0; i < width; ++i)
      record += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    record += "\"k1\":\"again\"}";
    testing_fakes::FakeClient f("http://h");
    f.http->Script({testing_fakes::Answer(200, "{\"Logs\":[" + record + "]}")});
    LogInfoReq req = Logs("p", "l", 1, 1);
    auto resp = f.admin->GetLogs(&req);
    ASSERT_TRUE(resp.ok()) << width;
    const auto& row = *resp->Logs.at(0);
    // The record has width + 1 members in the text, but the repeated one must not add an entry.
    ASSERT_EQ(row.size(), static_cast<size_t>(width)) << width;
    EXPECT_EQ(row[1].first, "k1");
    EXPECT_EQ(row[1].second, JsonValue::String("again")) << width;
    // The last entry must still be k(width - 1) with its own number, so replacing k1 has moved
    // nothing.
    EXPECT_EQ(row[width - 1].second, JsonValue::Number(width - 1)) << width;
  }
}

}  // namespace
}  // namespace orva
