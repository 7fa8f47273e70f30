// Hash tables, string pools and the allocator seam beneath them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/hash_table.h"
#include "engine/memory.h"
#include "engine/string_pool.h"

namespace sprax {
namespace {

// A heap that counts what it hands out and can refuse from a given request on.
struct TestHeap {
  AllocationLimit limit{nullptr, 0, 0, 0};
  Allocator alloc = LimitedAllocator(&limit);
  void FailFromNext(uint64_t n = 1) { limit.failFrom = limit.requests + n; }
  void Heal() { limit.failFrom = 0; }
};

// ---- allocator seam ----

TEST(AllocatorTest, LimitRefusesFromTheNthRequestAndCountsLiveBlocks) {
  TestHeap heap;
  heap.limit.failFrom = 3;
  void *a = SpraxMalloc(&heap.alloc, 8);
  void *b = SpraxRealloc(&heap.alloc, nullptr, 8);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(heap.limit.live, 2);
  EXPECT_EQ(SpraxRealloc(&heap.alloc, a, 64), nullptr);  // third: refused, a still held
  EXPECT_EQ(SpraxMalloc(&heap.alloc, 8), nullptr);       // and every later one
  EXPECT_EQ(heap.limit.requests, 4u);
  SpraxFree(&heap.alloc, a);
  SpraxFree(&heap.alloc, b);
  SpraxFree(&heap.alloc, nullptr);
  EXPECT_EQ(heap.limit.live, 0);
}

TEST(AllocatorTest, CallocRefusesAnOverflowingProductWithoutAsking) {
  TestHeap heap;
  EXPECT_EQ(SpraxCalloc(&heap.alloc, SIZE_MAX / 2 + 1, 2), nullptr);
  EXPECT_EQ(SpraxCalloc(&heap.alloc, size_t(PTRDIFF_MAX) / 8 + 1, 8), nullptr);
  EXPECT_EQ(heap.limit.requests, 0u);
  unsigned char *p = static_cast<unsigned char *>(SpraxCalloc(&heap.alloc, 10, 3));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(p[i], 0) << i;
  SpraxFree(&heap.alloc, p);
}

TEST(AllocatorTest, CheckedArithmetic) {
  struct Row {
    size_t a, b;
    bool addOk, mulOk;
  };
  const size_t big = size_t(PTRDIFF_MAX);
  const Row rows[] = {
      {0, 0, true, true},
      {1024, 2, true, true},
      {big, 0, true, true},
      {big, 1, false, true},          // sum above PTRDIFF_MAX
      {big / 2 + 1, 2, true, false},  // product just above PTRDIFF_MAX
      {SIZE_MAX, 1, false, false},    // wraps
      {SIZE_MAX / 2 + 1, 2, false, false},
  };
  for (const Row &r : rows) {
    size_t out;
    EXPECT_EQ(SizeAdd(r.a, r.b, &out), r.addOk) << r.a << " + " << r.b;
    if (r.addOk) {
      EXPECT_EQ(out, r.a + r.b);
    }
    EXPECT_EQ(SizeMul(r.a, r.b, &out), r.mulOk) << r.a << " * " << r.b;
    if (r.mulOk) {
      EXPECT_EQ(out, r.a * r.b);
    }
  }
}

// ---- hash tables ----

struct Item {
  const char *name;
  int value;
  char tail[20];
};

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override { HashInit(&table, &heap.alloc); }
  void TearDown() override {
    HashFree(&table);
    EXPECT_EQ(heap.limit.live, 0);
  }
  Item *Create(const char *name) {
    return static_cast<Item *>(HashFind(&table, name, sizeof(Item)));
  }
  Item *Find(const char *name) { return static_cast<Item *>(HashFind(&table, name, 0)); }
  // The slot holding the record of this name, or -1.
  int SlotOf(const char *name) {
    for (uint32_t i = 0; i < table.slotCount; ++i)
      if (table.slots[i] && NamesEqual(table.slots[i]->name, name)) return int(i);
    return -1;
  }
  // Names are kept alive here, as a pool would keep them.
  const char *Keep(std::string s) {
    names.push_back(std::move(s));
    return names.back().c_str();
  }

