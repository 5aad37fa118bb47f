#pragma once
// The API object's subscription registry, which the quote and series
// requests record into.
#include "api/python_api.h"
#include "gui/subscribe_symbol.h"

namespace LxKit2 {

// The registry the constructor made (made here if it is missing).
SubscribeSymbol& Subscriptions(LxPythonApi& api);

}  // namespace LxKit2
