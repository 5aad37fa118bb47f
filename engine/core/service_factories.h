#pragma once
// How services join the engine without the core knowing them. An area of the
// engine (the market, the simulated counter, ...) registers a factory once,
// from a namespace-scope object in one of its own files:
//
//   namespace {
//   const gxlib::ServiceRegistration kMarket{"market", gxlib::kServiceRankMarket,
//       [](gxlib::Engine& engine) -> std::shared_ptr<gxlib::EngineService> { ... }};
//   }
//
// LxApi::Create builds the engine, then calls every factory in ascending rank
// (equal ranks by name) and adds what each returns with Engine::AddService, so
// a factory may look up the services made before it (Engine::FindService). A
// factory returns null when its service is not wanted with the engine's
// options (Engine::Options).
//
// The engine is a static library: the linker only keeps an object file that
// something refers to, so the file holding a registration must be one the
// program needs anyway, or the library must be linked whole.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_service.h"

namespace gxlib {

class Engine;

// Ranks of the services known today. Commands are offered to the services in
// this order and due work is applied in it: quotes move before the counter
// matches against them.
inline constexpr int kServiceRankMarket = 100;
inline constexpr int kServiceRankTrading = 200;
inline constexpr int kServiceRankExtension = 300;

using EngineServiceFactory = std::function<std::shared_ptr<EngineService>(Engine& engine)>;

struct ServiceFactoryEntry {
  std::string name;
  int rank = 0;
  EngineServiceFactory factory;
};

// Adds a factory (std::invalid_argument when the name is taken or the
// factory is empty). Registrations are expected during static initialisation
// or before the engine is created; a later one applies to later engines.
void RegisterServiceFactory(std::string name, int rank, EngineServiceFactory factory);

// The registered factories in the order Create calls them.
std::vector<ServiceFactoryEntry> RegisteredServiceFactories();

// Registers on construction, for namespace-scope registration objects.
struct ServiceRegistration {
  ServiceRegistration(std::string name, int rank, EngineServiceFactory factory) {
    RegisterServiceFactory(std::move(name), rank, std::move(factory));
  }
};

}  // namespace gxlib
