#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store_test_records.h"

using namespace store_test;

namespace {

bool InGroupA(const std::shared_ptr<const Item>& item) { return item->group == "A"; }

// One row of the transition table: the group of the record at the end of the
// last round (current), before the change (dispatched) and after it (latest);
// nullopt is no record.
struct TransitionCase {
  const char* name;
  std::optional<std::string> current;
  std::optional<std::string> dispatched;
  std::optional<std::string> latest;
  bool in_maps;
  int immediate_calls;
  bool changed;
};

class ViewTransition : public ::testing::TestWithParam<TransitionCase> {};

}  // namespace

TEST_P(ViewTransition, FollowsTheTable) {
  const auto& row = GetParam();
  TestDb db;
  auto view = db.CreateView<Item>(InGroupA, nullptr);
  int calls = 0;
  view->SetImmediateCallback("probe", [&](const auto&) { ++calls; });

  if (row.current) {
    db.ReplaceRecord<Item>(MakeItem("k", *row.current, 0));
    db.CommitRound();
  } else if (row.dispatched) {
    db.CommitRound();
  }
  if (row.dispatched && row.dispatched != row.current) {
    db.ReplaceRecord<Item>(MakeItem("k", *row.dispatched, 1));
  } else if (!row.dispatched && row.current) {
    db.DeleteRecord<Item>("k");
  }
  calls = 0;
  view->impl->changed.clear();

  if (row.latest) {
    db.ReplaceRecord<Item>(MakeItem("k", *row.latest, 2));
  } else {
    db.DeleteRecord<Item>("k");
  }
  EXPECT_EQ(view->impl->nodes.count("k"), row.in_maps ? 1u : 0u);
  EXPECT_EQ(calls, row.immediate_calls);
  EXPECT_EQ(view->impl->changed.size(), row.changed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ViewTransition,
    ::testing::Values(TransitionCase{"passes", std::nullopt, std::nullopt, "A", true, 1, true},
                      TransitionCase{"leaves_selected_last_round", "A", "A", "B", false, 1, true},
                      TransitionCase{"enters_and_leaves_within_round", "B", "A", "B", false, 1, false},
                      TransitionCase{"left_earlier_in_round", "A", "B", "B", false, 0, true},
                      TransitionCase{"never_selected", "B", "B", "B", false, 0, false},
                      TransitionCase{"deleted", "A", "A", std::nullopt, false, 0, false},
                      TransitionCase{"deleted_absent", std::nullopt, std::nullopt, std::nullopt, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordViews, ViewWithoutFilterSelectsEverythingAndKeysByNodeKey) {
  TestDb db;
  db.ReplaceRecord<Item>(MakeItem("x", "A", 1));
  auto view = db.CreateView<Item>();
  db.ReplaceRecord<Item>(MakeItem("y", "B", 2));
  EXPECT_EQ(&view->KeyMap(), &view->impl->nodes);
  EXPECT_EQ(view->KeyMap().size(), 2u);
  EXPECT_EQ(view->impl->changed.size(), 1u) << "populating reports no change";
}

TEST(RecordViews, KeyFunctionValuesShareOneEntryThatEitherRecordErases) {
  TestDb db;
  auto view = db.CreateView<Item>(InGroupA, [](const auto& item) { return "v" + std::to_string(item->value); });
  db.ReplaceRecord<Item>(MakeItem("one", "A", 7));
  auto second = db.ReplaceRecord<Item>(MakeItem("two", "A", 7));
  ASSERT_EQ(&view->KeyMap(), &view->impl->keyed_nodes);
  ASSERT_EQ(view->KeyMap().size(), 1u);
  EXPECT_EQ(view->KeyMap().at("v7"), second) << "the node put in last holds the entry";

  db.ReplaceRecord<Item>(MakeItem("one", "B", 7));  // leaves the view
  EXPECT_TRUE(view->KeyMap().empty());
  EXPECT_TRUE(view->impl->key_texts.empty());
  EXPECT_EQ(view->impl->nodes.size(), 1u);

  db.ReplaceRecord<Item>(MakeItem("three", "A", 9));
  db.DeleteRecord<Item>("three");  // key text computed from the dispatched record
  EXPECT_EQ(view->KeyMap().count("v9"), 0u);
}

// A filtered view told of the same keys over and over, of a key erased and
// added again (a new node) and of keys leaving the view and coming back: at
// every step it maps each key it selects to the table's node of the key.
TEST(RecordViews, FilteredViewMapsEachKeyToTheTablesNodeThroughRepeatsErasuresAndReturns) {
  struct Step {
    const char* key;
    const char* group;  // nullptr: the key is erased
    std::vector<std::string> in_view;
  };
  const std::vector<Step> steps = {
      {"a", "A", {"a"}},      {"a", "A", {"a"}},      {"b", "A", {"a", "b"}}, {"a", "A", {"a", "b"}},
      {"a", nullptr, {"b"}},  {"a", "A", {"a", "b"}}, {"a", "A", {"a", "b"}}, {"b", "A", {"a", "b"}},
      {"b", "B", {"a"}},      {"b", "A", {"a", "b"}}, {"b", "A", {"a", "b"}}, {"b", nullptr, {"a"}},
      {"b", "A", {"a", "b"}}, {"a", "B", {"b"}},      {"b", "A", {"b"}},      {"a", "A", {"a", "b"}},
  };
  TestDb db;
  auto view = db.CreateView<Item>(InGroupA, nullptr);
  int value = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.group) {
      db.ReplaceRecord<Item>(MakeItem(step.key, step.group, ++value));
    } else {
      db.DeleteRecord<Item>(step.key);
    }
    if (i % 3 == 2) {
      db.CommitRound();
    }
    std::vector<std::string> keys;
    for (const auto& [key, node] : view->KeyMap()) {
      keys.emplace_back(key);
      EXPECT_EQ(node, db.FindNode<Item>(key)) << "step " << i << ", key " << key;
    }
    EXPECT_EQ(keys, step.in_view) << "step " << i;
  }
}

TEST(RecordViews, PopulatingRunsNoCallbackAndReportsNoChange) {
  TestDb db;
  db.ReplaceRecord<Item>(MakeItem("x", "A", 1));
  db.CommitRound();
  auto view = db.CreateView<Item>(InGroupA, nullptr);
  int rounds = 0;
  view->SetCallback("r", [&](const auto&, bool) { ++rounds; });
  EXPECT_EQ(view->KeyMap().size(), 1u);
  db.CommitRound();
  EXPECT_EQ(rounds, 0);
  EXPECT_TRUE(view->LastChanged().empty());
}

TEST(RecordViews, RoundEndHandsOverChangedNodesAfterSnapshotsThenRunsCallbacks) {
  TestDb db;
  auto view = db.CreateView<Item>(InGroupA, nullptr);
  std::vector<int> seen_current;
  view->SetCallback("r", [&](const auto& node, bool) { seen_current.push_back(node->current->value); });
  db.ReplaceRecord<Item>(MakeItem("x", "A", 1));
  db.ReplaceRecord<Item>(MakeItem("x", "A", 2));
  db.ReplaceRecord<Item>(MakeItem("y", "B", 3));
  EXPECT_TRUE(view->LastChanged().empty());
  db.CommitRound();
  EXPECT_EQ(view->LastChanged().size(), 1u);
  EXPECT_TRUE(view->impl->changed.empty());
  EXPECT_EQ(seen_current, std::vector<int>{2});
  db.CommitRound();
  EXPECT_TRUE(view->LastChanged().empty());
}

TEST(RecordViews, HandleDestroyedInsideACallbackWalkStopsItsCallbacksSafely) {
  TestDb db;
  auto first = db.CreateView<Item>();
  auto second = gxlib::NodeDbView<Item>::Create(first->impl);
  int second_calls = 0;
  first->SetCallback("a", [&](const auto&, bool) {
    first.reset();
    second.reset();  // the last holders of the view go away mid-walk
  });
  second->SetCallback("b", [&](const auto&, bool) { ++second_calls; });
  db.ReplaceRecord<Item>(MakeItem("x", "A", 1));
  db.ReplaceRecord<Item>(MakeItem("y", "A", 1));
  db.CommitRound();
  EXPECT_EQ(second_calls, 0);
  EXPECT_EQ(db.FirstReplica().views.size(), 1u) << "pruned lazily";
  db.ReplaceRecord<Other>(std::make_shared<const Other>(Other{"o"}));
  EXPECT_EQ(db.FirstReplica().ViewCount(), 1u) << "a replace of another type leaves the view alone";
  db.ReplaceRecord<Item>(MakeItem("x", "A", 2));
  EXPECT_EQ(db.FirstReplica().ViewCount(), 0u) << "a replace of its own type drops it";
  db.CommitRound();
  EXPECT_TRUE(db.FirstReplica().views.empty()) << "and so does the round end";
}

TEST(RecordViews, DestroyingOneHandleDisablesOnlyItsOwnCallbacks) {
  TestDb db;
  auto first = db.FirstReplica().CreateNamedView<Item>("keep_alive_order", nullptr);
  auto second = db.FirstReplica().CreateNamedView<Item>("keep_alive_order", InGroupA);
  EXPECT_EQ(first->impl, second->impl);
  EXPECT_FALSE(second->impl->filter) << "the second filter is not used";
  int first_calls = 0;
  int second_calls = 0;
  first->SetCallback("1", [&](const auto&, bool) { ++first_calls; });
  second->SetCallback("2", [&](const auto&, bool) { ++second_calls; });
  auto state = first->impl;
  first.reset();
  db.ReplaceRecord<Item>(MakeItem("x", "B", 1));
  db.CommitRound();
  EXPECT_EQ(first_calls, 0);
  EXPECT_EQ(second_calls, 1);
  EXPECT_EQ(state->round_callbacks.count("1"), 0u) << "erased by the walk";
  EXPECT_TRUE(db.FirstReplica().views.empty()) << "named views are not in the unnamed list";
  EXPECT_EQ(db.FirstReplica().ViewCount(), 0u);

  // Registering under a disabled key enables it again with the new function.
  second->SetCallback("2", [&](const auto&, bool) { second_calls += 10; });
  db.ReplaceRecord<Item>(MakeItem("x", "B", 2));
  db.CommitRound();
  EXPECT_EQ(second_calls, 11);
}

TEST(RecordViews, NamedViewOutlivesItsHandlesAndRefusesAnotherType) {
  TestDb db;
  db.FirstReplica().CreateNamedView<Item>("keep_alive_order", nullptr).reset();
  db.ReplaceRecord<Item>(MakeItem("x", "B", 1));
  auto again = db.FirstReplica().CreateNamedView<Item>("keep_alive_order", nullptr);
  EXPECT_EQ(again->KeyMap().size(), 1u);
  EXPECT_THROW(db.FirstReplica().CreateNamedView<Other>("keep_alive_order", nullptr), std::logic_error);
}

TEST(RecordViews, RemoveCallbackDisablesUntilRegisteredAgain) {
  TestDb db;
  auto view = db.CreateView<Item>();
  int calls = 0;
  view->SetCallback("k", [&](const auto&, bool) { ++calls; });
  view->RemoveCallback("k");
  EXPECT_TRUE(view->round_callback_keys.empty());
  // A round that changes nothing for the view still erases the entry.
  db.ReplaceRecord<Other>(std::make_shared<const Other>(Other{"o"}));
  db.CommitRound();
  EXPECT_EQ(view->impl->round_callbacks.count("k"), 0u);
  db.ReplaceRecord<Item>(MakeItem("x", "B", 1));
  db.CommitRound();
  EXPECT_EQ(calls, 0);
}

TEST(RecordViews, NestedRoundInsideACallbackKeepsTheOuterWalkIntact) {
  TestDb db;
  auto view = db.CreateView<Item>();
  int outer_calls = 0;
  view->SetCallback("outer", [&](const auto& node, bool) {
    ++outer_calls;
    if (node->key == "a") {
      // A callback that polls again: a replace and a whole nested round.
      db.ReplaceRecord<Item>(MakeItem("c", "A", 3));
      db.CommitRound();
    }
  });
  db.ReplaceRecord<Item>(MakeItem("a", "A", 1));
  db.ReplaceRecord<Item>(MakeItem("b", "A", 2));
  db.CommitRound();
  EXPECT_EQ(outer_calls, 3) << "a and b in the outer round, c in the nested one";
}

TEST(RecordViews, RoundEndWithoutChangesOfTheViewsTypeEmptiesItsLatestRound) {
  TestDb db;
  auto view = db.CreateView<Item>();
  int calls = 0;
  view->SetCallback("k", [&](const auto&, bool) { ++calls; });
  db.ReplaceRecord<Item>(MakeItem("x", "A", 1));
  db.CommitRound();
  EXPECT_EQ(view->LastChanged().size(), 1u);
  EXPECT_EQ(calls, 1);
  db.ReplaceRecord<Other>(std::make_shared<const Other>(Other{"o"}));
  db.CommitRound();
  EXPECT_TRUE(view->LastChanged().empty()) << "the round after its type's change hands over nothing";
  EXPECT_EQ(calls, 1);
  db.ReplaceRecord<Other>(std::make_shared<const Other>(Other{"p"}));
  db.CommitRound();
  EXPECT_TRUE(view->LastChanged().empty());
  db.ReplaceRecord<Item>(MakeItem("x", "A", 2));
  db.CommitRound();
  EXPECT_EQ(view->LastChanged().size(), 1u);
  EXPECT_EQ(calls, 2);
}

// A round callback that erases every key and ends a nested round: the walk
// goes on over the nodes of the round it started with, each still whole and
// showing the snapshots the nested round end left. A deletion is no change
// a view hands over, so the nested round's own walk calls nothing.
TEST(RecordViews, CallbackWalkOutlivesANestedRoundEndThatErasesItsNodes) {
  TestDb db;
  auto view = db.CreateView<Item>();
  std::vector<std::string> seen;
  view->SetCallback("r", [&](const gxlib::ContentNodePtr<Item>& node, bool) {
    seen.push_back(node->key + (node->current ? "=" + std::to_string(node->current->value) : "-"));
    if (seen.size() == 1) {
      for (const char* key : {"a", "b", "c"}) {
        db.DeleteRecord<Item>(key);
      }
      db.CommitRound();
    }
  });
  for (const char* key : {"a", "b", "c"}) {
    db.ReplaceRecord<Item>(MakeItem(key, "g", 7));
  }
  db.CommitRound();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].substr(1), "=7");
  EXPECT_EQ(seen[1].substr(1), "-");
  EXPECT_EQ(seen[2].substr(1), "-");
  std::string keys = seen[0].substr(0, 1) + seen[1].substr(0, 1) + seen[2].substr(0, 1);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, "abc");
  EXPECT_TRUE(db.FirstReplica().Table<Item>().empty());
  EXPECT_TRUE(view->LastChanged().empty());
  db.CommitRound();
  EXPECT_EQ(seen.size(), 3u);
}

