// The pool's table on its own, against a plain model: lookups, words and the
// filing order through growth, removals that shift the slots behind back, and
// runs of keys that share their home slots.
#include "pool/entry_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace kp::pool {
namespace {

// What the table must hold: each key's word, and the keys in filing order.
struct Model {
  std::map<int32_t, uintptr_t> words;
  std::vector<int32_t> order;

  void insert(EntryTable& t, int32_t key, uintptr_t word) {
    EntryTable::Slot& s = t.insert(key, word);
    EXPECT_EQ(s.key, key);
    EXPECT_EQ(s.word, word);
    words[key] = word;
    order.push_back(key);
  }
  void erase(EntryTable& t, int32_t key) {
    EntryTable::Slot* s = t.find(key);
    ASSERT_NE(s, nullptr) << key;
    EXPECT_EQ(t.erase(*s), words[key]);
    words.erase(key);
    order.erase(std::find(order.begin(), order.end(), key));
  }
  void check(const EntryTable& t, int32_t absent) const {
    ASSERT_EQ(t.size(), words.size());
    for (const auto& [key, word] : words) {
      const EntryTable::Slot* s = t.find(key);
      ASSERT_NE(s, nullptr) << key;
      EXPECT_EQ(s->word, word) << key;
    }
    EXPECT_EQ(t.find(absent), nullptr);
    std::vector<int32_t> walked;
    t.forEach([&](const EntryTable::Slot& s) { walked.push_back(s.key); });
    EXPECT_EQ(walked, order);
    // Never fuller than three quarters.
    EXPECT_LE(t.size() * 4, t.capacity() * 3);
  }
};

TEST(EntryTable, AnEmptyTableFindsNothingAndWalksNothing) {
  EntryTable t;
  EXPECT_EQ(t.find(1), nullptr);
  EXPECT_EQ(t.capacity(), 0u);
  int visits = 0;
  t.forEach([&](const EntryTable::Slot&) { ++visits; });
  EXPECT_EQ(visits, 0);
}

TEST(EntryTable, KeysOfEveryPatternSurviveGrowthAndRemovals) {
  struct Case {
    const char* name;
    int32_t (*key)(int32_t i);
  };
  const Case kCases[] = {
      {"a run from 1", [](int32_t i) { return i + 1; }},
      {"a stride of 4096", [](int32_t i) { return (i + 1) << 12; }},
      {"the top of the range", [](int32_t i) { return INT32_MAX - i; }},
      {"scattered", [](int32_t i) { return static_cast<int32_t>((i * 2654435761u) >> 1) | 1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EntryTable t;
    Model m;
    std::mt19937 random(7);
    int32_t next = 0;
    // Rounds of filing and removing at random, growing through several sizes.
    for (int round = 0; round < 40; ++round) {
      for (int i = 0; i < 150; ++i, ++next) m.insert(t, c.key(next), uintptr_t(next) * 4);
      for (int i = 0; i < 100 && !m.order.empty(); ++i) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, m.order.size() - 1)(random);
        m.erase(t, m.order[at]);
      }
      m.check(t, c.key(next));
    }
    // Everything out again, last first and then the rest from the front.
    while (m.order.size() > 1000) m.erase(t, m.order.back());
    while (!m.order.empty()) m.erase(t, m.order.front());
    m.check(t, c.key(0));
    // And filed again: the table goes on working after it emptied.
    for (int32_t i = 0; i < 50; ++i) m.insert(t, c.key(i), 4);
    m.check(t, c.key(50));
  }
}

// 0 marks a free slot; it is never a key, so no lookup of it finds a slot.
TEST(EntryTable, KeysThatAreNeverFiledFindNothing) {
  EntryTable t;
  for (int32_t k = 1; k <= 5; ++k) t.insert(k, 4);
  for (const int32_t key : {0, -1, INT32_MIN, 6}) EXPECT_EQ(t.find(key), nullptr) << key;
}

TEST(EntryTable, AMovedTableTakesItsEntriesAndLeavesAnEmptyOne) {
  EntryTable t;
  for (int32_t k = 1; k <= 40; ++k) t.insert(k, uintptr_t(k) * 4);
  EntryTable taken = std::move(t);
  EXPECT_EQ(taken.size(), 40u);
  ASSERT_NE(taken.find(40), nullptr);
  EXPECT_EQ(taken.find(40)->word, 160u);
  EXPECT_EQ(t.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(t.find(40), nullptr);
  t.insert(3, 12);
  EXPECT_EQ(t.find(3)->word, 12u);
}

}  // namespace
}  // namespace kp::pool
