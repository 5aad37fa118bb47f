// Python class Position: the long and the short side of one account and
// trading unit on one instrument.
#include <functional>
#include <string>

#include "gxlib/records/future.h"
#include "records/futures/futures_record_classes.h"
#include "records/record_members.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::future::Position;
using namespace record_members;

using PositionPtr = std::shared_ptr<const Position>;
using CostFunction = std::function<double(const PositionPtr&)>;

// Each row pairs an attribute name with a plain reader function and a docstring; the three kinds
// differ only in value type, which decides the fallback that AddVolumes, AddPrices or AddTexts
// pass.
struct VolumeRow {
  const char* name;
  int32_t (*reader)(const Position&);
  const char* doc;
};
struct PriceRow {
  const char* name;
  double (*reader)(const Position&);
  const char* doc;
};
struct TextRow {
  const char* name;
  std::string (*reader)(const Position&);
  const char* doc;
};

// Named readers shared by the alias pairs, e.g. pos_long_his and volume_long_his, so the two names
// always read the same field.
int32_t LongHis(const Position& p) { return p.volume_long_his; }
int32_t LongToday(const Position& p) { return p.volume_long_today; }
int32_t ShortHis(const Position& p) { return p.volume_short_his; }
int32_t ShortToday(const Position& p) { return p.volume_short_today; }
int32_t LongVolume(const Position& p) { return p.VolumeLong(); }
int32_t ShortVolume(const Position& p) { return p.VolumeShort(); }

// Missing means no node, or no snapshot on the chosen side: previous when prev is set, current
// otherwise.
bool IsSnapshotMissing(const Node<Position>* node, bool prev) {
  return node == nullptr || !(prev ? node->previous : node->current);
}

// Returns missing without calling compute, so compute may dereference its pointer unchecked.
double EvaluateOnSnapshot(const Node<Position>* node, bool prev, const CostFunction& compute, double missing) {
  if (IsSnapshotMissing(node, prev)) return missing;
  // The shared_ptr itself goes to compute, which dereferences it for the Position's volumes and
  // prices.
  return compute(prev ? node->previous : node->current);
}

// Volume times price first, the multiple of the instrument's current round
// last; NaN without an instrument link or before the instrument's first round.
double Cost(const Position& position, int32_t volume, double price) {
  const gxlib::md::InstrumentNodePtr instrument = position.instrument;
  if (!instrument) return kMissingFloat;
  const std::shared_ptr<const gxlib::md::Instrument> snapshot = instrument->current;
  if (!snapshot) return kMissingFloat;
  // The product is formed in double before scaling: volume 3 at price 4000.5 gives 12001.5, and a
  // multiple of 10 makes 120015.
  const double value = static_cast<double>(volume) * price;
  return snapshot->VolumeMultiple() * value;
}

// Open costs pair the open prices and position costs the position prices, each with the side's
// volume from VolumeLong or VolumeShort.
double ComputeOpenCostLong(const PositionPtr& p) { return Cost(*p, p->VolumeLong(), p->open_price_long); }
double ComputeOpenCostShort(const PositionPtr& p) { return Cost(*p, p->VolumeShort(), p->open_price_short); }
double ComputePositionCostLong(const PositionPtr& p) { return Cost(*p, p->VolumeLong(), p->position_price_long); }
double ComputePositionCostShort(const PositionPtr& p) { return Cost(*p, p->VolumeShort(), p->position_price_short); }

// Costs follow the current round, not the latest record: that is what the
// round snapshots of the instrument's multiple pair with.
void AddCost(NodeClass<Position>& cls, const char* name, double (*compute)(const PositionPtr&), const char* doc) {
  // Converted to std::function once and captured by value in both lambdas below.
  const CostFunction function = compute;
  // The property always evaluates the current snapshot.
  cls.def_property_readonly(
      name, [function](const Node<Position>& node) { return EvaluateOnSnapshot(&node, false, function, kMissingFloat); },
      doc);
  // The twin _get_<name>(prev), e.g. _get_open_cost_long, reads the previous-round snapshot when
  // prev is True and the current one otherwise.
  cls.def((std::string("_get_") + name).c_str(), [function](const Node<Position>& node, bool prev) {
    return EvaluateOnSnapshot(&node, prev, function, kMissingFloat);
  });
}

// Fallbacks per row kind: 0 for volumes, kMissingFloat for prices, an empty string for texts.
void AddVolumes(NodeClass<Position>& cls, std::initializer_list<VolumeRow> rows) {
  for (const VolumeRow& row : rows) AddField<Position, int32_t>(cls, row.name, row.reader, 0, row.doc);
}
void AddPrices(NodeClass<Position>& cls, std::initializer_list<PriceRow> rows) {
  for (const PriceRow& row : rows) AddField<Position, double>(cls, row.name, row.reader, kMissingFloat, row.doc);
}
void AddTexts(NodeClass<Position>& cls, std::initializer_list<TextRow> rows) {
  for (const TextRow& row : rows) AddField<Position, std::string>(cls, row.name, row.reader, std::string(), row.doc);
}

}  // namespace

