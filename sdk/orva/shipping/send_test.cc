// send against the mock intake (which checks headers, signature and frame), and against a fake
// HTTP client for the answers a real server cannot easily give.
#include "sdk/orva/shipping/send.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error_matchers.h"
#include "sdk/credentials/credentials.h"
#include "sdk/orva/shipping/intake_fixture.h"
#include "sdk/orva/shipping/lz4.h"

namespace orva {
namespace {

using base::HasErrorCode;
using base::HasErrorText;
using base::IsOk;
using mockorva::IntakeAnswer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::IntakeServer;
using testing_support::RecordingLogger;

// One group with one log and a fixed time, so repeated calls describe the same batch and the tests
// can compare a fresh encoding with what the intake received.
std::string EncodedBatch() {
  LogGroupList list;
  LogGroup* g = list.add_loggrouplist();
  g->set_project("proj");
  g->set_pool("pool");
  Log* log = g->add_logs();
  log->set_time(1700000000);
  Log_Content* c = log->add_contents();
  c->set_key("msg");
  c->set_value("hello");
  return list.SerializeAsString();
}

class SendTest : public ::testing::Test {
 protected:
  // Builds the same path and query as the worker does, since send takes the URL as given.
  std::string url(bool drop = false) const {
    return server_.endpoint() + "/PutLogsM?DropIfPoolNotExists=" + (drop ? "true" : "false");
  }
  IntakeServer server_;
  // The initialiser calls server_.options, so this member must stay declared after server_.
  std::shared_ptr<ClientOptions> options_ = server_.options(std::make_shared<RecordingLogger>());
};

TEST_F(SendTest, PostsASignedLz4Batch) {
  ASSERT_EQ(options_->CompressMethod, "lz4");
  // send neither encodes nor compresses. The test compresses the batch itself, and the body has to
  // agree with CompressMethod, which send only copies into a header.
  auto body = compressLz4(EncodedBatch());
  ASSERT_THAT(body, IsOk());
  SendResult r = send(*options_, url(true), *body);
  EXPECT_THAT(r.error, IsOk());
  EXPECT_EQ(r.status, 200);
  // An assertion that ends the test, because the next line reads through the optional.
  ASSERT_TRUE(r.response.has_value());
  EXPECT_EQ(r.response->DroppedLogs, 0);

  auto reqs = server_.intake.Requests();
  // Ends the test if the count is wrong, since the lines below index reqs[0].
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].problem, "");
  EXPECT_EQ(reqs[0].dropIfPoolNotExists, "true");
  EXPECT_EQ(reqs[0].header["x-orva-api-version"], options_->AppName);
  EXPECT_THAT(reqs[0].header["x-orva-api-version"], StartsWith("0.5.2"));
  EXPECT_EQ(reqs[0].header["x-orva-compress-type"], "lz4");
  // The length is that of the compressed body, not of the encoded batch.
  EXPECT_EQ(reqs[0].header["content-length"], std::to_string(body->size()));
  EXPECT_THAT(reqs[0].header["authorization"], StartsWith("ORVA test-key-id:"));
  // count looks the key up without adding it, so this shows that the header is absent, where
  // header[...] would also give "" for a missing one.
  EXPECT_EQ(reqs[0].header.count("content-md5"), 0u);
  // The intake's decoded batch is encoded again and compared, which covers the whole way through
  // compression, sending and decoding.
  EXPECT_EQ(reqs[0].batch.SerializeAsString(), EncodedBatch());
}

TEST_F(SendTest, EmptyCompressMethodSendsTheHeaderEmptyAndTheBodyAsItIs) {
  options_->CompressMethod = "";
  // The batch goes in uncompressed, in keeping with the method set above.
  SendResult r = send(*options_, url(), EncodedBatch());
  EXPECT_THAT(r.error, IsOk());
  EXPECT_EQ(r.status, 200);
  auto reqs = server_.intake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].problem, "");
  EXPECT_EQ(reqs[0].header["x-orva-compress-type"], "");  // signed as the empty header
  EXPECT_EQ(reqs[0].body, EncodedBatch());
}

