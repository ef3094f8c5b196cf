#include "host/data/arrow.h"

namespace host {

std::string MarshalArrow(const Frame& frame) {
  (void)frame;
  return {};
}

}  // namespace host
