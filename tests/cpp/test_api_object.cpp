// The API object's construction, its refusals, command ids, log files,
// notices and close.
#include <gtest/gtest.h>

#include <filesystem>

#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <typeinfo>

#include "accounts/accounts_local_sim.h"
#include "accounts/accounts_simulated_service.h"
#include "api/api_texts.h"
#include "api/log_output.h"
#include "api/logging.h"
#include "gxlib/backtest.h"
#include "gxlib/time.h"
#include "test_api_fixture.h"

namespace {

using api_test::ApiTest;
using LxKit2::ApiArguments;
using LxKit2::LxPythonApi;

// A printed notice is a time stamp with six fractional digits, " - ", then the text, which group 1
// captures; the disclaimer line has no time stamp and does not match.
const std::regex kNoticeLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} - (.*))");

// The notice texts among the printed lines, without their time stamps.
std::vector<std::string> NoticesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> notices;
  std::smatch match;
  for (const auto& line : lines) {
    // Lines that do not match, such as the disclaimer, are skipped.
    if (std::regex_match(line, match, kNoticeLine)) notices.push_back(match[1]);
  }
  return notices;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  // A missing file makes the first getline fail, so the result is an empty vector rather than an
  // error.
  std::ifstream stream(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class ApiObject : public ApiTest {};

// Default arguments give exactly one account, keyed LXSIM, starting at 10,000,000; the printed
// output is the disclaimer first and then two connection notices, three lines in all.
TEST_F(ApiObject, DefaultAccountIsTheLocalSimulatorAndItsConnectionsAreAnnounced) {
  auto api = Make(Arguments());
  ASSERT_EQ(api->accounts.size(), 1u);
  const auto& [key, account] = *api->accounts.begin();
  EXPECT_EQ(key, "LXSIM");
  EXPECT_EQ(account->Kind(), LxKit2::account_kind::kLxSim);
  EXPECT_EQ(account->InitBalance(), 10'000'000.0);
  ASSERT_FALSE(host_.lines.empty());
  EXPECT_EQ(host_.lines.front(), std::string(LxKit2::kDisclaimerSentence) + api_test::kDisclaimerAddress);
  EXPECT_EQ(NoticesOf(host_.lines), (std::vector<std::string>{"通知: 账户 LXSIM 与交易服务器的网络连接已建立.",
                                                              "通知: 与合约服务器的网络连接已建立."}));
  EXPECT_EQ(host_.lines.size(), 3u);
}

// disable_print removes both notices, so the disclaimer is the only line left.
TEST_F(ApiObject, DisablePrintSilencesNoticesButNotTheDisclaimer) {
  ApiArguments arguments = Arguments();
  arguments.disable_print = true;
  auto api = Make(std::move(arguments));
  EXPECT_EQ(host_.lines, std::vector<std::string>{std::string(LxKit2::kDisclaimerSentence) + api_test::kDisclaimerAddress});
}

// LXKIT2_RUN_PATH reaches options.run_path; log_dir stays empty because no debug file was asked
// for, md_addresses stays empty without md_url, and no backtest service is set.
TEST_F(ApiObject, EngineOptionsCarryTheModuleSettings) {
  api_test::ScopedVariable run_path("LXKIT2_RUN_PATH", "/srv/strategy");
  auto api = Make(Arguments());
  const gxlib::LxApiOptions& options = api->options;
  EXPECT_EQ(options.client_app_id, "lxkit2-2.3.3");
  EXPECT_EQ(options.run_path, "/srv/strategy");
  EXPECT_TRUE(options.log_dir.empty());
  EXPECT_TRUE(options.md_addresses.empty());
  EXPECT_TRUE(options.enable_local_simulator && options.enable_trading_unit && options.enable_market_data &&
              options.enable_history_store);
  EXPECT_FALSE(options.config_dir.empty());
  EXPECT_FALSE(api->backtest);
}

TEST_F(ApiObject, MarketDataAddressListsItsCapabilities) {
  ApiArguments arguments = Arguments();
  // A real data set: in a process of its own, this object creates the engine.
  const std::string url =
      "file://" + (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "market").string();
  arguments.md_url = url;
  auto api = Make(std::move(arguments));
  ASSERT_EQ(api->options.md_addresses.size(), 1u);
  EXPECT_EQ(api->options.md_addresses[0].address, url);
  EXPECT_EQ(api->options.md_addresses[0].capabilities, (std::vector<std::string>{"md", "ins", "stock"}));
}

TEST_F(ApiObject, CommandIdsFollowTheSeed) {
  // The id generator is a std::mt19937 seeded with the given value: seed 42 gives 1608637542, the
  // first draw of std::mt19937(42).
  EXPECT_EQ(LxKit2::SeedCommandIds(42)(), 1608637542u);
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  // Seed 0 means seeding from the clock; the second may tick between the two time reads, so either
  // bracketing second must match.
  const uint32_t clock_seeded = LxKit2::SeedCommandIds(0)();
  const auto after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_TRUE(clock_seeded == std::mt19937(before)() || clock_seeded == std::mt19937(after)());

  ApiArguments arguments = Arguments();
  arguments.srandom = 42;
  auto api = Make(std::move(arguments));
  // Start-up requests took the first ids: the instrument information, and
  // more when an engine already open in this process is shared. The ids
  // handed out after them go on along the seeded sequence.
  const std::string first = api->NextCommandId();
  const std::string second = api->NextCommandId();
  std::mt19937 reference(42);
  int taken_at_start = 0;
  // The loop counts how many draws of the seeded sequence precede the first id; it gives up after
  // 8, and at least one draw must have gone to start-up requests.
  while (std::to_string(reference()) != first) {
    ++taken_at_start;
    ASSERT_LT(taken_at_start, 8) << "id " << first << " is not among the first draws of the seeded sequence";
  }
  EXPECT_GE(taken_at_start, 1);
  EXPECT_EQ(second, std::to_string(reference()));
}

// One refused construction: name becomes the test's suffix, arrange spoils the default arguments,
// and text is the expected what().
struct Refusal {
  const char* name;
  void (*arrange)(ApiArguments&);
  const char* text;
};

class ApiRefusals : public ApiTest, public testing::WithParamInterface<Refusal> {};

const Refusal kRefusals[] = {
    {"AuthMissing", [](ApiArguments& a) { a.auth = LxKit2::InvalidAuth{}; }, LxKit2::kAuthInvalidText},
    {"AccountOfAnotherType", [](ApiArguments& a) { a.accounts = {LxKit2::InvalidAccount{}}; },
     LxKit2::kAccountTypeInvalidText},
    {"ListWithAnAccountOfAnotherType",
     [](ApiArguments& a) { a.accounts = {LxKit2::DefaultAccount{}, LxKit2::InvalidAccount{}}; },
     LxKit2::kAccountTypeInvalidText},
    {"EmptyAccountList", [](ApiArguments& a) { a.accounts.clear(); }, LxKit2::kAccountListEmptyText},
    {"BacktestWithAnAccountOtherThanLxSim",
     [](ApiArguments& a) {
       // A backtest allows only LxSim accounts, so pairing LxSim with LxNz under a backtest
       // service is refused with kBacktestAccountText.
       a.accounts = {std::make_shared<LxKit2::LxSim>(1e6, "bt-sim"), std::make_shared<LxKit2::LxNz>(0, "")};
       a.backtest = gxlib::md::BackTestService::Create(0, 1);
     },
     LxKit2::kBacktestAccountText},
    {"WebGuiOfAnotherType", [](ApiArguments& a) { a.web_gui = LxKit2::InvalidWebGui{}; }, LxKit2::kWebGuiTypeText},
    {"WebGuiAsked", [](ApiArguments& a) { a.web_gui = true; }, LxKit2::kWebGuiUnavailableText},
    {"WebGuiAddress", [](ApiArguments& a) { a.web_gui = std::string("127.0.0.1:8080"); },
     LxKit2::kWebGuiUnavailableText},
};

TEST_P(ApiRefusals, FailWithRuntimeErrorAfterClosingWhatWasBuilt) {
  ApiArguments arguments = Arguments();
  // Each case asks for its own log file, so a log is opened before the refusal and the OpenFiles
  // check below can show that the constructor closed it.
  arguments.debug = std::string("refusal-") + GetParam().name + ".log";
  GetParam().arrange(arguments);
  const std::size_t files_before = LxKit2::LogOutput::Instance().OpenFiles();
  try {
    Make(std::move(arguments));
    FAIL() << "constructed";
  } catch (const std::exception& error) {
    // typeid is compared exactly, so a subclass of std::runtime_error fails the check.
    EXPECT_EQ(typeid(error), typeid(std::runtime_error));
    EXPECT_STREQ(error.what(), GetParam().text);
  }
  EXPECT_EQ(LxKit2::LogOutput::Instance().OpenFiles(), files_before);
}

INSTANTIATE_TEST_SUITE_P(Table, ApiRefusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(ApiObject, AuthTextSplitsAtTheFirstComma) {
  ApiArguments arguments = Arguments();
  // Auth given as text splits only at the first comma: the user is "comma-user" and the password
  // is "pass,word".
  arguments.auth = std::string("comma-user,pass,word");
  Make(std::move(arguments))->Close();
  // The local store made the user with the password after the first comma.
  EXPECT_NO_THROW(LxAuth("comma-user", "pass,word", ""));
  // The local store now knows that user with the longer password, so a login with just "pass" is
  // expected to throw std::invalid_argument.
  EXPECT_THROW(LxAuth("comma-user", "pass", ""), std::invalid_argument);
}

TEST_F(ApiObject, LogFileStartsWithTheContextAndTheProcessStart) {
  ApiArguments arguments = Arguments();
  arguments.debug = "first.log";
  auto api = Make(std::move(arguments));
  // A relative debug name lands in TMPDIR/lxkit2/logs, and that directory is handed to the engine
  // as options.log_dir.
  EXPECT_EQ(api->log_dir, LogDir());
  EXPECT_EQ(api->options.log_dir, LogDir().string());
  const auto lines = ReadLines(LogDir() / "first.log");
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 tests a prefix: the first record must start with the os and python texts
  // from the recording host's describe_platform, then the version and the "process start" message.
  EXPECT_EQ(lines[0].rfind(R"({"os":"TestOS-1","python":"3.test","version":"2.3.3","level":"info","msg":"process start",)", 0), 0u)
      << lines[0];
}

TEST_F(ApiObject, LogFileNamesFollowDebug) {
  const std::filesystem::path absolute = root_ / "elsewhere.log";
  // "True" asks for a generated name, a relative name goes into LogDir, and an absolute path is
  // used as it stands.
  for (const std::string& debug : {std::string("True"), std::string("plain.log"), absolute.string()}) {
    ApiArguments arguments = Arguments();
    arguments.debug = debug;
    auto api = Make(std::move(arguments));
    api->Close();
  }
  EXPECT_TRUE(std::filesystem::exists(LogDir() / "plain.log"));
  EXPECT_TRUE(std::filesystem::exists(absolute));
  // Generated names are eight date digits, an underscore, six time digits, a dash and the pid;
  // only the "True" run in this process should have made one.
  const std::regex dated(R"(\d{8}_\d{6}-)" + std::to_string(getpid()) + R"(\.log)");
  int dated_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LogDir())) {
    dated_files += std::regex_match(entry.path().filename().string(), dated) ? 1 : 0;
  }
  EXPECT_EQ(dated_files, 1);
  EXPECT_EQ(LxKit2::LogFileName(gxlib::StringToEpochNano("2024-07-08 09:30:00", nullptr, 8, 0), 1234),
            "20240708_093000-1234.log");
}

