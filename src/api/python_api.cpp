// The API object's frame: construction order and its failure scope, the
// command ids, close.
#include "api/python_api.h"

#include <ctime>
#include <stdexcept>

#include "accounts/wait_interrupt.h"
#include "api/api_texts.h"
#include "api/argument_checks.h"
#include "api/change_tests.h"
#include "api/disclaimer.h"
#include "api/log_output.h"
#include "api/trading_status_requests.h"
#include "gui/web_gui.h"
#include "gxlib/time.h"

namespace LxKit2 {

std::mt19937 SeedCommandIds(int32_t srandom) {
  const auto seed = srandom != 0 ? static_cast<uint32_t>(srandom) : static_cast<uint32_t>(std::time(nullptr));
  return std::mt19937(seed);
}

LxPythonApi::LxPythonApi(ApiArguments arguments, ApiHost host)
    : command_ids(SeedCommandIds(arguments.srandom)),
      disable_print(arguments.disable_print),
      md_url(std::move(arguments.md_url)),
      host_(std::move(host)),
      notice_target_(std::make_shared<NoticeTarget>(NoticeTarget{this})) {
  // Shown also with printing disabled.
  if (host_.print) host_.print({DisclaimerLine(host_.disclaimer_address)});
  try {
    if (arguments.mock_date_time != 0) {
      RequireMockInstantInRange(arguments.mock_date_time);
      gxlib::MockDateTime(arguments.mock_date_time);
    }
    SetupLogging(arguments.debug);
    SetupAuth(arguments.auth);
    SetupAccounts(arguments.accounts);
    SetupBacktest(arguments.backtest);
    CreateEngine();
    SubscribeAllInstrumentInfo();
    ConnectAccounts();
    AnnounceBacktestWindow();
    SetupWebGui(arguments.web_gui);
    SetupTradingStatus(*this);
    RebindStockMethodsIfLoneStockAccount();
  } catch (const std::exception& error) {
    std::string message = error.what();
    Close();
    throw std::runtime_error(message);
  } catch (const WaitInterrupted&) {
    Close();
    throw;
  }
}

LxPythonApi::~LxPythonApi() {
  // A change test may have kept a series of this object's tables.
  SeriesTablesChanged();
  try {
    Close();
  } catch (...) {
    // A destructor has no one to report to; close has let go of all it could.
  }
}

void LxPythonApi::Close() {
  notice_target_.reset();
  // Its poll thread reads this object's engine: it ends first.
  web_gui.reset();
  if (auth) {
    auto login = std::move(auth);
    login->client->Close();
  }
  // The worker's thread and connection end with the object's use.
  trading_status_worker.reset();
  // A backtest's engine is this object's own; closing it gives the process
  // its clock back.
  if (backtest && engine) engine->Close();
  engine.reset();
  LogOutput::Instance().Release(this);
}

std::string LxPythonApi::NextCommandId() { return std::to_string(command_ids()); }

std::shared_ptr<gxlib::LxApi> LxPythonApi::RequireEngine() const {
  if (!engine) throw std::runtime_error(kApiClosedText);
  return engine;
}

NoticeCallback LxPythonApi::MakeNoticeCallback() const {
  // Printing is off for the object's life: its accounts then get no callback
  // and build no notice text (an order's line in every fill of a backtest).
  if (disable_print) return {};
  return [target = std::weak_ptr<NoticeTarget>(notice_target_)](const std::string& text) {
    if (const auto live = target.lock()) live->api->PrintNotice(text);
  };
}

}  // namespace LxKit2
