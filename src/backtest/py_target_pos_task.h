#pragma once
// TargetPosTask, the Python face of the engine's target-position agent: it
// sorts the Python arguments, gets the agent of the account, symbol and
// trading unit from the API object, and hands targets to it.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gxlib/target_pos_agent.h"

namespace LxKit2 {

class LxTargetPosTask {
 public:
  // `api` must be an LxApi (else the binding library's cast error); `price`
  // a text is the price mode, unchecked here, anything else prices with
  // mode "ACTIVE" through `price` as a function unless it is None.
  LxTargetPosTask(const pybind11::object& api, const std::string& symbol, const pybind11::object& price,
                  const std::string& offset_priority, const pybind11::object& account, int32_t trading_unit);

  void SetTargetVolume(int32_t volume) { agent_->SetTargetVolume(volume); }

 private:
  std::shared_ptr<gxlib::extension::TargetPosAgent> agent_;
};

// The agent's price function over a Python callable: it calls it with "BUY"
// or "SELL" and converts the result to a float; the callable's exception,
// or a result that is no number, passes out of the agent's step.
gxlib::extension::TargetPosAgent::PriceFunction MakePythonPriceFunction(const pybind11::object& callable);

}  // namespace LxKit2
