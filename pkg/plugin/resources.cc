/*
 * Answers resource calls: the router logs the call, looks the path up in a fixed table and hands
 * the request to the matching handler, which sends the reply itself. A path outside the table gets
 * a fixed 404. sendJSON turns a payload into text through one visitor, sets the status and content
 * type, and sends it. Whatever error the sender returns goes back to the caller unchanged.
 */
#include "pkg/plugin/resources.h"

#include <utility>

#include "host/server/json_text.h"

namespace plugin {
namespace {

using RouteHandler = base::Error (Datasource::*)(const host::Context&,
                                                 const host::CallResourceRequest&,
                                                 host::ResourceSender&) const;

struct Route {
  std::string_view path;
  RouteHandler handler;
};

// The first match wins, so paths must stay distinct. They carry no leading slash, because the
// request path is compared with them as it comes.
constexpr Route kRoutes[] = {
    {"validate", &Datasource::handleValidate},
    {"projects", &Datasource::handleProjects},
    {"logpools", &Datasource::handleLogpools},
    {"variable", &Datasource::handleVariableQuery},
};

// {"<k1>":"<v1>","<k2>":"<v2>"} for a fixed list of string members.
void AppendObject(std::string& out,
                  std::initializer_list<std::pair<std::string_view, const std::string*>> members) {
  // Members come out in the order the caller lists them. Values are passed as pointers to avoid
  // copying the strings, so each must be non-null and stay alive during the call.
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    host::AppendJSONString(out, key);
    out += ':';
    host::AppendJSONString(out, *value);
  }
  out += '}';
}

// std::visit compiles only if each alternative of JSONPayload has an overload here, so a new
// payload type needs one too. The text is appended to a string the caller owns.
struct Encoder {
  std::string& out;
  void operator()(const errorReply& r) const { AppendObject(out, {{"message", &r.message}}); }
  void operator()(const std::vector<resourceOption>& list) const {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      // The comma goes ahead of each element except the first, so an empty list gives "[]" and no
      // comma trails.
      if (i > 0) out += ',';
      AppendObject(out, {{"label", &list[i].label}, {"value", &list[i].value}});
    }
    out += ']';
  }
  void operator()(const std::vector<variableQueryResponse>& list) const {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      AppendObject(out, {{"text", &list[i].text}, {"value", &list[i].value}});
    }
    out += ']';
  }
  void operator()(const std::map<std::string, std::string>& m) const {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : m) {  // std::map iterates in sorted key order
      if (!first) out += ',';
      first = false;
      host::AppendJSONString(out, key);
      out += ':';
      host::AppendJSONString(out, value);
    }
    out += '}';
  }
};

}  // namespace

base::Result<std::string> EncodeJSON(const JSONPayload& payload) {
  std::string out;
  std::visit(Encoder{out}, payload);
  return out;
}

base::Error Datasource::sendJSON(host::ResourceSender& sender, int status,
                                 const JSONPayload& payload) const {
  base::Result<std::string> body = EncodeJSON(payload);
  if (!body.ok()) {
    host::CallResourceResponse reply;
    reply.status = 500;
    reply.body = "{\"message\":\"" + body.error().ToString() + "\"}";
    return sender.Send(reply);
  }
  host::CallResourceResponse reply;
  reply.status = status;
  // A header holds a list of values; this one has a single entry.
  reply.headers["Content-Type"] = {"application/json"};
  reply.body = std::move(body).value();
  return sender.Send(reply);
}

base::Error Datasource::CallResource(const host::Context& ctx, const host::CallResourceRequest& req,
                                     host::ResourceSender& sender) {
  const auto& ds = req.plugin_context.data_source_instance_settings;
  // Logged before routing, so unmatched paths leave a line as well. The settings may be absent,
  // and then the uid is logged as empty.
  callLogger(ctx).Info(
      "CallResource called",
      {{"path", req.path}, {"method", req.method}, {"uid", ds ? ds->uid : std::string()}});
  for (const Route& route : kRoutes) {
    // The method is not looked at: GET and POST on the same path reach the same handler.
    if (req.path == route.path) return (this->*route.handler)(ctx, req, sender);
  }
  host::CallResourceResponse reply;
  reply.status = 404;
  // Sent without going through sendJSON, so this reply carries no Content-Type header.
  reply.body = std::string(kResourceNotFoundBody);
  return sender.Send(reply);
}

}  // namespace plugin
