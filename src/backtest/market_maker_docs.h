/*
 * Chinese-language Python docstrings for the market-maker class, its status and status_msg
 * properties, cancel and set_market_maker, kept as raw string literals.
 */
#pragma once
// Docstrings of LxMarketMaker.

namespace LxKit2 {

// It states that one step runs per wait_update returning True, which matches the update loop
// calling RunMarketMakers only after a poll brought an update.
inline constexpr const char* kMarketMakerDocstring = R"(期货做市策略模板.

引擎按设置的报价价差与手数在盘口两侧各维持一个买报价和一个卖报价; 任一风控条件
不满足时撤回报价并暂停, 条件恢复后继续报价. 每次带来更新的 wait_update 在返回 True 之前执行一步;
此前 status 为 "NOT_RUNNING".

Args:
    api (LxApi): 做市策略所使用的 LxApi 实例 (仅支持单账户).
    symbol (str): 做市合约代码, 如 "SHFE.rb2405".

Example::

    mm = LxMarketMaker(api, "SHFE.rb2405")
    mm.set_market_maker(quote_spread=2, quote_volume=1,
                        time_range=[("090000", "101500"), ("103000", "113000")])
    while True:
        api.wait_update()
        print(mm.status, mm.status_msg)
)";

// The three status words listed here must stay the same as the ones MarketMakerStatus returns.
inline constexpr const char* kStatusDocstring = R"(获取当前做市策略的运行状态.

Returns:
    str: "NOT_RUNNING" 未运行, "RUNNING" 报价中, "PAUSE" 暂停.

暂停的原因:
    * 报价成交后暂停 pause_seconds_when_trade 秒
    * 单边行情 (买一或卖一缺失)
    * 盘口价差超过 spread_limit 跳
    * 价格距涨跌停板不足 price_limit 跳
    * 净持仓超过 net_position_limit 手
    * 当日平仓亏损超过 close_profit_limit
    * 不在做市时间段 time_range 内

具体原因见 status_msg.
)";

inline constexpr const char* kStatusMsgDocstring = "获取当前做市策略的运行状态信息.";

// The 30-second wait stated here is kMarketMakerCancelLimit, so the two must change together.
inline constexpr const char* kCancelDocstring = R"(停止做市策略并撤销其所有挂单.

等待策略的挂单全部撤销后返回 (至多 30 秒).

Args:
    reason (str): 停止原因, 写入 status_msg.
)";

// The defaults of 100 lots and 10000 are the values StartMarketMaker sets. Times past midnight
// such as "250000" work because ReadClockTimeText reads any integer, not only a clock time.
inline constexpr const char* kSetMarketMakerDocstring = R"(设置做市参数, 新的设置自下一步 (下一次返回 True 的 wait_update) 起生效.

Keyword Args:
    quote_spread (int): [必填] 报价价差, 单位为最小变动价位 (跳).
    quote_volume (int): [必填] 每侧报价手数.
    time_range (list of tuple): [必填] 做市时间段, 如 [("090000", "101500")];
        夜盘过零点的时间写作 24 点之后, 如 "250000".
    quote_spread_2 (int): [可选] 第二档报价价差 (0 为不报).
    quote_volume_2 (int): [可选] 第二档报价手数 (0 为不报).
    min_position_volume (int): [可选] 最小持仓: 报价平仓后每侧至少保留的手数.
    bid_min_volume (int): [可选] 买一量小于该值时买报价后退一跳 (0 为关闭).
    ask_min_volume (int): [可选] 卖一量小于该值时卖报价后退一跳 (0 为关闭).
    use_quote_command (bool): [可选] 使用交易所做市报价指令 (本柜台以普通委托报价).
    spread_limit (int): [可选] 盘口价差超过该跳数时暂停 (0 为关闭).
    price_limit (int): [可选] 价格距涨跌停板不足该跳数时暂停 (0 为关闭).
    net_position_limit (int): [可选] 净持仓超过该手数时暂停, 默认 100.
    close_profit_limit (float): [可选] 当日平仓亏损超过该金额时暂停, 默认 10000.
    move_speed_limit (float): [可选] 接受, 暂未使用.
    pause_seconds_when_trade (float): [可选] 报价成交后撤回报价并暂停的秒数 (0 为继续报价).
    run_hedge (bool): [可选] 报价成交后发出对冲委托.
    hedge_instrument_id (str): [可选] 对冲合约, 默认为做市合约.
    hedge_order_max_price_adjust (int): [可选] 对冲委托价相对成交价调整的跳数:
        正数向易成交方向, 负数反之.
)";

}  // namespace LxKit2
