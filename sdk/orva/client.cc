/*
 * Passes log shipping on to a worker that may be absent: PutLogs, Flush and Stop look at the
 * holder, the worker in it and the stopped flag before they forward. The factories run
 * options->init() first, so that the worker and the client see initialised options, and both share
 * one Stat record.
 */
#include "sdk/orva/client.h"

#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/shipping/worker.h"

namespace orva {

// Owns the shipping worker, when there is one.
struct Client::WorkerHolder {
  std::unique_ptr<worker> w;
  bool stopped = false;
};

Client::Client(std::shared_ptr<ClientOptions> options, std::shared_ptr<Stat> stat,
               std::unique_ptr<WorkerHolder> worker)
    : options_(options), worker_(std::move(worker)), stat_(stat), admin_(options, stat) {}

Client::~Client() { Stop(); }

bool Client::hasWorker() const { return worker_ && worker_->w != nullptr; }

base::Error Client::PutLogs(LogGroup group) {
  if (!worker_ || !worker_->w || worker_->stopped) {
    return apierr::New(kClientStoppedError,
                       "the client ships no logs (stopped or built without a worker)");
  }
  return worker_->w->PutLogs(std::move(group));
}

void Client::Flush(bool needAck) {
  if (worker_ && worker_->w && !worker_->stopped) worker_->w->Flush(needAck);
}

void Client::Stop() {
  if (!worker_ || worker_->stopped) return;
  // Set before the worker's own Stop(), so that a second call, such as the destructor's after an
  // explicit Stop(), returns at the check above.
  worker_->stopped = true;
  if (worker_->w) worker_->w->Stop();
}

std::unique_ptr<Client> NewClient(std::shared_ptr<ClientOptions> options) {
  options->init();
  std::shared_ptr<Stat> stat = newStat();
  auto holder = std::make_unique<Client::WorkerHolder>();
  holder->w = newWorker(options, stat);
  return std::unique_ptr<Client>(new Client(options, stat, std::move(holder)));
}

std::unique_ptr<Client> NewClientWithoutWorker(std::shared_ptr<ClientOptions> options) {
  options->init();
  std::shared_ptr<Stat> stat = newStat();
  return std::unique_ptr<Client>(new Client(options, stat, nullptr));
}

}  // namespace orva
