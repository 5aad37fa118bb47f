#pragma once
// The API object's side of the target-position task: one engine agent per
// account, symbol and trading unit, made on first use and kept in the API
// object's agent map for its life, and the update loop's step over them.
// Everything runs on the Python thread.
#include <cstdint>
#include <memory>
#include <string>

#include "api/order_entry.h"
#include "api/python_api.h"
#include "gxlib/target_pos_agent.h"

namespace LxKit2 {

struct TargetPosRequest {
  std::string symbol;
  std::string price_mode;       // used only when a new agent is made
  std::string offset_priority;  // used only when a new agent is made
  int32_t trading_unit = 0;
  gxlib::extension::TargetPosAgent::PriceFunction price_function;  // empty: priced by the mode
};

// "<account key>-<symbol>-<unit>", the agent map's key.
std::string TargetPosAgentKey(const std::string& account_key, const std::string& symbol, int32_t trading_unit);

// The agent of the resolved account, the symbol and the unit: the one in
// the map when there is one (this request's price and priority are then
// ignored), else a new one, stored. Failures, with nothing made or stored:
// the closed API object (std::runtime_error), account resolution
// (std::invalid_argument), a unit outside 0 to 99 (std::invalid_argument,
// kTradingUnitRangeText), a unit other than 0 on an account without a
// default unit (std::runtime_error, kTradingUnitDisabledText), an unknown
// symbol, a malformed price mode or priority (std::invalid_argument).
// Installs the update loop's step over the agents.
std::shared_ptr<gxlib::extension::TargetPosAgent> GetTargetPosAgent(const std::shared_ptr<LxPythonApi>& api,
                                                                    const TargetPosRequest& request,
                                                                    const AccountSelector& selector);

// The log record's text of an agent's message.
std::string TargetPosLogText(const std::string& account_key, const std::string& text);

// The agents' message callback: it reaches the API object only through
// `api`, so an agent that outlives the API object never touches it; its
// messages are then dropped. While the API object lives they go to its log.
void ForwardTargetPosMessage(const std::weak_ptr<LxPythonApi>& api, const std::string& account_key,
                             const std::string& text);

// Whether ForwardTargetPosMessage would put a message anywhere now: the API
// object lives and is open, and it has a web GUI or its log writes info
// records. The agents build no texts while it does not.
bool TargetPosMessageWanted(const std::weak_ptr<LxPythonApi>& api);

// One step of every agent, in key order; the first failure ends it with
// std::runtime_error carrying the agent's message.
void RunTargetPosAgents(LxPythonApi& api);

}  // namespace LxKit2
