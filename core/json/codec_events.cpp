// The compiled codecs of the events' payloads.
#include "core/events.hpp"
#include "core/json/wire.hpp"

namespace vl {

VL_EVENT_CODECS(VL_CODEC_DEFINE)

}  // namespace vl
