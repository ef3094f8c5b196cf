/*
 * Sends the API calls and turns the answers into typed results. A public method validates its
 * request and goes through Call(), which encodes it and hands do_() a ResponseTarget saying where
 * the answer goes. do_() builds and signs the request once, sends it with retries and lets
 * readAnswer() decode the body. Failures in building, transport or decoding come back as the error
 * of the Result, while an error envelope from a gateway is stored in the response object itself.
 */
#include "sdk/orva/admin_client.h"

#include <algorithm>
#include <thread>

#include "base/buffer_pool.h"
#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/decode.h"
#include "sdk/orva/records_json.h"
#include "sdk/orva/sign.h"
#include "sdk/orva/url.h"

namespace orva {
namespace {

base::Error Invalid(std::string_view message) {
  return apierr::New(apierr::kRequestOpenAPIBodyOrParamInvalid, message);
}

// The decoder's text serves as the message and the decoder's error as the cause, so its code stays
// findable in the chain.
base::Error Unmarshal(const base::Error& decoderError) {
  return apierr::New(apierr::kJsonUnMarshalError, decoderError.ToString(), decoderError);
}

// The host of `url` as written, or "" when it does not parse.
std::string HostOf(std::string_view url) {
  auto u = parseUrl(url);
  return u.ok() ? u->host : std::string();
}

// Used only for log and error texts, so a URL that does not parse is shown whole instead of
// failing the call.
std::string RequestUriOf(std::string_view url) {
  auto u = parseUrl(url);
  return u.ok() ? u->requestUri() : std::string(url);
}

}  // namespace

// A case-sensitive substring test. makeApiEndPoint applies it to the whole endpoint, while newReq
// and do_ apply it to the host alone.
bool isOpenApiUrl(std::string_view s) { return s.find("api") != std::string_view::npos; }

// A plain endpoint gets `api` appended. For a gateway the path becomes a query parameter:
// "/GetLogs?a=1" turns into the parameters Action = "GetLogs", Version and a = "1", encoded after
// "?".
std::string makeApiEndPoint(std::string_view u, std::string_view api) {
  if (!isOpenApiUrl(u)) return std::string(u) + std::string(api);
  std::string_view path = api;
  std::string_view query;
  // The fragment is cut before looking for "?", because a "?" after "#" does not start a query.
  if (size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  auto decoded = unescape(path, false);
  std::string action = decoded.ok() ? std::move(decoded).value() : std::string(path);
  QueryValues params;
  // Drops the leading "/". The test for an empty action is needed because substr(1) on an empty
  // string throws.
  params.emplace_back("Action",
                      std::vector<std::string>{action.empty() ? action : action.substr(1)});
  params.emplace_back("Version", std::vector<std::string>{std::string(kApiVersion)});
  for (auto& [name, values] : parseQuery(query)) {
    // A structured binding cannot be captured before C++20 (clang rejects it); bind a reference.
    auto it = std::find_if(params.begin(), params.end(),
                           [&key = name](const auto& e) { return e.first == key; });
    // Only the first value of a repeated name is taken. A name already in the list, Action or
    // Version included, gets that value added behind the existing one.
    if (it == params.end()) {
      params.emplace_back(name, std::vector<std::string>{values.front()});
    } else {
      it->second.push_back(values.front());
    }
  }
  std::string out(u);
  out += '?';
  out += encodeQuery(params);
  return out;
}

adminClient::adminClient(std::shared_ptr<ClientOptions> opts, std::shared_ptr<Stat> stat)
    : opts_(std::move(opts)), stat_(std::move(stat)) {
  sleeper_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

base::Result<Request> adminClient::newReq(std::string_view method, std::string_view api,
                                          const std::string* body) const {
  Request req;
  // A null body stands for "no arguments" and is sent as an empty JSON object. This holds for GET
  // too, since newGetReq passes null.
  req.body = body != nullptr ? *body : std::string("{}");
  req.method = std::string(method);
  // Only ASCII letters are changed, independent of the locale.
  for (char& c : req.method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  req.url = makeApiEndPoint(opts_->Endpoint, api);
  req.responseLimit = opts_->ResponseLimit > 0 ? opts_->ResponseLimit : 0;
  // Parsed before any header is set, so a malformed endpoint is reported as InvalidRequest and not
  // as a signing failure.
  auto parsed = parseUrl(req.url);
  if (!parsed.ok()) {
    return apierr::New(apierr::kInvalidRequest, "make request error=" + parsed.error().ToString(),
                       parsed.error());
  }
  req.header.Set("Content-Type", "application/json");
  req.header.Set(kRequestIdHeader, newRequestId());
  req.header.Set("Accept", "application/json");
  if (isOpenApiUrl(parsed->host)) req.header.Set("Content-MD5", "1");
  if (!opts_->Credentials) {
    base::Error err = apierr::Plain("signatureV4 error, err=no credentials");
    return apierr::New(apierr::kSignatureError, err.ToString(), err);
  }
  // Comes last because the signature is made from the request as it stands here. A header, URL or
  // body changed afterwards would no longer match it.
  base::Error err = signatureV4(*opts_->Credentials, req);
  if (!err.ok()) return apierr::New(apierr::kSignatureError, err.ToString(), err);
  return req;
}

// The pairs ("a", "1") and ("b", "2") give "?a=1&b=2". The first pair brings its own "?", so `api`
// is expected without a query.
base::Result<Request> adminClient::newGetReq(std::string_view api, const GetParams& params) const {
  std::string path(api);
  for (size_t i = 0; i < params.size(); ++i) {
    path += i == 0 ? "?" : "&";
    path += params[i].first;
    path += '=';
    path += params[i].second;
  }
  return newReq("GET", path, nullptr);
}

// Makes one attempt. Only transport trouble fills `error`; an HTTP status such as 500 with a
// readable body counts as an answer, so it is not retried and its body goes on to the decoder.
adminClient::Exchange adminClient::doReq(const Request& req) {
  Exchange out;
  std::string id = req.header.Get(kRequestIdHeader);
  std::string uri = RequestUriOf(req.url);
  opts_->Logger->Debugf("adminClient.doReq request uri: [%s] requestId:[%s]", uri.c_str(),
                        id.c_str());
  Response resp = opts_->HTTPClient->Do(req);
  // Status -1 means that no response arrived at all. The client may leave `error` empty in that
  // case, so a cause is supplied to keep the result from looking like a success.
  if (resp.status == -1) {
    base::Error cause = resp.error.ok() ? apierr::Plain("no answer") : resp.error;
    out.status = -1;
    out.error = apierr::New(apierr::kHttpError, cause.ToString(), cause);
    return out;
  }
  out.status = resp.status;
  // A status did arrive but reading the body failed. This also counts as an HttpError, so
  // retryDoReq tries again.
  if (!resp.error.ok()) {
    out.error =
        apierr::New(apierr::kHttpError,
                    "read response from:[" + uri + "] error=" + resp.error.ToString(), resp.error);
    return out;
  }
  out.body = std::move(resp.body);
  return out;
}

// Repeats the identical request, with the same request id and signature. MaxRetries = 2 allows
// three attempts, k = 0, 1 and 2, with a pause of 100 ms after the first failure and 200 ms after
// the second.
adminClient::Exchange adminClient::retryDoReq(const Request& req) {
  Exchange last;
  // Remains the result when MaxRetries is negative and the loop body never runs; without it that
  // case would pass for a success.
  last.error = apierr::New(apierr::kHttpError, "no attempt made");
  for (int32_t k = 0; k <= opts_->MaxRetries; ++k) {
    last = doReq(req);
    if (last.error.ok()) return last;
    stat_->Retried.fetch_add(1);
    stat_->LastRetried.store(k + 1);
    sleeper_(std::chrono::milliseconds(100) * (k + 1));
  }
  return last;
}

// Decodes one answer into `target`. The result covers only the decoding: an error reported by the
// gateway is put into target.error and the function still returns success.
base::Error readAnswer(std::shared_ptr<std::string> answer, bool gateway,
                       const ResponseTarget& target) {
  // The lambda can run twice, once more after a UTF-8 repair; this flag keeps keep_body from being
  // called a second time.
  bool kept = false;
  // A gateway's answer is first read as the gateway's error envelope.
  auto read = [&](simdjson::padded_string_view padded) -> base::Error {
    if (gateway) {
      openAPIErrorResp envelope;
      RETURN_IF_ERROR(decodeJson(padded, envelope));
      // The envelope carries an error, so there is no payload to decode and target.decode is
      // skipped.
      if (envelope.hasError()) {
        target.error->SetErrorResp(envelope.convert2OrvaResp());
        return {};
      }
    }
    if (target.keep_body && !kept) {
      // Done before decoding, so that the receiver already shares ownership of the buffer when
      // decoded values may point into it.
      target.keep_body(answer);
      kept = true;
    }
    return target.decode(padded);
  };
  base::Error result;
  // An empty body from a plain server is a success that leaves the response at its defaults. From
  // a gateway it is still parsed, because an envelope is expected there.
  if (gateway || !answer->empty()) {
    // Read as it stands: the parser checks the UTF-8 of the whole answer before it reads any
    // value, so only an answer that fails the check is repaired (each bad byte read as U+FFFD)
    // and read again, and a valid one is not checked twice.
    base::Error err = read(json::padBodyAsIs(*answer));
    if (json::isInvalidUtf8(err)) err = read(json::padBody(*answer));
    if (!err.ok()) result = Unmarshal(err);
  }
  return result;
}

base::Error adminClient::do_(std::string_view api, std::string_view method, const std::string* body,
                             const GetParams& params, const ResponseTarget& target) {
  // Any method other than "GET" or "PUT" is sent as a POST. GET uses `params` and ignores `body`;
  // the other two do the reverse.
  base::Result<Request> built = method == "GET"   ? newGetReq(api, params)
                                : method == "PUT" ? newPutReq(api, body)
                                                  : newPostReq(api, body);
  if (!built.ok()) return built.error();
  const Request& req = built.value();
  Exchange ex = retryDoReq(req);
  // No answer was obtained, so there is nothing to decode and target.error is left untouched.
  if (!ex.error.ok()) return ex.error;

  // Shared, so that the reader of the answer may keep it (and views into it) after the
  // call; padded in place first, it does not change after that.
  // Its buffer serves a later answer once the last holder lets it go.
  std::shared_ptr<std::string> answer(new std::string(std::move(ex.body)), [](std::string* kept) {
    // Runs when the last shared_ptr is released, which may be long after this call if a visitor
    // kept the body. The pool takes the character buffer, and then the emptied string object is
    // deleted.
    base::ByteBuffers().Give(std::move(*kept));
    delete kept;
  });
  base::Error result = readAnswer(std::move(answer), isOpenApiUrl(HostOf(req.url)), target);
  // Written after the reading, so the id that was sent and the status received are the last values
  // set on the response.
  target.error->SetRequestId(req.header.Get(kRequestIdHeader));
  target.error->SetStatusCode(ex.status);
  return result;
}

// Null is tested first because the later checks dereference `req`. From == To passes; only a start
// after the end is refused.
base::Error ValidateReq(const LogInfoReq* req) {
  if (req == nullptr) return Invalid("LogInfoReq is nil");
  if (req->ProjectName.empty() || req->LogPoolName.empty()) {
    return Invalid("ProjectName or LogPoolName is null");
  }
  if (req->From == 0 || req->To == 0) return Invalid("From or To is not set or is zero");
  if (req->From > req->To) return Invalid("From is greater than To");
  return {};
}

base::Error ValidateReq(const ListProjectReq* req) {
  if (req == nullptr) return Invalid("ListProjReq is nil");
  // Zero is accepted for both; only negative values are refused here.
  if (req->Page < 0 || req->Size < 0) return Invalid("page or size argument can't less than 0");
  return {};
}

base::Error ValidateReq(const ListLogPoolReq* req) {
  if (req == nullptr) return Invalid("ListLogPoolReq is nil");
  if (req->Page < 0 || req->Size < 0) return Invalid("page or size argument can't less than 0");
  if (req->ProjectName.empty()) return Invalid("ListLogPoolReq ProjectName is null");
  return {};
}

namespace {

// Sends `req` to `api` and reads the answer into a new Resp.
template <class Resp, class Req, class Decode>
base::Result<Resp> Call(adminClient& client, std::string_view api, const Req* req, Decode decode,
                        LogRecordVisitor* visitor = nullptr) {
  // Declared outside the block below because `bodyPtr` points to it until do_() returns.
  std::string body;
  const std::string* bodyPtr = nullptr;
  // A null request leaves `bodyPtr` null, and newReq then sends "{}".
  if (req != nullptr) {
    auto encoded = toJson(*req);
    if (!encoded.ok()) {
      return apierr::New(apierr::kJsonMarshalError, encoded.error().ToString(), encoded.error());
    }
    body = std::move(encoded).value();
    bodyPtr = &body;
  }
  Resp resp;
  ResponseTarget target;
  // `target` holds a pointer and references to `resp`. That works because do_() finishes with them
  // before it returns.
  target.error = &resp;
  target.decode = [&](simdjson::padded_string_view padded) { return decode(padded, resp); };
  if (visitor != nullptr) {
    target.keep_body = [visitor](std::shared_ptr<const std::string> b) {
      visitor->KeepBody(std::move(b));
    };
  }
  // On failure `resp` is dropped, with any request id and status in it. An error reported by the
  // gateway takes the other path: the Result is ok and the caller has to look for the error inside
  // the response.
  RETURN_IF_ERROR(client.do_(api, "POST", bodyPtr, {}, target));
  return resp;
}

}  // namespace

base::Result<LogInfoResp> adminClient::GetLogs(const LogInfoReq* req) {
  RETURN_IF_ERROR(ValidateReq(req));
  return Call<LogInfoResp>(
      *this, "/GetLogs", req,
      [](simdjson::padded_string_view b, LogInfoResp& r) { return decodeJson(b, r, nullptr); });
}

// The visitor plays two parts: the decoder receives it for the records, and Call() gives it shared
// ownership of the body through KeepBody().
base::Result<LogInfoResp> adminClient::GetLogs(const LogInfoReq* req, LogRecordVisitor& visitor) {
  RETURN_IF_ERROR(ValidateReq(req));
  return Call<LogInfoResp>(
      *this, "/GetLogs", req,
      [&visitor](simdjson::padded_string_view b, LogInfoResp& r) {
        return decodeJson(b, r, &visitor);
      },
      &visitor);
}

base::Result<ListProjectResp> adminClient::ListProjects(const ListProjectReq* req) {
  RETURN_IF_ERROR(ValidateReq(req));
  return Call<ListProjectResp>(
      *this, "/ListProjects", req,
      [](simdjson::padded_string_view b, ListProjectResp& r) { return decodeJson(b, r); });
}

base::Result<ListLogPoolResp> adminClient::ListLogPools(const ListLogPoolReq* req) {
  RETURN_IF_ERROR(ValidateReq(req));
  return Call<ListLogPoolResp>(
      *this, "/ListLogPools", req,
      [](simdjson::padded_string_view b, ListLogPoolResp& r) { return decodeJson(b, r); });
}

base::Result<UserInfoResp> adminClient::GetUserStatus() {
  // There is no request to deduce the type from, so LogInfoReq is named just to satisfy the
  // template. The null pointer means it is neither validated nor encoded.
  return Call<UserInfoResp, LogInfoReq>(
      *this, "/GetUserStatus", nullptr,
      [](simdjson::padded_string_view b, UserInfoResp& r) { return decodeJson(b, r); });
}

}  // namespace orva