  TestHeap heap;
  HashTable table;
  std::deque<std::string> names;  // stable addresses as it grows
};

TEST_F(HashTableTest, LookupOnAFreshTableAllocatesNothing) {
  EXPECT_EQ(Find("a"), nullptr);
  EXPECT_EQ(table.slots, nullptr);
  EXPECT_EQ(table.slotCount, 0u);
  EXPECT_EQ(heap.limit.requests, 0u);
}

TEST_F(HashTableTest, CreatesZeroFilledRecordsKeyedByTheGivenPointer) {
  char name[] = "alpha";
  Item *item = Create(name);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name, name);  // the pointer itself, not a copy
  EXPECT_EQ(item->value, 0);
  for (char c : item->tail) EXPECT_EQ(c, 0);
  EXPECT_EQ(table.slotCount, 64u);
  EXPECT_EQ(table.growAt, 32u);
  EXPECT_EQ(table.entryCount, 1u);

  // A second name with the same bytes finds the old record: the caller tells
  // by the key pointer.
  char again[] = "alpha";
  EXPECT_EQ(Create(again), item);
  EXPECT_EQ(Find(again), item);
  EXPECT_EQ(table.entryCount, 1u);
}

// The rounds against the published SipHash-2-4 vectors (key 00..0f, the
// messages of none and of fifteen bytes 00..0e); the tables use the same
// code with one and three rounds.
TEST(SipHash, MatchesThePublishedVectors) {
  HashKey key;
  unsigned char k[16], m[15];
  for (int i = 0; i < 16; ++i) k[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 15; ++i) m[i] = static_cast<unsigned char>(i);
  std::memcpy(&key.k0, k, 8);
  std::memcpy(&key.k1, k + 8, 8);
  EXPECT_EQ((SipHash<2, 4>(key, m, 0)), 0x726fdb47dd0e0e31u);
  EXPECT_EQ((SipHash<2, 4>(key, m, 15)), 0xa129ca6149be45e5u);
}

// Names that h * 33 + byte sends to one sum ("Ab" and "BA" add the same)
// spread under any key, and the key decides where they go.
TEST(SipHash, NamesBuiltToCollideSpreadAndTheKeyMovesThem) {
  std::vector<std::string> names;
  for (int bits = 0; bits < 256; ++bits) {
    std::string n;
    for (int b = 0; b < 8; ++b) n += (bits >> b & 1) ? "Ab" : "BA";
    names.push_back(n);
  }
  HashKey a{1, 2}, b{3, 4};
  std::set<uint32_t> slotsA, hashesA;
  int moved = 0;
  for (const std::string &n : names) {
    uint32_t ha = HashBytes(a, n.data(), n.size());
    hashesA.insert(ha);
    slotsA.insert(ha & 1023);
    moved += ha != HashBytes(b, n.data(), n.size());
  }
  EXPECT_EQ(hashesA.size(), names.size());
  EXPECT_GT(slotsA.size(), 200u);  // 256 names in 1024 slots, thrown at random
  EXPECT_EQ(moved, 256);
}

TEST_F(HashTableTest, ProbesRunDownwardAndWrapFromSlotZeroToTheLast) {
  // Four names whose first slot in a 64-slot table is 0, and one whose is 62.
  std::vector<const char *> names;
  const char *n62 = nullptr;
  for (int i = 0; names.size() < 4 || !n62; ++i) {
    std::string n = "n" + std::to_string(i);
    uint32_t slot = HashBytes(table.key, n.data(), n.size()) & 63;
    if (slot == 0 && names.size() < 4) names.push_back(Keep(n));
    if (slot == 62 && !n62) n62 = Keep(n);
  }
  const int slots[] = {0, 63, 62, 61};
  for (const char *n : names) ASSERT_NE(Create(n), nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(SlotOf(names[i]), slots[i]) << i;
    EXPECT_EQ(Find(names[i])->name, names[i]);
  }
  // The name whose first slot is 62 now has to go below the run.
  ASSERT_NE(Create(n62), nullptr);
  EXPECT_EQ(SlotOf(n62), 60);
}

