#include "host/data/frame_json.h"

namespace host {

std::string MarshalFrameJSON(const Frame& frame) {
  (void)frame;
  return {};
}

}  // namespace host
