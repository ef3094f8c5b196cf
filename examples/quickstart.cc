// The README's example: a search of the last hour, then one record shipped. Built with
// pkg-config alone:
//
//   c++ -std=c++17 quickstart.cc -o quickstart $(pkg-config --cflags --libs orva-client)
//   AWS_ACCESS_KEY_ID=... AWS_SECRET_ACCESS_KEY=... ./quickstart https://orva.example.com
//
// (A test checks that the README shows this file from its first include on.)
#include <orva/orva.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  auto options = std::make_shared<orva::ClientOptions>();
  options->Endpoint = argc > 1 ? argv[1] : "https://orva.example.com";
  options->LogLevel = 3;  // the library's own log lines: warnings and errors only
  std::unique_ptr<orva::Client> client = orva::NewClient(options);  // keys from the environment

  orva::LogInfoReq req;  // the last hour of log pool "web" in project "shop"
  req.ProjectName = "shop";
  req.LogPoolName = "web";
  req.To = std::time(nullptr) * int64_t{1000};  // milliseconds
  req.From = req.To - 3600 * 1000;
  base::Result<orva::LogInfoResp> logs = client->GetLogs(&req);
  if (!logs.ok()) {  // no answer: the library's error
    std::fprintf(stderr, "%s\n", logs.error().ToString().c_str());
    return 1;
  }
  if (logs->HasError()) {  // the service's own error
    std::fprintf(stderr, "%s: %s\n", logs->ErrorCode.c_str(), logs->ErrorMessage.c_str());
    return 1;
  }
  std::printf("logs in the last hour: %lld\n", static_cast<long long>(logs->Count));

  orva::LogGroup group;  // records of one origin, bound for one log pool
  group.set_project("shop");
  group.set_pool("web");
  orva::Log* log = group.add_logs();
  log->set_time(std::time(nullptr));
  orva::Log_Content* content = log->add_contents();
  content->set_key("message");
  content->set_value("hello from quickstart");
  if (base::Error err = client->PutLogs(std::move(group)); !err.ok()) {
    std::fprintf(stderr, "%s\n", err.ToString().c_str());
    return 1;
  }
  client->Flush(true);  // waits until the batch is accepted or given up
  std::printf("logs shipped: %lld\n", static_cast<long long>(client->stat()->SentLogs.load()));
  return client->stat()->FailedLogs == 0 ? 0 : 1;
}