TEST_F(HashTableTest, DoublesOnThe33rdCreationAndKeepsEveryRecord) {
  std::vector<Item *> items;
  for (int i = 0; i < 32; ++i) {
    Item *item = Create(Keep("n" + std::to_string(i)));
    ASSERT_NE(item, nullptr);
    item->value = i;
    items.push_back(item);
  }
  EXPECT_EQ(table.slotCount, 64u);
  EXPECT_EQ(table.entryCount, 32u);
  EXPECT_EQ(Find("n5"), items[5]);  // a lookup never grows the table
  EXPECT_EQ(table.slotCount, 64u);

  ASSERT_NE(Create(Keep("n32")), nullptr);
  EXPECT_EQ(table.slotCount, 128u);
  EXPECT_EQ(table.growAt, 64u);
  EXPECT_EQ(table.entryCount, 33u);
  for (int i = 0; i < 32; ++i) {
    Item *found = Find(("n" + std::to_string(i)).c_str());
    EXPECT_EQ(found, items[i]) << i;  // records never move
    EXPECT_EQ(found->value, i);
  }
}

TEST_F(HashTableTest, EveryRecordIsReachableByItsDownwardProbe) {
  for (int i = 0; i < 300; ++i) ASSERT_NE(Create(Keep("k" + std::to_string(i * 7919))), nullptr);
  EXPECT_EQ(table.slotCount, 1024u);
  uint32_t mask = table.slotCount - 1;
  for (uint32_t s = 0; s < table.slotCount; ++s) {
    if (!table.slots[s]) continue;
    const char *name = table.slots[s]->name;
    uint32_t i = HashBytes(table.key, name, std::strlen(name)) & mask;
    while (i != s) {
      ASSERT_NE(table.slots[i], nullptr) << "gap before slot " << s;
      i = (i - 1) & mask;
    }
  }
}

TEST_F(HashTableTest, NamesDifferingInCaseOrLengthAreDifferentKeys) {
  const char *rows[][2] = {{"Name", "name"}, {"a", "A"}, {"ab", "abc"}, {"", " "}};
  for (auto &r : rows) {
    Item *a = Create(r[0]);
    Item *b = Create(r[1]);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b) << r[0] << " / " << r[1];
    EXPECT_EQ(a->name, r[0]);
    EXPECT_EQ(b->name, r[1]);
  }
}

TEST_F(HashTableTest, CursorWalksRecordsInSlotOrder) {
  HashCursor cursor;
  HashCursorStart(&cursor, &table);
  EXPECT_EQ(HashCursorNext(&cursor), nullptr);  // no array yet

  const char *names[] = {"", "@", "x", "y", "zeta", "\x80"};
  for (const char *n : names) ASSERT_NE(Create(n), nullptr);
  HashCursorStart(&cursor, &table);
  std::vector<int> seen;
  while (NamedRecord *r = static_cast<NamedRecord *>(HashCursorNext(&cursor)))
    seen.push_back(SlotOf(r->name));
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(HashCursorNext(&cursor), nullptr);
}

TEST_F(HashTableTest, FailedCreationsLeaveTheTableAsItWas) {
  // No slot array can be made: the table stays without one.
  heap.FailFromNext();
  EXPECT_EQ(Create("a"), nullptr);
  EXPECT_EQ(table.slots, nullptr);
  heap.Heal();

  // The slot array is made but the record is not: the slot stays empty.
  heap.FailFromNext(2);
  EXPECT_EQ(Create("a"), nullptr);
  EXPECT_EQ(table.entryCount, 0u);
  EXPECT_EQ(Find("a"), nullptr);
  heap.Heal();

  for (int i = 0; i < 32; ++i) ASSERT_NE(Create(Keep("n" + std::to_string(i))), nullptr);
  NamedRecord **before = table.slots;
  heap.FailFromNext();  // the doubling
  EXPECT_EQ(Create("late"), nullptr);
  EXPECT_EQ(table.slots, before);
  EXPECT_EQ(table.slotCount, 64u);
  EXPECT_EQ(table.entryCount, 32u);
  for (int i = 0; i < 32; ++i) EXPECT_NE(Find(("n" + std::to_string(i)).c_str()), nullptr) << i;
  heap.Heal();
  EXPECT_NE(Create("late"), nullptr);
  EXPECT_EQ(table.slotCount, 128u);
}

// ---- string pools ----

