#include "host/data/long_to_wide.h"

namespace host {

base::Result<Frame> LongToWide(const Frame& long_frame) {
  (void)long_frame;
  return base::MakeError("not implemented");
}

}  // namespace host
