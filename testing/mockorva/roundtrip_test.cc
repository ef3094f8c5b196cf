// Round trips of the real client (libcurl) against the mock service, in both URL styles, and the
// transport faults the mock can play.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/error_matchers.h"
#include "base/process_counts.h"
#include "sdk/orva/client.h"
#include "sdk/orva/curl_client.h"
#include "sdk/orva/records_json.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/mockorva/sized_answer.h"
#include "testing/mockorva/test_pki.h"

namespace mockorva {
namespace {

using base::HasErrorCode;
using base::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Googletest builds a new fixture for each test, so a test starts with its own mock, an empty
// fault queue and no recorded waits. Client() signs with the key pair the mock accepts by default,
// and Search() makes a query that covers the sample's recent logs.
class RoundTripTest : public ::testing::Test {
 protected:
  // Start() without a port takes a free one, so no fixed port has to be available. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override { ASSERT_THAT(mock_.Start(), IsOk()); }

  // A different secret gives a client whose requests the mock refuses. The sleeper below holds
  // this fixture's address, so the client must not outlive the test.
  std::unique_ptr<orva::Client> Client(const std::string& endpoint,
                                       std::string secret = "mock-access-key-secret",
                                       orva::CurlClientOptions http = {}) {
    auto o = std::make_shared<orva::ClientOptions>();
    o->AccessKey = "mock-access-key-id";
    o->SecretKey = std::move(secret);
    o->Endpoint = endpoint;
    o->HTTPClient = orva::NewCurlClient(http);
    auto c = orva::NewClientWithoutWorker(o);
    // The waits between retries are noted in milliseconds instead of being slept, so a retry test
    // takes no real time and can compare the exact sequence.
    c->admin().setSleeper([this](std::chrono::milliseconds d) { waits_.push_back(d.count()); });
    return c;
  }

  // The mock takes the range in milliseconds, while std::time gives seconds, hence the factor of
  // 1000. The range runs from an hour ago to a second ahead.
  orva::LogInfoReq Search(std::string project, std::string pool) {
    orva::LogInfoReq r;
    r.ProjectName = std::move(project);
    r.LogPoolName = std::move(pool);
    int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000;
    r.From = now - 3600 * 1000;
    // std::time drops the fraction of the current second, so without the extra second the range
    // could end before the present moment.
    r.To = now + 1000;
    r.Query = "* | select level, count(*) group by level";
    return r;
  }