// The sizes of the blocks of a chain, in chain order.
std::vector<size_t> Sizes(const PoolBlock *block) {
  std::vector<size_t> sizes;
  for (; block; block = block->next) sizes.push_back(block->size);
  return sizes;
}
std::vector<const PoolBlock *> Blocks(const PoolBlock *block) {
  std::vector<const PoolBlock *> blocks;
  for (; block; block = block->next) blocks.push_back(block);
  return blocks;
}

class StringPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { PoolInit(&pool, &heap.alloc); }
  void TearDown() override {
    PoolFree(&pool);
    EXPECT_EQ(pool.usedChain, nullptr);
    EXPECT_EQ(pool.spareChain, nullptr);
    EXPECT_EQ(heap.limit.live, 0);
  }
  // Appends n copies of c to the string under construction.
  void Add(size_t n, char c = 'x') {
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(PoolAddChar(&pool, c));
  }
  // Fills the rest of the current block with kept bytes but `leave`.
  void KeepAllBut(size_t leave) {
    Add(size_t(pool.limit - pool.cursor) - leave, 'k');
    PoolKeep(&pool);
  }
  size_t Room() const { return size_t(pool.limit - pool.stringStart); }

  TestHeap heap;
  StringPool pool;
};

TEST_F(StringPoolTest, EmptyPoolAllocatesAFirstBlockOf1024Bytes) {
  EXPECT_EQ(pool.usedChain, nullptr);
  EXPECT_EQ(pool.cursor, nullptr);
  ASSERT_TRUE(PoolAddChar(&pool, 'a'));
  EXPECT_EQ(Sizes(pool.usedChain), std::vector<size_t>{1024});
  EXPECT_EQ(pool.stringStart, PoolBlockStorage(pool.usedChain));
  EXPECT_EQ(pool.limit, pool.stringStart + 1024);
  EXPECT_EQ(PoolLength(&pool), 1u);
  EXPECT_EQ(PoolLastByte(&pool), 'a');
}

TEST_F(StringPoolTest, CopyCountOfNothingStillMakesABlock) {
  char *s = PoolCopyCount(&pool, "ignored", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, PoolBlockStorage(pool.usedChain));
  EXPECT_EQ(Sizes(pool.usedChain), std::vector<size_t>{1024});
  EXPECT_EQ(pool.stringStart, s);  // zero length, kept, nothing written
  EXPECT_EQ(pool.cursor, s);
  EXPECT_NE(PoolCopyCount(&pool, "x", -5), nullptr);
  EXPECT_EQ(pool.cursor, s);
}

TEST_F(StringPoolTest, KeepDropBackUp) {
  Add(3, 'a');
  PoolKeep(&pool);
  char *kept = pool.stringStart - 3;
  Add(4, 'b');
  PoolBackUp(&pool);
  EXPECT_EQ(PoolLength(&pool), 3u);
  PoolDrop(&pool);
  EXPECT_EQ(PoolLength(&pool), 0u);
  EXPECT_EQ(pool.cursor, kept + 3);
  EXPECT_EQ(std::string(kept, 3), "aaa");
}

TEST_F(StringPoolTest, StringAtTheStartOfABlockGrowsThatBlockInPlace) {
  Add(1024, 'a');
  Add(1, 'b');  // 1025th byte: the block doubles, no second block
  EXPECT_EQ(Sizes(pool.usedChain), std::vector<size_t>{2048});
  EXPECT_EQ(pool.stringStart, PoolBlockStorage(pool.usedChain));
  EXPECT_EQ(PoolLength(&pool), 1025u);
  Add(2048 - 1025 + 1);
  EXPECT_EQ(Sizes(pool.usedChain), std::vector<size_t>{4096});
  std::string s(pool.stringStart, PoolLength(&pool));
  EXPECT_EQ(s, std::string(1024, 'a') + "b" + std::string(1024, 'x'));
}

