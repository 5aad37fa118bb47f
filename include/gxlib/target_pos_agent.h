#pragma once
// The engine's target-position agent: it drives the net position of one
// account, trading unit and instrument to a target volume with orders of its
// own, sent and cancelled through the engine's ordinary insert and cancel
// commands.
//
// The agent works in steps (Run), each on the polling thread between two
// polls, so it sees the records of a finished round and its commands are
// taken by the next poll. One batch of orders is out at a time: the orders
// of the first offset group that has something to do ("今" close today,
// "昨" close yesterday, "开" open; a "," makes the groups after it wait until
// the orders before it have finished). A working order whose price is no
// longer the one its price mode gives now, or that belongs to an older
// target, is cancelled; once the whole batch has finished the next step
// plans afresh from the position it left.
//
// A step that finds a failure (an order or a cancellation refused, a price
// function giving no price) returns kRunFailed once, with the reason in
// Message(); the agent then goes on with the next step as if the failed
// order had ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gxlib/api.h"
#include "gxlib/records/future.h"

namespace gxlib::extension {

class TargetPosAgent {
 public:
  // Prices one order of the given direction; called only inside Run.
  using PriceFunction = std::function<double(future::Direction direction)>;
  // Receives what the agent does (orders sent, cancelled, failures); called
  // only inside Run.
  using MessageCallback = std::function<void(const std::string& text)>;
  // Whether a message handed over now would reach anyone (a log that writes
  // nothing, an owner that has gone, take none); asked before each message
  // is built, so a busy agent that nobody listens to builds no texts. Called
  // only inside Run. Without one every message is built and handed over.
  using MessageWanted = std::function<bool()>;

  static constexpr int32_t kRunFailed = -1;
  static constexpr int32_t kRunIdle = 0;     // no target, at the target, or nothing the offsets allow
  static constexpr int32_t kRunWorking = 1;  // orders are out or wait for a quote

  // `price_mode` "ACTIVE" prices at the opposite best (buy at ask 1, sell at
  // bid 1), "PASSIVE" at the own side's best; a non-empty `price_function`
  // prices every order instead. `offset_priority` is made of "今", "昨",
  // "开" and ",", each letter at most once and no group empty.
  // std::invalid_argument for an unknown price mode or a malformed priority,
  // std::invalid_argument for an empty account key or symbol.
  static std::shared_ptr<TargetPosAgent> Create(std::shared_ptr<LxApi> engine, const std::string& account_key,
                                                const std::string& symbol, int32_t trading_unit,
                                                const std::string& price_mode, const std::string& offset_priority,
                                                PriceFunction price_function);

  virtual ~TargetPosAgent() = default;

  // Positive for long, negative for short, 0 for flat. Takes effect at the
  // next step; orders of an older target still out are cancelled there.
  virtual void SetTargetVolume(int32_t volume) = 0;
  // One step; kRunFailed, kRunIdle or kRunWorking. Exceptions of the price
  // function pass through, with nothing sent or cancelled by that step.
  virtual int32_t Run() = 0;
  // Why the latest step failed; empty after a step that did not. Built
  // whether or not the message callback wants it.
  virtual const std::string& Message() const = 0;
  virtual void SetMessageCallback(MessageCallback callback, MessageWanted wanted) = 0;
};

}  // namespace gxlib::extension
