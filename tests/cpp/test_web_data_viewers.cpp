// The page's data viewers: one document a pass for all due viewers, one diff
// per document that viewers last received, none at all without a due viewer.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "gui/json_diff.h"
#include "gui/web_data_viewers.h"

namespace LxKit2 {
namespace {

class Documents {
 public:
  WebDataViewers::Document operator()() {
    ++builds;
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse(("{\"clock\":" + std::to_string(clock) + ",\"orders\":{\"a\":1}}").c_str());
    return document;
  }
  int clock = 0;
  int builds = 0;
};

std::vector<std::string> Texts(const std::vector<WebDataViewers::Message>& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(message ? *message : "<none>");
  return texts;
}

TEST(WebDataViewers, BuildsNothingWithoutADueViewer) {
  WebDataViewers viewers;
  Documents documents;
  const auto build = [&] { return documents(); };
  EXPECT_TRUE(viewers.Messages({}, build).empty());
  EXPECT_EQ(documents.builds, 0);
  EXPECT_EQ(viewers.DocumentsBuilt(), 0u);
  EXPECT_EQ(viewers.DiffsBuilt(), 0u);
}

TEST(WebDataViewers, OneDocumentAndOneDiffForViewersThatKeepUp) {
  WebDataViewers viewers;
  Documents documents;
  const auto build = [&] { return documents(); };
  const std::string whole = R"({"aid":"rtn_data","data":[{"clock":0,"orders":{"a":1}}]})";
  EXPECT_EQ(Texts(viewers.Messages({"1", "2", "3"}, build)), (std::vector<std::string>{whole, whole, whole}));
  EXPECT_EQ(documents.builds, 1);
  EXPECT_EQ(viewers.DiffsBuilt(), 1u);

  documents.clock = 1;
  const std::string tick = R"({"aid":"rtn_data","data":[{"clock":1}]})";
  // Viewer 2 has not asked; a new viewer 4 starts from nothing.
  EXPECT_EQ(Texts(viewers.Messages({"1", "3", "4"}, build)),
            (std::vector<std::string>{tick, tick, R"({"aid":"rtn_data","data":[{"clock":1,"orders":{"a":1}}]})"}));
  EXPECT_EQ(documents.builds, 2);
  EXPECT_EQ(viewers.DiffsBuilt(), 3u);

  // Nothing changed: nothing sent, and the viewers stay where they were.
  EXPECT_EQ(Texts(viewers.Messages({"1", "2"}, build)), (std::vector<std::string>{"<none>", tick}));
  viewers.Forget("4");
  EXPECT_EQ(viewers.Viewers(), 3u);
}

TEST(WebDataViewers, ViewersShareOneLastSentDocument) {
  WebDataViewers viewers;
  Documents documents;
  std::vector<std::string> keys;
  for (int at = 0; at < 500; ++at) keys.push_back(std::to_string(at));
  const auto messages = viewers.Messages(keys, [&] { return documents(); });
  ASSERT_EQ(messages.size(), 500u);
  EXPECT_EQ(messages.front().get(), messages.back().get());  // one text for all
  EXPECT_EQ(viewers.DiffsBuilt(), 1u);
}

TEST(WebDataViewers, ViewersJoiningOverPassesOfAnUnchangedDocumentShareOneText) {
  WebDataViewers viewers;
  Documents documents;
  const auto build = [&] { return documents(); };
  const auto first = viewers.Messages({"1", "2"}, build);
  const auto second = viewers.Messages({"3"}, build);  // nothing changed since
  ASSERT_TRUE(first[0] && second[0]);
  EXPECT_EQ(first[0].get(), second[0].get());
  // Viewers 1 and 2 are told nothing new, and keep the same document.
  EXPECT_EQ(Texts(viewers.Messages({"1", "2", "4"}, build)),
            (std::vector<std::string>{"<none>", "<none>", *first[0]}));

  documents.clock = 1;
  const auto changed = viewers.Messages({"5", "1"}, build);
  ASSERT_TRUE(changed[0]);
  EXPECT_NE(*changed[0], *first[0]);
  EXPECT_EQ(*changed[0], R"({"aid":"rtn_data","data":[{"clock":1,"orders":{"a":1}}]})");
  EXPECT_EQ(Texts({changed[1]}), (std::vector<std::string>{R"({"aid":"rtn_data","data":[{"clock":1}]})"}));
  // A viewer that joins later gets the changed document's text, not the old one.
  const auto later = viewers.Messages({"6"}, build);
  EXPECT_EQ(later[0].get(), changed[0].get());
}

}  // namespace
}  // namespace LxKit2
