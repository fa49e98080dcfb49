// The compiled codecs of the commands' argument and result records.
#include "core/commands.hpp"
#include "core/json/wire.hpp"

namespace vl {

VL_COMMAND_CODECS(VL_CODEC_DEFINE)

}  // namespace vl
