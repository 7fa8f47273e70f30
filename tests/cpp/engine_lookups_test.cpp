// The quick paths of name lookups and string storage against the plain ones:
// counted lookups of names where they lie, and UTF-8 text copied inline.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/hash_table.h"
#include "engine/string_pool.h"

namespace sprax {
namespace {

// Two names of prefix and three more bytes with one hash under key: by the
// birthday bound 830,000 candidates hold many such pairs.
std::pair<std::string, std::string> Colliding(const HashKey &key, const std::string &prefix) {
  std::unordered_map<uint32_t, std::string> seen;
  std::string n = prefix + "!!!";
  size_t at = prefix.size();
  for (int a = '!'; a <= '~'; ++a)
    for (int b = '!'; b <= '~'; ++b)
      for (int c = '!'; c <= '~'; ++c) {
        n[at] = char(a);
        n[at + 1] = char(b);
        n[at + 2] = char(c);
        auto [it, fresh] = seen.emplace(HashBytes(key, n.data(), n.size()), n);
        if (!fresh) return {it->second, n};
      }
  ADD_FAILURE() << "no colliding names";
  return {prefix + "a", prefix + "b"};
}

class CountedLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { HashInit(&table, nullptr); }
  void TearDown() override { HashFree(&table); }
  const char *Add(const std::string &s) {
    names.push_back(s);
    const char *name = names.back().c_str();
    EXPECT_NE(HashFind(&table, name, sizeof(NamedRecord)), nullptr);
    return name;
  }
  const char *Counted(const std::string &text, size_t length) {
    auto *r = static_cast<NamedRecord *>(HashFindCounted(&table, text.data(), length));
    return r ? r->name : nullptr;
  }

  HashTable table;
  std::deque<std::string> names;  // stable addresses as it grows
};

TEST_F(CountedLookupTest, FindsExactlyTheNamedBytes) {
  EXPECT_EQ(Counted("id", 2), nullptr);  // no slots yet
  EXPECT_EQ(table.slots, nullptr);
  // Same hashes, different keys: pairs of names of three, six and twelve
  // bytes that the table's key sends to one hash.
  auto [ab, ba] = Colliding(table.key, "");
  auto [sixA, sixB] = Colliding(table.key, "abc");
  auto [twelveA, twelveB] = Colliding(table.key, "abcdefghi");
  const char *id = Add("id"), *idx = Add("idx"), *i = Add("i"), *abName = Add(ab), *empty = Add("");
  const char *longName = Add(std::string(40, 'n'));
  const char *six = Add(sixA), *twelve = Add(twelveA);
  struct Row {
    std::string text;
    size_t length;
    const char *want;
  } rows[] = {
      {"id='1'", 2, id},
      {"idx", 2, id},
      {"idx", 3, idx},
      {"i", 1, i},
      {"ids", 3, nullptr},
      {ab, 3, abName},
      {ba, 3, nullptr},
      {"x", 0, empty},
      {"I", 1, nullptr},
      {std::string(40, 'n'), 40, longName},
      {std::string(41, 'n'), 41, nullptr},
      {std::string(39, 'n') + "m", 40, nullptr},
      {sixA, 6, six},
      {sixB, 6, nullptr},
      {twelveA, 12, twelve},
      {twelveB, 12, nullptr},
  };
  for (const Row &r : rows)
    EXPECT_EQ(Counted(r.text, r.length), r.want) << r.text << "/" << r.length;
  // The colliding name is a key of its own once made.
  const char *baName = Add(ba);
  EXPECT_EQ(Counted(ba, 3), baName);
  EXPECT_EQ(Counted(ab, 3), abName);
  EXPECT_EQ(static_cast<NamedRecord *>(HashFind(&table, baName, 0))->name, baName);
}

// "k" and a number, built by appending.
std::string KeyName(int k) {
  std::string s = "k";
  s += std::to_string(k * 7919);
  return s;
}

TEST_F(CountedLookupTest, EveryKeyIsFoundAfterTheTableGrows) {
  for (int k = 0; k < 300; ++k) Add(KeyName(k));
  ASSERT_EQ(table.slotCount, 1024u);
  for (int k = 0; k < 300; ++k) {
    std::string text = KeyName(k);
    std::string followed = text;
    followed += '=';
    const char *found = Counted(followed, text.size());
    ASSERT_NE(found, nullptr) << text;
    EXPECT_EQ(std::string(found), text);
    EXPECT_EQ(HashFind(&table, text.c_str(), 0), HashFindCounted(&table, text.data(), text.size()));
  }
}

// More short names than the memo has entries, looked up again and again in
// changing orders both ways: each finds its own record, never one that
// shares its bytes up to a shorter length.
TEST_F(CountedLookupTest, RepeatedLookupsFindTheirOwnRecords) {
  std::vector<std::string> texts;
  for (int k = 0; k < 90; ++k) {
    std::string t = std::string(1 + k % 19, char('a' + k % 26));
    t[t.size() - 1] = char('A' + k / 8);
    texts.push_back(t);
  }
  // Runs of one letter: from four bytes on, the first and last four (from
  // nine, eight) of each are the same, so only their lengths tell them apart.
  for (char c = 'a'; c <= 'z'; ++c)
    for (size_t n = 4; n <= 18; ++n) texts.push_back(std::string(n, c));
  // Names that share their first eight bytes and their length.
  for (char c = 'a'; c <= 'z'; ++c) {
    std::string t = "element-";
    t += c;
    t += 'x';
    texts.push_back(t);
  }
  texts.push_back("ab");
  std::vector<const char *> made;
  for (const std::string &t : texts) made.push_back(Add(t));
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    for (int n = 0; n < 200; ++n) {
      size_t k = rng() % texts.size();
      const std::string &t = texts[k];
      ASSERT_EQ(Counted(t, t.size()), made[k]) << t;
      ASSERT_EQ(static_cast<NamedRecord *>(HashFind(&table, t.c_str(), 0))->name, made[k]) << t;
    }
  }
  // Bytes that begin like a remembered name but go on are another name.
  ASSERT_EQ(Counted("ab", 2), made.back());
  EXPECT_EQ(Counted(std::string("ab\0", 3), 3), nullptr);
  EXPECT_EQ(Counted("abA", 3), nullptr);
}