// The status is returned as it is; the record when the body is one; errors only for bodies
// that are not the record.
TEST_F(SendTest, Answers) {
  // One answer of the intake and what send must make of it. The want fields for the record are
  // compared only when wantRecord is true.
  struct Case {
    IntakeAnswer answer;
    bool wantRecord;
    std::string wantCode;
    std::string wantMessage;
    int64_t wantDropped;
    std::string wantError;  // prefix of the error text, "" for none
  };
  // The 403 row expects no error: send reports the status and the record and leaves the judgement
  // to its caller. The 500 row fails because its body is HTML, not because of its status.
  const Case cases[] = {
      {{200, "", {}}, true, "", "", 0, ""},
      {{200, "null", {}}, true, "", "", 0, ""},
      {{200, R"({"ErrorCode":"","DroppedLogs":2})", {}}, true, "", "", 2, ""},
      {IntakeAnswer::Error(403, "Unauthorized", "denied"), true, "Unauthorized", "denied", 0, ""},
      {{201, "", {}}, true, "", "", 0, ""},
      {{500, "<html>oops</html>", {}},
       false,
       "",
       "",
       0,
       "HttpError: unmarshal response body error, code=500, error="},
  };
  for (const Case& c : cases) {
    // One answer is pushed ahead of each send, which keeps answers and cases in step.
    server_.intake.Push(c.answer);
    SendResult r = send(*options_, url(), *compressLz4(EncodedBatch()));
    // Holds for the failing row too, as the status is stored before the body is looked at.
    EXPECT_EQ(r.status, c.answer.status) << c.answer.body;
    // Must end the test on a mismatch, since the record is read through the optional below.
    ASSERT_EQ(r.response.has_value(), c.wantRecord) << c.answer.body;
    if (c.wantRecord) {
      EXPECT_EQ(r.response->ErrorCode, c.wantCode);
      EXPECT_EQ(r.response->ErrorMessage, c.wantMessage);
      EXPECT_EQ(r.response->DroppedLogs, c.wantDropped);
    }
    if (c.wantError.empty()) {
      EXPECT_THAT(r.error, IsOk()) << c.answer.body;
    } else {
      EXPECT_THAT(r.error, HasErrorCode("HttpError"));
      // Only the start is compared, because the rest of the text is simdjson's own wording.
      EXPECT_THAT(r.error.ToString(), StartsWith(c.wantError));
    }
  }
  // Checked once after the loop, so it covers the requests of all the cases.
  EXPECT_THAT(server_.intake.Problems(), ::testing::IsEmpty());
}

TEST_F(SendTest, FailuresBeforeAnAnswer) {
  // Nothing listens on port 1 of loopback.
  SendResult refused =
      send(*options_, "http://127.0.0.1:1/PutLogsM?DropIfPoolNotExists=false", "x");
  // The request was signed and given to the client, but no answer came back, so the status keeps
  // its initial 0.
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.response.has_value());
  EXPECT_THAT(refused.error, HasErrorCode("HttpError"));

  // The line feed inside the path is found by CheckUrl, which runs before the request is built or
  // signed.
  SendResult badUrl = send(*options_, server_.endpoint() + "/a\nb/PutLogsM", "x");
  EXPECT_EQ(badUrl.status, 0);
  EXPECT_FALSE(badUrl.response.has_value());
  EXPECT_THAT(badUrl.error, HasErrorCode("HttpError"));
  EXPECT_THAT(badUrl.error.ToString(), HasSubstr("invalid control character in URL"));

  // These credentials make signing fail. They replace the working ones in options_, so this step
  // comes last: the refused connection above needs a request that can be signed.
  options_->Credentials = credentials::NewStaticCredentials("", "", "");
  SendResult unsigned_ = send(*options_, url(), "x");
  EXPECT_EQ(unsigned_.status, 0);
  EXPECT_FALSE(unsigned_.response.has_value());
  EXPECT_THAT(unsigned_.error, HasErrorCode("SignatureError"));
  EXPECT_THAT(unsigned_.error.ToString(), HasSubstr("signatureV2 error"));
  // None of the three sends may have reached the intake: one went to another port and two stopped
  // before the client was called.
  EXPECT_EQ(server_.intake.Received(), 0);
}

// An HTTP client that records the request and answers what it is told.
class FakeHttpClient : public HttpClient {
 public:
  // The answer is fixed at construction and returned as a copy by each Do, so a test that needs
  // another answer installs another client.
  explicit FakeHttpClient(Response r) : response_(std::move(r)) {}
  Response Do(const Request& request) override {
    // Copied because the request is a local variable of sendAt and is gone when the test looks at
    // it.
    last = request;
    return response_;
  }
  // Holds the latest request only; a further Do overwrites it.
  Request last;

 private:
  Response response_;
};

