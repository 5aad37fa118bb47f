/*
 * Holds the Python help texts of the target-position task and of its set_target_volume method.
 * They are raw string constants, and being inline constexpr they have one definition across every
 * file that includes them.
 */
#pragma once
// Docstrings of TargetPosTask.
namespace LxKit2 {

// The second paragraph states the rule GetTargetPosAgent keeps: a repeated request reuses the
// first agent's price and offset settings. A failed order surfaces from wait_update.
inline constexpr const char* kTargetPosTaskDocstring = R"(目标持仓任务: 把持仓调整到目标手数, 由引擎自动下单, 撤单与追价.

同一账户, 合约与交易单元只有一个任务实体: 再次创建时沿用第一次创建的价格与开平设置, 目标手数以最后一次设置为准.
任务在 wait_update 中执行; 下单失败时 wait_update 抛出 RuntimeError, 之后任务继续执行.

Args:
    api (LxApi): LxApi 实例.
    symbol (str): 合约代码, 如 "SHFE.rb2105".
    price (str | Callable[[str], float]): [可选] 下单价格.
        "ACTIVE" (默认): 对价下单, 买入用卖一价, 卖出用买一价;
        "PASSIVE": 排队价下单, 买入用买一价, 卖出用卖一价;
        函数: 收到 "BUY" 或 "SELL", 返回委托价格.
        挂单价格与当前应下价格不一致时, 撤单后按新价格重新下单.
    offset_priority (str): [可选] 开平仓顺序, 默认 "今昨,开".
        "昨" 平昨仓, "今" 平今仓, "开" 开仓, "," 表示等待之前的操作完成后再继续.
        例如 "今昨,开": 先平今仓再平昨仓, 全部完成后再开仓; "昨开": 平昨仓与开仓同时进行, 不平今仓.
        上期所与上期能源区分平今与平昨; 其他交易所由交易所决定平仓顺序, 第一个平仓字即平全部可平持仓.
    account (LxBaseAccount | None): [可选] 多账户模式下指定账户实例.
    trading_unit (int): [可选] 交易单元, 1 - 99; 默认为 0, 即账户不分交易单元的持仓.

Example::

    from lxkit2 import LxApi, LxAuth, TargetPosTask
    api = LxApi(auth=LxAuth("user", "password"))
    task = TargetPosTask(api, "SHFE.rb2105")
    task.set_target_volume(-3)  # 调整为空头 3 手
    while True:
        api.wait_update()
)";

// A positive volume means long, a negative one short, and zero means flat.
inline constexpr const char* kSetTargetVolumeDocstring = R"(设置目标持仓手数.

Args:
    volume (int): 目标持仓手数, 正数为多头, 负数为空头, 0 为空仓.

Example::

    task.set_target_volume(2)  # 多头 2 手
)";

}  // namespace LxKit2
