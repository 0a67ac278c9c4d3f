// The pool's table on its own, against a plain model: lookups, words and the
// filing order through growth, removals that shift the slots behind back, and
// runs of keys that share their home slots; and where keys of each pattern land:
// runs side by side, and no pattern that makes lookups long.
#include "pool/entry_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kp::pool {
namespace {

// What the table must hold: each key's word, and the keys in filing order.
struct Model {
  std::map<int32_t, uintptr_t> words;
  std::vector<int32_t> order;

  void insert(EntryTable& t, int32_t key, uintptr_t word) {
    EntryTable::Entry& s = t.insert(key, EntryWord(word));
    EXPECT_EQ(s.key, key);
    EXPECT_EQ(s.word.bits(), word);
    words[key] = word;
    order.push_back(key);
  }
  void erase(EntryTable& t, int32_t key) {
    EntryTable::Entry* s = t.find(key);
    ASSERT_NE(s, nullptr) << key;
    EXPECT_EQ(t.erase(*s).bits(), words[key]);
    words.erase(key);
    order.erase(std::find(order.begin(), order.end(), key));
  }
  void check(const EntryTable& t, int32_t absent) const {
    ASSERT_EQ(t.size(), words.size());
    for (const auto& [key, word] : words) {
      const EntryTable::Entry* s = t.find(key);
      ASSERT_NE(s, nullptr) << key;
      EXPECT_EQ(s->word.bits(), word) << key;
    }
    EXPECT_EQ(t.find(absent), nullptr);
    std::vector<int32_t> walked;
    t.forEach([&](const EntryTable::Entry& s) { walked.push_back(s.key); });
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
  t.forEach([&](const EntryTable::Entry&) { ++visits; });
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
      // Runs that land on each other: some keys go to the second array.
      {"runs of 64 at a stride of 2^20", [](int32_t i) { return ((i / 64 + 1) << 20) + i % 64; }},
  };
  std::size_t overflowed = 0;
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
      overflowed = std::max(overflowed, t.overflowing());
    }
    // Everything out again, last first and then the rest from the front.
    while (m.order.size() > 1000) m.erase(t, m.order.back());
    while (!m.order.empty()) m.erase(t, m.order.front());
    m.check(t, c.key(0));
    // And filed again: the table goes on working after it emptied.
    for (int32_t i = 0; i < 50; ++i) m.insert(t, c.key(i), 4);
    m.check(t, c.key(50));
  }
  EXPECT_GT(overflowed, 0u) << "no case reached the second array";
}

// 0 marks a free slot; it is never a key, so no lookup of it finds a slot.
TEST(EntryTable, KeysThatAreNeverFiledFindNothing) {
  EntryTable t;
  for (int32_t k = 1; k <= 5; ++k) t.insert(k, EntryWord(4));
  for (const int32_t key : {0, -1, INT32_MIN, 6}) EXPECT_EQ(t.find(key), nullptr) << key;
}