// The word-at-a-time loop and the tail give what one SipHash of the bytes
// gives, whatever is around them.
TEST(HashBytes, DependsOnTheNamedBytesOnly) {
  std::mt19937 rng(7);
  HashKey key{0x0123456789abcdefu, 0xfedcba9876543210u};
  for (size_t length = 0; length < 24; ++length) {
    std::string s;
    for (size_t k = 0; k < length; ++k) s += char(1 + rng() % 255);
    std::string padded = "xyz" + s + "uvw";
    EXPECT_EQ(HashBytes(key, s.data(), s.size()), HashBytes(key, padded.data() + 3, length))
        << length;
    if (length > 0) {
      std::string changed = s;
      changed[rng() % length] ^= 1;
      EXPECT_NE(HashBytes(key, s.data(), s.size()), HashBytes(key, changed.data(), length))
          << length;
    }
  }
}

// Each length from none to past the inline limit, stored with the room left
// in the block just enough, one byte short and plenty.
TEST(PoolStoreText, InlineCopyMatchesTheConverter) {
  const Encoding *utf8 = BuiltInEncodings[EncUtf8];
  for (size_t length = 0; length <= 20; ++length) {
    std::string text;
    for (size_t k = 0; k < length; ++k) text += char('a' + k);
    for (size_t left : {length, length + 1, size_t(100)}) {
      StringPool pool;
      PoolInit(&pool, nullptr);
      std::string filler(kPoolMinBlockSize - left, 'f');
      ASSERT_NE(PoolCopyCount(&pool, filler.data(), ptrdiff_t(filler.size())), nullptr);
      const char *s = PoolStoreText(&pool, utf8, text.data(), text.data() + text.size());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(std::string(s), text) << length << " with " << left << " left";
      EXPECT_EQ(PoolLength(&pool), length + 1);
      EXPECT_EQ(PoolLastByte(&pool), 0);
      PoolFree(&pool);
    }
  }
}

// Text that needs converting, short enough for the one-call path, with the
// room from far too small to plenty: the same string as the full converter
// gives, however little room was left.
TEST(PoolStoreText, ConvertedShortTextMatchesTheConverter) {
  const Encoding *utf16 = BuiltInEncodings[EncUtf16Le];
  const Encoding *latin1 = BuiltInEncodings[EncIso8859_1];
  struct Row {
    const Encoding *enc;
    std::string bytes, utf8;
  } rows[] = {
      {utf16, std::string("a\0b\0c\0", 6), "abc"},
      {utf16, std::string("\xE9\0\xAC\x20", 4), "\xC3\xA9\xE2\x82\xAC"},
      {utf16, std::string("x\0\x3D\xD8\x00\xDE", 6), "x\xF0\x9F\x98\x80"},
      {latin1, "caf\xE9 cr\xE8me", "caf\xC3\xA9 cr\xC3\xA8me"},
      {utf16, "", ""},
  };
  for (const Row &r : rows) {
    for (size_t left = 1; left <= 4 * r.bytes.size() + 2; ++left) {
      StringPool pool;
      PoolInit(&pool, nullptr);
      std::string filler(kPoolMinBlockSize - left, 'f');
      ASSERT_NE(PoolCopyCount(&pool, filler.data(), ptrdiff_t(filler.size())), nullptr);
      const char *s = PoolStoreText(&pool, r.enc, r.bytes.data(), r.bytes.data() + r.bytes.size());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(std::string(s), r.utf8) << r.utf8 << " with " << left << " left";
      EXPECT_EQ(PoolLength(&pool), r.utf8.size() + 1);
      PoolFree(&pool);
    }
  }
}

}  // namespace
}  // namespace sprax
