#include <gtest/gtest.h>

#include "store_test_records.h"

using namespace store_test;
using gxlib::ContentNodePtr;

TEST(RecordStore, RoundEndAdvancesSnapshotsOverTwoRounds) {
  TestDb db;
  auto first = MakeItem("a", "g", 1);
  auto node = db.ReplaceRecord<Item>(first);
  EXPECT_EQ(node->latest, first);
  EXPECT_EQ(node->Dispatched(), first);
  EXPECT_EQ(node->current, nullptr);
  db.CommitRound();
  EXPECT_EQ(node->current, first);
  EXPECT_EQ(node->previous, nullptr);

  auto second = MakeItem("a", "g", 2);
  EXPECT_EQ(db.ReplaceRecord<Item>(second), node);
  EXPECT_EQ(node->current, first) << "snapshots move only at the round end";
  db.CommitRound();
  EXPECT_EQ(node->current, second);
  EXPECT_EQ(node->previous, first);

  // A round without a change settles the node: previous catches up.
  db.CommitRound();
  EXPECT_EQ(node->current, second);
  EXPECT_EQ(node->previous, second);
}

TEST(RecordStore, NodeChangedTwiceInOneRoundKeepsOnlyTheRoundEndState) {
  TestDb db;
  auto node = db.ReplaceRecord<Item>(MakeItem("a", "g", 1));
  db.CommitRound();
  auto before = node->current;
  db.ReplaceRecord<Item>(MakeItem("a", "g", 2));
  auto last = MakeItem("a", "g", 3);
  EXPECT_EQ(db.ReplaceRecord<Item>(last), node);
  EXPECT_EQ(node->latest, last);
  EXPECT_EQ(node->Dispatched(), last);
  EXPECT_EQ(db.FirstReplica().ChangedNodes<Item>().size(), 1u);
  db.CommitRound();
  EXPECT_EQ(node->current, last);
  EXPECT_EQ(node->previous, before);
  EXPECT_TRUE(db.FirstReplica().ChangedNodes<Item>().empty());
}

TEST(RecordStore, DeletionErasesTheKeyButKeepsTheNodeAndItsSnapshots) {
  TestDb db;
  auto record = MakeItem("a", "g", 1);
  auto node = db.ReplaceRecord<Item>(record);
  db.CommitRound();

  EXPECT_EQ(db.DeleteRecord<Item>("a"), node);
  EXPECT_EQ(db.FindNode<Item>("a"), nullptr);
  EXPECT_EQ(node->latest, nullptr);
  EXPECT_EQ(node->Dispatched(), nullptr);
  EXPECT_EQ(node->current, record) << "until the round ends";
  db.CommitRound();
  EXPECT_EQ(node->current, nullptr);
  EXPECT_EQ(node->previous, record);

  auto again = db.ReplaceRecord<Item>(MakeItem("a", "g", 5));
  EXPECT_NE(again, node) << "a key replaced after its deletion gets a new node";
  EXPECT_EQ(db.FindNode<Item>("a"), again);
  EXPECT_EQ(node->previous, record) << "the old node keeps its last versions";
}

TEST(RecordStore, DeletingAnAbsentKeyGivesAnEmptyNodeOutsideTheTable) {
  TestDb db;
  auto view = db.CreateView<Item>();
  auto node = db.DeleteRecord<Item>("ghost");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->key, "ghost");
  EXPECT_FALSE(node->latest || node->Dispatched() || node->current || node->previous || node->reserved);
  EXPECT_EQ(db.FindNode<Item>("ghost"), nullptr);
  EXPECT_EQ(db.FirstReplica().ChangedNodes<Item>().count(node), 1u);
  EXPECT_TRUE(view->impl->nodes.empty());
  EXPECT_TRUE(view->impl->changed.empty());
}