// Each cost pair is registered right after the price pair it is computed from, open prices before
// position prices.
void RegisterPositionClass(py::module_& module) {
  NodeClass<Position> cls(module, "Position");
  // exchange_id and instrument_id come from the record's methods rather than from stored fields.
  AddTexts(cls, {{"exchange_id", [](const Position& p) { return p.ExchangeID(); }, "交易所."},
                 {"instrument_id", [](const Position& p) { return p.InstrumentID(); }, "合约代码."}});
  AddVolumes(cls, {{"pos_long_his", LongHis, "多头老仓手数."},
                   {"pos_long_today", LongToday, "多头今仓手数."},
                   {"pos_short_his", ShortHis, "空头老仓手数."},
                   {"pos_short_today", ShortToday, "空头今仓手数."},
                   {"volume_long_today", LongToday, "多头今仓手数."},
                   {"volume_long_his", LongHis, "多头老仓手数."},
                   {"volume_long", LongVolume, "多头手数."},
                   {"volume_long_frozen_today", [](const Position& p) { return p.volume_long_frozen_today; },
                    "多头今仓冻结."},
                   {"volume_long_frozen_his", [](const Position& p) { return p.volume_long_frozen_his; },
                    "多头老仓冻结."},
                   {"volume_short_today", ShortToday, "空头今仓手数."},
                   {"volume_short_his", ShortHis, "空头老仓手数."},
                   {"volume_short", ShortVolume, "空头手数."},
                   {"volume_short_frozen_today", [](const Position& p) { return p.volume_short_frozen_today; },
                    "空头今仓冻结."},
                   {"volume_short_frozen_his", [](const Position& p) { return p.volume_short_frozen_his; },
                    "空头老仓冻结."}});
  // open_price_long and open_price_short fall back to kMissingFloat like every price row.
  AddPrices(cls, {{"open_price_long", [](const Position& p) { return p.open_price_long; }, "多头开仓均价."},
                  {"open_price_short", [](const Position& p) { return p.open_price_short; }, "空头开仓均价."}});
  AddCost(cls, "open_cost_long", ComputeOpenCostLong, "多头开仓成本.");
  AddCost(cls, "open_cost_short", ComputeOpenCostShort, "空头开仓成本.");
  AddPrices(cls, {{"position_price_long", [](const Position& p) { return p.position_price_long; }, "多头持仓均价."},
                  {"position_price_short", [](const Position& p) { return p.position_price_short; },
                   "空头持仓均价."}});
  AddCost(cls, "position_cost_long", ComputePositionCostLong, "多头持仓成本.");
  AddCost(cls, "position_cost_short", ComputePositionCostShort, "空头持仓成本.");
  // The unsided float_profit, position_profit and margin come from the record's own methods rather
  // than from adding the long and short fields here.
  AddPrices(cls,
            {{"float_profit_long", [](const Position& p) { return p.float_profit_long; }, "多头浮动盈亏."},
             {"float_profit_short", [](const Position& p) { return p.float_profit_short; }, "空头浮动盈亏."},
             {"float_profit", [](const Position& p) { return p.FloatProfit(); }, "浮动盈亏."},
             {"position_profit_long", [](const Position& p) { return p.position_profit_long; }, "多头持仓盈亏."},
             {"position_profit_short", [](const Position& p) { return p.position_profit_short; }, "空头持仓盈亏."},
             {"position_profit", [](const Position& p) { return p.PositionProfit(); },
              "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0."},
             {"margin_long", [](const Position& p) { return p.margin_long; }, "多头占用保证金."},
             {"margin_short", [](const Position& p) { return p.margin_short; }, "空头占用保证金."},
             {"margin", [](const Position& p) { return p.Margin(); }, "占用保证金."},
             {"market_value_long", [](const Position& p) { return p.market_value_long; }, "期权权利方市值."},
             {"market_value_short", [](const Position& p) { return p.market_value_short; }, "期权义务方市值."}});
  // pos is the net from VolumeNet; pos_long and pos_short reuse the readers of volume_long and
  // volume_short.
  AddVolumes(cls, {{"pos", [](const Position& p) { return p.VolumeNet(); }, "净持仓手数."},
                   {"pos_long", LongVolume, "多头手数."},
                   {"pos_short", ShortVolume, "空头手数."}});
  AddTexts(cls, {{"investor_id", [](const Position& p) { return p.InvestorID(); }, "投资者帐号."}});
  AddPrices(cls, {{"close_profit", [](const Position& p) { return p.CloseProfit(); }, "平仓盈亏."}});
  // unit_id rides with the volume rows as an int32_t, so it gets their fallback of 0.
  AddVolumes(cls, {{"volume_long_yd", [](const Position& p) { return p.volume_long_yd; }, "昨多仓手数."},
                   {"volume_short_yd", [](const Position& p) { return p.volume_short_yd; }, "昨空仓手数."},
                   {"unit_id", [](const Position& p) { return p.unit_id; }, "交易单元."}});
  AddTexts(cls, {{"symbol", [](const Position& p) { return p.Symbol(); }, "合约代码."},
                 {"_user_key", [](const Position& p) { return p.UserKey(); }, "多账户中用于区分用户"}});
  // Ends in Symbol(), the same text the symbol attribute shows, after the user key and unit id.
  AddProperty<Position, std::string>(
      cls, "_key", [](const Position& p) { return JoinRecordIndex(p.user_key, p.unit_id, p.Symbol()); }, "",
      "持仓对象在 LxKit2 内部的唯一索引");
  AddLength(cls);
  // The repr shows the latest record, while every cost member reads the current one.
  AddRepr(cls, [](const Node<Position>& node) { return node.latest; });
}

}  // namespace LxKit2
