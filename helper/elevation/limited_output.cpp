/*
 * Collects written bytes in a string for as long as they fit the limit.
 */
#include "helper/elevation/limited_output.h"

namespace lumitrove::elevation {

base::Status LimitedOutput::Write(std::string_view bytes) {
  // The subtraction cannot wrap, since data_ never grows past limit_.
  if (bytes.size() > limit_ - data_.size()) return base::Error("worker response too large");
  data_.append(bytes);
  return base::Ok();
}

}  // namespace lumitrove::elevation
