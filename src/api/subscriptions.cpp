/*
 * Returns the API object's subscription registry, creating an empty one when none exists.
 */
#include "api/subscriptions.h"

#include <memory>

namespace LxKit2 {

SubscribeSymbol& Subscriptions(LxPythonApi& api) {
  if (!api.subscriptions) api.subscriptions = std::make_shared<SubscribeSymbol>();
  return *api.subscriptions;
}

}  // namespace LxKit2
