/*
 * Checks the SigV4 building blocks against a directory of published cases, the two request signers
 * against signatures recomputed from the finished request, and the hash, UUID, time and back-off
 * helpers against fixed answers. Most signing times are built from UTC fields and passed in, so
 * expected texts do not depend on the clock. The V4 tests sign first, then read the headers and
 * body back and rebuild the signature with the sigv4 functions. That makes the vector test the
 * base of the others: if it fails, the recomputed signatures prove little.
 */
#include "sdk/orva/sign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/error_matchers.h"
#include "sdk/orva/timeutil.h"

namespace orva {
namespace {

using base::HasErrorText;
using base::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps line ends as they are on disk, which matters because the canonical texts are
// compared byte for byte. A file that can't be opened gives an empty string, so a missing
// expectation shows up as a mismatch.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a time from UTC fields. timegm ignores the machine's time zone, and struct tm counts
// years from 1900 and months from 0, so 2024 and 3 are stored as 124 and 2. Milliseconds are added
// last because time_t is used here for whole seconds.
SystemTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

std::filesystem::path VectorDir() {
  return std::filesystem::path(ZO_SOURCE_DIR) / "../shared/sigv4";
}

// Each published SigV4 case: the canonical request, the string to sign and the signature.
TEST(SigV4VectorsTest, CanonicalRequestStringToSignAndSignature) {
  std::filesystem::path dir = VectorDir();
  // Checked before the loop because directory_iterator throws on a directory that does not exist.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no vectors at " << dir;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    const std::string ctxText = ReadFile(entry.path() / "context.json");
    simdjson::dom::parser parser;
    simdjson::dom::element ctx = parser.parse(ctxText);
    // These views point into the parser's document, so they are good only while this iteration's
    // parser lives. The conversions throw when a member is missing or of another type, which makes
    // these members mandatory in context.json.
    std::string_view secret = ctx["credentials"]["secret_access_key"];
    std::string_view region = ctx["region"], service = ctx["service"], stamp = ctx["timestamp"];
    bool normalize = ctx["normalize"];
    bool signBody = ctx["sign_body"];
    bool omitToken = false;
    // An optional member: when it is absent the token counts as one to be signed.
    if (ctx["omit_session_token"].get(omitToken) != simdjson::SUCCESS) omitToken = false;
    std::string_view token;
    bool hasToken = ctx["credentials"]["token"].get(token) == simdjson::SUCCESS;

    // The request: request line, headers (indented lines continue the previous one), body.
    std::istringstream in(ReadFile(entry.path() / "request.txt"));
    std::string line;
    std::getline(in, line);
    sigv4::Input input;
    input.method = line.substr(0, line.find(' '));
    // The target runs from the first space to the last " HTTP/", so it may itself contain spaces:
    // "GET /a b HTTP/1.1" gives "/a b".
    std::string target = line.substr(line.find(' ') + 1);
    target = target.substr(0, target.rfind(" HTTP/"));
    std::string lastName;
    while (std::getline(in, line) && !line.empty()) {
      if (line[0] == ' ' || line[0] == '\t') {
        // The continuation keeps its own indentation, so folding the run of blanks is left to
        // canonicalRequest. A header line must have come first, because back() needs an existing
        // value.
        input.headers[lastName].back() += " " + line;
        continue;
      }
      size_t colon = line.find(':');
      lastName = line.substr(0, colon);
      // Input wants lower-case names. Lowering them here also puts repeated headers that differ
      // only in case into one list, in the order they came. The unsigned char cast is needed
      // because tolower is undefined for negative values.
      for (char& c : lastName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The value goes in untrimmed, with any blank after the colon, so that trimming is tested
      // too.
      input.headers[lastName].push_back(line.substr(colon + 1));
    }
    // getline has already consumed the empty line, so what remains is the body.
    // istreambuf_iterator skips no whitespace.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    int y, mo, d, h, mi, s;
    ASSERT_EQ(sscanf(std::string(stamp).c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s),
              6);
    SystemTime when = At(y, mo, d, h, mi, s);
    // The headers that signing itself adds are not taken from the request text but put in here,
    // and must be in place before the canonical request is built.
    input.headers["x-amz-date"].push_back(sigv4::amzDate(when));
    if (hasToken && !omitToken) input.headers["x-amz-security-token"].push_back(std::string(token));
    input.payloadHash = sigv4::sha256Hex(signBody ? body : "");
    if (signBody) input.headers["x-amz-content-sha256"].push_back(input.payloadHash);
    size_t q = target.find('?');
    input.canonicalUri = sigv4::canonicalUri(target.substr(0, q), normalize);
    // The test for npos is needed: npos + 1 wraps to 0, and the whole target would be taken for
    // the query. The substr above needs no such test, since a length of npos means up to the end.
    input.canonicalQuery =
        q == std::string::npos ? "" : sigv4::canonicalQuery(target.substr(q + 1));

    std::string canonical = sigv4::canonicalRequest(input);
    EXPECT_EQ(canonical, ReadFile(entry.path() / "header-canonical-request.txt")) << name;
    std::string sts = sigv4::stringToSign(canonical, when, region, service);
    EXPECT_EQ(sts, ReadFile(entry.path() / "header-string-to-sign.txt")) << name;
    // Computed from the string to sign built above, not from the file's, so an earlier mismatch in
    // the same case makes this one fail as well. Look at the first failure.
    EXPECT_EQ(sigv4::signature(secret, sts, when, region, service),
              ReadFile(entry.path() / "header-signature.txt"))
        << name;
    ++checked;
  }
  // Keeps the test from passing on an empty or badly thinned directory, where the loop would check
  // little or nothing.
  EXPECT_GT(checked, 30);
}

// None of these headers begins with "x-orva", so the signer must leave them out of the signature
// and still have them on the request afterwards.
Request ApiRequest(std::string url) {
  Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = R"({"ProjectName":"p"})";
  req.header.Set("Content-Type", "application/json");
  req.header.Set("X-ZAV-REQUEST-ID", "00000000-0000-4000-8000-000000000000");
  req.header.Set("Accept", "application/json");
  return req;
}

// The signature the service computes for `req` as sent, over `payload`.
std::string ExpectedSignature(const Request& req, std::string_view host, std::string_view payload,
                              std::string_view secret, SystemTime when,
                              std::vector<std::string> signedNames) {
  sigv4::Input in;
  in.method = req.method;
  std::string url = req.url;
  size_t pathStart = url.find('/', url.find("//") + 2);
  std::string target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  size_t q = target.find('?');
  in.canonicalUri = sigv4::canonicalUri(target.substr(0, q), false);
  in.canonicalQuery = q == std::string::npos ? "" : sigv4::canonicalQuery(target.substr(q + 1));
  for (const auto& n : signedNames) {
    // The host comes from the caller because it is not among the request's headers. The other
    // names are asked for in lower case although the signer adds "X-Amz-Date", so this needs a
    // lookup that ignores case.
    in.headers[n].push_back(n == "host" ? std::string(host) : req.header.Get(n));
  }
  in.payloadHash = sigv4::sha256Hex(payload);
  std::string sts =
      sigv4::stringToSign(sigv4::canonicalRequest(in), when, kSignRegion, kSignService);
  return sigv4::signature(secret, sts, when, kSignRegion, kSignService);
}

// The payload rule, the signed headers, the default port and the restored headers.
TEST(SignatureV4Test, SignsWithTheLibrarysChoices) {
  const SystemTime when = At(2024, 3, 5, 1, 2, 3);
  struct Case {
    const char* name;
    std::string url;
    bool contentMd5;
    std::string token;
    std::string wantHost;
    std::string wantSigned;
  } cases[] = {
      {"direct host, body not signed", "http://10.0.0.5:8080/ListProjects", false, "",
       "10.0.0.5:8080", "host;x-amz-date"},
      {"gateway host, body signed",
       "https://orva-api.example.com/?Action=GetLogs&Version=2020-07-31", true, "",
       "orva-api.example.com", "host;x-amz-date"},
      {"default https port dropped", "https://orva-api.example.com:443/x", true, "",
       "orva-api.example.com", "host;x-amz-date"},
      {"default http port dropped", "http://h:80/x", false, "", "h", "host;x-amz-date"},
      {"session token signed", "http://h:81/x", false, "tok", "h:81",
       "host;x-amz-date;x-amz-security-token"},
  };
  for (const auto& c : cases) {
    Request req = ApiRequest(c.url);
    // The value is no digest of the body. A non-empty header is enough to make the signer use the
    // body as payload.
    if (c.contentMd5) req.header.Set("Content-MD5", "1");
    // Copied after Content-MD5 is set, so that header must survive signing too.
    Header before = req.header;
    auto creds = credentials::NewStaticCredentials("AKID", "SECRET", c.token);
    ASSERT_THAT(signatureV4WithServiceAt(*creds, kSignRegion, kSignService, req, when), IsOk())
        << c.name;
    EXPECT_EQ(req.host, c.wantHost) << c.name;
    for (const auto& [name, values] : before.map()) {
      EXPECT_EQ(req.header.Get(name), values.front()) << c.name << " " << name;
    }
    EXPECT_EQ(req.header.Get("X-Amz-Date"), "20240305T010203Z") << c.name;
    // Without a token this compares two empty texts. That the header was not signed then is shown
    // by the SignedHeaders text below.
    EXPECT_EQ(req.header.Get("X-Amz-Security-Token"), c.token) << c.name;
    std::vector<std::string> names = {"host", "x-amz-date"};
    if (!c.token.empty()) names.push_back("x-amz-security-token");
    std::string sig =
        ExpectedSignature(req, c.wantHost, c.contentMd5 ? req.body : "", "SECRET", when, names);
    EXPECT_EQ(req.header.Get("Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKID/20240305/inner/orva/aws4_request, SignedHeaders=" +
                  c.wantSigned + ", Signature=" + sig)
        << c.name;
  }
}

TEST(SignatureV4Test, OrvaHeadersAreSigned) {
  const SystemTime when = At(2024, 3, 5, 1, 2, 3);
  Request req = ApiRequest("http://h/x");
  req.header.Set("X-Orva-Meta", "m");
  auto creds = credentials::NewStaticCredentials("AKID", "SECRET", "");
  ASSERT_THAT(signatureV4WithServiceAt(*creds, kSignRegion, kSignService, req, when), IsOk());
  // "SignedHeaders=" and the closing comma pin both ends of the list, so no other header, such as
  // accept, can have been signed.
  EXPECT_THAT(req.header.Get("Authorization"),
              HasSubstr("SignedHeaders=host;x-amz-date;x-orva-meta,"));
}

TEST(SignatureV4Test, CredentialFailureLeavesTheRequestUnsigned) {
  Request req = ApiRequest("http://h/x");
  // A key id without a secret counts as empty credentials.
  auto creds = credentials::NewStaticCredentials("AKID", "", "");
  base::Error err = signatureV4(*creds, req);
  EXPECT_THAT(err, HasErrorText("signatureV4 error, err=EmptyStaticCreds: static credentials are "
                                "empty"));
  EXPECT_FALSE(req.header.Has("Authorization"));
  EXPECT_EQ(req.header.Get("Accept"), "application/json");
}

TEST(SignatureV2Test, TextToSign) {
  auto creds = credentials::NewStaticCredentials("AKID", "SECRET", "");
  Request req;
  req.method = "POST";
  req.url = "http://h:80/PutLogsM?DropIfPoolNotExists=false";
  req.header.Set("Content-Type", "application/x-protobuf");
  req.header.Set("Date", "Tue, 05 Mar 2024 01:02:03 GMT");
  // Set in the order B, a and in mixed case: the signed text must have them lower-cased and
  // sorted, a before b.
  req.header.Set("X-Orva-B", "b");
  req.header.Set("x-orva-a", "a");
  // One character short of the "x-orva" prefix, so it must stay out of the text.
  req.header.Set("x-orv", "not signed");
  req.header.Set("X-Other", "not signed");
  ASSERT_THAT(signatureV2(req, *creds), IsOk());
  // The empty line after POST is the missing Content-MD5; a missing header still takes up its
  // line. The port is not part of the text.
  std::string text =
      "POST\n\napplication/x-protobuf\nTue, 05 Mar 2024 01:02:03 GMT\n"
      "x-orva-a:a\nx-orva-b:b\n/PutLogsM?DropIfPoolNotExists=false";
  EXPECT_EQ(req.header.Get("Authorization"), "ORVA AKID:" + base64Encode(hmacSha1("SECRET", text)));

  // A URL without a path signs "/", and the missing type and date leave two empty lines before it.
  Request bare;
  bare.method = "GET";
  bare.url = "http://h";
  bare.header.Set("Content-MD5", "md5");
  ASSERT_THAT(signatureV2(bare, *creds), IsOk());
  EXPECT_EQ(bare.header.Get("Authorization"),
            "ORVA AKID:" + base64Encode(hmacSha1("SECRET", "GET\nmd5\n\n\n/")));
}

TEST(SignatureV2Test, CredentialFailure) {
  Request req;
  req.method = "POST";
  req.url = "http://h/";
  auto creds = credentials::NewStaticCredentials("", "", "");
  EXPECT_THAT(
      signatureV2(req, *creds),
      HasErrorText("signatureV2 error, err=EmptyStaticCreds: static credentials are empty"));
  EXPECT_FALSE(req.header.Has("Authorization"));
}

TEST(CryptoTest, KnownAnswers) {
  EXPECT_EQ(base64Encode(hmacSha1("key", "The quick brown fox jumps over the lazy dog")),
            "3nybhbi3iqa8ino29wqQcBydtNk=");
  EXPECT_EQ(sigv4::sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base64Encode("ab"), "YWI=");
}

TEST(RequestIdTest, VersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = newRequestId();
    ASSERT_EQ(id.size(), 36u);
    // Position 14 starts the third group (8 + 1 + 4 + 1) and holds the version. Position 19 starts
    // the fourth and holds the variant, whose top bits 10 allow only 8, 9, a and b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  uUid ones;
  // All bits set shows which ones are cleared: byte 6 turns from ff to 4f and byte 8 from ff to
  // bf.
  ones.fill(0xff);
  EXPECT_EQ(uuidString(uuidFromRandom(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuidString(uUid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(TimeTest, Texts) {
  SystemTime t = At(2024, 3, 5, 1, 2, 3, 4);
  EXPECT_EQ(formatTime(t), "2024-03-05T09:02:03.004+0800");
  // Eight hours after 20:00 on 31 December is 04:00 on 1 January, so the shift must carry through
  // day, month and year.
  EXPECT_EQ(formatTime(At(2023, 12, 31, 20, 0, 0)), "2024-01-01T04:00:00.000+0800");
  EXPECT_EQ(httpDate(t), "Tue, 05 Mar 2024 01:02:03 GMT");
  EXPECT_EQ(nowString().size(), std::string("2024-03-05T09:02:03.004+0800").size());
}

TEST(RandomTimerTest, Delays) {
  using std::chrono::milliseconds;
  // With n = 1 the base is 400, and r = 0.9999 gives 799.96, cut to 799. With n = 8 the base is
  // 51200, so r = 0.9 gives 97280, which is capped. From n = 9 on the result is 90000 whatever r
  // is.
  struct Case {
    int n;
    double r;
    int64_t want;
  } cases[] = {
      {-3, 0, 400},    {0, 0, 400},        {1, 0, 400},      {1, 0.9999, 799},
      {2, 0, 800},     {2, 0.99999, 1599}, {7, 0, 25600},    {8, 0, 51200},
      {8, 0.9, 90000}, {9, 0, 90000},      {10, 0.5, 90000}, {50, 0, 90000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(randomTimerDelay(c.n, c.r), milliseconds(c.want)) << c.n << " " << c.r;
  }
  for (int i = 0; i < 50; ++i) {
    auto d = makeRandomTimer(2);
    EXPECT_GE(d, milliseconds(800));
    EXPECT_LT(d, milliseconds(1600));
  }
}

}  // namespace
}  // namespace orva
