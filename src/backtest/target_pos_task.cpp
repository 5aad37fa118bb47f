#include "backtest/target_pos_task.h"

#include <stdexcept>

#include "accounts/trading_unit.h"
#include "api/logging.h"
#include "api/quotes.h"
#include "gui/web_gui.h"

namespace LxKit2 {

std::string TargetPosAgentKey(const std::string& account_key, const std::string& symbol, int32_t trading_unit) {
  return account_key + "-" + symbol + "-" + std::to_string(trading_unit);
}

std::string TargetPosLogText(const std::string& account_key, const std::string& text) {
  return "target position agent of " + account_key + ": " + text;
}

std::shared_ptr<gxlib::extension::TargetPosAgent> GetTargetPosAgent(const std::shared_ptr<LxPythonApi>& api,
                                                                    const TargetPosRequest& request,
                                                                    const AccountSelector& selector) {
  const std::shared_ptr<gxlib::LxApi> engine = api->RequireEngine();
  const std::shared_ptr<LxBaseAccount> account = ResolveAccount(*api, selector);
  if (!account) throw std::runtime_error(kNotAttachedText);
  // Compared as unsigned, so every negative unit is out of range too.
  if (static_cast<uint32_t>(request.trading_unit) > 99) throw std::invalid_argument(kTradingUnitRangeText);
  if (account->GetTradingUnit().unit == 0 && request.trading_unit != 0) {
    throw std::runtime_error(kTradingUnitDisabledText);
  }

  const std::string key = TargetPosAgentKey(account->Key(), request.symbol, request.trading_unit);
  if (const auto found = api->target_pos_agents.find(key); found != api->target_pos_agents.end()) {
    return found->second;
  }
  EnsureInstrument(*api, request.symbol);
  auto agent = gxlib::extension::TargetPosAgent::Create(engine, account->Key(), request.symbol, request.trading_unit,
                                                        request.price_mode, request.offset_priority,
                                                        request.price_function);
  agent->SetMessageCallback(
      [target = std::weak_ptr<LxPythonApi>(api), account_key = account->Key()](const std::string& text) {
        ForwardTargetPosMessage(target, account_key, text);
      },
      [target = std::weak_ptr<LxPythonApi>(api)] { return TargetPosMessageWanted(target); });
  api->target_pos_agents.emplace(key, agent);
  // The update loop steps the agents after every round that changed records.
  // The hook holds the API object by reference: the object owns the hook.
  LxPythonApi& owner = *api;
  api->loop_hooks.run_strategy_tools = [&owner] { RunTargetPosAgents(owner); };
  return agent;
}

bool TargetPosMessageWanted(const std::weak_ptr<LxPythonApi>& api) {
  const std::shared_ptr<LxPythonApi> live = api.lock();
  if (!live || live->IsClosed()) return false;
  return live->web_gui || jotwell::WouldEmit(jotwell::kLevelInfo);
}

void ForwardTargetPosMessage(const std::weak_ptr<LxPythonApi>& api, const std::string& account_key,
                             const std::string& text) {
  // An agent outlives the API object when a task still holds it; its
  // messages then have no one to go to, nor after the object's close.
  const std::shared_ptr<LxPythonApi> live = api.lock();
  if (!live || live->IsClosed()) return;
  // With a web GUI its data monitor keeps (and logs) them; without one the
  // API object's log does.
  if (live->web_gui) {
    live->web_gui->DataMonitor()->AddMessage(text, account_key);
    return;
  }
  LogInfo(TargetPosLogText(account_key, text));
}

void RunTargetPosAgents(LxPythonApi& api) {
  for (const auto& [key, agent] : api.target_pos_agents) {
    if (agent->Run() < 0) throw std::runtime_error(agent->Message());
  }
}

}  // namespace LxKit2