TEST(RecordStore, FindNodeNeverCreatesAndTablesOrderByKeyBytes) {
  TestDb db;
  for (const char* id : {"b", "a", "ab", "\xff"}) {
    db.ReplaceRecord<Item>(MakeItem(id, "g", 0));
  }
  EXPECT_EQ(db.FindNode<Item>("zz"), nullptr);
  EXPECT_EQ(db.FirstReplica().Table<Item>().size(), 4u);
  std::string order;
  for (const auto& [key, node] : db.FirstReplica().Table<Item>()) {
    order += std::string(key) + ",";
  }
  EXPECT_EQ(order, "a,ab,b,\xff,");
  EXPECT_EQ(db.FindNode<Other>("a"), nullptr) << "tables are per record type";
}

TEST(RecordStore, ChangeLogKeepsOnlyWhatAReplicaStillNeeds) {
  TestDb db;
  EXPECT_EQ(db.base_entry->pending.load(), 1);
  db.ReplaceRecord<Item>(MakeItem("a", "g", 1));
  auto first = db.log_tail;
  EXPECT_EQ(db.base_entry->pending.load(), 0);
  EXPECT_EQ(first->pending.load(), 1);
  EXPECT_EQ(first->type_index, 0);
  db.ReplaceRecord<Other>(std::make_shared<const Other>(Other{"x"}));
  EXPECT_EQ(first->pending.load(), 0);
  EXPECT_EQ(db.log_tail->pending.load(), 1);
  EXPECT_EQ(db.log_tail->type_index, 1);
  EXPECT_EQ(db.log_head, db.log_tail) << "entries no replica needs are dropped";
}

// The log holds records only for replicas that apply them later: in a store
// of one replica a record is held by its node alone, so a writer that keeps
// it may write it over once the node moved on; a second replica that has not
// caught up still finds every record it needs.
TEST(RecordStore, LogHoldsRecordsOnlyForReplicasThatApplyThemLater) {
  for (const std::size_t replicas : {std::size_t{1}, std::size_t{2}}) {
    TestDb db(replicas);
    const auto first = MakeItem("a", "g", 1);
    db.ReplaceRecord<Item>(first);
    db.ReplaceRecord<Item>(MakeItem("a", "g", 2));
    db.CommitRound();
    EXPECT_EQ(db.log_tail->record == nullptr, replicas == 1) << replicas << " replicas";
    EXPECT_EQ(first.use_count(), replicas == 1 ? 1 : 2) << replicas << " replicas";
  }
}

TEST(RecordStore, SecondReplicaCatchesUpFromTheLog) {
  TestDb db(2);
  db.ReplaceRecord<Item>(MakeItem("a", "g", 1));
  db.ReplaceRecord<Item>(MakeItem("b", "g", 2));
  db.DeleteRecord<Item>("a");
  EXPECT_EQ(db.log_tail->pending.load(), 2);
  auto& second = *db.replicas[1];
  EXPECT_TRUE(second.Table<Item>().empty());
  db.CatchUp(second);
  ASSERT_EQ(second.Table<Item>().size(), 1u);
  EXPECT_EQ(second.Table<Item>().begin()->second->latest->value, 2);
  EXPECT_EQ(second.last_applied, db.log_tail);
  EXPECT_EQ(db.log_head, db.log_tail);
}

TEST(RecordStore, CheckerSeesCheckedTypesFirstAndOnlyWhenTheFlagIsSet) {
  TestDb db;
  using Checker = gxlib::NodeDbReplaceChecker<Checked>;
  Checker::seen = 0;
  db.ReplaceRecord<Checked>(std::make_shared<const Checked>(Checked{"c", -1}));
  EXPECT_EQ(Checker::seen, 0);

  db.check = true;
  db.ReplaceRecord<Item>(MakeItem("a", "g", -1));
  EXPECT_EQ(Checker::seen, 0) << "types without a checker never reach one";
  auto tail = db.log_tail;
  EXPECT_THROW(db.ReplaceRecord<Checked>(std::make_shared<const Checked>(Checked{"d", -5})), std::runtime_error);
  EXPECT_EQ(Checker::seen, 1);
  EXPECT_EQ(db.log_tail, tail) << "a refused record is not logged";
  EXPECT_EQ(db.FindNode<Checked>("d"), nullptr);
}

