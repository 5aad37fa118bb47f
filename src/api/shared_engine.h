#pragma once
// The engines of the process. Live API objects share one engine: the first
// caller's options create it; every later caller, also one that comes after
// an API object closed, receives the same engine. It is closed once, when the
// process exits: an engine's close is final, and the simulated accounts'
// state lives in it.
//
// A backtest runs on an engine of its own, made with the backtest's clock in
// its options and closed by the API object that made it: a backtest starts
// from fresh simulated accounts and an empty history, at its own start
// instant, whatever ran in the process before.
#include <memory>

#include "gxlib/api.h"
#include "gxlib/options.h"

namespace jotwell {
class Logger;
}

namespace LxKit2 {

// `logger` may be null (the engine then logs nothing); it only matters to the
// call that creates the engine.
std::shared_ptr<gxlib::LxApi> GetSharedEngine(const gxlib::LxApiOptions& options, jotwell::Logger* logger);

// A new engine on the backtest clock of `options` (which must have one). The
// engine clock is process-wide, so one backtest runs at a time: while the
// engine of an earlier backtest is open, and for a clock that an earlier
// backtest already ran, std::invalid_argument with a text saying so.
std::shared_ptr<gxlib::LxApi> CreateBacktestEngine(const gxlib::LxApiOptions& options, jotwell::Logger* logger);

}  // namespace LxKit2
