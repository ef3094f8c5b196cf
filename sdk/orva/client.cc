#include "sdk/orva/client.h"

#if __has_include("sdk/orva/shipping/worker.h")
#include "sdk/orva/shipping/worker.h"
#define ZO_ORVA_HAS_WORKER 1
#else
#define ZO_ORVA_HAS_WORKER 0
#endif

namespace orva {

// Owns the shipping worker, when there is one.
struct Client::WorkerHolder {
#if ZO_ORVA_HAS_WORKER
  std::unique_ptr<worker> w;
#endif
  bool stopped = false;
};

Client::Client(std::shared_ptr<ClientOptions> options, std::shared_ptr<Stat> stat,
               std::unique_ptr<WorkerHolder> worker)
    : options_(options), worker_(std::move(worker)), stat_(stat), admin_(options, stat) {}

Client::~Client() { Stop(); }

bool Client::hasWorker() const {
#if ZO_ORVA_HAS_WORKER
  return worker_ && worker_->w != nullptr;
#else
  return false;
#endif
}

void Client::Flush(bool needAck) {
#if ZO_ORVA_HAS_WORKER
  if (worker_ && worker_->w && !worker_->stopped) worker_->w->Flush(needAck);
#else
  (void)needAck;
#endif
}

void Client::Stop() {
  if (!worker_ || worker_->stopped) return;
  worker_->stopped = true;
#if ZO_ORVA_HAS_WORKER
  if (worker_->w) worker_->w->Stop();
#endif
}

std::unique_ptr<Client> NewClient(std::shared_ptr<ClientOptions> options) {
  options->init();
  std::shared_ptr<Stat> stat = newStat();
  auto holder = std::make_unique<Client::WorkerHolder>();
#if ZO_ORVA_HAS_WORKER
  holder->w = newWorker(options, stat);
#endif
  return std::unique_ptr<Client>(new Client(options, stat, std::move(holder)));
}

std::unique_ptr<Client> NewClientWithoutWorker(std::shared_ptr<ClientOptions> options) {
  options->init();
  std::shared_ptr<Stat> stat = newStat();
  return std::unique_ptr<Client>(new Client(options, stat, nullptr));
}

}  // namespace orva