TEST(RecordStore, ReplaceRecordRefusesAnEmptyRecord) {
  TestDb db;
  EXPECT_THROW(db.ReplaceRecord<Item>(nullptr), std::invalid_argument);
  EXPECT_THROW(TestDb(0), std::invalid_argument);
}

// The round's changed lists do not own their nodes: an erased node is kept
// by the store until the round end that settles it, then let go.
TEST(RecordStore, ErasedNodeLivesUntilTheRoundEndThatSettlesIt) {
  TestDb db;
  const auto record = MakeItem("a", "g", 1);
  std::weak_ptr<gxlib::ContentNode<Item>> watched = db.ReplaceRecord<Item>(record);
  db.CommitRound();
  db.DeleteRecord<Item>("a");
  ASSERT_FALSE(watched.expired()) << "kept through the round of its deletion";
  db.CommitRound();
  ASSERT_FALSE(watched.expired()) << "its previous snapshot is still to settle";
  EXPECT_EQ(watched.lock()->current, nullptr);
  EXPECT_EQ(watched.lock()->previous, record);
  db.CommitRound();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(record.use_count(), 1) << "no snapshot of the store holds the record any more";
}

// Snapshots of several keys changing in different rounds, read by a holder
// across rounds: each node's versions move only at its own round ends.
// Tables changing in different rounds: each round end moves the snapshots of
// every table changed in that round or the one before, and of no other.
TEST(RecordStore, RoundEndAdvancesEveryTableChangedInThatRoundOrTheOneBefore) {
  TestDb db;
  auto item = MakeItem("i", "g", 1);
  auto checked = std::make_shared<const Checked>(Checked{"c", 1});
  const ContentNodePtr<Item> item_node = db.ReplaceRecord<Item>(item);
  const ContentNodePtr<Checked> checked_node = db.ReplaceRecord<Checked>(checked);
  db.CommitRound();
  EXPECT_EQ(item_node->current, item);
  EXPECT_EQ(checked_node->current, checked);
  EXPECT_EQ(checked_node->previous, nullptr);

  auto other = std::make_shared<const Other>(Other{"o"});
  const ContentNodePtr<Other> other_node = db.ReplaceRecord<Other>(other);
  db.CommitRound();  // the first and last tables settle, the middle one advances
  EXPECT_EQ(item_node->previous, item);
  EXPECT_EQ(checked_node->previous, checked);
  EXPECT_EQ(other_node->current, other);
  EXPECT_EQ(other_node->previous, nullptr);

  auto checked_again = std::make_shared<const Checked>(Checked{"c", 2});
  db.ReplaceRecord<Checked>(checked_again);
  db.CommitRound();
  EXPECT_EQ(checked_node->current, checked_again);
  EXPECT_EQ(checked_node->previous, checked);
  EXPECT_EQ(other_node->previous, other);
  EXPECT_EQ(item_node->current, item);
  EXPECT_EQ(item_node->previous, item);
}

