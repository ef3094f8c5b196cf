// orva-search: lists the projects and log pools of an Orva account and searches a log pool.
#include <orva/orva.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "flags.h"

namespace {

// Reads the flags, then sends requests in a fixed order: the projects, the log pools of one
// project or of each listed one, and, when --logpool is given, a search whose rows are printed as
// key=value text. Each request is checked twice, first for a library failure, then for an error
// the service answered with; either goes to stderr and ends the run with status 1, so nothing
// later is tried. Bad flags exit with 2 before a client exists. Cell values pass through Text,
// which calls itself for nested lists and objects.
const char kUsage[] =
    "usage: orva-search --endpoint URL [--access-key-id ID --access-key-secret SECRET]\n"
    "                   [--project NAME [--logpool NAME [--query TEXT]\n"
    "                   [--from UNIX_SECONDS] [--to UNIX_SECONDS]]]\n"
    "Lists the projects, then the log pools of --project (of every project without it), then\n"
    "searches --logpool from --from to --to (default: the last hour) and prints its rows.\n"
    "Without keys, they come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (or\n"
    "AWS_ACCESS_KEY and AWS_SECRET_KEY), else from ~/.aws/credentials.\n";

// A cell as text: texts as they are, lists and objects as compact JSON.
std::string Text(const orva::JsonValue& v, bool quoteStrings = false) {
  using Kind = orva::JsonValue::Kind;
  switch (v.kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return v.asBool() ? "true" : "false";
    case Kind::kNumber: {
      // The shortest text that reads back as the same number.
      char buf[32];
      // 15 digits are enough for 0.1, while the sum 0.1 + 0.2 reads back equal only at 17, as
      // 0.30000000000000004. A NaN equals nothing, so it runs through all three precisions and
      // keeps the last text.
      for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v.asNumber());
        if (std::strtod(buf, nullptr) == v.asNumber()) break;
      }
      return buf;
    }
    case Kind::kString:
      // A top-level cell prints its text bare; the array and object cases pass true, so the same
      // text inside them gets quotes.
      return quoteStrings ? "\"" + v.asString() + "\"" : v.asString();
    case Kind::kArray: {
      std::string out = "[";
      for (const orva::JsonValue& e : v.asArray()) {
        // A size above 1 means something already follows the bracket, so a comma is due. Even an
        // empty text adds its two quotes, which keeps this test right.
        out += (out.size() > 1 ? "," : "") + Text(e, true);
      }
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      for (const auto& [key, e] : v.asObject()) {
        out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + Text(e, true);
      }
      return out + "}";
    }
  }
  return "";
}

std::string UtcText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Prints the log pools of `project`; false on a failure (printed).
bool ListLogPools(orva::Client& client, const std::string& project) {
  orva::ListLogPoolReq req;
  req.ProjectName = project;
  req.Size = 1000;
  base::Result<orva::ListLogPoolResp> res = client.ListLogPools(&req);
  // ok() comes first because the record behind res-> is read only once an answer is there.
  if (!res.ok()) {
    std::fprintf(stderr, "orva-search: %s\n", res.error().ToString().c_str());
    return false;
  }
  if (res->HasError()) {
    std::fprintf(stderr, "orva-search: %s\n", examples::ServiceErrorText(*res).c_str());
    return false;
  }
  // The figure is the answer's Total field, not a count of the names printed below it.
  std::printf("log pools of %s (%" PRId64 "):\n", project.c_str(), res->Total);
  for (const orva::LogPoolInfo& pool : res->LogPools) {
    std::printf("  %s\n", pool.LogPoolName.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  examples::Flags flags(argc, argv, kUsage,
                        {"endpoint", "access-key-id", "access-key-secret", "project", "logpool",
                         "query", "from", "to"});
  const std::string project = flags.Get("project");
  const std::string logpool = flags.Get("logpool");
  // Get gives "" for an absent flag, so an empty value counts as not given, here and in the later
  // tests.
  if (!logpool.empty() && project.empty()) flags.Fail("--logpool needs --project");
  const int64_t to = flags.Int("to", std::time(nullptr));
  // Depends on `to`, which must be read first: --to 7200 alone searches from 3600.
  const int64_t from = flags.Int("from", to - 3600);

  std::unique_ptr<orva::Client> client = orva::NewClient(examples::ClientOptionsFromFlags(flags));

  orva::ListProjectReq projectsReq;
  projectsReq.Size = 1000;
  base::Result<orva::ListProjectResp> projects = client->ListProjects(&projectsReq);
  if (!projects.ok()) {
    std::fprintf(stderr, "orva-search: %s\n", projects.error().ToString().c_str());
    return 1;
  }
  if (projects->HasError()) {
    std::fprintf(stderr, "orva-search: %s\n", examples::ServiceErrorText(*projects).c_str());
    return 1;
  }
  std::printf("projects (%" PRId64 "):\n", projects->Total);
  for (const orva::ProjectInfo& p : projects->Projects) {
    std::printf("  %s  %s\n", p.ProjectName.c_str(), p.Description.c_str());
  }

  if (!project.empty()) {
    if (!ListLogPools(*client, project)) return 1;
  } else {
    for (const orva::ProjectInfo& p : projects->Projects) {
      // The first project that fails ends the run, leaving the later ones unlisted.
      if (!ListLogPools(*client, p.ProjectName)) return 1;
    }
  }
  if (logpool.empty()) return 0;

  orva::LogInfoReq req;
  req.ProjectName = project;
  req.LogPoolName = logpool;
  // 1700000000 becomes 1700000000000; `from` and `to` themselves stay in seconds, as UtcText needs
  // them below.
  req.From = from * 1000;  // the service takes milliseconds
  req.To = to * 1000;
  req.Query = flags.Get("query");
  base::Result<orva::LogInfoResp> logs = client->GetLogs(&req);
  if (!logs.ok()) {
    // A library error: the request was not made or no answer came (code, message, cause).
    std::fprintf(stderr, "orva-search: %s\n", logs.error().ToString().c_str());
    return 1;
  }
  if (logs->HasError()) {
    // The service answered with an error of its own.
    std::fprintf(stderr, "orva-search: %s\n", examples::ServiceErrorText(*logs).c_str());
    return 1;
  }
  std::printf("search %s/%s from %s to %s: %" PRId64 " of %" PRId64 " logs\n", project.c_str(),
              logpool.c_str(), UtcText(from).c_str(), UtcText(to).c_str(), logs->Count,
              logs->Total);
  for (const orva::LogRecord& row : logs->Logs) {
    if (!row) continue;  // a null record
    std::string line;
    for (const auto& [key, value] : *row) {
      line += (line.empty() ? "" : " ") + key + "=" + Text(value);
    }
    std::printf("  %s\n", line.c_str());
  }
  return 0;
}
