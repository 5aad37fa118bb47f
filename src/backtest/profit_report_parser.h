#pragma once
// Reads the engine's backtest history texts back into engine records: the
// trade of a fill and the account part of a snapshot. Load only; the names of
// direction and offset are the history's own ("kBuy", "kOpen", ...), not the
// module's shared tables.
#include "foundation/serializer.h"
#include "gxlib/records/future.h"

namespace LxKit2 {

class ProfitReportParser : public tidy_marshal::Serializer<ProfitReportParser> {
 public:
  // A trade read to its end is marked confirmed: history holds only fills.
  void DefineStruct(gxlib::future::Trade& trade);
  void DefineStruct(gxlib::future::AccountBase& account);
};

}  // namespace LxKit2
