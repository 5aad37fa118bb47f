#pragma once
// Texts of the target-position agent: refusals of its settings, what it
// tells its message callback, and the failures its steps report. They reach
// the trader (exceptions, the web console), so they are written for them.
#include <cstdint>
#include <string>

#include "gxlib/records/future.h"

namespace gxlib::extension {

std::string PriceModeInvalidText(const std::string& mode);
std::string OffsetPriorityInvalidText(const std::string& priority);
std::string AgentIdentityMissingText();

// "SELL CLOSETODAY 2 手 @ 3500": one order as the texts below show it.
std::string OrderText(future::Direction direction, future::Offset offset, int32_t volume, double price);

std::string OrderSentText(const std::string& symbol, int32_t target, const std::string& order);
std::string CancelForPriceText(const std::string& symbol, const std::string& order_id);
std::string CancelForTargetText(const std::string& symbol, const std::string& order_id);
std::string InsertRefusedText(const std::string& symbol, const std::string& order, const std::string& reason);
std::string CancelRefusedText(const std::string& symbol, const std::string& order_id, const std::string& reason);
std::string PriceFunctionInvalidText(const std::string& symbol, future::Direction direction, double price);

}  // namespace gxlib::extension
