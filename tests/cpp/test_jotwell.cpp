/*
 * Tests the jotwell logger. A Logger builds each record as JSON text in a FastBuffer, and Emit
 * writes it as one line to a process-wide output under a process-wide level. Because SetLevel and
 * SetOutput are global, the fixture points output at a per-test stream and restores both
 * afterward. The tests pin key order (context first, time last), per-object context, level
 * filtering, dropping when there is no output, JSON value types and whole lines under concurrent
 * emits. Separate tests cover StringFmt's escaping and the buffer's reservation rule: writes must
 * happen inside a Reservation, and leftover space is given back when it ends.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jotwell/logger.h"

namespace {

// getline drops each '\n', so "a\nb\n" gives {"a","b"} with no empty last element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Parses one record and lists its keys in order; fails the test on invalid JSON.
std::vector<std::string> KeysOf(const std::string& line, rapidjson::Document& document) {
  // The document belongs to the caller so its values can be checked afterward. rapidjson keeps
  // members in text order, which is what the key-order assertions rely on.
  document.Parse(line.c_str(), line.size());
  EXPECT_FALSE(document.HasParseError()) << line;
  std::vector<std::string> keys;
  if (!document.HasParseError() && document.IsObject()) {
    for (const auto& member : document.GetObject()) keys.emplace_back(member.name.GetString());
  }
  return keys;
}

// True when `text` has the shape of `mask`, where '9' stands for any digit.
bool MatchesMask(std::string_view text, std::string_view mask) {
  // Equal length is checked first so the loop can index text; mask "9999" matches "1234" but not
  // "123" or "12a4".
  if (text.size() != mask.size()) return false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const bool matches = mask[i] == '9' ? (text[i] >= '0' && text[i] <= '9') : text[i] == mask[i];
    if (!matches) return false;
  }
  return true;
}

// Restoring a null output in TearDown matters because output_ is destroyed with the fixture, and
// the global output would otherwise point at a dead stream.
class JotwellTest : public testing::Test {
 protected:
  void SetUp() override {
    jotwell::SetLevel(jotwell::kLevelInfo);
    jotwell::SetOutput(&output_);
  }
  void TearDown() override {
    jotwell::SetOutput(nullptr);
    jotwell::SetLevel(jotwell::kLevelInfo);
  }

  std::ostringstream output_;
};

TEST_F(JotwellTest, RecordIsOneJsonLineWithContextFirstAndTimeLast) {
  jotwell::Logger logger;
  logger.AddContext("os", "Linux-6.1");
  logger.AddContext("python", "3.11.7");
  logger.AddContext("version", "2.3.3");
  // The level pair is written straight into the record being built, so the expected order shows
  // context pairs ahead of it and "time" added last by Emit.
  logger.Buffer().AppendLevelInfo();
  logger.Append("msg", "process start");
  logger.Emit(jotwell::kLevelInfo);

  const std::string text = output_.str();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 1u);
  rapidjson::Document record;
  EXPECT_EQ(KeysOf(lines[0], record), (std::vector<std::string>{"os", "python", "version", "level", "msg", "time"}));
  EXPECT_STREQ(record["version"].GetString(), "2.3.3");
  EXPECT_STREQ(record["level"].GetString(), "info");
  EXPECT_STREQ(record["msg"].GetString(), "process start");
  // The mask requires microsecond digits and the offset +08:00 exactly.
  EXPECT_TRUE(MatchesMask(record["time"].GetString(), "9999-99-99T99:99:99.999999+08:00"))
      << record["time"].GetString();
}

// Context added while a record is in progress still lands ahead of fields already appended ("late"
// before "msg"). Emitting with nothing appended gives just context and time. The error-level
// record is written with the level set to info.
TEST_F(JotwellTest, ContextStaysAtTheFrontOfEveryLaterRecord) {
  jotwell::Logger logger;
  logger.AddContext("lxkit2", "");
  logger.Append("msg", "first").Emit(jotwell::kLevelInfo);
  logger.Append("msg", "second");
  logger.AddContext("late", "yes");  // while a record is in progress
  logger.Emit(jotwell::kLevelError);
  logger.Emit(jotwell::kLevelInfo);

  const std::vector<std::string> lines = Lines(output_.str());
  ASSERT_EQ(lines.size(), 3u);
  rapidjson::Document record;
  EXPECT_EQ(KeysOf(lines[0], record), (std::vector<std::string>{"lxkit2", "msg", "time"}));
  EXPECT_EQ(KeysOf(lines[1], record), (std::vector<std::string>{"lxkit2", "late", "msg", "time"}));
  EXPECT_STREQ(record["msg"].GetString(), "second");
  EXPECT_EQ(KeysOf(lines[2], record), (std::vector<std::string>{"lxkit2", "late", "time"}));
}

// The copy is taken before ClearContext and keeps "a", so each Logger holds its own context and
// clearing one does not reach the other.
TEST_F(JotwellTest, CopyCarriesTheContextAndClearContextDropsIt) {
  jotwell::Logger logger;
  logger.AddContext("a", "1");
  jotwell::Logger copy = logger;
  logger.ClearContext();
  copy.Emit(jotwell::kLevelInfo);
  logger.Emit(jotwell::kLevelInfo);

  const std::vector<std::string> lines = Lines(output_.str());
  ASSERT_EQ(lines.size(), 2u);
  rapidjson::Document record;
  EXPECT_EQ(KeysOf(lines[0], record), (std::vector<std::string>{"a", "time"}));
  EXPECT_EQ(KeysOf(lines[1], record), (std::vector<std::string>{"time"}));
}

struct LevelCase {
  int set_level;
  int record_level;
  bool written;
};

class JotwellLevelTest : public JotwellTest, public testing::WithParamInterface<LevelCase> {};

// A record is written only when its level is at most the set level, and WouldEmit predicts the
// same. The final empty record shows only "time" whether or not the previous one was written, so a
// held-back or emitted record clears the buffer.
TEST_P(JotwellLevelTest, PassesWhenRecordLevelIsAtMostTheSetLevel) {
  jotwell::SetLevel(GetParam().set_level);
  EXPECT_EQ(jotwell::WouldEmit(GetParam().record_level), GetParam().written);
  jotwell::Logger logger;
  logger.Append("msg", "filtered?").Emit(GetParam().record_level);
  EXPECT_EQ(!output_.str().empty(), GetParam().written);
  // A record that was held back leaves nothing behind for the next one.
  jotwell::SetLevel(jotwell::kLevelDebug);
  logger.Emit(jotwell::kLevelInfo);
  const std::vector<std::string> lines = Lines(output_.str());
  rapidjson::Document record;
  EXPECT_EQ(KeysOf(lines.back(), record), (std::vector<std::string>{"time"}));
}

// The pairs cover an equal level, a lower record level, a higher record level by one, and a set
// level of 0 refusing level 2.
INSTANTIATE_TEST_SUITE_P(Levels, JotwellLevelTest,
                         testing::Values(LevelCase{4, 4, true}, LevelCase{4, 2, true}, LevelCase{4, 5, false},
                                         LevelCase{2, 4, false}, LevelCase{2, 2, true}, LevelCase{0, 2, false}));

// With no output, even an error record is dropped, not queued. Nothing appears once output
// returns, and the buffer is back to "{", the start of a fresh record.
TEST_F(JotwellTest, WithoutOutputNothingIsWrittenAndTheRecordIsDropped) {
  jotwell::Logger logger;
  jotwell::SetOutput(nullptr);
  EXPECT_FALSE(jotwell::WouldEmit(jotwell::kLevelError));
  logger.Append("msg", "lost").Emit(jotwell::kLevelError);
  jotwell::SetOutput(&output_);
  EXPECT_TRUE(jotwell::WouldEmit(jotwell::kLevelError));
  EXPECT_EQ(output_.str(), "");
  EXPECT_EQ(logger.Buffer().View(), "{");
}

// Each Append overload keeps its JSON type, and the int64 minimum and uint64 maximum read back
// exactly. NaN and -Infinity, which JSON numbers cannot hold, are written as the strings "NaN" and
// "-Infinity". A null char pointer becomes JSON null.
TEST_F(JotwellTest, ValuesKeepTheirJsonTypes) {
  jotwell::Logger logger;
  logger.Append("int", -42)
      .Append("int64", std::numeric_limits<std::int64_t>::min())
      .Append("uint64", std::numeric_limits<std::uint64_t>::max())
      .Append("double", 0.1)
      .Append("nan", std::numeric_limits<double>::quiet_NaN())
      .Append("infinity", -std::numeric_limits<double>::infinity())
      .Append("bool", true)
      .Append("null", static_cast<const char*>(nullptr))
      .Append("text", std::string("abc"))
      .Emit(jotwell::kLevelInfo);

  rapidjson::Document record;
  KeysOf(Lines(output_.str()).at(0), record);
  ASSERT_TRUE(record.IsObject());
  EXPECT_EQ(record["int"].GetInt(), -42);
  EXPECT_EQ(record["int64"].GetInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(record["uint64"].GetUint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(record["double"].GetDouble(), 0.1);
  EXPECT_STREQ(record["nan"].GetString(), "NaN");
  EXPECT_STREQ(record["infinity"].GetString(), "-Infinity");
  EXPECT_TRUE(record["bool"].IsTrue());
  EXPECT_TRUE(record["null"].IsNull());
  EXPECT_STREQ(record["text"].GetString(), "abc");
}

TEST_F(JotwellTest, ConcurrentEmitsNeverInterleaveLines) {
  constexpr int kRecordsPerThread = 300;
  jotwell::Logger logger;
  logger.AddContext("lxkit2", "");
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    // Each thread captures its own copy by value (mutable so Append can change it), so no record
    // buffer is shared; only the global output is.
    threads.emplace_back([copy = logger, thread]() mutable {
      for (int i = 0; i < kRecordsPerThread; ++i) {
        copy.Append("thread", thread).Append("msg", std::string(100, 'x')).Emit(jotwell::kLevelInfo);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = Lines(output_.str());
  // 4 threads times 300 records must give 1200 lines, each parsing with exactly the expected keys,
  // so no record was split or merged with another.
  ASSERT_EQ(lines.size(), 4u * kRecordsPerThread);
  rapidjson::Document record;
  for (const std::string& line : lines) {
    ASSERT_EQ(KeysOf(line, record), (std::vector<std::string>{"lxkit2", "thread", "msg", "time"}));
  }
}

struct EscapeCase {
  const char* label;
  std::string text;
  std::string utf8_json;   // StringFmt with ascii_only false
  std::string ascii_json;  // StringFmt with ascii_only true
  std::string decoded;     // what a JSON reader gets back
};

class StringFmtTest : public testing::TestWithParam<EscapeCase> {};

// Each text is written both ways. ReservedSize equals Size afterward, so StringFmt gives back any
// unused reserve. Parsing with encoding validation shows the result is valid UTF-8 JSON that
// decodes to the expected bytes.
TEST_P(StringFmtTest, WritesAQuotedJsonStringThatReadsBack) {
  for (const bool ascii_only : {false, true}) {
    jotwell::FastBuffer buffer;
    jotwell::StringFmt(buffer, GetParam().text, ascii_only);
    const std::string written(buffer.View());
    EXPECT_EQ(written, ascii_only ? GetParam().ascii_json : GetParam().utf8_json);
    EXPECT_EQ(buffer.ReservedSize(), buffer.Size());
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(written.c_str(), written.size());
    ASSERT_FALSE(document.HasParseError()) << written;
    ASSERT_TRUE(document.IsString());
    EXPECT_EQ(std::string(document.GetString(), document.GetStringLength()), GetParam().decoded);
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Texts, StringFmtTest,
    testing::Values(
        EscapeCase{"Plain", "info", R"("info")", R"("info")", "info"},
        EscapeCase{"Empty", "", R"("")", R"("")", ""},
        EscapeCase{"QuoteAndBackSlash", R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")", R"(a"b\c)"},
        EscapeCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        EscapeCase{"OtherControls", "\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\"", "\"\\u0001\\u001f\x7f\"",
                   "\x01\x1f\x7f"},
        EscapeCase{"ZeroByte", "a\0b"s, R"("a\u0000b")", R"("a\u0000b")", "a\0b"s},
        EscapeCase{"Chinese", "通知", "\"通知\"", R"("\u901a\u77e5")", "通知"},
        EscapeCase{"OutsideBasicPlane", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")",
                   "\xF0\x9F\x98\x80"},
        EscapeCase{"StrayByte", "a\xFF", "\"a\xEF\xBF\xBD\"", R"("a\ufffd")", "a\xEF\xBF\xBD"},
        EscapeCase{"CutOffSequence", "\xE9\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\ufffd\ufffd")",
                   "\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\ufffd\ufffd")",
                   "\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
                   R"("\ufffd\ufffd\ufffd")", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.label); });

// Capacity starts at 512. Reserving 600 after one byte makes ReservedSize 1 + 600 = 601, and the
// buffer grows to twice that, 1202. When the reservation ends, ReservedSize shrinks to the 3 bytes
// actually written.
TEST(JotwellFastBuffer, ReserveGrowsToTwiceTheReservedSizeKeepingTheBytes) {
  jotwell::FastBuffer buffer;
  EXPECT_EQ(buffer.Capacity(), 512);
  buffer.Append("{");
  {
    jotwell::FastBuffer::Reservation reservation(buffer, 600);
    EXPECT_EQ(buffer.ReservedSize(), 601);
    EXPECT_EQ(buffer.Capacity(), 1202);
    buffer.Put("ab");
  }
  EXPECT_EQ(buffer.ReservedSize(), 3);
  EXPECT_EQ(buffer.View(), "{ab");
}

// Put with no reservation throws logic_error, as does a second byte past a reservation of 1; the
// byte already written stays.
TEST(JotwellFastBuffer, WritesOutsideAReservationAreRefused) {
  jotwell::FastBuffer buffer;
  EXPECT_THROW(buffer.Put('x'), std::logic_error);
  {
    jotwell::FastBuffer::Reservation reservation(buffer, 1);
    buffer.Put('x');
    EXPECT_THROW(buffer.Put('y'), std::logic_error);
  }
  EXPECT_EQ(buffer.View(), "x");
}

// The Reservation's destructor runs during unwinding and gives back the unused 7 of the 10 bytes,
// leaving ReservedSize at the 3 written.
TEST(JotwellFastBuffer, ReservationIsReturnedWhenAWriteThrows) {
  jotwell::FastBuffer buffer;
  EXPECT_THROW(
      {
        jotwell::FastBuffer::Reservation reservation(buffer, 10);
        buffer.Put("abc");
        throw std::runtime_error("write failed");
      },
      std::runtime_error);
  EXPECT_EQ(buffer.ReservedSize(), 3);
}

// The pair includes its trailing comma and leaves no reservation open.
TEST(JotwellFastBuffer, AppendLevelInfoWritesTheLevelPair) {
  jotwell::FastBuffer buffer;
  buffer.Append("{");
  buffer.AppendLevelInfo();
  EXPECT_EQ(buffer.View(), R"({"level":"info",)");
  EXPECT_EQ(buffer.ReservedSize(), buffer.Size());
}

// Repeated calls return the same object.
TEST(JotwellGlobalLogger, IsOneObjectForTheProcess) { EXPECT_EQ(&jotwell::GlobalLogger(), &jotwell::GlobalLogger()); }

}  // namespace