// Whether the last record of `file` carries the message `message`.
bool EndsWithMessage(const std::filesystem::path& file, const std::string& message) {
  const auto lines = ReadLines(file);
  // Only the last record is examined, so a message written earlier and then followed by others
  // does not count; a missing or empty file gives false.
  return !lines.empty() && lines.back().find("\"msg\":\"" + message + "\"") != std::string::npos;
}

TEST_F(ApiObject, NewestLogFileKeepsTheRecordsUntilItsOwnerCloses) {
  ApiArguments first_arguments = Arguments();
  first_arguments.debug = "older.log";
  auto older = Make(std::move(first_arguments));
  ApiArguments second_arguments = Arguments();
  second_arguments.debug = "newer.log";
  auto newer = Make(std::move(second_arguments));

  // While both objects are open, records go to the newest log only.
  LxKit2::LogInfo("while both live");
  EXPECT_TRUE(EndsWithMessage(LogDir() / "newer.log", "while both live"));
  EXPECT_FALSE(EndsWithMessage(LogDir() / "older.log", "while both live"));
  older->Close();
  LxKit2::LogInfo("after the older closed");
  EXPECT_TRUE(EndsWithMessage(LogDir() / "newer.log", "after the older closed"));

  newer->Close();
  const auto closed_size = ReadLines(LogDir() / "newer.log").size();
  // Once every owner has closed, records are written nowhere, and no log files remain open.
  LxKit2::LogInfo("nowhere");
  EXPECT_EQ(ReadLines(LogDir() / "newer.log").size(), closed_size);
  EXPECT_EQ(LxKit2::LogOutput::Instance().OpenFiles(), 0u);
}

