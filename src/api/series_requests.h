#pragma once
// The series behind get_tick_serial and get_kline_serial: one per distinct
// request, made on first use with its view, its window and its chart
// subscription, and kept in the API object's maps until the API object is
// destroyed. A repeated request returns the same series and sends nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "api/python_api.h"
#include "market/kline_serial.h"
#include "market/tick_serial.h"

namespace LxKit2 {

// "Tick 数据序列长度 <n> 错误, 请检查序列长度是否填写正确."
std::string TickLengthText(int32_t data_length);
inline constexpr const char* kKlineLengthText = "K 线数据序列长度错误, 请检查参数是否填写正确.";
// "K 线数据周期 <n> 错误, 请检查参数是否填写正确."
std::string KlineDurationText(int32_t duration_seconds);
inline constexpr const char* kKlineSymbolCountText = "不支持订阅多个合约的 K 线, 请检查参数是否填写正确.";
// "获取 <symbol> 的 Tick 超时, 请检查客户端及网络是否正常."
std::string TickTimeoutText(const std::string& symbol);
// "获取  (<n>) 的K线超时，请检查客户端及网络是否正常."
std::string KlineTimeoutText(int32_t duration_seconds);
// "合约代码 <symbol> 数据订阅失败, <engine text>": a chart the engine refused
// for a reason other than time (a data file it cannot read, an unknown symbol).
std::string SeriesFailedText(const std::string& symbol, const std::string& engine_text);

// Throws std::invalid_argument for a length below 1, then for a duration
// below 1 s or above a day and not a whole number of days.
void CheckKlineSerialArguments(int32_t duration_seconds, int32_t data_length);

// The series of (symbol, data_length). The instrument check comes first;
// a refused chart subscription throws std::runtime_error (the time-out text
// when the engine ran out of time, else SeriesFailedText) and keeps no
// series, so a later request asks the engine again rather than hand out a
// series that never fills.
TickSerial& EnsureTickSerial(LxPythonApi& api, const std::string& symbol, int32_t data_length);

// The series of (the one symbol, duration, data_length); `symbols` must hold
// exactly one symbol (std::invalid_argument otherwise).
KlineSerial& EnsureKlineSerial(LxPythonApi& api, const std::vector<std::string>& symbols, int32_t duration_seconds,
                               int32_t data_length);

}  // namespace LxKit2