TEST_F(StringPoolTest, StringInTheMiddleOfABlockMovesToANewBlock) {
  struct Row {
    size_t firstString;  // kept bytes at the start of the first block
    size_t room;         // bytes left after them for the next string
    size_t newBlock;     // size of the block the next string moves to
  } rows[] = {
      {1024 - 100, 100, 1024},  // little room: a block of the least size
      {1, 1023, 1024},
      {4096 - 2047, 2047, 4094},  // first block grown to 4096: twice the room
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.room);
    PoolFree(&pool);
    Add(r.firstString, 'k');
    Add(size_t(pool.limit - pool.cursor) - r.room, 'k');
    PoolKeep(&pool);
    char *kept = PoolBlockStorage(pool.usedChain);
    ASSERT_EQ(Room(), r.room);
    Add(r.room, 'n');
    const PoolBlock *first = pool.usedChain;
    Add(1, 'n');
    ASSERT_EQ(Blocks(pool.usedChain).size(), 2u);
    EXPECT_EQ(pool.usedChain->next, first);
    EXPECT_EQ(pool.usedChain->size, r.newBlock);
    EXPECT_EQ(pool.stringStart, PoolBlockStorage(pool.usedChain));
    EXPECT_EQ(std::string(pool.stringStart, PoolLength(&pool)), std::string(r.room + 1, 'n'));
    EXPECT_EQ(kept[0], 'k');  // the kept string stayed where it was
    EXPECT_EQ(PoolBlockStorage(first), kept);
  }
}

TEST_F(StringPoolTest, AfterResetTheFirstSpareBlockIsTakenWhateverItsSize) {
  Add(2049, 'a');  // first block grows in place to 4096
  PoolKeep(&pool);
  KeepAllBut(10);
  Add(11, 'b');  // moves to a new 1024-byte block
  ASSERT_EQ(Sizes(pool.usedChain), (std::vector<size_t>{1024, 4096}));
  const PoolBlock *small = pool.usedChain;

  PoolReset(&pool);
  EXPECT_EQ(pool.usedChain, nullptr);
  EXPECT_EQ(pool.stringStart, nullptr);
  EXPECT_EQ(Sizes(pool.spareChain), (std::vector<size_t>{1024, 4096}));  // order kept

  ASSERT_TRUE(PoolAddChar(&pool, 'c'));
  EXPECT_EQ(pool.usedChain, small);
  EXPECT_EQ(pool.stringStart, PoolBlockStorage(small));
  EXPECT_EQ(Sizes(pool.spareChain), std::vector<size_t>{4096});
  EXPECT_EQ(heap.limit.live, 2);

  // Growing past 1024: the 4096-byte spare has more than the string's room.
  Add(1023, 'c');
  Add(1, 'd');
  EXPECT_EQ(Sizes(pool.usedChain), (std::vector<size_t>{4096, 1024}));
  EXPECT_EQ(pool.spareChain, nullptr);
  EXPECT_EQ(std::string(pool.stringStart, PoolLength(&pool)), std::string(1024, 'c') + "d");
  EXPECT_EQ(heap.limit.live, 2);
}

TEST_F(StringPoolTest, SpareBlockNoLargerThanTheRoomIsLeftAlone) {
  Add(1024, 'a');
  PoolKeep(&pool);
  Add(1, 'b');  // a second 1024-byte block
  PoolReset(&pool);
  ASSERT_EQ(Sizes(pool.spareChain), (std::vector<size_t>{1024, 1024}));
  Add(1025, 'c');  // first spare, then in-place growth: the other spare is not larger
  EXPECT_EQ(Sizes(pool.usedChain), std::vector<size_t>{2048});
  EXPECT_EQ(Sizes(pool.spareChain), std::vector<size_t>{1024});
}

TEST_F(StringPoolTest, ResetOntoSparesMovesUsedBlocksNewestFirst) {
  Add(1024, 'a');
  PoolKeep(&pool);
  Add(1);  // a second block
  PoolReset(&pool);
  std::vector<const PoolBlock *> first = Blocks(pool.spareChain);
  ASSERT_EQ(first.size(), 2u);

  // The first spare grows in place to 4096 (the other spare is never larger
  // than the room), then a string with 2047 bytes of room gets a new block.
  Add(2049, 'b');
  PoolKeep(&pool);
  Add(2048, 'c');
  std::vector<const PoolBlock *> used = Blocks(pool.usedChain);
  ASSERT_EQ(Sizes(pool.usedChain), (std::vector<size_t>{4094, 4096}));
  ASSERT_EQ(Blocks(pool.spareChain), std::vector<const PoolBlock *>{first[1]});

  PoolReset(&pool);
  EXPECT_EQ(Blocks(pool.spareChain), (std::vector<const PoolBlock *>{used[1], used[0], first[1]}));
  EXPECT_EQ(heap.limit.live, 3);
}