TEST_F(ApiObject, OlderLogFileTakesOverWhenTheNewerOwnerCloses) {
  ApiArguments first_arguments = Arguments();
  first_arguments.debug = "keeper.log";
  auto keeper = Make(std::move(first_arguments));
  ApiArguments second_arguments = Arguments();
  second_arguments.debug = "passing.log";
  // The newer owner opens and closes at once; its file is dropped and records fall back to the
  // older, still-open file.
  Make(std::move(second_arguments))->Close();
  LxKit2::LogInfo("back to the keeper");
  EXPECT_TRUE(EndsWithMessage(LogDir() / "keeper.log", "back to the keeper"));
  EXPECT_FALSE(EndsWithMessage(LogDir() / "passing.log", "back to the keeper"));
}

TEST_F(ApiObject, CloseTwiceAndEngineCallsAfterClose) {
  auto api = Make(Arguments());
  api->Close();
  // Close may be called again without throwing; after it, auth is released to null.
  EXPECT_NO_THROW(api->Close());
  EXPECT_TRUE(api->IsClosed());
  EXPECT_EQ(api->auth, nullptr);
  // Every call that needs the engine must throw std::runtime_error with kApiClosedText once the
  // object is closed.
  const auto expect_closed = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), LxKit2::kApiClosedText);
    }
  };
  expect_closed([&] { api->WaitUpdate(0.0); });
  expect_closed([&] { api->RunOnce(false); });
  expect_closed([&] { api->RunUntil([] { return true; }); });
  expect_closed([&] { api->ExecuteCommand(std::make_shared<gxlib::md::SubscribeQuote>("1")); });
}

