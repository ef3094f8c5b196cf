// orva-ship: ships records to a log pool through the client's shipping worker and prints the
// shipping statistics.
#include <orva/orva.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "flags.h"

namespace {

// Builds numbered records, hands them to the client in groups, waits for the shipping to finish
// and turns the counters into an exit status. The flags are checked before the client is made, and
// a bad one exits with 2. PutLogs, Flush, Stop and the reading of the counters must keep this
// order, as the counters are final only once the buffered batches have finished.
const char kUsage[] =
    "usage: orva-ship --endpoint URL --project NAME --logpool NAME\n"
    "                 [--access-key-id ID --access-key-secret SECRET]\n"
    "                 [--records N] [--group-size G] [--time UNIX_SECONDS] [--source TEXT]\n"
    "Ships N records (100) in groups of G (10) with PutLogs, waits for them with Flush(true)\n"
    "and prints the shipping statistics; exits with 1 unless the service accepted them all.\n"
    "Record i (from 0) has the time T+i (T: --time, default now) and the contents\n"
    "seq=i and message=\"record i of N\".\n"
    "Without keys, they come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (or\n"
    "AWS_ACCESS_KEY and AWS_SECRET_KEY), else from ~/.aws/credentials.\n";

// Takes a copy of each counter as a plain 64-bit integer, so that one format fits them all. Names
// are padded to 16 columns; the longest have 15 letters, which leaves a space before the value.
void PrintStat(const orva::Stat& s) {
  const std::pair<const char*, int64_t> counters[] = {
      {"SentBatches", s.SentBatches},         {"SentLogs", s.SentLogs},
      {"FailedBatches", s.FailedBatches},     {"FailedLogs", s.FailedLogs},
      {"DroppedLogs", s.DroppedLogs},         {"DuplicatedLogs", s.DuplicatedLogs},
      {"DownSampledLogs", s.DownSampledLogs}, {"Retried", s.Retried},
  };
  for (const auto& [name, value] : counters) std::printf("%-16s %" PRId64 "\n", name, value);
  std::printf("%-16s %s\n", "StartedAt", s.StartedAt().c_str());
  std::printf("%-16s %s\n", "LastSucceededAt", s.LastSucceededAt().c_str());
  std::printf("%-16s %s\n", "LastError", s.LastError().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  examples::Flags flags(argc, argv, kUsage,
                        {"endpoint", "access-key-id", "access-key-secret", "project", "logpool",
                         "records", "group-size", "time", "source"});
  const std::string project = flags.Required("project");
  const std::string logpool = flags.Required("logpool");
  const int64_t records = flags.Int("records", 100);
  const int64_t groupSize = flags.Int("group-size", 10);
  const int64_t t0 = flags.Int("time", std::time(nullptr));
  const std::string source = flags.Get("source", "orva-ship");
  // A group size of 0 would keep `first` from advancing and the shipping loop from ending. Zero
  // records are allowed: the loop is skipped and the statistics are still printed.
  if (records < 0 || groupSize < 1)
    flags.Fail("--records must be 0 or more, --group-size 1 or more");

  std::shared_ptr<orva::ClientOptions> options = examples::ClientOptionsFromFlags(flags);
  // Set before NewClient receives the options.
  options->MaxRetries = 3;  // a batch the service refuses is sent up to 3 more times
  std::unique_ptr<orva::Client> client = orva::NewClient(options);

  // With 25 records in groups of 10, `first` takes 0, 10 and 20.
  for (int64_t first = 0; first < records; first += groupSize) {
    orva::LogGroup group;  // records of one origin, bound for one log pool
    group.set_project(project);
    group.set_pool(logpool);
    group.set_source(source);
    // The first bound cuts the last group short: for 25 records the group that starts at 20 holds
    // 5.
    for (int64_t i = first; i < records && i < first + groupSize; ++i) {
      orva::Log* log = group.add_logs();
      // Adding i gives each record a time of its own, one second after the one before.
      log->set_time(t0 + i);
      orva::Log_Content* seq = log->add_contents();
      seq->set_key("seq");
      seq->set_value(std::to_string(i));
      orva::Log_Content* message = log->add_contents();
      message->set_key("message");
      message->set_value("record " + std::to_string(i) + " of " + std::to_string(records));
    }
    // PutLogs only buffers: batches leave from the worker's own threads.
    if (base::Error err = client->PutLogs(std::move(group)); !err.ok()) {
      // A refused group ends the run here, before the Flush and without statistics.
      std::fprintf(stderr, "orva-ship: %s\n", err.ToString().c_str());
      return 1;
    }
  }
  client->Flush(true);  // hands the buffer over and waits until every batch has finished
  client->Stop();       // ends the worker's threads (the destructor would, too)

  // A reference into what the client hands out, so it is used only while `client` lives.
  const orva::Stat& stat = *client->stat();
  PrintStat(stat);
  // Compares with the number asked for, so a record that was dropped or failed also gives status
  // 1, even if PutLogs took it.
  return stat.SentLogs == records ? 0 : 1;
}