  MockOrva mock_;
  std::vector<int64_t> waits_;
};

// Makes the same four calls in each URL style and then checks what the mock saw. The order of the
// calls matters, because the checks at the end pick requests by index.
TEST_F(RoundTripTest, BothUrlStyles) {
  for (bool gateway : {false, true}) {
    SCOPED_TRACE(gateway ? "gateway" : "direct");
    // Both passes share one mock. Without this the second pass would find eight requests, and
    // seen[0] would still be from the direct pass.
    mock_.ClearRequests();
    auto client = Client(gateway ? mock_.GatewayEndpoint() : mock_.DirectEndpoint());

    orva::ListProjectReq lp;
    lp.Size = 1000;
    auto projects = client->ListProjects(&lp);
    ASSERT_THAT(projects, IsOk());
    // IsOk only says that an answer was received and parsed; an error reported by the service is
    // in the record itself, so it is checked separately.
    EXPECT_FALSE(projects->HasError()) << projects->ErrorMessage;
    ASSERT_EQ(projects->Projects.size(), 2u);
    EXPECT_EQ(projects->Projects[0].ProjectName, "demo-project");
    EXPECT_EQ(projects->GetStatusCode(), 200);

    orva::ListLogPoolReq pools;
    pools.ProjectName = "demo-project";
    pools.Size = 1000;
    auto poolList = client->ListLogPools(&pools);
    ASSERT_THAT(poolList, IsOk());
    ASSERT_EQ(poolList->LogPools.size(), 2u);
    EXPECT_EQ(poolList->LogPools[1].LogPoolName, "access-logs");

    orva::LogInfoReq search = Search("demo-project", "app-logs");
    auto logs = client->GetLogs(&search);
    ASSERT_THAT(logs, IsOk());
    EXPECT_FALSE(logs->HasError()) << logs->ErrorMessage;
    EXPECT_EQ(logs->Logs.size(), 11u);
    EXPECT_TRUE(logs->HasSql);
    const orva::JsonValue* msg = orva::JsonValue::MakeObject(*logs->Logs.back()).find("message");
    ASSERT_NE(msg, nullptr);

    auto user = client->GetUserStatus();
    ASSERT_THAT(user, IsOk());
    EXPECT_EQ(user->UserId, "mock-user");

    auto seen = mock_.Requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) {
      EXPECT_TRUE(r.signatureOk) << r.action << ": " << r.problem;
      EXPECT_EQ(r.gateway, gateway);
      // The header is expected in gateway style only. In direct style the mock therefore checks
      // the signature against the empty payload rather than the body.
      EXPECT_EQ(r.header.count("content-md5") == 1, gateway) << r.action;
      // libcurl may add "Expect: 100-continue" to a POST by itself, which can cost an extra wait
      // before the body is sent, so the client has to suppress it.
      EXPECT_EQ(r.header.count("expect"), 0u);
      // One client port for all four requests means they travelled over one connection.
      EXPECT_EQ(r.remotePort, seen[0].remotePort) << "connection not reused";
    }
    EXPECT_EQ(seen[0].action, "ListProjects");
    // The fourth call takes no parameters, yet it sends an empty JSON object and not an empty
    // body.
    EXPECT_EQ(seen[3].body, "{}");
    // The ID the caller reads from the result equals the one in the request's header, so a call
    // can be matched with what the server received.
    EXPECT_EQ(user->GetRequestId(), seen[3].header.at("x-zav-request-id"));
  }
}

// Errors the service reports are successful results as far as transport goes: the call is ok, and
// the code, text and HTTP status are in the record.
TEST_F(RoundTripTest, ServiceErrors) {
  auto wrongKey = Client(mock_.DirectEndpoint(), "not-the-secret");
  auto user = wrongKey->GetUserStatus();
  ASSERT_THAT(user, IsOk());
  EXPECT_EQ(user->ErrorCode, "SignatureNotMatch");
  EXPECT_EQ(user->GetStatusCode(), 401);
  // The message may end up in logs, so the secret must not appear in it.
  EXPECT_THAT(user->ErrorMessage, Not(HasSubstr("not-the-secret")));

  auto gatewayWrong = Client(mock_.GatewayEndpoint(), "not-the-secret");
  auto viaGateway = gatewayWrong->GetUserStatus();
  ASSERT_THAT(viaGateway, IsOk());
  // The gateway nests the code inside its "Error" object, but the caller finds it in the same
  // field as for a direct answer.
  EXPECT_EQ(viaGateway->ErrorCode, "SignatureNotMatch");

  auto client = Client(mock_.DirectEndpoint());
  // The key is right here, so the request gets past the signature check and fails on the unknown
  // pool.
  orva::LogInfoReq missing = Search("demo-project", "nope");
  auto logs = client->GetLogs(&missing);
  ASSERT_THAT(logs, IsOk());
  EXPECT_EQ(logs->ErrorCode, "LogPoolNotExist");
  EXPECT_EQ(logs->GetStatusCode(), 404);
}

// Each programmed fault, as the caller sees it.
TEST_F(RoundTripTest, Faults) {
  orva::CurlClientOptions fast;
  // Shorter than the 2000 ms delays below, so both slow cases end in a timeout after about 700 ms.
  fast.exchangeTimeout = std::chrono::milliseconds(700);
  // The error text tells how far the exchange got: "Post" when no headers arrived (slow headers,
  // closed connection), "read response from" when the body broke off after them. An empty body
  // with status 200 is a record in direct style but a JSON error through the gateway.
  struct Case {
    const char* name;
    bool gateway;
    Fault fault;
    std::string wantCode;        // "" for a record
    std::string wantTextPrefix;  // of the error text
    int wantStatus;              // of the record
  } cases[] = {
      {"service error", false, Fault::ServiceError(500, "Internal", "boom"), "", "", 500},
      {"gateway envelope", true, Fault::GatewayError(403, "r1", "Forbidden", "no"), "", "", 403},
      {"html page", false, Fault::Html(502), "JsonUnMarshalError", "JsonUnMarshalError: ", 0},
      {"empty body, direct", false, Fault::Empty(200), "", "", 200},
      {"empty body, gateway", true, Fault::Empty(200), "JsonUnMarshalError",
       "JsonUnMarshalError: unexpected end of JSON input", 0},
      {"truncated body", false, Fault::Truncated(), "HttpError",
       "HttpError: read response from:[/GetUserStatus] error=", 0},
      {"slow headers", false, Fault::DelayHeaders(std::chrono::milliseconds(2000)), "HttpError",
       "HttpError: Post \"", 0},
      {"slow body", false, Fault::DelayBody(std::chrono::milliseconds(2000)), "HttpError",
       "HttpError: read response from:[/GetUserStatus] error=", 0},
      {"closed connection", false, Fault::Close(), "HttpError", "HttpError: Post \"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is used up by one request, so a repeated attempt would get the normal answer and
    // the rows that want an error would fail.
    mock_.Push("GetUserStatus", c.fault);
    // A new client for each row keeps a connection damaged by the previous fault out of this one.
    auto client = Client(c.gateway ? mock_.GatewayEndpoint() : mock_.DirectEndpoint(),
                         "mock-access-key-secret", fast);
    auto user = client->GetUserStatus();
    if (c.wantCode.empty()) {
      ASSERT_THAT(user, IsOk());
      EXPECT_EQ(user->GetStatusCode(), c.wantStatus);
      continue;
    }
    EXPECT_THAT(user, HasErrorCode(c.wantCode));
    // The EXPECT above does not end the test, so this guard keeps error() from being read on a
    // result that turned out ok.
    if (!user.ok()) {
      EXPECT_THAT(user.error().ToString(), StartsWith(c.wantTextPrefix));
    }
  }
}

TEST_F(RoundTripTest, RefusedConnectionIsRetried) {
  // Starting a second mock and stopping it yields a port that was just free and now has no
  // listener, so connecting to it is refused.
  MockOrva closed;
  ASSERT_THAT(closed.Start(), IsOk());
  std::string endpoint = closed.DirectEndpoint();
  closed.Stop();
  auto client = Client(endpoint);
  client->options()->MaxRetries = 2;
  auto user = client->GetUserStatus();
  EXPECT_THAT(user, HasErrorCode("HttpError"));
  // With MaxRetries at 2 the client waits three times, each wait 100 ms longer than the last, and
  // both counters below read 3. The call still ends with the transport error.
  EXPECT_EQ(waits_, (std::vector<int64_t>{100, 200, 300}));
  EXPECT_EQ(client->stat()->Retried.load(), 3);
  EXPECT_EQ(client->stat()->LastRetried.load(), 3);
}

// Six threads share one client and make five searches each, so 6 * 5 = 30 good answers are
// expected. Each search has its own request object; only the client and the counter are shared.
TEST_F(RoundTripTest, ConcurrentCallsOnOneClient) {
  auto client = Client(mock_.DirectEndpoint());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        orva::LogInfoReq search = Search("ops-project", "audit");
        auto logs = client->GetLogs(&search);
        // Failures are only counted here and judged after the join, which also has to come before
        // the captured locals go away.
        if (logs.ok() && logs->Logs.size() == 2) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 30);
}

// A client made for one call leaves no thread and no socket behind.
TEST_F(RoundTripTest, PerCallClientsLeaveNothingBehind) {
  {
    // The first call may set up things that stay for the life of the process. Making it before the
    // counts are taken puts them in the baseline, and the block destroys this client first.
    auto warm = Client(mock_.DirectEndpoint());
    ASSERT_THAT(warm->GetUserStatus(), IsOk());
  }
  const int threads = base::ThreadCount();
  const int fds = base::OpenFdCount();
  for (int i = 0; i < 5; ++i) {
    auto client = Client(mock_.GatewayEndpoint());
    ASSERT_THAT(client->GetUserStatus(), IsOk());
  }
  // The mock's own threads live in this process too; give its connections a moment to close.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(base::CountSettlesAt(base::ThreadCount, threads), threads);
  // At most, not equal: the mock's end of the warm-up connection may still have been open when the
  // baseline was taken, and has closed since.
  EXPECT_LE(base::OpenFdCount(), fds);
}

// Over HTTPS the client verifies the mock's certificate against the CA it is given, and keeps its
// one connection (one full handshake) for every request; without that CA it refuses the server.
TEST(RoundTripTlsTest, VerifiedAndKeptAlive) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/zo-pki-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  auto pki = MakeTestPki(dir);
  ASSERT_THAT(pki, IsOk());
  Config config;
  config.tlsCertFile = pki->serverCert;
  config.tlsKeyFile = pki->serverKey;
  MockOrva mock(config);
  ASSERT_THAT(mock.Start(), IsOk());
  EXPECT_THAT(mock.DirectEndpoint(), StartsWith("https://127.0.0.1:"));

