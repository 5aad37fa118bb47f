#pragma once
// Views of the main store made on the strategy's thread, outside Poll. The
// store's list of views takes one writer at a time, and the web GUI's thread
// makes its own views (for the first page) under the store's lock, so these
// take the lock too. Not for code inside Poll's service work, which holds it.
#include <mutex>
#include <string>
#include <utility>

#include "gxlib/api.h"
#include "gxlib/node_db.h"

namespace gxlib {

template <class Record, class... Arguments>
std::shared_ptr<NodeDbView<Record>> CreateStoreView(LxApi& api, Arguments&&... arguments) {
  const std::shared_ptr<MainNodeDb> node_db = api.GetNodeDb();
  std::lock_guard lock(StoreMutex(api));
  return node_db->template CreateView<Record>(std::forward<Arguments>(arguments)...);
}

// The view kept by the store under `name` (see CreateNamedView).
template <class Record, class... Arguments>
std::shared_ptr<NodeDbView<Record>> CreateNamedStoreView(LxApi& api, const std::string& name,
                                                         Arguments&&... arguments) {
  const std::shared_ptr<MainNodeDb> node_db = api.GetNodeDb();
  std::lock_guard lock(StoreMutex(api));
  return node_db->FirstReplica().template CreateNamedView<Record>(name, std::forward<Arguments>(arguments)...);
}

}  // namespace gxlib
