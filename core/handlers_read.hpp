#pragma once
// The read commands of the core and where their handlers live. This unit
// only registers them with the bridge (from a static initialiser, so that
// linking the core is enough); each handler belongs to its area's unit:
//   "fs.list", "fs.listMore", "fs.listClose"  listing.hpp (fsList, fsListMore, fsListClose)
#include "core/listing.hpp"
