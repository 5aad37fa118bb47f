#pragma once
// The status messages of the market-making strategy. The trader reads them
// (LxMarketMaker.status_msg, the web console), so each pause names its own
// reason in words; a message that begins with "暂停" is a pause.
#include <cstdint>
#include <string>

namespace gxlib::extension {

std::string NotStartedText();
std::string StartedText();
std::string StoppedText(const std::string& reason);
std::string QuoteSettingsMissingText();
std::string WaitingForQuoteText();
std::string OutsideQuotingPeriodsText();
std::string OneSidedBookText();
std::string SpreadTooWideText(int64_t spread_ticks, int32_t limit_ticks);
std::string NearPriceLimitText(int32_t limit_ticks);
std::string NetPositionTooLargeText(int64_t net, int32_t limit);
std::string CloseLossTooLargeText(double loss, double limit);
std::string PauseAfterFillText(double seconds);
std::string HedgeInstrumentUnknownText(const std::string& symbol);
std::string QuoteRefusedText(const std::string& reason);

}  // namespace gxlib::extension
