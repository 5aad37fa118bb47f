#pragma once
// The one engine of the process. The first caller's options create it; every
// later caller, also one that comes after an API object closed, receives the
// same engine. It is closed once, when the process exits: an engine's close is
// final, and the simulated accounts' state lives in it.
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

}  // namespace LxKit2
