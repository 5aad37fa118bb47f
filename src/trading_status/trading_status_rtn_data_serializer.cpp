#include "trading_status/trading_status_rtn_data_serializer.h"

namespace LxKit2 {

bool TradingStatusRtnDataSerializer::ForEachStatus(std::string_view text, const StatusVisitor& visit) {
  if (!Load(text)) return false;
  const rapidjson::Document& document = JsonDocument();
  if (!document.IsObject()) return false;
  const auto data = document.FindMember("data");
  if (data == document.MemberEnd() || !data->value.IsArray()) return false;
  for (const rapidjson::Value& element : data->value.GetArray()) {
    if (!element.IsObject()) continue;
    const auto statuses = element.FindMember("trading_status");
    if (statuses == element.MemberEnd() || !statuses->value.IsObject()) continue;
    for (const auto& member : statuses->value.GetObject()) {
      if (!member.value.IsObject()) continue;
      const auto status = member.value.FindMember("trade_status");
      if (status == member.value.MemberEnd() || !status->value.IsString()) continue;
      visit(tidy_marshal::detail::WholeTextOf(member.name), tidy_marshal::detail::WholeTextOf(status->value));
    }
  }
  return true;
}

}  // namespace LxKit2