  auto client = [&](std::string caFile) {
    auto o = std::make_shared<orva::ClientOptions>();
    o->AccessKey = "mock-access-key-id";
    o->SecretKey = "mock-access-key-secret";
    o->Endpoint = mock.DirectEndpoint();
    orva::CurlClientOptions http;
    http.caFile = std::move(caFile);
    o->HTTPClient = orva::NewCurlClient(http);
    return orva::NewClientWithoutWorker(o);
  };

  auto trusted = client(pki->caCert);
  for (int i = 0; i < 3; ++i) {
    auto user = trusted->GetUserStatus();
    ASSERT_THAT(user, IsOk());
    EXPECT_EQ(user->UserId, "mock-user");
  }
  // Read before the second client connects, since its refused attempt would count as a connection
  // too.
  ConnectionStats stats = mock.Stats();
  EXPECT_EQ(stats.connections, 1);
  EXPECT_EQ(stats.tlsFullHandshakes, 1);
  EXPECT_EQ(stats.tlsResumed, 0);

  auto untrusted = client("");
  auto refused = untrusted->GetUserStatus();
  EXPECT_THAT(refused, HasErrorCode("HttpError"));
  EXPECT_THAT(refused.error().ToString(), HasSubstr("certificate"));
  // The handshake fails before any HTTP is sent, so the mock still knows only the three requests
  // of the first client.
  EXPECT_EQ(mock.Requests().size(), 3u);

