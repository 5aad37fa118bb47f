// The worker's side that needs no connection: the status table, the
// "before trading" rule on the instrument's round snapshots, and texts of
// every shape.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "gxlib/api.h"
#include "gxlib/records/md.h"
#include "jotwell/logger.h"
#include "trading_status/trading_status_worker.h"

namespace {

// Subscribed in every SetUp, so each case begins with exactly one record, kept under this symbol.
constexpr const char* kSymbol = "SHFE.xx2701";  // an instrument made by the test, not by the market

// Wraps one symbol's status in a one-element rtn_data text, so Rtn("A", "X") gives
// {"data":[{"trading_status":{"A":{"trade_status":"X"}}}]}.
std::string Rtn(const std::string& symbol, const std::string& status) {
  return R"({"data":[{"trading_status":{")" + symbol + R"(":{"trade_status":")" + status + R"("}}}]})";
}

class TradingStatusWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Empty arguments and no connection, so the cases exercise only the worker's parsing and its
    // table.
    engine_ = gxlib::LxApi::Create({}, nullptr);
    worker_ = LxKit2::MakeTradingStatusWorker(engine_, jotwell::Logger{}, "token");
    // Subscribed without a connection: nothing is sent, the record is kept.
    worker_->Subscribe(kSymbol);
  }
  void TearDown() override {
    // The worker is released before the engine it was made with is closed.
    worker_.reset();
    engine_->Close();
  }

  // at() throws std::out_of_range when the record is gone, so a lost subscription fails the case
  // instead of reading a blank status.
  const std::string& Status() const { return worker_->GetRecords().at(kSymbol)->trade_status; }

  // A bare instrument with an empty contract, written under the store's mutex; it has no round
  // snapshots until the engine is polled.
  void ReplaceInstrument() {
    auto record = std::make_shared<gxlib::md::Instrument>();
    record->symbol = kSymbol;
    record->contract = std::make_shared<gxlib::md::InstrumentContract>();
    std::lock_guard lock(gxlib::StoreMutex(*engine_));
    engine_->GetNodeDb()->ReplaceRecord<gxlib::md::Instrument>(record);
  }

  std::shared_ptr<gxlib::LxApi> engine_;
  std::shared_ptr<LxKit2::TradingStatusWorker> worker_;
};

// The return value is expected to follow whether the stored status changed: the same BEFORETRADING
// text gives false while the status stays NOTRADING, and true once it becomes AUCTIONORDERING.
TEST_F(TradingStatusWorkerTest, BeforeTradingIsTheAuctionOnlyOnceTheInstrumentHasAPreviousRound) {
  EXPECT_TRUE(worker_->ParseRtnData(Rtn(kSymbol, "BEFORETRADING")));
  EXPECT_EQ(Status(), "NOTRADING");  // no instrument at all

  ReplaceInstrument();
  engine_->Poll(false);  // the node now has a current snapshot only
  EXPECT_FALSE(worker_->ParseRtnData(Rtn(kSymbol, "BEFORETRADING")));
  EXPECT_EQ(Status(), "NOTRADING");

  engine_->Poll(false);  // and now a previous one too
  EXPECT_TRUE(worker_->ParseRtnData(Rtn(kSymbol, "BEFORETRADING")));
  EXPECT_EQ(Status(), "AUCTIONORDERING");
}

TEST_F(TradingStatusWorkerTest, LaterEntriesOfOneTextWinAndOtherSymbolsAreIgnored) {
  // Two entries for the subscribed symbol in one text, CONTINOUS and then AUCTIONORDERING, plus an
  // unsubscribed symbol that must create no record.
  const std::string text = std::string(R"({"data":[{"trading_status":{")") + kSymbol +
                           R"(":{"trade_status":"CONTINOUS"},"SHFE.other":{"trade_status":"CONTINOUS"}}},)" +
                           R"({"trading_status":{")" + kSymbol + R"(":{"trade_status":"AUCTIONORDERING"}}}]})";
  EXPECT_TRUE(worker_->ParseRtnData(text));
  EXPECT_EQ(Status(), "AUCTIONORDERING");
  EXPECT_EQ(worker_->GetRecords().count("SHFE.other"), 0u);
}

TEST_F(TradingStatusWorkerTest, SubscribingTwiceKeepsTheOneRecord) {
  const auto record = worker_->GetRecords().at(kSymbol);
  worker_->Subscribe(kSymbol);
  EXPECT_EQ(worker_->GetRecords().size(), 1u);
  EXPECT_EQ(worker_->GetRecords().at(kSymbol), record);
  // Without a connection no message can arrive, so draining finds nothing.
  EXPECT_FALSE(worker_->DrainMessages());  // nothing received
}

TEST_F(TradingStatusWorkerTest, TakesAtMostTheBoundOfSymbolsAndRefusesTheNextUntouched) {
  // Starting at 1 leaves room for kSymbol, so the table ends at exactly kMaxSymbols entries.
  for (std::size_t i = 1; i < LxKit2::TradingStatusWorker::kMaxSymbols; ++i) worker_->Subscribe("X" + std::to_string(i));
  ASSERT_EQ(worker_->GetRecords().size(), LxKit2::TradingStatusWorker::kMaxSymbols);
  EXPECT_THROW(worker_->Subscribe("SHFE.one_more"), std::runtime_error);
  EXPECT_EQ(worker_->GetRecords().count("SHFE.one_more"), 0u);
  worker_->Subscribe(kSymbol);  // a known one changes nothing
  EXPECT_EQ(worker_->GetRecords().size(), LxKit2::TradingStatusWorker::kMaxSymbols);
}

TEST_F(TradingStatusWorkerTest, ASymbolTheFeedCannotCarryIsNotAdded) {
  // The embedded NUL needs the length-taking constructor; "A\0B" alone would stop at the NUL and
  // test just "A".
  for (const std::string& symbol : {std::string("A,B"), std::string("A\nB"), std::string("A\0B", 3), std::string(),
                                   std::string(65, 'S'), std::string("A\xC2\x85")}) {
    EXPECT_THROW(worker_->Subscribe(symbol), std::invalid_argument);
    EXPECT_EQ(worker_->GetRecords().count(symbol), 0u);
  }
  // 64 characters are taken while 65 were refused above, which puts the length bound between the
  // two.
  worker_->Subscribe(std::string(64, 'S'));
  worker_->Subscribe("SHFE.\xE6\xB2\xAA");
  // kSymbol plus the two symbols accepted just above.
  EXPECT_EQ(worker_->GetRecords().size(), 3u);
}

}  // namespace
