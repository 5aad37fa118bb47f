#pragma once
// The notice lines an account posts. Their wording is read by people and by
// scripts that watch the console, so every label, blank and colon is fixed.
#include <string>

#include "gxlib/records/future.h"

namespace LxKit2 {

std::string ConnectionNoticeText(const std::string& account_key);
std::string EngineNoticeText(const std::string& account_key, const std::string& content);
// Values from the round's snapshot; the status and the message from the
// latest record, the message only when the snapshot carries one.
std::string OrderChangeNoticeText(const std::string& account_key, const gxlib::future::Order& snapshot,
                                  const gxlib::future::Order& latest);
std::string FuturesInsertFailedNoticeText(const std::string& account_key, const std::string& order_id,
                                          const std::string& error_text);
std::string SecuritiesInsertFailedNoticeText(const std::string& placeholder_order_id, const std::string& error_text);
std::string SecuritiesCancelFailedNoticeText(const std::string& order_id, const std::string& error_text);

}  // namespace LxKit2