// Release empties a pool of one block in place; with more blocks it is a
// reset. Either way the next strings land where they would after a reset.
TEST_F(StringPoolTest, ReleaseLeavesTheNextStringWhereAResetWould) {
  struct Row {
    size_t firstBytes;  // kept before the release; over 1024 makes a second block
    size_t nextBytes;   // the string after it
  } rows[] = {{0, 5}, {10, 5}, {10, 1500}, {1500, 5}, {1500, 3000}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.firstBytes << " then " << r.nextBytes);
    StringPool released, reset;
    PoolInit(&released, &heap.alloc);
    PoolInit(&reset, &heap.alloc);
    for (StringPool *p : {&released, &reset}) {
      for (size_t i = 0; i < r.firstBytes; ++i) {
        ASSERT_TRUE(PoolAddChar(p, 'a'));
        if (i % 700 == 699) PoolKeep(p);  // strings that do not fit one block move
      }
      PoolKeep(p);
    }
    // The pools' blocks by their place before the release, so that the
    // two pools can be compared: -1 for a block made after it.
    std::vector<const PoolBlock *> before[2] = {Blocks(released.usedChain),
                                                Blocks(reset.usedChain)};
    PoolRelease(&released);
    PoolReset(&reset);
    for (StringPool *p : {&released, &reset}) {
      for (size_t i = 0; i < r.nextBytes; ++i) ASSERT_TRUE(PoolAddChar(p, 'b'));
    }
    auto shape = [](const StringPool &p, const std::vector<const PoolBlock *> &old) {
      auto places = [&old](const PoolBlock *chain) {
        std::vector<std::pair<long, size_t>> out;
        for (const PoolBlock *b : Blocks(chain)) {
          auto it = std::find(old.begin(), old.end(), b);
          out.emplace_back(it == old.end() ? -1 : long(it - old.begin()), b->size);
        }
        return out;
      };
      return std::make_tuple(places(p.usedChain), places(p.spareChain),
                             p.stringStart - PoolBlockStorage(p.usedChain), PoolLength(&p));
    };
    EXPECT_EQ(shape(released, before[0]), shape(reset, before[1]));
    PoolFree(&released);
    PoolFree(&reset);
  }
  PoolRelease(&pool);  // an empty pool stays empty
  EXPECT_EQ(pool.usedChain, nullptr);
  EXPECT_EQ(pool.cursor, nullptr);
}

TEST_F(StringPoolTest, StoreBytesAppendsANulAndLeavesTheStringOpen) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += char('a' + i % 26);
  // Every short length the block copies treat alike or apart, then lengths
  // that need a new block or the growth of the only one.
  for (size_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 1023, 1024, 2500}) {
    SCOPED_TRACE(n);
    PoolFree(&pool);
    Add(2, 'p');
    char *s = PoolStoreBytes(&pool, text.data(), n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, pool.stringStart);
    EXPECT_EQ(PoolLength(&pool), n + 3);
    EXPECT_EQ(std::string(s), "pp" + text.substr(0, n));
    // The bytes after a short copy are untouched.
    PoolKeep(&pool);
    Add(size_t(pool.limit - pool.cursor) < 40 ? 0 : 40, 'z');
    ASSERT_TRUE(PoolAddChar(&pool, 0));
    EXPECT_EQ(std::string(pool.stringStart), std::string(PoolLength(&pool) - 1, 'z'));
  }
  heap.FailFromNext();
  PoolFree(&pool);
  EXPECT_EQ(PoolStoreBytes(&pool, "abc", 3), nullptr);
  heap.Heal();
}

