/*
 * Translates between the protobuf messages of the plugin protocol and the host's own structs. The
 * FromProto functions copy a request into plain structs, sharing the one for the plugin context.
 * In the other direction ToReply encodes the frames of a query response and settles each query's
 * status, and the ToProto for query data is a wrapper that turns its reply into a single message.
 * Health and resource results are copied field by field.
 */
#include "host/server/convert.h"

#include "host/data/arrow.h"
#include "host/data/buffer_pool.h"
#include "host/data/frame_json.h"

namespace host {
namespace {

// A template, so that it takes any string map with iterators; the copy is ordered by key.
template <typename Map>
std::map<std::string, std::string> StringMap(const Map& m) {
  return std::map<std::string, std::string>(m.begin(), m.end());
}

DataQuery FromProto(const pluginv2::DataQuery& q) {
  DataQuery out;
  out.ref_id = q.refid();
  out.query_type = q.querytype();
  out.max_data_points = q.maxdatapoints();
  out.interval_ms = q.intervalms();
  out.time_range.from_ms = q.timerange().fromepochms();
  out.time_range.to_ms = q.timerange().toepochms();
  out.json = q.json();
  return out;
}

// Zero, the value of a status nobody set, is outside the range; ToReply relies on that to pick a
// default.
bool ValidHTTPStatus(int status) { return status >= 100 && status <= 599; }

}  // namespace

PluginContext FromProto(const pluginv2::PluginContext& pc) {
  PluginContext out;
  out.org_id = pc.orgid();
  out.plugin_id = pc.pluginid();
  out.plugin_version = pc.pluginversion();
  out.user_agent = pc.useragent();
  out.api_version = pc.apiversion();
  out.grafana_config = StringMap(pc.grafanaconfig());
  // Asks for presence first, because reading an absent message gives its defaults and would make
  // up a user with empty fields.
  if (pc.has_user()) {
    out.user = User{pc.user().login(), pc.user().name(), pc.user().email(), pc.user().role()};
  }
  if (pc.has_datasourceinstancesettings()) {
    const auto& s = pc.datasourceinstancesettings();
    DataSourceInstanceSettings d;
    d.id = s.id();
    d.uid = s.uid();
    // The type comes from the plugin id of the enclosing context, unlike the fields around it,
    // which come from the settings message.
    d.type = pc.pluginid();
    d.name = s.name();
    d.url = s.url();
    d.user = s.user();
    d.database = s.database();
    d.basic_auth_enabled = s.basicauthenabled();
    d.basic_auth_user = s.basicauthuser();
    d.json_data = s.jsondata();
    d.decrypted_secure_json_data = StringMap(s.decryptedsecurejsondata());
    d.last_updated_ms = s.lastupdatedms();
    d.api_version = s.apiversion();
    out.data_source_instance_settings = std::move(d);
  }
  return out;
}

QueryDataRequest FromProto(const pluginv2::QueryDataRequest& req) {
  QueryDataRequest out;
  out.plugin_context = FromProto(req.plugincontext());
  out.headers = StringMap(req.headers());
  out.queries.reserve(static_cast<size_t>(req.queries_size()));
  for (const auto& q : req.queries()) out.queries.push_back(FromProto(q));
  return out;
}

CheckHealthRequest FromProto(const pluginv2::CheckHealthRequest& req) {
  CheckHealthRequest out;
  out.plugin_context = FromProto(req.plugincontext());
  out.headers = StringMap(req.headers());
  return out;
}

CallResourceRequest FromProto(const pluginv2::CallResourceRequest& req) {
  CallResourceRequest out;
  out.plugin_context = FromProto(req.plugincontext());
  out.path = req.path();
  out.method = req.method();
  out.url = req.url();
  out.body = req.body();
  // A header keeps its values as a list in their order, and one with no values still gets its key.
  for (const auto& [name, list] : req.headers()) {
    out.headers[name] = std::vector<std::string>(list.values().begin(), list.values().end());
  }
  return out;
}

// Takes the response by value because its frames are changed, encoded and given up on the way.
// Encoded frames are appended to those `out` already holds for a ref id, so `out` should start
// empty.
void ToReply(QueryDataResponse resp, pluginv2::DataFrameFormat format, QueryDataReply* out) {
  auto* responses = out->message.mutable_responses();
  for (auto& [ref_id, dr] : resp.responses) {
    pluginv2::DataResponse& p = (*responses)[ref_id];
    p.set_format(format);
    for (Frame& frame : dr.frames) {
      // Must come before the encoding below, which reads the frame. A ref id the frame already has
      // is kept.
      if (frame.ref_id.empty()) frame.ref_id = ref_id;
    }
    if (format != pluginv2::JSON && dr.error.empty()) {
      // A frame Arrow cannot carry faithfully fails its query rather than going out corrupted.
      for (const Frame& frame : dr.frames) {
        base::Error limits = CheckArrowLimits(frame);
        if (!limits.ok()) {
          // One frame over the limits drops all frames of its query, so the error does not travel
          // with half a result; other queries are unaffected. Clearing the list ends the life of
          // `frame`, so the loop has to stop here.
          dr.frames.clear();
          dr.error = limits.ToString();
          dr.status = 500;
          break;
        }
      }
    }
    std::vector<EncodedFrame>& encoded = out->frames[ref_id];
    for (Frame& frame : dr.frames) {
      std::string bytes;
      if (format == pluginv2::JSON) {
        bytes = MarshalFrameJSON(frame);
      } else {
        bytes = MarshalArrow(frame, &TakeFrameBuffer);
      }
      // The frame may be recycled next only because its encoded bytes are held apart from it, in
      // their own string.
      encoded.push_back(ShareFrameBuffer(std::move(bytes)));
      Recycle(std::move(frame));  // its column buffers serve the next query's frames
    }
    if (!dr.error.empty()) {
      p.set_error(dr.error);
      // An error keeps a valid status such as 404, while 0 or 700 becomes 500, so a failed query
      // carries a status in the valid range.
      p.set_status(ValidHTTPStatus(dr.status) ? dr.status : 500);
      p.set_errorsource(dr.error_source == ErrorSource::kDownstream ? "downstream" : "plugin");
    } else if (dr.status == 0) {
      // Without an error, an unset status means success; a set one out of range, such as 700, is
      // sent as 0 and not turned into 200.
      p.set_status(200);
    } else {
      p.set_status(ValidHTTPStatus(dr.status) ? dr.status : 0);
    }
  }
}

void ToProto(QueryDataResponse resp, pluginv2::DataFrameFormat format,
             pluginv2::QueryDataResponse* out) {
  QueryDataReply reply;
  ToReply(std::move(resp), format, &reply);
  *out = reply.ToMessage();
}

void ToProto(const CheckHealthResult& result, pluginv2::CheckHealthResponse* out) {
  // With no default case, a compiler can warn when a new status is added and not handled here.
  switch (result.status) {
    case HealthStatus::kOk:
      out->set_status(pluginv2::CheckHealthResponse::OK);
      break;
    case HealthStatus::kError:
      out->set_status(pluginv2::CheckHealthResponse::ERROR);
      break;
    case HealthStatus::kUnknown:
      out->set_status(pluginv2::CheckHealthResponse::UNKNOWN);
      break;
  }
  out->set_message(result.message);
  out->set_jsondetails(result.json_details);
}

void ToProto(const CallResourceResponse& reply, pluginv2::CallResourceResponse* out) {
  out->set_code(reply.status);
  out->set_body(reply.body);
  auto* headers = out->mutable_headers();
  for (const auto& [name, values] : reply.headers) {
    auto* list = (*headers)[name].mutable_values();
    // Values are added to the list and not joined, so a header that repeats, such as Set-Cookie,
    // stays as separate values.
    for (const auto& v : values) list->Add(std::string(v));
  }
}

}  // namespace host
