/*
 * Each constant is a plain C string with static storage, so callers can keep the pointer or build
 * a std::string from it. The error texts become exception messages or printed notices, and
 * BacktestFinished copies kBacktestFinishedText into its message.
 */
#pragma once
// Texts the API object shows the user or writes to its log; exact, because
// strategies and their operators match on them.
namespace LxKit2 {

inline constexpr const char* kModuleVersionText = "2.3.3";
// Repeats the version number of kModuleVersionText as a literal, so changing one leaves the other
// as it was.
inline constexpr const char* kClientAppId = "lxkit2-2.3.3";

// Ends in a colon with no trailing space because DisclaimerLine appends the terms address directly
// after it.
inline constexpr const char* kDisclaimerSentence =
    "在使用澜星量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用：";

inline constexpr const char* kAuthInvalidText = "用户权限认证失败, 请输入正确的恒钧账户信息.";
inline constexpr const char* kAccountTypeInvalidText = "账户类型填写错误, 请检查参数是否输入正确.";
inline constexpr const char* kAccountListEmptyText = "账户列表为空, 请至少传入一个账户实例.";
inline constexpr const char* kBacktestAccountText = "回测时, 账户类型必须为 LxSim.";
inline constexpr const char* kInstrumentInfoFailedText = "订阅合约信息失败.";
inline constexpr const char* kInstrumentInfoDoneText = "合约信息订阅完成.";
inline constexpr const char* kPositionQuotesFailedText = "订阅合约行情信息失败";
inline constexpr const char* kMdConnectedNotice = "通知: 与合约服务器的网络连接已建立.";
inline constexpr const char* kWebGuiTypeText = "web_gui 参数类型错误, 请检查参数是否输入正确.";
inline constexpr const char* kWebGuiUnavailableText = "web_gui 暂不可用: 当前版本未包含网页界面, 请使用 web_gui=False.";
inline constexpr const char* kApiClosedText = "LxApi 实例已关闭.";
inline constexpr const char* kBacktestFinishedText = "回测结束!";
inline constexpr const char* kBacktestRunningText = "已有回测在运行, 请先关闭该回测的 LxApi 实例.";
inline constexpr const char* kBacktestUsedText = "该 LxBacktest 已用于一次回测, 请为新的回测创建新的 LxBacktest.";

inline constexpr const char* kProcessStartMessage = "process start";
inline constexpr const char* kKlineSubscribeFailedMessage = "req_subscribe_kline failed";

}  // namespace LxKit2