// Encoded forms of one text, each unit in the document's byte order.
std::string Utf16(const std::u16string &s, bool bigEndian) {
  std::string bytes;
  for (char16_t u : s) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

TEST_F(StringPoolTest, AppendConvertsAcrossBlockEnds) {
  // Text long enough to cross several block ends, with characters of 1 to 4
  // UTF-8 bytes, so that a character meets too little room at a block's end.
  std::u16string wide;
  std::string utf8, latin1, latin1AsUtf8;
  for (int i = 0; i < 400; ++i) {
    wide += u"a\u00e9\u20ac\U0001F600";
    utf8 += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    latin1 += "a\xe9\xff";
    latin1AsUtf8 += "a\xc3\xa9\xc3\xbf";
  }
  struct Row {
    int encoding;
    std::string input, expected;
  } rows[] = {
      {EncUtf8, utf8, utf8},
      {EncUtf16Le, Utf16(wide, false), utf8},
      {EncUtf16Be, Utf16(wide, true), utf8},
      {EncIso8859_1, latin1, latin1AsUtf8},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(EncodingNames[r.encoding]);
    const Encoding *enc = BuiltInEncodings[r.encoding];
    PoolFree(&pool);  // a fresh 1024-byte first block for each
    ASSERT_NE(PoolCopy(&pool, "kept"), nullptr);
    const char *from = r.input.data();
    char *s = PoolAppendText(&pool, enc, from, from + r.input.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, pool.stringStart);
    EXPECT_EQ(std::string(s, PoolLength(&pool)), r.expected);  // unterminated, still open
    EXPECT_GT(Blocks(pool.usedChain).size(), 1u);
    // Storing continues the open string and ends it with a NUL.
    char *stored = PoolStoreText(&pool, enc, from, from + enc->unitSize);
    ASSERT_EQ(stored, s);
    EXPECT_EQ(PoolLastByte(&pool), '\0');
    EXPECT_EQ(std::string(stored), r.expected + "a");
  }
}

// Copies whole UTF-8 characters and, as a converter may, stops before one
// that is cut off at the end of the input.
void CopyWholeUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                   const char *outEnd) {
  while (*in < inEnd) {
    unsigned char b = static_cast<unsigned char>(**in);
    ptrdiff_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (outEnd - *out < n || inEnd - *in < n) return;
    std::memcpy(*out, *in, size_t(n));
    *in += n;
    *out += n;
  }
}

TEST_F(StringPoolTest, AppendOfAPartialCharacterFailsInsteadOfGrowingForEver) {
  Encoding cut{};
  cut.convertToUtf8 = CopyWholeUtf8;
  cut.unitSize = 1;
  const char text[] = "ab\xe2\x82";  // the euro sign without its last byte
  EXPECT_EQ(PoolAppendText(&pool, &cut, text, text + 4), nullptr);
  EXPECT_EQ(Sizes(pool.usedChain), std::vector<size_t>{1024});
  EXPECT_EQ(PoolLength(&pool), 2u);
}

TEST_F(StringPoolTest, DroppedStoredTextLeavesNoTrace) {
  const Encoding *utf8 = BuiltInEncodings[EncUtf8];
  const char text[] = "caf\xc3\xa9";
  ASSERT_NE(PoolCopy(&pool, "kept"), nullptr);
  char *start = pool.stringStart;
  ASSERT_EQ(PoolStoreText(&pool, utf8, text, text + 5), start);
  EXPECT_EQ(std::string(start), text);
  PoolDrop(&pool);
  ASSERT_EQ(PoolStoreText(&pool, utf8, "x", "x" + 1), start);
  EXPECT_EQ(std::string(start), "x");
}

TEST_F(StringPoolTest, CopiesKeepTheirStringsWhileLaterOnesMove) {
  std::vector<std::pair<const char *, std::string>> kept;
  for (int i = 0; i < 200; ++i) {
    std::string s(size_t(i * 13 % 97), char('a' + i % 26));
    const char *c = PoolCopy(&pool, s.c_str());
    ASSERT_NE(c, nullptr);
    kept.emplace_back(c, s);
    std::string counted = "n" + std::to_string(i);
    const char *cc = PoolCopyCount(&pool, counted.data(), ptrdiff_t(counted.size()));
    ASSERT_NE(cc, nullptr);
    kept.emplace_back(cc, counted);
  }
  for (size_t i = 0; i < kept.size(); i += 2) {
    EXPECT_STREQ(kept[i].first, kept[i].second.c_str());
    EXPECT_EQ(std::string(kept[i + 1].first, kept[i + 1].second.size()), kept[i + 1].second);
  }
  // A copy continues the string under construction.
  Add(2, 'p');
  char *joined = PoolCopy(&pool, "q");
  EXPECT_STREQ(joined, "ppq");
  EXPECT_EQ(PoolLength(&pool), 0u);
}

