// The compiled codecs of the shared records and of the error record.
#include "core/json/wire.hpp"
#include "core/records.hpp"

namespace vl {

VL_CODEC_DEFINE(Err)
VL_CODEC_DEFINE(Empty)
VL_RECORD_CODECS(VL_CODEC_DEFINE)

}  // namespace vl