TEST_F(ApiObject, LaterApiObjectGetsTheSameOpenEngine) {
  auto first = Make(Arguments());
  // The engine is shared within the process, so it outlives the first object's Close and is handed
  // to the next object.
  const auto engine = first->engine;
  first->Close();
  auto second = Make(Arguments());
  EXPECT_EQ(second->engine, engine);
  auto request = std::make_shared<gxlib::md::SubscribeObjectInfo>(second->NextCommandId());
  request->symbols = {"SHFE.cu2405"};
  second->ExecuteCommand(request);
  // error_code 0 shows the shared engine still serves requests made through the second object.
  EXPECT_EQ(request->error_code, 0) << request->error_text;
}

TEST_F(ApiObject, NoticeCallbacksOfAClosedApiPrintNothing) {
  // The account is held outside the first API object, so it outlives that object and its notice
  // callbacks could still be reached.
  auto kept_account = std::make_shared<LxKit2::LxSim>(10'000'000.0, "kept-sim");
  api_test::RecordingHost first_host;
  ApiArguments first_arguments = Arguments();
  first_arguments.accounts = {kept_account};
  auto first = std::make_unique<LxPythonApi>(std::move(first_arguments), first_host.Make());
  first->Close();
  first.reset();
  const std::size_t first_lines = first_host.lines.size();

  auto second = Make(Arguments());
  host_.lines.clear();
  auto notice = std::make_shared<gxlib::future::Notice>();
  notice->user_key = "LXSIM";
  notice->notice_id = 1;
  notice->content = "hello";
  {
    // The notice record is written into the engine's node store while StoreMutex is held.
    std::lock_guard lock(gxlib::StoreMutex(*second->engine));
    second->engine->GetNodeDb()->ReplaceRecord<gxlib::future::Notice>(notice);
  }
  // The first pass must report work done for the inserted notice; a second pass gives any later
  // callback a chance to print.
  EXPECT_TRUE(second->RunOnce(false));
  second->RunOnce(false);
  // The closed object's host must receive nothing, while the live one prints the notice exactly
  // once.
  EXPECT_EQ(first_host.lines.size(), first_lines);
  EXPECT_EQ(NoticesOf(host_.lines), std::vector<std::string>{"通知: 账户 LXSIM hello"});
}

TEST_F(ApiObject, StockMethodsAreReboundOnlyForALoneSecuritiesAccount) {
  // Auth is given as text here so the securities account logs in with its own user; each object is
  // closed at once and only host_.rebinds is compared.
  const auto make_with = [this](std::vector<LxKit2::AccountArgument> accounts) {
    ApiArguments arguments = Arguments();
    arguments.auth = std::string("stock-user,stock-secret");
    arguments.accounts = std::move(accounts);
    Make(std::move(arguments))->Close();
  };
  // A securities account next to a default account gets no rebinding; the same account on its own
  // gets exactly one.
  make_with({std::make_shared<LxKit2::LxNzStock>(0, ""), LxKit2::DefaultAccount{}});
  EXPECT_EQ(host_.rebinds, 0);
  make_with({std::make_shared<LxKit2::LxNzStock>(0, "")});
  EXPECT_EQ(host_.rebinds, 1);
}

}  // namespace