TEST(EntryTable, AMovedTableTakesItsEntriesAndLeavesAnEmptyOne) {
  EntryTable t;
  for (int32_t k = 1; k <= 40; ++k) t.insert(k, EntryWord(uintptr_t(k) * 4));
  EntryTable taken = std::move(t);
  EXPECT_EQ(taken.size(), 40u);
  ASSERT_NE(taken.find(40), nullptr);
  EXPECT_EQ(taken.find(40)->word.bits(), 160u);
  EXPECT_EQ(t.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(t.find(40), nullptr);
  t.insert(3, EntryWord(12));
  EXPECT_EQ(t.find(3)->word.bits(), 12u);
}

// The key patterns callers file: each a function of the key's index, 0..99,999.
struct Pattern {
  const char* name;
  int32_t (*key)(int32_t i);
};
constexpr int32_t kPatternKeys = 100000;
const Pattern kPatterns[] = {
    {"a run from 1", [](int32_t i) { return i + 1; }},
    {"a run from 1,000,000,000", [](int32_t i) { return 1000000000 + i; }},
    {"a run just below a power of two", [](int32_t i) { return (1 << 30) - 50000 + i; }},
    {"multiples of 2^10", [](int32_t i) { return (i + 1) << 10; }},
    // Only 32,767 Longs are multiples of 2^16: then those plus 1, plus 2, ...
    {"multiples of 2^16", [](int32_t i) { return ((i % 32767 + 1) << 16) + i / 32767; }},
    {"multiples of 2^20 plus 0..48", [](int32_t i) { return ((i % 2047 + 1) << 20) + i / 2047; }},
    {"two runs, from 1 and from 2^30",
     [](int32_t i) { return i < kPatternKeys / 2 ? i + 1 : (1 << 30) + i; }},
    {"runs of 4 at a stride of 2^12", [](int32_t i) { return ((i / 4 + 1) << 12) + i % 4; }},
    {"runs of 100 at a stride of 2^12", [](int32_t i) { return ((i / 100 + 1) << 12) + i % 100; }},
    {"every third key", [](int32_t i) { return 3 * i + 1; }},
    {"the top of the range", [](int32_t i) { return INT32_MAX - i; }},
    {"scattered", [](int32_t i) { return static_cast<int32_t>((i * 2654435761u) >> 1) | 1; }},
};

// How many slots lookups of the keys read, on average and at most.
struct Reads {
  double mean = 0;
  std::size_t longest = 0;
};
template <class Keys>
Reads readsOf(const EntryTable& t, const Keys& keys) {
  Reads r;
  std::size_t total = 0;
  for (const int32_t key : keys) {
    const std::size_t n = t.reads(key);
    total += n;
    r.longest = std::max(r.longest, n);
  }
  r.mean = static_cast<double>(total) / static_cast<double>(std::size(keys));
  return r;
}

// Filed in order and in a shuffled order, growing through every size on the way,
// no pattern crowds its keys: a lookup stays short at every size, not only at the
// end (a crowded pattern would make filing quadratic), and so does a lookup of a
// key that is not there (which would otherwise walk to the end of a long run).
TEST(EntryTable, NoKeyPatternMakesLookupsLong) {
  for (const Pattern& p : kPatterns) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (shuffled ? ", shuffled" : ", in order"));
      std::vector<int32_t> keys(kPatternKeys);
      for (int32_t i = 0; i < kPatternKeys; ++i) keys[static_cast<std::size_t>(i)] = p.key(i);
      if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
      // Keys of other patterns, and the pattern's own next ones, where it stops.
      std::vector<int32_t> absent;
      for (int32_t i = 0; i < 1000; ++i) {
        absent.push_back(p.key(kPatternKeys + i));
        absent.push_back(static_cast<int32_t>((uint32_t(i) * 2654435761u) >> 1) | 1);
        absent.push_back(1 + 997 * i);
        absent.push_back((1 << 30) + 13 * i);
      }
      const std::set<int32_t> filed(keys.begin(), keys.end());
      ASSERT_EQ(filed.size(), keys.size()) << "the pattern repeats";
      std::erase_if(absent, [&](int32_t k) { return k <= 0 || filed.count(k) != 0; });
      EntryTable t;
      std::size_t checkAt = 1000;
      for (std::size_t n = 0; n < keys.size(); ++n) {
        t.insert(keys[n], EntryWord(4));
        if (n + 1 == checkAt || n + 1 == keys.size()) {
          checkAt *= 2;
          SCOPED_TRACE("at " + std::to_string(n + 1) + " keys");
          const std::span<const int32_t> inside(keys.data(), n + 1);
          // Runs that crowd each other cost a lookup the main array's reach (16
          // slots past the home, five cache lines side by side) and a few slots of
          // the second array; a pattern left to crowd costs thousands.
          const Reads found = readsOf(t, inside);
          EXPECT_LE(found.mean, 12.0);
          EXPECT_LE(found.longest, 100u);
          const Reads missed = readsOf(t, absent);
          EXPECT_LE(missed.mean, 24.0);
          EXPECT_LE(missed.longest, 100u);
        }
      }
      for (const int32_t key : keys) ASSERT_NE(t.find(key), nullptr) << key;
      for (const int32_t key : absent) ASSERT_EQ(t.find(key), nullptr) << key;
    }
  }
}

// Consecutive keys sit in consecutive slots, whatever order they were filed in, so
// a walk over them in key order reads one cache line for every four keys.
TEST(EntryTable, ConsecutiveKeysSitSideBySide) {
  for (const int32_t first : {1, 1000000000, (1 << 30) - 50000}) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(std::to_string(first) + (shuffled ? ", shuffled" : ", in order"));
      std::vector<int32_t> keys(kPatternKeys);
      std::iota(keys.begin(), keys.end(), first);
      if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(13));
      EntryTable t;
      for (const int32_t key : keys) t.insert(key, EntryWord(4));
      // A run shorter than the array may wrap round the end of its homes once.
      int apart = 0;
      for (int32_t k = first; k < first + kPatternKeys - 1; ++k) {
        if (t.find(k + 1) != t.find(k) + 1) ++apart;
      }
      EXPECT_LE(apart, 2);
    }
  }
}

// Keys as far apart as the array is long (all 32,767 multiples of 2^16 fill an
// array of 2^16 slots) sit a short step apart, so a walk over them in key order
// reads the array front to back instead of jumping across it at every key.
TEST(EntryTable, KeysAsFarApartAsTheArrayIsLongSitAShortStepApart) {
  EntryTable t;
  for (int32_t j = 1; j <= 32767; ++j) t.insert(j << 16, EntryWord(4));
  ASSERT_EQ(t.capacity(), std::size_t{1} << 16);
  // 512 slots are 8 KiB; a key in the second array counts as far.
  int far = 0;
  for (int32_t j = 1; j < 32767; ++j) {
    const auto step = static_cast<std::size_t>(t.find((j + 1) << 16) - t.find(j << 16));
    if ((step & (t.capacity() - 1)) > 512) ++far;
  }
  EXPECT_LE(far, 2);
}

}  // namespace
}  // namespace kp::pool