  mock.Stop();
  std::filesystem::remove_all(dir);
}

// Only http and https URLs with a host go out; the others fail in Go's words, and the
// connection that libcurl's guess would have made (to the proxy here) is never opened.
TEST(CurlClientTest, RefusesUrlsItCannotSend) {
  // An ordinary mock plays the proxy. libcurl takes http_proxy from the environment, so a URL it
  // tried to send as plain http would show up here as a connection.
  MockOrva proxy;
  ASSERT_THAT(proxy.Start(), IsOk());
  ::setenv("http_proxy", proxy.DirectEndpoint().c_str(), 1);
  struct Case {
    std::string url, want;
  } cases[] = {
      {"orva.example.com/ListProjects",
       R"(Post "orva.example.com/ListProjects": unsupported protocol scheme "")"},
      {"orva.example.com", R"(Post "orva.example.com": unsupported protocol scheme "")"},
      {"ftp://orva.example.com/x",
       R"(Post "ftp://orva.example.com/x": unsupported protocol scheme "ftp")"},
      {"http:///ListProjects", R"(Post "http:///ListProjects": http: no Host in request URL)"},
  };
  auto http = orva::NewCurlClient();
  for (const auto& c : cases) {
    orva::Request req;
    req.method = "POST";
    req.url = c.url;
    orva::Response resp = http->Do(req);
    // Status -1 marks an exchange that got no HTTP answer; the reason is in the error.
    EXPECT_EQ(resp.status, -1) << c.url;
    EXPECT_EQ(resp.error.ToString(), c.want);
  }
  ::unsetenv("http_proxy");
  // Counts connections rather than requests, so even one opened and dropped without a request
  // would be noticed.
  EXPECT_EQ(proxy.Stats().connections, 0);
}

// A kept-alive connection that closes without answering a request written to it: a POST fails
// as it would on a connection of its own (the service may have acted on it); a GET goes again
// on a new connection, as Go's transport has it.
TEST(CurlClientTest, KeptConnectionClosedWithoutAnswer) {
  // The mock records a request even when it closes without answering. POST: one answered, one
  // closed, 2 in all, status -1. GET: one answered, one closed, one sent again, 3 in all, and the
  // repeat gets the 401.
  struct Case {
    std::string method;
    size_t wantRequests;
    int wantStatus;
  } cases[] = {{"POST", 2, -1}, {"GET", 3, 401}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    MockOrva mock;
    ASSERT_THAT(mock.Start(), IsOk());
    auto http = orva::NewCurlClient();
    orva::Request req;
    req.method = c.method;
    req.url = mock.DirectEndpoint() + "/GetUserStatus";
    EXPECT_EQ(http->Do(req).status, 401);  // unsigned: refused, but answered
    // The empty action matches any request, so the next one on the kept connection meets the
    // close.
    mock.Push("", Fault::Close());
    orva::Response resp = http->Do(req);
    EXPECT_EQ(resp.status, c.wantStatus);
    EXPECT_EQ(mock.Requests().size(), c.wantRequests);
    if (c.wantStatus < 0) {
      EXPECT_EQ(resp.error.ToString(), "Post \"" + req.url + "\": Empty reply from server");
    }
    EXPECT_EQ(http->Do(req).status, 401);  // and the next one finds a working connection
  }
}

// The sized answers the limit tests rely on: exactly their size, valid, the same in any pieces.
TEST(SizedAnswerTest, ExactSizeValidJsonInAnyPieces) {
  // The full form needs 112 bytes even without records. So 0, 11 and 60 use the short form (0
  // grows to 11), 150 has no records but padding, and 2000 holds 30 records.
  for (size_t size : {size_t{0}, size_t{11}, size_t{60}, size_t{150}, size_t{1999}, size_t{2000},
                      size_t{100000}}) {
    SCOPED_TRACE(size);
    SizedAnswer answer(size);
    std::string whole;
    // Asking for 100 bytes too many also checks that Write stops at the end.
    answer.Write(0, size + 100, whole);
    EXPECT_EQ(whole.size(), std::max<size_t>(size, 11));
    std::string pieces;
    // Steps of 7 do not divide the 61-byte record, so the cuts fall at shifting places within the
    // records.
    for (size_t at = 0; at < whole.size(); at += 7) answer.Write(at, 7, pieces);
    EXPECT_EQ(pieces, whole);
    // The array refers to memory the parser owns, so the parser must live until the last use of
    // logs.
    simdjson::dom::parser parser;
    simdjson::dom::array logs;
    ASSERT_EQ(parser.parse(whole)["Logs"].get_array().get(logs), simdjson::SUCCESS) << whole;
    EXPECT_EQ(static_cast<int64_t>(logs.size()), answer.records());
  }
}

// A request's response limit: an answer whose body goes past it fails as a body-read failure,
// whether it states its length or not; one exactly at the limit is read whole, on a connection
// that is used again, while a refused answer's connection is closed: the next request opens
// another.
TEST_F(RoundTripTest, ResponseLimit) {
  constexpr int64_t kLimit = 2000;
  const std::string tooLarge =
      "error: http: response body too large, response limit is set to: 2000";
  struct Case {
    int64_t size;
    bool declared;
    bool wantOk;
  } cases[] = {
      {kLimit - 1, true, true},    {kLimit, true, true},         {kLimit + 1, true, false},
      {kLimit - 1, false, true},   {kLimit, false, true},        {kLimit + 1, false, false},
      {100 * kLimit, true, false}, {100 * kLimit, false, false},
  };
  auto client = Client(mock_.DirectEndpoint());
  client->options()->ResponseLimit = kLimit;
  // Opens the connection before the loop, so the first case has one to reuse like the later ones.
  ASSERT_THAT(client->GetUserStatus(), IsOk());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.declared ? " declared" : " undeclared"));
    const int64_t connections = mock_.Stats().connections;
    // Only GetLogs gets the sized answer; the GetUserStatus call that follows is answered normally
    // and serves as a probe of the connection.
    mock_.Push("GetLogs", Fault::Sized(static_cast<size_t>(c.size), c.declared));
    orva::LogInfoReq search = Search("ops-project", "audit");
    auto logs = client->GetLogs(&search);
    if (c.wantOk) {
      ASSERT_THAT(logs, IsOk());
      EXPECT_EQ(static_cast<int64_t>(logs->Logs.size()),
                SizedAnswer(static_cast<size_t>(c.size)).records());
    } else {
      // The text appears twice because the error prints its own message and then its cause.
      EXPECT_THAT(logs, base::HasErrorText("HttpError: read response from:[/GetLogs] error=" +
                                           tooLarge + "\ncaused by: " + tooLarge));
    }
    ASSERT_THAT(client->GetUserStatus(), IsOk());
    // After a refused answer the probe needs a new connection, hence one more; after an accepted
    // one the count stays the same.
    EXPECT_EQ(mock_.Stats().connections, connections + (c.wantOk ? 0 : 1));
  }
}

