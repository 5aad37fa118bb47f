/*
 * Holds the process-wide list of service factories behind a mutex. Registration rejects empty
 * factories and names already taken. The listing copies the entries under the lock and sorts the
 * copy outside it.
 */
#include "service_factories.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace gxlib {
namespace {

// Function-local, so registrations from other files' static initialisers
// find it built whatever the initialisation order.
struct FactoryTable {
  std::mutex mutex;
  std::vector<ServiceFactoryEntry> entries;
};

FactoryTable& Table() {
  static FactoryTable table;
  return table;
}

}  // namespace

void RegisterServiceFactory(std::string name, int rank, EngineServiceFactory factory) {
  if (!factory) throw std::invalid_argument("service factory '" + name + "' is empty");
  FactoryTable& table = Table();
  std::lock_guard lock(table.mutex);
  // Names must be unique across all ranks; a duplicate throws and leaves the table unchanged.
  const bool taken = std::any_of(table.entries.begin(), table.entries.end(),
                                 [&](const ServiceFactoryEntry& entry) { return entry.name == name; });
  if (taken) throw std::invalid_argument("service factory '" + name + "' is registered twice");
  table.entries.push_back(ServiceFactoryEntry{std::move(name), rank, std::move(factory)});
}

std::vector<ServiceFactoryEntry> RegisteredServiceFactories() {
  FactoryTable& table = Table();
  std::vector<ServiceFactoryEntry> entries;
  {
    std::lock_guard lock(table.mutex);
    entries = table.entries;
  }
  // Equal ranks go by name: two rank-200 entries registered as "b" and then "a" come out "a"
  // first.
  std::sort(entries.begin(), entries.end(), [](const ServiceFactoryEntry& a, const ServiceFactoryEntry& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.name < b.name;
  });
  return entries;
}

}  // namespace gxlib
