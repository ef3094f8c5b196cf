// The query model: the query editor's JSON, read alone and through a whole query call for a
// data source without keys (every query then fails after its model was read and logged).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/silent_logger.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/format.h"
#include "pkg/plugin/query.h"

// Cuts the input into a reference id and a query text, decodes the text directly to check both
// format functions, then sends it twice through QueryData of a new instance. Both answers must
// carry status 400, an error text without the secret, and no frames.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string ref_id(in.Piece());
  // Piece stops at the first 0xFF; with no such byte the whole input becomes ref_id and json is
  // empty.
  const std::string json(in.Rest());

  base::Result<plugin::queryModel> model = plugin::DecodeQueryModel(json);
  if (model.ok()) {
    const std::string_view norm = plugin::normalizeQueryFormat(model->Format);
    FUZZ_CHECK(norm == plugin::kFormatAuto || norm == plugin::kFormatTable ||
                   norm == plugin::kFormatTimeSeries || norm == plugin::kFormatCategorical,
               "normalised format");
    const std::string_view eff = plugin::resolveQueryFormat(model->Format, model->PanelPluginID);
    FUZZ_CHECK(eff == plugin::kFormatTable || eff == plugin::kFormatTimeSeries ||
                   eff == plugin::kFormatCategorical,
               "effective format");
  }

  host::DataSourceInstanceSettings ds;
  ds.uid = "fuzz";
  ds.url = "http://127.0.0.1:1";
  ds.json_data = "{}";
  // Just the secret is set, with no key id beside it, so the pair stays incomplete. The last check
  // searches the error texts for this same literal.
  ds.decrypted_secure_json_data["accessKeySecret"] = "fuzz-secret-XYZ";
  host::QueryDataRequest req;
  req.plugin_context.data_source_instance_settings = ds;
  host::DataQuery q;
  q.ref_id = ref_id;
  q.time_range = {1700000000000, 1700003600000};
  q.json = json;
  req.queries.push_back(q);
  // The suffix keeps the two ids distinct for any input, even an empty one ("" and "2"); equal ids
  // could not give the two separate answers counted below.
  q.ref_id = ref_id + "2";
  req.queries.push_back(q);

  auto instance = plugin::NewDatasource(host::Context(), ds, fuzz::SilentHostLogger());
  FUZZ_CHECK(instance.ok(), "the instance of a valid data source");
  base::Result<host::QueryDataResponse> resp = (*instance)->QueryData(host::Context(), req);
  FUZZ_CHECK(resp.ok(), "a query call failed as a whole");
  FUZZ_CHECK(resp->responses.size() == 2, "one answer per reference id");
  for (const auto& [id, answer] : resp->responses) {
    FUZZ_CHECK(answer.status == 400 && !answer.error.empty() && answer.frames.empty(),
               "a query without keys must fail");
    FUZZ_CHECK(answer.error.find("fuzz-secret-XYZ") == std::string::npos, "secret in an error");
  }
  return 0;
}