// The limit counts the body as read, after its content encoding: a compressed answer whose
// stated length is within the limit fails when it unpacks past it.
TEST_F(RoundTripTest, ResponseLimitCountsTheUnpackedBody) {
  auto client = Client(mock_.DirectEndpoint());
  orva::LogInfoReq search = Search("demo-project", "app-logs");
  auto body = orva::toJson(search);
  ASSERT_THAT(body, IsOk());
  // Builds the signed request itself, so that it can be sent straight through the HTTP client,
  // with its limit changed between sends and the raw headers in view.
  auto req = client->admin().newPostReq("/GetLogs", &body.value());
  ASSERT_THAT(req, IsOk());
  auto http = orva::NewCurlClient();
  orva::Response whole = http->Do(*req);
  ASSERT_EQ(whole.status, 200);
  ASSERT_EQ(whole.header.Get("Content-Encoding"), "gzip");

  req->responseLimit = static_cast<int64_t>(whole.body.size()) - 1;
  // Makes sure the stated length alone would pass. Otherwise the refusal below could come from the
  // header and prove nothing about unpacking.
  ASSERT_LT(std::atoll(whole.header.Get("Content-Length").c_str()), req->responseLimit);
  orva::Response refused = http->Do(*req);
  // The headers had arrived before the limit was hit, so status and headers are kept, while the
  // part of the body already read is dropped.
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.error.ToString(),
            "error: http: response body too large, response limit is set to: " +
                std::to_string(req->responseLimit));
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.header.Get("Content-Encoding"), "gzip");

  // The limit is inclusive: a body of exactly this many unpacked bytes is returned whole.
  req->responseLimit = static_cast<int64_t>(whole.body.size());
  orva::Response atLimit = http->Do(*req);
  EXPECT_THAT(atLimit.error, IsOk());
  EXPECT_EQ(atLimit.body, whole.body);
}

}  // namespace
}  // namespace mockorva
