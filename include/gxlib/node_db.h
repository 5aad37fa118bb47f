#pragma once
// The engine's two record stores: the main one over every trading and market
// record, and the data monitor's over its four summary records.
#include "foundation/node_db.h"
#include "gxlib/records.h"

namespace gxlib {

using MainNodeDb = NodeDb<MainRecordTypes>;
using MonitorNodeDb = NodeDb<MonitorRecordTypes>;

}  // namespace gxlib
