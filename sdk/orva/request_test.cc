/*
 * Checks how an endpoint and an API path become a signed HTTP request, and how the URL helpers
 * join, split and re-encode text. The URL tests call the helpers directly, while the request tests
 * build a FakeClient around an endpoint and inspect what newReq or newGetReq returns. They look at
 * the built request or its error and send nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error_matchers.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/fake_http_test.h"
#include "sdk/orva/url.h"

namespace orva {
namespace {

using base::HasErrorCode;
using base::HasErrorText;
using base::IsOk;
using testing_fakes::FakeClient;

// Lower-case "api" in the endpoint, even inside "rapid" or in the path, moves the API name into an
// Action parameter. The query is then sorted in byte order, so Zed precedes a, and a repeated name
// keeps its first value: a=1&a=3 becomes a=1. Otherwise the two strings are simply joined, so a
// trailing slash yields a double one.
TEST(EndpointTest, UrlStyles) {
  struct Case {
    const char* endpoint;
    const char* api;
    const char* want;
  } cases[] = {
      {"http://10.0.0.5:8080", "/ListProjects", "http://10.0.0.5:8080/ListProjects"},
      {"http://10.0.0.5:8080/", "/ListProjects", "http://10.0.0.5:8080//ListProjects"},
      {"https://orva-api.example.com", "/GetLogs",
       "https://orva-api.example.com?Action=GetLogs&Version=2020-07-31"},
      {"https://rapid.example.com/", "/GetLogs",
       "https://rapid.example.com/?Action=GetLogs&Version=2020-07-31"},
      {"https://API.example.com", "/GetLogs", "https://API.example.com/GetLogs"},
      {"http://10.0.0.5/api", "/GetLogs", "http://10.0.0.5/api?Action=GetLogs&Version=2020-07-31"},
      {"http://orva-api.x", "/ListProjects?b=2&a=1&a=3&Zed=x y&b=9",
       "http://orva-api.x?Action=ListProjects&Version=2020-07-31&Zed=x+y&a=1&b=2"},
      {"http://orva-api.x", "/Get%20Logs", "http://orva-api.x?Action=Get+Logs&Version=2020-07-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeApiEndPoint(c.endpoint, c.api), c.want) << c.endpoint << " " << c.api;
  }
  EXPECT_TRUE(isOpenApiUrl("rapid"));
  EXPECT_FALSE(isOpenApiUrl("API"));
}

// A query's names keep the place of their first pair and gather their values in order, with a
// few names and with many.
TEST(UrlTest, QueryNamesKeepTheirFirstPlaceAndGatherTheirValues) {
  // Names are added in descending order, so a result sorted by name would fail. For three names
  // the input is k2=0&k1=0&k0=0&k2=1&k1=1&k0=1&, and k2 must come first with values 0 and 1. The
  // trailing & must not add an empty pair.
  for (int names : {3, 40}) {
    std::string raw;
    QueryValues want;
    for (int round = 0; round < 2; ++round) {
      for (int i = names - 1; i >= 0; --i) {
        raw += "k" + std::to_string(i) + "=" + std::to_string(round) + "&";
        if (round == 0) want.push_back({"k" + std::to_string(i), {}});
        want[static_cast<size_t>(names - 1 - i)].second.push_back(std::to_string(round));
      }
    }
    EXPECT_EQ(parseQuery(raw), want) << names << " names";
  }
}

TEST(NewReqTest, HeadersAndBody) {
  struct Case {
    const char* endpoint;
    bool wantMd5;
  } cases[] = {
      {"http://10.0.0.5:8080", false},
      {"http://orva-api.example.com", true},
      {"http://10.0.0.5/api", false},  // "api" only in the path: gateway style, but no marker
  };
  for (const auto& c : cases) {
    FakeClient f(c.endpoint);
    std::string body = R"({"a":1})";
    // The method is given in lower case and must come out as POST.
    auto req = f.admin->newReq("post", "/ListProjects", &body);
    ASSERT_THAT(req, IsOk()) << c.endpoint;
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->body, body);
    EXPECT_EQ(req->header.Get("Content-Type"), "application/json");
    EXPECT_EQ(req->header.Get("Accept"), "application/json");
    // 36 characters is the length of a UUID in its hyphenated text form.
    EXPECT_EQ(req->header.Get("X-Zav-Request-Id").size(), 36u);
    EXPECT_EQ(req->header.Has("Content-Md5"), c.wantMd5) << c.endpoint;
    if (c.wantMd5) {
      EXPECT_EQ(req->header.Get("Content-MD5"), "1");
    }
    EXPECT_THAT(req->header.Get("Authorization"), ::testing::StartsWith("AWS4-HMAC-SHA256 "));
  }
  FakeClient f("http://h");
  // A null body pointer becomes an empty JSON object, while a given body is kept unchanged.
  auto noBody = f.admin->newReq("POST", "/GetUserStatus", nullptr);
  ASSERT_THAT(noBody, IsOk());
  EXPECT_EQ(noBody->body, "{}");
  auto a = f.admin->newReq("POST", "/x", nullptr);
  auto b = f.admin->newReq("POST", "/x", nullptr);
  EXPECT_NE(a->header.Get("X-Zav-Request-Id"), b->header.Get("X-Zav-Request-Id"));
}

// Parameters keep the order of the list, b before a, unlike the sorted query of the Action style.
// An empty list adds no question mark, and even a GET carries the {} body.
TEST(NewReqTest, GetParamsAreAppendedAsGiven) {
  FakeClient f("http://h");
  auto none = f.admin->newGetReq("/ListProjects", {});
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->url, "http://h/ListProjects");
  EXPECT_EQ(none->method, "GET");
  EXPECT_EQ(none->body, "{}");
  auto one = f.admin->newGetReq("/ListProjects", {{"n", "5"}});
  EXPECT_EQ(one->url, "http://h/ListProjects?n=5");
  auto two = f.admin->newGetReq("/L", {{"b", "2"}, {"a", "x"}});
  EXPECT_EQ(two->url, "http://h/L?b=2&a=x");
}

// The API path is joined to the endpoint before parsing, so the URL quoted in each error ends in
// /ListProjects. A malformed endpoint does not stop the client from being built; it surfaces when
// a request is made.
TEST(NewReqTest, BadEndpoints) {
  struct Case {
    const char* endpoint;
    const char* want;  // "" for success
  } cases[] = {
      {"http://[::1",
       "InvalidRequest: make request error=parse \"http://[::1/ListProjects\": "
       "missing ']' in host"},
      {"http://h:8080 ",
       "InvalidRequest: make request error=parse \"http://h:8080 "
       "/ListProjects\": invalid port \":8080 \" after host"},
      {"http://a b",
       "InvalidRequest: make request error=parse \"http://a b/ListProjects\": "
       "invalid character \" \" in host name"},
      {"http://h/%zz",
       "InvalidRequest: make request error=parse \"http://h/%zz/ListProjects\": "
       "invalid URL escape \"%zz\""},
      {":8080",
       "InvalidRequest: make request error=parse \":8080/ListProjects\": missing "
       "protocol scheme"},
      {"orva.example.com", ""},  // no scheme but parses: fails only when sent
  };
  for (const auto& c : cases) {
    FakeClient f(c.endpoint);
    auto req = f.admin->newReq("POST", "/ListProjects", nullptr);
    if (std::string(c.want).empty()) {
      EXPECT_THAT(req, IsOk()) << c.endpoint;
    } else {
      EXPECT_THAT(req, HasErrorCode("InvalidRequest")) << c.endpoint;
      // Only the start of the text is compared, cut to the length of want, so whatever follows the
      // parse message is not checked.
      EXPECT_EQ(req.ok() ? "" : req.error().ToString().substr(0, std::string(c.want).size()),
                c.want)
          << c.endpoint;
    }
  }
}

TEST(NewReqTest, SigningFailureIsASignatureError) {
  FakeClient f("http://h");
  // The credentials are replaced after the client exists, so newReq must read them from the shared
  // options when it signs.
  f.options->Credentials = credentials::NewStaticCredentials("AKID", "", "");
  auto req = f.admin->newReq("POST", "/x", nullptr);
  EXPECT_THAT(req, HasErrorText("SignatureError: signatureV4 error, err=EmptyStaticCreds: static "
                                "credentials are empty\ncaused by: signatureV4 error, "
                                "err=EmptyStaticCreds: static credentials are empty"));
}

TEST(UrlTest, Parts) {
  auto u = parseUrl("https://user@h.example:8443/a%20b?x=1#frag");
  ASSERT_THAT(u, IsOk());
  EXPECT_EQ(u->scheme, "https");
  // The host keeps its port but not the user part, and requestUri() leaves out the fragment while
  // the path stays escaped.
  EXPECT_EQ(u->host, "h.example:8443");
  EXPECT_EQ(u->hostname(), "h.example");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->path, "/a%20b");
  EXPECT_EQ(u->requestUri(), "/a%20b?x=1");
  auto v6 = parseUrl("http://[::1]:80");
  ASSERT_THAT(v6, IsOk());
  // The brackets are stripped from hostname(), and an empty path is requested as /.
  EXPECT_EQ(v6->hostname(), "::1");
  EXPECT_EQ(v6->port(), "80");
  EXPECT_EQ(v6->requestUri(), "/");
  EXPECT_THAT(parseUrl("http://h/\x01"), HasErrorText("parse \"http://h/\\x01\": net/url: invalid "
                                                      "control character in URL"));
}

}  // namespace
}  // namespace orva
