#include "trading_status/trading_status_rtn_data_serializer.h"

namespace LxKit2 {
namespace {

// Texts come one after another for the life of the feed, up to a mebibyte
// each: the document's pool, which never gives a chunk back by itself, is
// emptied after every one.
class ReleasedAfterUse {
 public:
  explicit ReleasedAfterUse(rapidjson::Document& document) : document_(document) {}
  ~ReleasedAfterUse() {
    document_.SetNull();
    document_.GetAllocator().Clear();
  }
  ReleasedAfterUse(const ReleasedAfterUse&) = delete;
  ReleasedAfterUse& operator=(const ReleasedAfterUse&) = delete;

 private:
  rapidjson::Document& document_;
};

}  // namespace

bool TradingStatusRtnDataSerializer::ForEachStatus(std::string_view text, const StatusVisitor& visit) {
  const ReleasedAfterUse release(JsonDocument());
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