TEST(RecordStore, SnapshotsOfKeysChangingInTurnsAndRecordsHeldAcrossRounds) {
  TestDb db;
  std::vector<std::shared_ptr<const Item>> a, b;
  for (int i = 0; i < 6; ++i) {
    a.push_back(MakeItem("a", "g", i));
    b.push_back(MakeItem("b", "g", 10 + i));
  }
  auto na = db.ReplaceRecord<Item>(a[0]);
  auto nb = db.ReplaceRecord<Item>(b[0]);
  db.CommitRound();
  const auto held = na->current;  // a reader's snapshot, kept across rounds

  db.ReplaceRecord<Item>(a[1]);  // a changes, b does not
  db.CommitRound();
  EXPECT_EQ(na->current, a[1]);
  EXPECT_EQ(na->previous, a[0]);
  EXPECT_EQ(nb->current, b[0]);
  EXPECT_EQ(nb->previous, b[0]) << "settled in the quiet round after its change";

  db.ReplaceRecord<Item>(b[1]);  // b changes, a settles
  db.CommitRound();
  EXPECT_EQ(na->current, a[1]);
  EXPECT_EQ(na->previous, a[1]);
  EXPECT_EQ(nb->current, b[1]);
  EXPECT_EQ(nb->previous, b[0]);

  db.ReplaceRecord<Item>(a[2]);  // both change, twice for a
  db.ReplaceRecord<Item>(b[2]);
  db.ReplaceRecord<Item>(a[3]);
  db.CommitRound();
  EXPECT_EQ(na->current, a[3]);
  EXPECT_EQ(na->previous, a[1]);
  EXPECT_EQ(nb->current, b[2]);
  EXPECT_EQ(nb->previous, b[1]);

  db.ReplaceRecord<Item>(b[3]);  // b again, a settles
  db.CommitRound();
  EXPECT_EQ(na->current, a[3]);
  EXPECT_EQ(na->previous, a[3]);
  EXPECT_EQ(nb->current, b[3]);
  EXPECT_EQ(nb->previous, b[2]);

  // Deleted and written again in one round: the old node ends empty, the
  // key's new node starts with the new record.
  db.DeleteRecord<Item>("a");
  auto again = db.ReplaceRecord<Item>(a[4]);
  EXPECT_NE(again, na);
  db.CommitRound();
  EXPECT_EQ(na->current, nullptr);
  EXPECT_EQ(na->previous, a[3]);
  EXPECT_EQ(again->current, a[4]);
  EXPECT_EQ(again->previous, nullptr);
  db.CommitRound();
  EXPECT_EQ(na->previous, nullptr);
  EXPECT_EQ(again->previous, a[4]);
  EXPECT_EQ(held, a[0]);
  EXPECT_EQ(held->value, 0) << "a record held by a reader is never changed";
  EXPECT_TRUE(db.FirstReplica().ChangedNodes<Item>().empty());
}

// An immediate callback may erase the very key it is told about: the node
// handed out by the replace stays valid.
TEST(RecordStore, ImmediateCallbackThatErasesItsKeyLeavesTheReplacedNodeValid) {
  TestDb db;
  auto view = db.CreateView<Item>();
  bool erasing = false;
  view->SetImmediateCallback("erase", [&](const ContentNodePtr<Item>& node) {
    if (!erasing && node->latest && node->latest->value == 2) {
      erasing = true;
      db.DeleteRecord<Item>(node->key);
      erasing = false;
    }
  });
  db.ReplaceRecord<Item>(MakeItem("a", "g", 1));
  db.CommitRound();
  auto node = db.ReplaceRecord<Item>(MakeItem("a", "g", 2));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->key, "a");
  EXPECT_EQ(db.FindNode<Item>("a"), nullptr);
  db.CommitRound();
  EXPECT_EQ(node->current, nullptr);
  EXPECT_EQ(node->previous->value, 1);
}

// A replaced record is released by the store with the replace, and lives on
// for as long as someone else holds it.
TEST(RecordStore, ReplacedRecordLivesExactlyAsLongAsItsHolders) {
  TestDb db;
  auto view = db.CreateView<Item>([](const auto& item) { return item->group == "g"; });
  auto first = MakeItem("a", "g", 1);
  const std::weak_ptr<const Item> first_alive = first;
  auto node = db.ReplaceRecord<Item>(std::move(first));
  auto second = MakeItem("a", "g", 2);
  const std::weak_ptr<const Item> second_alive = second;
  db.ReplaceRecord<Item>(second);
  EXPECT_TRUE(first_alive.expired()) << "no snapshot and no reader held the first record";
  db.ReplaceRecord<Item>(MakeItem("a", "g", 3));
  ASSERT_FALSE(second_alive.expired()) << "a reader holds the second record";
  EXPECT_EQ(second->value, 2);
  second.reset();
  EXPECT_TRUE(second_alive.expired());
  EXPECT_EQ(node->latest->value, 3);
  EXPECT_EQ(node->Dispatched(), node->latest);
  EXPECT_EQ(view->KeyMap().size(), 1u);
}