TEST(SendFakeClientTest, BodyReadFailureAndDeclaredEmptyBody) {
  auto options = std::make_shared<ClientOptions>();
  options->AccessKey = "id";
  options->SecretKey = "secret";
  options->Logger = std::make_shared<RecordingLogger>();
  // init runs before the fake client is installed; send needs the credentials it sets.
  options->init();

  // A status together with an error stands for an answer whose headers arrived and whose body did
  // not. The body is broken JSON on purpose: the expected text shows that the read error is
  // reported ahead of any parse error.
  Response cut;
  cut.status = 200;
  cut.body = "{\"Dropped";
  cut.error = base::MakeError("connection reset");
  options->HTTPClient = std::make_shared<FakeHttpClient>(cut);
  SendResult r = send(*options, "http://h/PutLogsM?DropIfPoolNotExists=false", "x");
  EXPECT_EQ(r.status, 200);
  // A failed read still carries a record, the empty one, unlike a body that cannot be parsed.
  ASSERT_TRUE(r.response.has_value());
  EXPECT_EQ(r.response->DroppedLogs, 0);
  EXPECT_THAT(r.error, HasErrorText("HttpError: reading response body error, code=200, "
                                    "error=connection reset"));

  // The body would fail to parse if it were looked at, so success shows that the declared length
  // of 0 made send ignore it.
  Response declaredEmpty;
  declaredEmpty.status = 200;
  declaredEmpty.header.Set("Content-Length", "0");
  declaredEmpty.body = "not json";
  options->HTTPClient = std::make_shared<FakeHttpClient>(declaredEmpty);
  r = send(*options, "http://h/PutLogsM?DropIfPoolNotExists=false", "x");
  EXPECT_THAT(r.error, IsOk());
  EXPECT_TRUE(r.response.has_value());
}

TEST(SendFakeClientTest, DateHeaderIsTheHttpDateInUtc) {
  auto options = std::make_shared<ClientOptions>();
  options->AccessKey = "id";
  options->SecretKey = "secret";
  options->Logger = std::make_shared<RecordingLogger>();
  options->init();
  Response ok;
  ok.status = 200;
  // Kept under its own type, since options hold it as an HttpClient, through which last cannot be
  // reached.
  auto fake = std::make_shared<FakeHttpClient>(ok);
  options->HTTPClient = fake;
  // 2024-03-05 09:02:03 in UTC+8.
  const SystemTime at = std::chrono::system_clock::from_time_t(1709600523);
  // 1709600523 is 3723 seconds past midnight UTC, hence 01:02:03 in the header. Formatting in
  // local time would give another hour on a machine outside UTC.
  SendResult r = sendAt(*options, "http://h/PutLogsM?DropIfPoolNotExists=false", "abc", at);
  EXPECT_THAT(r.error, IsOk());
  EXPECT_EQ(fake->last.header.Get("Date"), "Tue, 05 Mar 2024 01:02:03 GMT");
  EXPECT_EQ(fake->last.method, "POST");
  EXPECT_EQ(fake->last.body, "abc");
  EXPECT_EQ(fake->last.header.Get("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(fake->last.header.Get("X-Orva-Signature-Method"), "hmac-sha1");
  // CompressMethod "" goes out as an empty header, not as no header.
  ASSERT_NE(fake->last.header.Find("X-Orva-Compress-Type"), nullptr);
  EXPECT_EQ(*fake->last.header.Find("X-Orva-Compress-Type"), "");
}

TEST(ParseResponseMessageTest, Bodies) {
  // code and dropped are compared only when ok is true.
  struct Case {
    const char* body;
    bool ok;
    const char* code;
    int64_t dropped;
  };
  // The first row covers keys in another case and an unknown key whose array value is skipped. The
  // refused rows cover a wrong kind of value, a fraction, a body that is not an object, and JSON
  // that breaks off.
  const Case cases[] = {
      {R"({"errorcode":"E","droppedlogs":4,"Other":[1]})", true, "E", 4},
      {R"({"DroppedLogs":null,"ErrorCode":null})", true, "", 0},
      {"null", true, "", 0},
      {R"({"DroppedLogs":"3"})", false, "", 0},
      {R"({"DroppedLogs":1.5})", false, "", 0},
      {R"({"ErrorCode":7})", false, "", 0},
      {"[1,2]", false, "", 0},
      {"{", false, "", 0},
  };
  for (const Case& c : cases) {
    auto r = parseResponseMessage(c.body);
    // Ends the test on a mismatch, so r-> below is used only on a result that holds a record.
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(r->ErrorCode, c.code) << c.body;
      EXPECT_EQ(r->DroppedLogs, c.dropped) << c.body;
    }
  }
}

}  // namespace
}  // namespace orva
