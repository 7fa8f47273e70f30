// The DTD store: freeing what it owns, and the copy a child parser starts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dtd.h"

namespace sprax {
namespace {

// Counts a store's blocks so that every test can check nothing leaked.
struct CountedStore {
  AllocationLimit limit{nullptr, 0, 0, 0};
  Allocator alloc = LimitedAllocator(&limit);
  Dtd dtd;
  CountedStore() { DtdInit(&dtd, &alloc); }
};

// Fills a store the way prolog processing does: names built in storePool,
// records made by HashFind, per-element arrays grown by doubling.
class StoreBuilder {
 public:
  explicit StoreBuilder(Dtd *dtd) : dtd_(dtd) {}

  const char *Copy(const char *s) {
    const char *c = PoolCopy(&dtd_->storePool, s);
    EXPECT_NE(c, nullptr);
    return c;
  }
  Prefix *AddPrefix(const char *name) {
    return static_cast<Prefix *>(HashFind(&dtd_->prefixTable, Copy(name), sizeof(Prefix)));
  }
  AttributeId *AddAttribute(const char *name, unsigned char tokenized) {
    EXPECT_TRUE(PoolAddChar(&dtd_->storePool, 0));
    char *marked = PoolCopy(&dtd_->storePool, name);
    AttributeId *id = static_cast<AttributeId *>(
        HashFind(&dtd_->attributeTable, marked + 1, sizeof(AttributeId)));
    id->tokenizedType = tokenized;
    return id;
  }
  ElementType *AddElement(const char *name, Prefix *prefix) {
    ElementType *type =
        static_cast<ElementType *>(HashFind(&dtd_->elementTable, Copy(name), sizeof(ElementType)));
    type->prefix = prefix;
    return type;
  }
  void AddDefault(ElementType *type, AttributeId *id, unsigned char isCdata, const char *value) {
    if (type->defaultCount == type->defaultCapacity) {
      int capacity = type->defaultCapacity ? type->defaultCapacity * 2 : 8;
      void *grown =
          SpraxRealloc(dtd_->alloc, type->defaults, size_t(capacity) * sizeof(DefaultAttribute));
      ASSERT_NE(grown, nullptr);
      type->defaults = static_cast<DefaultAttribute *>(grown);
      type->defaultCapacity = capacity;
    }
    type->defaults[type->defaultCount++] = {id, isCdata, value ? Copy(value) : nullptr, 0};
  }
  void AddListItem(StringList *list, const char *item) {
    if (list->count + 1 >= list->capacity) {
      int capacity = list->capacity ? list->capacity * 2 : 8;
      void *grown = SpraxRealloc(dtd_->alloc, list->items, size_t(capacity) * sizeof(char *));
      ASSERT_NE(grown, nullptr);
      list->items = static_cast<const char **>(grown);
      for (int i = list->count; i < capacity; ++i) list->items[i] = nullptr;
      list->capacity = capacity;
    }
    list->items[list->count++] = item;
  }
  Entity *AddInternal(const char *name, const std::string &text) {
    Entity *e = static_cast<Entity *>(HashFind(&dtd_->entityTable, Copy(name), sizeof(Entity)));
    e->text = PoolCopyCount(&dtd_->storePool, text.data(), ptrdiff_t(text.size()));
    e->textLength = text.size();
    return e;
  }
  Entity *AddExternal(const char *name, const char *systemId, const char *base,
                      const char *publicId, const char *notation) {
    Entity *e = static_cast<Entity *>(HashFind(&dtd_->entityTable, Copy(name), sizeof(Entity)));
    e->systemId = Copy(systemId);
    e->baseUri = base;
    e->publicId = publicId ? Copy(publicId) : nullptr;
    e->notation = notation ? Copy(notation) : nullptr;
    return e;
  }