TEST_F(StringPoolTest, FailedExtensionsLeaveThePoolAsItWas) {
  heap.FailFromNext();
  EXPECT_FALSE(PoolAddChar(&pool, 'a'));
  EXPECT_EQ(pool.usedChain, nullptr);
  EXPECT_EQ(PoolCopy(&pool, "abc"), nullptr);
  EXPECT_EQ(PoolCopyCount(&pool, "abc", 0), nullptr);
  heap.Heal();

  // In-place growth refused: same block, same string.
  Add(1024, 'a');
  StringPool before = pool;
  heap.FailFromNext();
  EXPECT_FALSE(PoolAddChar(&pool, 'b'));
  EXPECT_EQ(std::memcmp(&before, &pool, sizeof pool), 0);
  EXPECT_EQ(pool.usedChain->size, 1024u);
  heap.Heal();

  // A new block refused: the string stays open where it was.
  PoolKeep(&pool);
  PoolReset(&pool);
  Add(1000, 'k');
  PoolKeep(&pool);
  Add(24, 's');
  before = pool;
  heap.FailFromNext();
  EXPECT_EQ(PoolCopy(&pool, "more"), nullptr);
  EXPECT_EQ(pool.usedChain, before.usedChain);
  EXPECT_EQ(pool.stringStart, before.stringStart);
  EXPECT_EQ(std::string(pool.stringStart, 24), std::string(24, 's'));
  heap.Heal();
  EXPECT_STREQ(PoolCopy(&pool, "more"), (std::string(24, 's') + "more").c_str());
}

TEST(PoolSizesTest, NewBlockSizes) {
  struct Row {
    size_t room;
    bool ok;
    size_t size;
  } rows[] = {
      {0, true, 1024},
      {1023, true, 1024},
      {1024, true, 2048},
      {size_t(1) << 40, true, size_t(1) << 41},  // no 32-bit limit
      {size_t(PTRDIFF_MAX) / 2, true, size_t(PTRDIFF_MAX) / 2 * 2},
      {size_t(PTRDIFF_MAX) / 2 + 1, false, 0},
      {SIZE_MAX / 2 + 1, false, 0},  // would wrap to 0
      {SIZE_MAX, false, 0},
  };
  for (const Row &r : rows) {
    size_t size = 0;
    EXPECT_EQ(PoolNewBlockSize(r.room, &size), r.ok) << r.room;
    if (r.ok) {
      EXPECT_EQ(size, r.size) << r.room;
    }
  }
  size_t bytes;
  EXPECT_TRUE(PoolBlockBytes(1024, &bytes));
  EXPECT_EQ(bytes, 1024 + sizeof(PoolBlock));
  EXPECT_FALSE(PoolBlockBytes(size_t(PTRDIFF_MAX), &bytes));
  EXPECT_FALSE(PoolBlockBytes(SIZE_MAX - sizeof(PoolBlock) + 1, &bytes));  // would wrap
}

// A pool whose current block claims to be huge: extending it must fail
// before the heap is asked, instead of asking for a wrapped size.
TEST(PoolSizesTest, ExtendingAHugeBlockFailsWithoutAsking) {
  for (size_t offset : {size_t(0), size_t(1)}) {  // in-place growth; a new block
    SCOPED_TRACE(offset);
    AllocationLimit limit{nullptr, 0, 0, 0};
    Allocator alloc = LimitedAllocator(&limit);
    StringPool pool;
    PoolInit(&pool, &alloc);
    ASSERT_TRUE(PoolAddChar(&pool, 'a'));
    PoolDrop(&pool);
    PoolBlock *block = pool.usedChain;
    const size_t room = size_t(PTRDIFF_MAX) / 2 + 1;
    char *start = PoolBlockStorage(block) + offset;
    block->size = room + offset;
    pool.stringStart = pool.cursor = start;
    pool.limit = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(start) + room);
    uint64_t requests = limit.requests;
    EXPECT_FALSE(PoolExtend(&pool));
    EXPECT_EQ(limit.requests, requests);
    EXPECT_EQ(pool.usedChain, block);
    EXPECT_EQ(pool.stringStart, start);
    PoolFree(&pool);
    EXPECT_EQ(limit.live, 0);
  }
}

}  // namespace
}  // namespace sprax