// An immediate callback registered after a key was replaced is still asked
// by the record shown before: the callback of a view whose filter the
// previous record passed hears of the change that takes the key out.
TEST(RecordStore, ImmediateCallbackAddedLaterSeesTheRecordShownBefore) {
  TestDb db;
  auto view = db.CreateView<Item>([](const auto& item) { return item->group == "g"; });
  db.ReplaceRecord<Item>(MakeItem("a", "g", 1));
  db.ReplaceRecord<Item>(MakeItem("a", "g", 2));
  std::vector<int> told;
  view->SetImmediateCallback("probe", [&](const ContentNodePtr<Item>& node) {
    told.push_back(node->latest->value);
    EXPECT_NE(node->Dispatched(), node->latest) << "the views are shown the new record during the replace";
  });
  db.ReplaceRecord<Item>(MakeItem("a", "h", 3));  // leaves the view: told
  db.ReplaceRecord<Item>(MakeItem("a", "h", 4));  // outside before and after: not told
  db.ReplaceRecord<Item>(MakeItem("a", "g", 5));  // enters the view: told
  EXPECT_EQ(told, (std::vector<int>{3, 5}));
  EXPECT_EQ(view->KeyMap().size(), 1u);
}

// A callback that replaces the key it is told about, during the replace:
// every view ends with the record written last.
TEST(RecordStore, ImmediateCallbackReplacingItsOwnKeyLeavesTheLastRecord) {
  TestDb db;
  auto first_view = db.CreateView<Item>();
  auto second_view = db.CreateView<Item>([](const auto& item) { return item->value != 2; });
  first_view->SetImmediateCallback("again", [&](const ContentNodePtr<Item>& node) {
    if (node->latest && node->latest->value == 2) {
      db.ReplaceRecord<Item>(MakeItem("a", "g", 3));
    }
  });
  db.ReplaceRecord<Item>(MakeItem("a", "g", 1));
  auto node = db.ReplaceRecord<Item>(MakeItem("a", "g", 2));
  EXPECT_EQ(node->latest->value, 3);
  EXPECT_EQ(second_view->KeyMap().size(), 1u);
  db.CommitRound();
  EXPECT_EQ(node->current->value, 3);
}

TEST(RecordStore, KeyBytesEqualComparesEveryByte) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"a", "", false},
      {"rb2405", "rb2405", true},
      {"rb2405", "rb2410", false},
      {"SHFE.rb2", "SHFE.rb2", true},  // one word exactly
      {"SHFE.rb2", "SHFE.rb3", false},
      {"SHFE.rb2405", "SHFE.rb2405", true},
      {"SHFE.rb2405", "SHFE.rb2406", false},  // last byte, in the overlapping last word
      {"SHFE.rb2405", "XHFE.rb2405", false},  // first byte
      {"SHFE.rb2405", "SHFE.rb2405 ", false},
      {"user|1|SHFE.rb2405|000017", "user|1|SHFE.rb2405|000017", true},
      {"user|1|SHFE.rb2405|000017", "user|1|SHFE.rb2410|000017", false},  // a middle word
      {std::string("ab\0cdefghi", 10), std::string("ab\0cdefghj", 10), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gxlib::KeyBytesEqual()(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(gxlib::KeyBytesEqual()(c.b, c.a), c.equal);
  }
}