// A round that replaces keys in turns, few and many (past the length up to
// which a view searches its list for a node it holds), with erasures in
// between: the latest round names each changed node that is still there
// once, in address order, and the round callback walks it in that order.
TEST(RecordViews, LatestRoundNamesEachChangedNodeOnceInAddressOrder) {
  for (const int keys : {3, 40, 300}) {
    TestDb db;
    auto view = db.CreateView<Item>();
    std::vector<const gxlib::ContentNode<Item>*> walked;
    view->SetCallback("walk", [&](const auto& node, bool) { walked.push_back(node.get()); });
    // The nodes are made in the reverse order of the keys, and the round
    // below tells of them in yet another, so neither order is the addresses'.
    for (int k = keys - 1; k >= 0; --k) {
      db.ReplaceRecord<Item>(MakeItem("k" + std::to_string(k), "A", -1));
    }
    db.CommitRound();
    walked.clear();
    for (int turn = 0; turn < 5; ++turn) {
      for (int k = 0; k < keys; ++k) {
        db.ReplaceRecord<Item>(MakeItem("k" + std::to_string((k * 7 + turn) % keys), "A", turn));
      }
      db.DeleteRecord<Item>("k" + std::to_string(turn));
    }
    db.CommitRound();

    std::vector<const gxlib::ContentNode<Item>*> expected;
    for (const auto& [key, node] : db.FirstReplica().Table<Item>()) {
      expected.push_back(node.get());
    }
    std::sort(expected.begin(), expected.end(), std::less<const gxlib::ContentNode<Item>*>());
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(keys > 4 ? keys - 1 : keys)) << keys;
    std::vector<const gxlib::ContentNode<Item>*> listed;
    for (const auto& node : view->LastChanged()) {
      listed.push_back(node.get());
    }
    EXPECT_EQ(view->LastChanged().size(), expected.size()) << keys;
    EXPECT_EQ(listed, expected) << keys;
    EXPECT_EQ(walked, expected) << keys;

    walked.clear();
    db.ReplaceRecord<Item>(MakeItem("k" + std::to_string(keys - 1), "A", 9));
    db.ReplaceRecord<Item>(MakeItem("k" + std::to_string(keys - 1), "A", 10));
    EXPECT_EQ(view->impl->changed.size(), 1u) << keys;
    db.CommitRound();
    ASSERT_EQ(walked.size(), 1u) << keys;
    EXPECT_EQ(walked.front(), db.FindNode<Item>("k" + std::to_string(keys - 1)).get()) << keys;
  }
}
