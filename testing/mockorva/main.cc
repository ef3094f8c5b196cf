// mock_orva: runs the mock Orva service until SIGINT or SIGTERM.
//
//   mock_orva [--port N] [--access-key-id ID] [--access-key-secret SECRET] [--data FILE]
//
// Listens on 127.0.0.1:N (0, the default: a free port) and prints the port alone on the first
// line of standard output, then the two endpoints:
//   41234
//   direct http://127.0.0.1:41234
//   gateway http://orva-api.localhost:41234
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/mockorva/mock_orva.h"

int main(int argc, char** argv) {
  mockorva::Config config;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "mock_orva: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      port = std::atoi(next().c_str());
    } else if (arg == "--access-key-id") {
      config.accessKeyId = next();
    } else if (arg == "--access-key-secret") {
      config.accessKeySecret = next();
    } else if (arg == "--data") {
      config.dataFile = next();
    } else {
      std::fprintf(stderr,
                   "usage: mock_orva [--port N] [--access-key-id ID] [--access-key-secret S] "
                   "[--data FILE]\n");
      return 2;
    }
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server threads inherit the mask

  mockorva::MockOrva mock(config);
  if (base::Error err = mock.Start(port); !err.ok()) {
    std::fprintf(stderr, "mock_orva: %s\n", err.ToString().c_str());
    return 1;
  }
  std::printf("%d\ndirect %s\ngateway %s\n", mock.port(), mock.DirectEndpoint().c_str(),
              mock.GatewayEndpoint().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  mock.Stop();
  return 0;
}