 private:
  Dtd *dtd_;
};

// A parent with something of every kind: prefixed and plain element types,
// defaults with and without values, tokenized and CDATA attributes, internal
// entities (one empty, one with a NUL inside), external and unparsed ones.
// Many names, so the tables grow past their first array.
void FillParent(Dtd *dtd, NamespaceBinding *someBinding) {
  StoreBuilder b(dtd);
  Prefix *svg = b.AddPrefix("svg");
  Prefix *x = b.AddPrefix("x");
  svg->binding = someBinding;
  dtd->defaultNsPrefix.binding = someBinding;
  AttributeId *id = b.AddAttribute("id", 1);
  AttributeId *cls = b.AddAttribute("class", 0);
  AttributeId *xlink = b.AddAttribute("xlink:href", 0);
  ElementType *rect = b.AddElement("svg:rect", svg);
  b.AddDefault(rect, id, 0, nullptr);  // #IMPLIED
  b.AddDefault(rect, cls, 1, "box");
  b.AddDefault(rect, xlink, 1, "");
  ElementType *onlyImplied = b.AddElement("x:note", x);
  b.AddDefault(onlyImplied, id, 0, nullptr);
  ElementType *plain = b.AddElement("para", nullptr);
  b.AddListItem(&plain->contentModel, "(");
  b.AddListItem(&plain->contentModel, "#PCDATA");
  b.AddListItem(&plain->declaredAttributes, "class");
  for (int i = 0; i < 40; ++i) {
    std::string n = "e" + std::to_string(i);
    ElementType *t = b.AddElement(n.c_str(), nullptr);
    for (int k = 0; k < i % 11; ++k)  // up to 10 defaults: the array doubled once
      b.AddDefault(t, k % 2 ? id : cls, unsigned(k % 2), k % 3 ? "v" : nullptr);
    b.AddAttribute(("a" + std::to_string(i)).c_str(), unsigned(i % 2));
  }
  const char *base = b.Copy("http://example.org/dtd/");
  const char *otherBase = b.Copy("file:///other/");
  b.AddInternal("empty", "");
  b.AddInternal("nul", std::string("a\0b", 3));
  b.AddInternal("copy", "\xc2\xa9 2024");
  b.AddExternal("chap1", "chap1.xml", base, "-//Example//Chapter//EN", nullptr);
  b.AddExternal("chap2", "chap2.xml", base, nullptr, nullptr);
  b.AddExternal("logo", "logo.png", otherBase, nullptr, "png");
  b.AddExternal("nobase", "nobase.xml", nullptr, nullptr, nullptr);
  for (int i = 0; i < 40; ++i)
    b.AddExternal(("ext" + std::to_string(i)).c_str(), "s.xml", base, nullptr, nullptr);
  dtd->readAllDecls = 0;
  dtd->isStandalone = 1;
}

// True when p lies in one of the pool's blocks.
bool InPool(const StringPool &pool, const void *p) {
  for (const PoolBlock *chain : {pool.usedChain, pool.spareChain})
    for (const PoolBlock *b = chain; b; b = b->next) {
      const char *s = PoolBlockStorage(b);
      if (p >= s && p < s + b->size) return true;
    }
  return false;
}

size_t CountRecords(const HashTable &table) {
  size_t n = 0;
  HashCursor cursor;
  HashCursorStart(&cursor, &table);
  while (HashCursorNext(&cursor)) ++n;
  return n;
}

// What a child store must hold, checked against the parent's store, and that
// every string it holds is its own.
void ExpectCopyOf(const Dtd &child, const Dtd &parent, char mark = 0) {
  auto own = [&](const void *p) {
    return p && InPool(child.storePool, p) && !InPool(parent.storePool, p);
  };
  EXPECT_EQ(child.readAllDecls, parent.readAllDecls);
  EXPECT_EQ(child.isStandalone, parent.isStandalone);
  EXPECT_EQ(child.defaultNsPrefix.name, nullptr);
  EXPECT_EQ(child.defaultNsPrefix.binding, nullptr);
  Dtd *c = const_cast<Dtd *>(&child);

  EXPECT_EQ(CountRecords(child.prefixTable), CountRecords(parent.prefixTable));
  HashCursor cursor;
  HashCursorStart(&cursor, &parent.prefixTable);
  while (const Prefix *p = static_cast<const Prefix *>(HashCursorNext(&cursor))) {
    const Prefix *q = static_cast<const Prefix *>(HashFind(&c->prefixTable, p->name, 0));
    ASSERT_NE(q, nullptr) << p->name;
    EXPECT_TRUE(own(q->name)) << p->name;
    EXPECT_EQ(q->binding, nullptr) << p->name;
  }

  EXPECT_EQ(CountRecords(child.attributeTable), CountRecords(parent.attributeTable));
  HashCursorStart(&cursor, &parent.attributeTable);
  while (const AttributeId *a = static_cast<const AttributeId *>(HashCursorNext(&cursor))) {
    const AttributeId *b =
        static_cast<const AttributeId *>(HashFind(&c->attributeTable, a->name, 0));
    ASSERT_NE(b, nullptr) << a->name;
    EXPECT_TRUE(own(b->name - 1)) << a->name;
    EXPECT_EQ(b->name[-1], mark) << a->name;
    EXPECT_EQ(b->tokenizedType, a->tokenizedType) << a->name;
  }

  EXPECT_EQ(CountRecords(child.elementTable), CountRecords(parent.elementTable));
  HashCursorStart(&cursor, &parent.elementTable);
  while (const ElementType *e = static_cast<const ElementType *>(HashCursorNext(&cursor))) {
    SCOPED_TRACE(e->name);
    const ElementType *f = static_cast<const ElementType *>(HashFind(&c->elementTable, e->name, 0));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(own(f->name));
    if (e->prefix) {
      ASSERT_NE(f->prefix, nullptr);
      EXPECT_EQ(f->prefix, HashFind(&c->prefixTable, e->prefix->name, 0));
    } else {
      EXPECT_EQ(f->prefix, nullptr);
    }
    EXPECT_EQ(f->defaultCount, e->defaultCount);
    EXPECT_EQ(f->defaultCapacity, e->defaultCount);  // exactly as many as used
    for (int i = 0; i < e->defaultCount; ++i) {
      const DefaultAttribute &d = e->defaults[i];
      const DefaultAttribute &g = f->defaults[i];
      EXPECT_EQ(g.attribute, HashFind(&c->attributeTable, d.attribute->name, 0)) << i;
      EXPECT_EQ(g.isCdata, d.isCdata) << i;
      if (d.value) {
        EXPECT_TRUE(own(g.value)) << i;
        EXPECT_STREQ(g.value, d.value) << i;
      } else {
        EXPECT_EQ(g.value, nullptr) << i;
      }
    }
    // Declarations are reported by the parent only.
    EXPECT_EQ(f->contentModel.items, nullptr);
    EXPECT_EQ(f->declaredAttributes.items, nullptr);
  }

  EXPECT_EQ(CountRecords(child.entityTable), CountRecords(parent.entityTable));
  HashCursorStart(&cursor, &parent.entityTable);
  while (const Entity *e = static_cast<const Entity *>(HashCursorNext(&cursor))) {
    SCOPED_TRACE(e->name);
    const Entity *f = static_cast<const Entity *>(HashFind(&c->entityTable, e->name, 0));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(own(f->name));
    EXPECT_EQ(f->text != nullptr, e->text != nullptr);
    if (e->text) {
      // An empty text holds no byte to own: its copy may point just past
      // the last byte of a block.
      if (e->textLength) {
        EXPECT_TRUE(own(f->text));
      }
      EXPECT_EQ(f->textLength, e->textLength);
      EXPECT_EQ(std::string(f->text, f->textLength), std::string(e->text, e->textLength));
    }
    auto sameString = [&](const char *copy, const char *orig) {
      if (!orig) {
        EXPECT_EQ(copy, nullptr);
      } else {
        EXPECT_TRUE(own(copy));
        EXPECT_STREQ(copy, orig);
      }
    };
    sameString(f->systemId, e->systemId);
    sameString(f->baseUri, e->baseUri);
    sameString(f->notation, e->notation);
    EXPECT_EQ(f->publicId, nullptr);  // not carried into a child
    EXPECT_EQ(f->isOpen, 0);
  }
}

TEST(DtdTest, InitAllocatesNothing) {
  CountedStore s;
  EXPECT_EQ(s.limit.requests, 0u);
  EXPECT_EQ(s.dtd.readAllDecls, 1);
  EXPECT_EQ(s.dtd.isStandalone, 0);
  EXPECT_EQ(s.dtd.defaultNsPrefix.name, nullptr);
  EXPECT_EQ(s.dtd.defaultNsPrefix.binding, nullptr);
  EXPECT_EQ(s.dtd.storePool.usedChain, nullptr);
  EXPECT_EQ(s.dtd.entityTable.slots, nullptr);
  DtdFree(&s.dtd);
  EXPECT_EQ(s.limit.requests, 0u);
}

TEST(DtdTest, FreeReleasesEverythingTheStoreOwns) {
  CountedStore s;
  FillParent(&s.dtd, nullptr);
  EXPECT_GT(s.limit.live, 0);
  DtdFree(&s.dtd);
  EXPECT_EQ(s.limit.live, 0);
}

TEST(DtdTest, CopyHoldsEverythingTheChildNeedsInItsOwnPool) {
  CountedStore parent, child;
  int binding;  // any address: the store never looks at a binding
  FillParent(&parent.dtd, reinterpret_cast<NamespaceBinding *>(&binding));
  ASSERT_GT(parent.dtd.elementTable.slotCount, 64u);  // grown tables copy too
  ASSERT_EQ(DtdCopy(&child.dtd, &parent.dtd), 1);
  ExpectCopyOf(child.dtd, parent.dtd);
  // A tag marks its attributes in place: each mark byte is the child's own
  // and touches no other string.
  for (char mark : {1, 0}) {
    HashCursor cursor;
    HashCursorStart(&cursor, &child.dtd.attributeTable);
    while (AttributeId *id = static_cast<AttributeId *>(HashCursorNext(&cursor)))
      id->name[-1] = mark;
    ExpectCopyOf(child.dtd, parent.dtd, mark);
  }
  DtdFree(&child.dtd);
  DtdFree(&parent.dtd);
  EXPECT_EQ(child.limit.live, 0);
  EXPECT_EQ(parent.limit.live, 0);
}

TEST(DtdTest, EntitiesUnderOneBaseShareOneCopy) {
  CountedStore parent, child;
  FillParent(&parent.dtd, nullptr);
  ASSERT_EQ(DtdCopy(&child.dtd, &parent.dtd), 1);
  // Every "ext" entity and the chapters have one base, the logo another.
  // Neighbours in slot order share a copy, so the first base is copied once,
  // or twice when the logo comes between them.
  std::vector<const char *> copies;
  HashCursor cursor;
  HashCursorStart(&cursor, &child.dtd.entityTable);
  while (const Entity *e = static_cast<const Entity *>(HashCursorNext(&cursor)))
    if (e->baseUri && std::strcmp(e->baseUri, "http://example.org/dtd/") == 0 &&
        std::find(copies.begin(), copies.end(), e->baseUri) == copies.end())
      copies.push_back(e->baseUri);
  EXPECT_GE(copies.size(), 1u);
  EXPECT_LE(copies.size(), 2u);
  DtdFree(&child.dtd);
  DtdFree(&parent.dtd);
}

// Either store may go first; the other keeps working and reads only its own
// memory (AddressSanitizer builds catch any slip).
TEST(DtdTest, ChildAndParentOutliveEachOther) {
  for (bool parentFirst : {true, false}) {
    SCOPED_TRACE(parentFirst ? "parent freed first" : "child freed first");
    CountedStore parent, child, reference;
    FillParent(&parent.dtd, nullptr);
    FillParent(&reference.dtd, nullptr);
    ASSERT_EQ(DtdCopy(&child.dtd, &parent.dtd), 1);
    Dtd *first = parentFirst ? &parent.dtd : &child.dtd;
    Dtd *second = parentFirst ? &child.dtd : &parent.dtd;
    DtdFree(first);
    if (parentFirst) {
      ExpectCopyOf(child.dtd, reference.dtd);
    } else {
      // The parent is still whole: a second child copies it exactly.
      CountedStore again;
      ASSERT_EQ(DtdCopy(&again.dtd, &parent.dtd), 1);
      ExpectCopyOf(again.dtd, reference.dtd);
      DtdFree(&again.dtd);
    }
    // Records created in the survivor after the other is gone.
    StoreBuilder b(second);
    b.AddElement("late", nullptr);
    EXPECT_NE(HashFind(&second->elementTable, "late", 0), nullptr);
    DtdFree(second);
    DtdFree(&reference.dtd);
    EXPECT_EQ(parent.limit.live, 0);
    EXPECT_EQ(child.limit.live, 0);
  }
}

// Every allocation of the copy in turn is refused: the copy reports 0 and
// the half-filled child is still freed completely.
TEST(DtdTest, CopyFailsCleanlyAtEveryAllocation) {
  CountedStore parent;
  FillParent(&parent.dtd, nullptr);
  uint64_t total = 0;
  {
    CountedStore child;
    ASSERT_EQ(DtdCopy(&child.dtd, &parent.dtd), 1);
    total = child.limit.requests;
    DtdFree(&child.dtd);
  }
  ASSERT_GT(total, 10u);
  for (uint64_t n = 1; n <= total; ++n) {
    CountedStore child;
    child.limit.failFrom = n;
    EXPECT_EQ(DtdCopy(&child.dtd, &parent.dtd), 0) << n;
    DtdFree(&child.dtd);
    EXPECT_EQ(child.limit.live, 0) << n;
  }
  DtdFree(&parent.dtd);
}

TEST(DtdTest, CopyEntityTableIntoAnyPool) {
  CountedStore parent;
  StoreBuilder b(&parent.dtd);
  b.AddInternal("i", "text");
  Entity *odd =
      static_cast<Entity *>(HashFind(&parent.dtd.entityTable, b.Copy("neither"), sizeof(Entity)));
  ASSERT_NE(odd, nullptr);  // no text and no system id: stays that way

  AllocationLimit limit{nullptr, 0, 0, 0};
  Allocator alloc = LimitedAllocator(&limit);
  HashTable table;
  StringPool pool;
  HashInit(&table, &alloc);
  PoolInit(&pool, &alloc);
  ASSERT_EQ(CopyEntityTable(&table, &pool, &parent.dtd.entityTable), 1);
  const Entity *i = static_cast<const Entity *>(HashFind(&table, "i", 0));
  const Entity *n = static_cast<const Entity *>(HashFind(&table, "neither", 0));
  ASSERT_TRUE(i && n);
  EXPECT_EQ(std::string(i->text, i->textLength), "text");
  EXPECT_TRUE(InPool(pool, i->text));
  EXPECT_EQ(n->text, nullptr);
  EXPECT_EQ(n->systemId, nullptr);
  HashFree(&table);
  PoolFree(&pool);
  EXPECT_EQ(limit.live, 0);
  DtdFree(&parent.dtd);
}

}  // namespace
}  // namespace sprax
