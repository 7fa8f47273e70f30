// The tree builder: element, text, comment and PI events become nested Tcl
// lists without a script call per event.
//
// Open elements are a stack of frames; the finished nodes of all open
// elements lie in one array in document order, each frame knowing where its
// children begin. An end tag makes the element's children list from its
// slice at its final size and leaves the element's node in its parent's
// slice. Nothing recurses, so depth costs only the two arrays; Tcl frees
// nested lists without recursing as well.
//
// Names are kept in a table for the document, so every element and
// attribute of one name holds the same object. Text arrives in pieces (line
// breaks, references, CDATA sections, entities); a run of text becomes one
// node when the next markup comes.

#include "vellox/tree.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

// Objects shared by their string within a document: open addressing on a
// hash of the bytes, since every name of a document passes through here.
struct SharedTable {
    struct Slot {
        uint64_t hash;      // of the key's bytes; 0 marks an empty slot
        const char *bytes;  // the key's string, which lives as long as the key
        size_t length;
        Tcl_Obj *key;    // held
        Tcl_Obj *value;  // the shared object; held
    };
    Slot *slots;  // capacity slots, a power of two; null until first use
    size_t capacity;
    size_t count;
};

// Longer strings seldom recur.
constexpr size_t kRecentLength = 32;

// Short strings met lately, one per slot of a hash of their bytes: values
// that recur close together (a status, a country, a currency, a quantity)
// are one object wherever they recur, and the rest cost a lookup and stay
// out of any table that would grow.
struct RecentCache {
    struct Entry {
        uint64_t hash;              // of the string's bytes (of the key's address for
                                    // children lists); 0 when the slot is empty
        Tcl_Obj *key;               // the string, or the only child; held by value
        Tcl_Obj *value;             // the shared object, held unless the cache is weak
        size_t length;              // the string's bytes, kept here so that a lookup
        char bytes[kRecentLength];  // reads no other memory
    };
    Entry *entries;  // kRecentSlots of them; null until first use
    // The entries hold no references: a whole document's builder lets go of
    // nothing it made until the document is done or dropped, and forgets
    // the entries whenever it does (Discard, Fail). Holding them would mean
    // touching every object an entry gives up, long out of the caches.
    int weak;
};

// Tags of one element name mostly repeat the attribute names of the tag
// before them, in the same order: compared by their bytes, they need no
// hash and no table.
constexpr int kMemoNames = 8;

struct TagMemo {
    Tcl_Obj *element;             // the element's shared name; null while unused
    int count;                    // names in the memo
    Tcl_Obj *names[kMemoNames];   // its last tag's attribute names, shared ones
    Tcl_Obj *list;                // that tag's attribute list when it had at most
                                  // kMemoNames attributes, held; else null
    Tcl_Obj *values[kMemoNames];  // its values, alive while the list holds them
};

// The engine hands the same name mostly at the same address (its own
// interned copy), so the name's shared object is found by the address
// first; the bytes are still compared, since an address may be reused.
constexpr int kNameSlotBits = 8;

struct NameSlot {
    const char *key;    // the address last seen; null when the slot is empty
    Tcl_Obj *name;      // the shared object, held by the name table
    const char *bytes;  // its string and length, read without a call
    int length;
};

struct Frame {
    Tcl_Obj *name;        // the name's shared object, held by the name table
    Tcl_Obj *attributes;  // held
    size_t first;         // where its children begin in Trees::items
    bool recurs;          // the attribute list may recur: it is empty, or its
                          // values are all shared ones
};

struct Trees {
    int ignoreWhitespace;       // -ignorewhitespace
    int keepComments;           // -keepcomments
    int wholeDocument;          // vellox::tree: the document element is built
    Tcl_Obj *recordElements;    // -recordelements as configured; null when unset
    Tcl_HashTable recordNames;  // its names
    int recordNameCount;
    Callback recordCommand;  // -recordcommand

    SharedTable names;                       // name -> its shared object, for the document
    NameSlot nameSlots[1 << kNameSlotBits];  // names of the table by the engine's addresses
    SharedTable blanks;                      // short white space -> its shared text node, likewise
    RecentCache values;                      // attribute values lately made
    RecentCache texts;                       // text nodes lately made, by their text
    TagMemo *memos;                          // kMemoSlots, by element name; null until first use
    RecentCache singles;                     // children lists of one shared node, by the node
    RecentCache lists;                       // attribute lists, by their names and values
    RecentCache nodes;                       // elements of no children or shared ones, by
                                             // their name, attributes and children
    Tcl_Obj *blankValues[65];  // the shared blank of each length lately met, by its text,
    Tcl_Obj *blankNodes[65];   // and its node; both held by the blank table
    Tcl_Obj *lastShared;       // the node last pushed if it is a shared one, else null
    Tcl_Obj *textTag;          // "#text", "#comment", "#pi", "#entityref"
    Tcl_Obj *commentTag;
    Tcl_Obj *piTag;
    Tcl_Obj *entityTag;
    Tcl_Obj *empty;  // the empty list of nodes without attributes or children

    Frame *frames;  // open elements, outermost first
    size_t depth;
    size_t frameCapacity;
    Tcl_Obj **items;  // finished nodes of the open elements, held
    size_t itemCount;
    size_t itemCapacity;

    Tcl_Obj *text;        // first piece of the open text run, held; null when none
    char *joined;         // the run's bytes once a second piece came
    size_t joinedLength;  // 0 while the run is one piece
    size_t joinedCapacity;

    Tcl_Obj *root;  // the finished document element (vellox::tree), held
};

namespace {

// Tcl lists and strings are counted in ints; a node beyond either would
// make Tcl panic, so the document fails first.
constexpr size_t kMaxChildren = (INT_MAX - 64) / sizeof(Tcl_Obj *);
constexpr size_t kMaxText = INT_MAX - 1;

Tcl_Obj *Held(Tcl_Obj *obj) {
    Tcl_IncrRefCount(obj);
    return obj;
}

Trees *EnsureTrees(FrameworkParser *p) {
    if (p->trees) return p->trees;
    Trees *t = static_cast<Trees *>(VelloxAlloc(sizeof(Trees)));
    memset(static_cast<void *>(t), 0, sizeof(Trees));
    Tcl_InitHashTable(&t->recordNames, TCL_STRING_KEYS);
    t->textTag = Held(Tcl_NewStringObj("#text", -1));
    t->commentTag = Held(Tcl_NewStringObj("#comment", -1));
    t->piTag = Held(Tcl_NewStringObj("#pi", -1));
    t->entityTag = Held(Tcl_NewStringObj("#entityref", -1));
    t->empty = Held(Tcl_NewListObj(0, nullptr));
    p->trees = t;
    return t;
}

void ForgetWeak(Trees *t);

// What the builder lets go of after this may be in a weak cache.
void Fail(FrameworkParser *p, const char *message, const char *what) {
    ForgetWeak(p->trees);
    Tcl_Obj *code[] = {Tcl_NewStringObj("VELLOX", -1), Tcl_NewStringObj("LIMIT", -1),
                       Tcl_NewStringObj(what, -1)};
    FailDocument(p, Tcl_NewStringObj(message, -1), Tcl_NewListObj(3, code));
}

// ---- Names -------------------------------------------------------------------

// A word at a time; names are short.
uint64_t HashBytes(const char *s, size_t n) {
    uint64_t h = 0x9e3779b97f4a7c15u ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdu;
        h ^= h >> 32;
    }
    if (i < n) {
        // Four, two and one bytes: copies of a fixed size need no call.
        uint64_t w = 0;
        if (n - i >= 4) {
            uint32_t x;
            memcpy(&x, s + i, 4);
            w = x;
            i += 4;
        }
        if (n - i >= 2) {
            uint16_t x;
            memcpy(&x, s + i, 2);
            w = (w << 16) | x;
            i += 2;
        }
        if (i < n) w = (w << 8) | static_cast<unsigned char>(s[i]);
        h = (h ^ w) * 0xff51afd7ed558ccdu;
        h ^= h >> 32;
    }
    h *= 0xc4ceb9fe1a85ec53u;
    // Never 0, which marks an empty slot; the low bits pick the slot.
    return (h ^ (h >> 29)) | (uint64_t{1} << 63);
}

// The object's string without a call when it has one, as Tcl's strings
// almost always have.
inline const char *StringOf(Tcl_Obj *obj, int *length) {
    if (obj->bytes) {
        *length = obj->length;
        return obj->bytes;
    }
    return Tcl_GetStringFromObj(obj, length);
}

size_t LengthOf(const char *s, int length) {
    return length < 0 ? strlen(s) : static_cast<size_t>(length);
}

void GrowTable(SharedTable *table) {
    size_t capacity = table->capacity ? table->capacity * 2 : 64;
    SharedTable::Slot *slots =
        static_cast<SharedTable::Slot *>(VelloxAlloc(capacity * sizeof(SharedTable::Slot)));
    memset(static_cast<void *>(slots), 0, capacity * sizeof(SharedTable::Slot));
    for (size_t i = 0; i < table->capacity; i++) {
        SharedTable::Slot &old = table->slots[i];
        if (!old.hash) continue;
        size_t at = old.hash & (capacity - 1);
        while (slots[at].hash) at = (at + 1) & (capacity - 1);
        slots[at] = old;
    }
    VelloxFree(table->slots);
    table->slots = slots;
    table->capacity = capacity;
}

// The slot of the key's bytes: the one holding them, or the empty one where
// they go. The table always has an empty slot.
// Names and short values: loads of a fixed size need no call.
inline bool EqualBytes(const char *a, const char *b, size_t n) {
    if (n >= 8) {
        if (n > 16) return memcmp(a, b, n) == 0;
        uint64_t x, y, u, v;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        memcpy(&u, a + n - 8, 8);
        memcpy(&v, b + n - 8, 8);
        return x == y && u == v;
    }
    if (n >= 4) {
        uint32_t x, y, u, v;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        memcpy(&u, a + n - 4, 4);
        memcpy(&v, b + n - 4, 4);
        return x == y && u == v;
    }
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

SharedTable::Slot *FindSlot(SharedTable *table, const char *s, size_t n, uint64_t hash) {
    size_t at = hash & (table->capacity - 1);
    for (;;) {
        SharedTable::Slot *slot = &table->slots[at];
        if (!slot->hash) return slot;
        if (slot->hash == hash && slot->length == n && EqualBytes(slot->bytes, s, n)) return slot;
        at = (at + 1) & (table->capacity - 1);
    }
}

// Gives the shared object of the bytes, or null after making room for
// Share() to add it.
Tcl_Obj *Lookup(SharedTable *table, const char *s, size_t n, uint64_t hash) {
    if (2 * (table->count + 1) > table->capacity) GrowTable(table);
    return FindSlot(table, s, n, hash)->value;
}

void Share(SharedTable *table, Tcl_Obj *key, Tcl_Obj *value, uint64_t hash) {
    VelloxSize n;
    const char *s = Tcl_GetStringFromObj(key, &n);
    SharedTable::Slot *slot = FindSlot(table, s, n, hash);
    slot->hash = hash;
    slot->bytes = s;
    slot->length = n;
    slot->key = Held(key);
    slot->value = Held(value);
    table->count++;
}

void ForgetTable(SharedTable *table) {
    for (size_t i = 0; i < table->capacity; i++) {
        SharedTable::Slot &slot = table->slots[i];
        if (!slot.hash) continue;
        Tcl_DecrRefCount(slot.key);
        Tcl_DecrRefCount(slot.value);
    }
    VelloxFree(table->slots);
    table->slots = nullptr;
    table->capacity = 0;
    table->count = 0;
}

Tcl_Obj *Intern(Trees *t, Tcl_Obj *name) {
    int n = 0;
    const char *s = name ? StringOf(name, &n) : "";
    uint64_t hash = HashBytes(s, n);
    if (Tcl_Obj *shared = Lookup(&t->names, s, n, hash)) return shared;
    if (!name) name = Tcl_NewObj();
    Share(&t->names, name, name, hash);
    return name;
}

// A name the class gave as bytes: an object is made only the first time.
Tcl_Obj *InternBytes(Trees *t, const char *s, size_t n) {
    uint64_t hash = HashBytes(s, n);
    if (Tcl_Obj *shared = Lookup(&t->names, s, n, hash)) return shared;
    Tcl_Obj *name = Tcl_NewStringObj(s, static_cast<int>(n));
    Share(&t->names, name, name, hash);
    return name;
}

[[gnu::noinline]] Tcl_Obj *NameInSlot(Trees *t, NameSlot *slot, const char *s) {
    Tcl_Obj *name = InternBytes(t, s, strlen(s));
    slot->key = s;
    slot->name = name;
    slot->bytes = StringOf(name, &slot->length);
    return name;
}

// A name the engine gave ended by a NUL, by its address first.
inline Tcl_Obj *NameOf(Trees *t, const char *s) {
    uint64_t key = reinterpret_cast<uintptr_t>(s) * 0x9e3779b97f4a7c15u;
    NameSlot *slot = &t->nameSlots[key >> (64 - kNameSlotBits)];
    // Both strings end with a NUL, which no name holds.
    if (slot->key == s && strcmp(s, slot->bytes) == 0) return slot->name;
    return NameInSlot(t, slot, s);
}

constexpr size_t kRecentSlots = 1024;

// The entry of the bytes with this hash: it holds them when its hash is the
// same and its key has the same bytes.
[[gnu::noinline]] void MakeEntries(RecentCache *cache) {
    size_t size = kRecentSlots * sizeof(RecentCache::Entry);
    cache->entries = static_cast<RecentCache::Entry *>(VelloxAlloc(size));
    memset(static_cast<void *>(cache->entries), 0, size);
}

inline RecentCache::Entry *RecentEntry(RecentCache *cache, uint64_t hash) {
    if (!cache->entries) [[unlikely]]
        MakeEntries(cache);
    return &cache->entries[hash & (kRecentSlots - 1)];
}

bool SameBytes(Tcl_Obj *key, const char *s, size_t n) {
    int m;
    const char *k = StringOf(key, &m);
    return static_cast<size_t>(m) == n && EqualBytes(k, s, n);
}

bool Holds(const RecentCache::Entry *entry, uint64_t hash, const char *s, size_t n) {
    return entry->hash == hash && entry->length == n && EqualBytes(entry->bytes, s, n);
}

// The entry takes value in place of what it held.
void Remember(const RecentCache *cache, RecentCache::Entry *entry, uint64_t hash, Tcl_Obj *key,
              Tcl_Obj *value) {
    if (!cache->weak) {
        Tcl_IncrRefCount(value);
        if (entry->hash) Tcl_DecrRefCount(entry->value);
    }
    entry->hash = hash;
    entry->key = key;
    entry->value = value;
}

void ForgetRecent(RecentCache *cache) {
    if (!cache->entries) return;
    for (size_t i = 0; !cache->weak && i < kRecentSlots; i++) {
        if (cache->entries[i].hash) Tcl_DecrRefCount(cache->entries[i].value);
    }
    VelloxFree(cache->entries);
    cache->entries = nullptr;
}

// Values and texts that are remembered are short: their hash comes from
// at most four loads that cover the bytes, overlapping where they must.
inline uint64_t ShortHash(const char *s, size_t n) {
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        if (n > 16) {
            uint64_t c, d;
            memcpy(&c, s + 8, 8);
            memcpy(&d, s + n - 16, 8);
            a ^= c * 0x9e3779b97f4a7c15u;
            b ^= d * 0xc2b2ae3d27d4eb4fu;
        }
    } else if (n >= 4) {
        uint32_t x, y;
        memcpy(&x, s, 4);
        memcpy(&y, s + n - 4, 4);
        a = x;
        b = y;
    } else if (n) {
        a = static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[n / 2]) << 8 |
            static_cast<unsigned char>(s[n - 1]) << 16;
    }
    uint64_t h =
        ((a ^ 0x9e3779b97f4a7c15u) * 0xff51afd7ed558ccdu) ^ ((b + n) * 0xc4ceb9fe1a85ec53u);
    h ^= h >> 29;
    h *= 0x94d049bb133111ebu;
    // Never 0, which marks an empty entry; the low bits pick the entry.
    return (h ^ (h >> 32)) | (uint64_t{1} << 63);
}

[[gnu::noinline]] Tcl_Obj *NewRecentValue(Trees *t, RecentCache::Entry *entry, const char *s,
                                          size_t n, uint64_t hash) {
    Tcl_Obj *value = Tcl_NewStringObj(s, static_cast<int>(n));
    Remember(&t->values, entry, hash, value, value);
    entry->length = n;
    memcpy(entry->bytes, s, n);
    return value;
}

// The value's object from the entry of its hash, or a new one that the
// entry remembers.
// *shared: it was remembered.
inline Tcl_Obj *RecentValue(Trees *t, const char *s, size_t n, uint64_t hash, bool *shared) {
    RecentCache::Entry *entry = RecentEntry(&t->values, hash);
    if (Holds(entry, hash, s, n)) return entry->value;
    *shared = false;
    return NewRecentValue(t, entry, s, n, hash);
}

// A value ended by a NUL; *shared becomes false unless it was remembered.
inline Tcl_Obj *ValueObjNul(Trees *t, const char *s, bool *shared) {
    size_t n = strlen(s);
    if (n > kRecentLength) {
        *shared = false;
        return Tcl_NewStringObj(s, static_cast<int>(n));
    }
    return RecentValue(t, s, n, ShortHash(s, n), shared);
}

// An attribute value's object, shared with its last recurrence if that is
// still remembered.
Tcl_Obj *ValueObj(Trees *t, const char *s, int length, bool *shared) {
    size_t n = LengthOf(s, length);
    if (n > kRecentLength) {
        *shared = false;
        return Tcl_NewStringObj(s, static_cast<int>(n));
    }
    return RecentValue(t, s, n, ShortHash(s, n), shared);
}

constexpr size_t kMemoSlots = 256;

TagMemo *MemoOf(Trees *t, Tcl_Obj *element) {
    if (!t->memos) {
        size_t size = kMemoSlots * sizeof(TagMemo);
        t->memos = static_cast<TagMemo *>(VelloxAlloc(size));
        memset(static_cast<void *>(t->memos), 0, size);
    }
    uint64_t key = reinterpret_cast<uintptr_t>(element) * 0x9e3779b97f4a7c15u;
    return &t->memos[key >> 56];
}

// Whether the class's string (a negative length: up to a NUL) is the
// name's bytes. A name holds no NUL, so a shorter string ends the loop.
inline bool IsName(const char *s, int length, Tcl_Obj *name) {
    int m;
    const char *b = StringOf(name, &m);
    if (length >= 0) return length == m && EqualBytes(s, b, m);
    for (int i = 0; i < m; i++) {
        if (s[i] != b[i]) return false;
    }
    return s[m] == '\0';
}

void ForgetNames(Trees *t) {
    // The memos and the slots point at names of the table.
    if (t->memos) {
        for (size_t i = 0; i < kMemoSlots; i++) {
            if (t->memos[i].list) Tcl_DecrRefCount(t->memos[i].list);
        }
        VelloxFree(t->memos);
    }
    t->memos = nullptr;
    memset(static_cast<void *>(t->nameSlots), 0, sizeof t->nameSlots);
    ForgetTable(&t->names);
    ForgetTable(&t->blanks);
    ForgetRecent(&t->values);
    ForgetRecent(&t->texts);
    ForgetRecent(&t->singles);
    ForgetRecent(&t->lists);
    ForgetRecent(&t->nodes);
    memset(static_cast<void *>(t->blankValues), 0, sizeof t->blankValues);
    memset(static_cast<void *>(t->blankNodes), 0, sizeof t->blankNodes);
}

// The attribute list of a tag of the element, held: the list of the
// element's last tag when this one has the same names and values, else a
// new one that the memo remembers. The memo's values live while its list
// holds them, so an equal address is the same object.
// The objects of a list and the hash of their addresses: equal objects at
// equal addresses make equal lists, and a remembered list holds its objects,
// so an object at one of its addresses is the same.
uint64_t AddressHash(Tcl_Obj *const *items, int count) {
    uint64_t h = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < count; i++) {
        h = (h ^ reinterpret_cast<uintptr_t>(items[i])) * 0xff51afd7ed558ccdu;
        h ^= h >> 29;
    }
    // Never 0, which marks an empty entry; the low bits pick the entry.
    return h | (uint64_t{1} << 63);
}

bool HoldsItems(const RecentCache::Entry *entry, uint64_t hash, Tcl_Obj *const *items, int count) {
    if (entry->hash != hash) return false;
    VelloxSize n;
    Tcl_Obj **v;
    if (Tcl_ListObjGetElements(nullptr, entry->value, &n, &v) != TCL_OK || n != count) return false;
    for (int i = 0; i < count; i++) {
        if (v[i] != items[i]) return false;
    }
    return true;
}

// The list of the items from the cache when one like it was made lately,
// else a new one that the cache remembers.
Tcl_Obj *RecentList(RecentCache *cache, Tcl_Obj *const *items, int count) {
    uint64_t hash = AddressHash(items, count);
    RecentCache::Entry *entry = RecentEntry(cache, hash);
    if (HoldsItems(entry, hash, items, count)) return entry->value;
    Tcl_Obj *list = Tcl_NewListObj(count, items);
    Remember(cache, entry, hash, nullptr, list);
    return list;
}

// shared: every value is a shared object, so that the same list may come
// again further back than the memo sees; only such lists are remembered,
// since the others never recur.
Tcl_Obj *TagList(Trees *t, TagMemo *memo, Tcl_Obj *element, Tcl_Obj *const *items, int count,
                 bool shared) {
    // The names are the memo's when the tag repeats them all.
    bool sameNames = false;
    if (memo->element == element && memo->count == count && count <= kMemoNames) {
        int k = 0;
        while (k < count && items[2 * k] == memo->names[k]) k++;
        sameNames = k == count;
        if (sameNames && memo->list) {
            k = 0;
            while (k < count && items[2 * k + 1] == memo->values[k]) k++;
            if (k == count) return Held(memo->list);
        }
    }
    // A remembered list is held after its record in records, so it is a
    // small one.
    Tcl_Obj *list = Held(shared && count <= kMemoNames ? RecentList(&t->lists, items, 2 * count)
                                                       : Tcl_NewListObj(2 * count, items));
    // InternBytes may have grown the name table, never moving a memo.
    if (memo->list) Tcl_DecrRefCount(memo->list);
    memo->list = nullptr;
    if (!sameNames) {
        memo->element = element;
        memo->count = count < kMemoNames ? count : kMemoNames;
        for (int k = 0; k < memo->count; k++) memo->names[k] = items[2 * k];
    }
    if (count <= kMemoNames) {
        memo->list = Held(list);
        for (int k = 0; k < count; k++) memo->values[k] = items[2 * k + 1];
    }
    return list;
}

// Tags with up to this many names and values are rebuilt without a heap array.
constexpr int kLocalAttributeWords = 32;

// The attribute list with the names' shared objects; the values are the
// class's objects. *recurs: the list may recur (for the frame).
Tcl_Obj *InternAttributes(Trees *t, Tcl_Obj *attributes, bool *recurs) {
    VelloxSize n;
    Tcl_Obj **v;
    *recurs = true;
    if (!attributes || Tcl_ListObjGetElements(nullptr, attributes, &n, &v) != TCL_OK)
        return Held(t->empty);
    if (n == 0) return Held(t->empty);
    *recurs = false;
    Tcl_Obj *local[kLocalAttributeWords];
    Tcl_Obj **items = n <= kLocalAttributeWords
                          ? local
                          : static_cast<Tcl_Obj **>(VelloxAlloc(n * sizeof(Tcl_Obj *)));
    for (int i = 0; i < n; i++) items[i] = i % 2 ? v[i] : Intern(t, v[i]);
    Tcl_Obj *list = Held(Tcl_NewListObj(n, items));
    if (items != local) VelloxFree(items);
    return list;
}

// The same list from the class's strings: only the values become objects.
Tcl_Obj *AttributesFromStrings(Trees *t, Tcl_Obj *element, const VelloxString *attributes,
                               int count, bool *recurs) {
    *recurs = true;
    if (count <= 0 || !attributes) return Held(t->empty);
    size_t n = 2 * static_cast<size_t>(count);
    Tcl_Obj *local[kLocalAttributeWords];
    Tcl_Obj **items = n <= kLocalAttributeWords
                          ? local
                          : static_cast<Tcl_Obj **>(VelloxAlloc(n * sizeof(Tcl_Obj *)));
    TagMemo *memo = MemoOf(t, element);
    int known = memo->element == element ? memo->count : 0;
    for (size_t i = 0; i < n; i += 2) {
        VelloxString name = attributes[i];
        VelloxString value = attributes[i + 1];
        // A null string is empty.
        if (!name.bytes) name = {"", 0};
        if (!value.bytes) value = {"", 0};
        int k = static_cast<int>(i / 2);
        if (k < known && IsName(name.bytes, name.length, memo->names[k])) {
            items[i] = memo->names[k];
        } else {
            items[i] = InternBytes(t, name.bytes, LengthOf(name.bytes, name.length));
        }
        // Held until the list holds it: a later value may take its entry.
        items[i + 1] = Held(ValueObj(t, value.bytes, value.length, recurs));
    }
    Tcl_Obj *list = TagList(t, memo, element, items, count, *recurs);
    for (size_t i = 1; i < n; i += 2) Tcl_DecrRefCount(items[i]);
    if (items != local) VelloxFree(items);
    return list;
}

// The same from the engine's strings.
Tcl_Obj *AttributesFromNames(Trees *t, Tcl_Obj *element, const char *const *attributes,
                             bool *recurs) {
    *recurs = true;
    size_t n = 0;
    if (attributes) {
        while (attributes[n]) n += 2;
    }
    if (n == 0) return Held(t->empty);
    Tcl_Obj *local[kLocalAttributeWords];
    Tcl_Obj **items = n <= kLocalAttributeWords
                          ? local
                          : static_cast<Tcl_Obj **>(VelloxAlloc(n * sizeof(Tcl_Obj *)));
    // A value is held until the list holds it, since a later value may take
    // its entry and let it go; a weak cache lets nothing go.
    const bool hold = !t->values.weak;
    for (size_t i = 0; i < n; i += 2) {
        items[i] = NameOf(t, attributes[i]);
        const char *value = attributes[i + 1] ? attributes[i + 1] : "";
        items[i + 1] = ValueObjNul(t, value, recurs);
        if (hold) Tcl_IncrRefCount(items[i + 1]);
    }
    int count = static_cast<int>(n / 2);
    Tcl_Obj *list = TagList(t, MemoOf(t, element), element, items, count, *recurs);
    for (size_t i = 1; hold && i < n; i += 2) Tcl_DecrRefCount(items[i]);
    if (items != local) VelloxFree(items);
    return list;
}

// ---- The build -----------------------------------------------------------------

[[gnu::noinline]] bool TooManyChildren(FrameworkParser *p, Tcl_Obj *node) {
    Tcl_IncrRefCount(node);
    Tcl_DecrRefCount(node);
    Fail(p, "an element has more children than a Tcl list holds", "CHILDREN");
    return false;
}

[[gnu::noinline]] void GrowItems(Trees *t) {
    t->itemCapacity = t->itemCapacity ? t->itemCapacity * 2 : 64;
    t->items =
        static_cast<Tcl_Obj **>(VelloxRealloc(t->items, t->itemCapacity * sizeof(Tcl_Obj *)));
}

inline bool Push(FrameworkParser *p, Trees *t, Tcl_Obj *node) {
    if (t->depth && t->itemCount - t->frames[t->depth - 1].first >= kMaxChildren) [[unlikely]]
        return TooManyChildren(p, node);
    if (t->itemCount == t->itemCapacity) [[unlikely]]
        GrowItems(t);
    t->items[t->itemCount++] = Held(node);
    t->lastShared = nullptr;
    return true;
}

bool AllWhitespace(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

void DropText(Trees *t) {
    if (t->text) Tcl_DecrRefCount(t->text);
    t->text = nullptr;
    t->joinedLength = 0;
}

// White space between elements (line breaks and indentation) comes in few
// forms and makes many of a document's text nodes: up to this length each
// form is one node shared by all its places.
constexpr size_t kSharedBlank = 64;

static_assert(kSharedBlank + 1 == sizeof(Trees::blankNodes) / sizeof(Tcl_Obj *),
              "a blank of each length");

// The shared node of a short white-space run. Indentation of one depth is
// mostly the same bytes, so the last blank of the length comes first.
Tcl_Obj *BlankNode(Trees *t, const char *s, size_t n) {
    if (t->blankValues[n] && SameBytes(t->blankValues[n], s, n)) return t->blankNodes[n];
    uint64_t hash = HashBytes(s, n);
    Tcl_Obj *node = Lookup(&t->blanks, s, n, hash);
    Tcl_Obj *value;
    if (node) {
        Tcl_ListObjIndex(nullptr, node, 1, &value);
    } else {
        value = Tcl_NewStringObj(s, static_cast<int>(n));
        Tcl_Obj *pair[] = {t->textTag, value};
        node = Tcl_NewListObj(2, pair);
        Share(&t->blanks, value, node, hash);
    }
    t->blankValues[n] = value;
    t->blankNodes[n] = node;
    return node;
}

// Ends the open text run: it becomes a node unless it is white space that
// is to be left out.
[[gnu::noinline]] void CloseTextRun(FrameworkParser *p, Trees *t) {
    int n;
    const char *s;
    if (t->joinedLength) {
        s = t->joined;
        n = static_cast<int>(t->joinedLength);
    } else {
        s = StringOf(t->text, &n);
    }
    Tcl_Obj *node;
    if (AllWhitespace(s, n)) {
        if (t->ignoreWhitespace) {
            DropText(t);
            return;
        }
        if (static_cast<size_t>(n) <= kSharedBlank) {
            node = BlankNode(t, s, n);
            DropText(t);
            Push(p, t, node);
            t->lastShared = node;
            return;
        }
    }
    if (static_cast<size_t>(n) <= kRecentLength) {
        uint64_t hash = ShortHash(s, n);
        RecentCache::Entry *entry = RecentEntry(&t->texts, hash);
        if (Holds(entry, hash, s, n)) {
            node = entry->value;
        } else {
            Tcl_Obj *value = t->joinedLength ? Tcl_NewStringObj(s, n) : t->text;
            Tcl_Obj *pair[] = {t->textTag, value};
            node = Tcl_NewListObj(2, pair);
            // The node holds its text for as long as the entry holds the node.
            Remember(&t->texts, entry, hash, value, node);
            entry->length = n;
            memcpy(entry->bytes, s, n);
        }
        DropText(t);
        Push(p, t, node);
        t->lastShared = node;
        return;
    }
    Tcl_Obj *pair[] = {t->textTag, t->joinedLength ? Tcl_NewStringObj(s, n) : t->text};
    node = Tcl_NewListObj(2, pair);
    DropText(t);
    Push(p, t, node);
}

// Every start and end tag asks; most have no text before them.
inline void CloseText(FrameworkParser *p, Trees *t) {
    if (t->text || t->joinedLength) CloseTextRun(p, t);
}

// The buffer never grows beyond the longest text, so a piece that fits it
// needs no test of that length (Vellox_TreeText).
[[gnu::noinline]] void GrowJoined(Trees *t, size_t n) {
    size_t capacity = t->joinedCapacity ? t->joinedCapacity : 256;
    while (capacity < t->joinedLength + n) capacity *= 2;
    if (capacity > kMaxText) capacity = kMaxText;
    t->joined = static_cast<char *>(VelloxRealloc(t->joined, capacity));
    t->joinedCapacity = capacity;
}

inline void Append(Trees *t, const char *s, size_t n) {
    if (t->joinedLength + n > t->joinedCapacity) GrowJoined(t, n);
    memcpy(t->joined + t->joinedLength, s, n);
    t->joinedLength += n;
}

// A piece the class gave as bytes, which last only for the call, is copied;
// a first piece given as an object is kept and copied only if a second comes.
inline void AddTextBytes(FrameworkParser *p, Trees *t, const char *s, size_t n) {
    if (n == 0) return;
    size_t held = t->joinedLength;
    int first = 0;
    const char *f = nullptr;
    if (t->text && held == 0) {
        f = StringOf(t->text, &first);
        held = static_cast<size_t>(first);
    }
    // Before anything is copied: the buffer never grows past this length.
    if (held + n > kMaxText) {
        Fail(p, "a run of text is longer than a Tcl string holds", "TEXT");
        return;
    }
    if (f) Append(t, f, first);
    Append(t, s, n);
}

[[gnu::noinline]] int AddTextOutOfLine(FrameworkParser *p, Trees *t, const char *s, size_t n) {
    AddTextBytes(p, t, s, n);
    return 1;
}

void AddText(FrameworkParser *p, Trees *t, Tcl_Obj *text) {
    if (!text) return;
    int n;
    const char *s = StringOf(text, &n);
    if (n == 0) return;
    if (!t->text && !t->joinedLength) {
        t->text = Held(text);
        return;
    }
    AddTextBytes(p, t, s, n);
}

// Between records: a huge record's arrays are not kept for the next one,
// nor the names of a document that never repeats them.
void Trim(Trees *t) {
    if (t->itemCapacity > 4096) {
        VelloxFree(t->items);
        t->items = nullptr;
        t->itemCapacity = 0;
    }
    if (t->frameCapacity > 4096) {
        VelloxFree(t->frames);
        t->frames = nullptr;
        t->frameCapacity = 0;
    }
    if (t->joinedCapacity > 65536) {
        VelloxFree(t->joined);
        t->joined = nullptr;
        t->joinedCapacity = 0;
    }
    if (t->names.count + t->blanks.count > 4096) ForgetNames(t);
}

// A weak cache may now give objects that are gone.
void ForgetWeak(Trees *t) {
    if (!t->values.weak) return;
    ForgetRecent(&t->values);
    ForgetRecent(&t->texts);
    ForgetRecent(&t->singles);
    ForgetRecent(&t->lists);
    ForgetRecent(&t->nodes);
}

// Lets go of everything half built; the finished root stays.
void Discard(Trees *t) {
    ForgetWeak(t);
    DropText(t);
    for (size_t i = 0; i < t->depth; i++) Tcl_DecrRefCount(t->frames[i].attributes);
    t->depth = 0;
    for (size_t i = 0; i < t->itemCount; i++) Tcl_DecrRefCount(t->items[i]);
    t->itemCount = 0;
    Trim(t);
}

// A finished record goes to -recordcommand, or the tree keeps its root.
void Finish(FrameworkParser *p, Trees *t, Tcl_Obj *node) {
    Tcl_IncrRefCount(node);
    if (t->wholeDocument) {
        if (t->root) Tcl_DecrRefCount(t->root);
        t->root = node;
        return;
    }
    if (t->recordCommand.prefix) {
        RunCommandOption(p, &t->recordCommand, "-recordcommand", 1, &node);
    }
    Tcl_DecrRefCount(node);
    Trim(t);
}

bool IsRecord(Trees *t, Tcl_Obj *name) {
    if (t->wholeDocument) return !t->root;
    if (t->recordNameCount == 0) return false;
    return Tcl_FindHashEntry(&t->recordNames, name ? Tcl_GetString(name) : "") != nullptr;
}

// The table's keys end with a NUL; a name given by its length gets one.
bool IsRecordBytes(Trees *t, const char *s, int length) {
    if (t->wholeDocument) return !t->root;
    if (t->recordNameCount == 0) return false;
    if (length < 0) return Tcl_FindHashEntry(&t->recordNames, s) != nullptr;
    Tcl_DString key;
    Tcl_DStringInit(&key);
    Tcl_DStringAppend(&key, s, length);
    bool found = Tcl_FindHashEntry(&t->recordNames, Tcl_DStringValue(&key)) != nullptr;
    Tcl_DStringFree(&key);
    return found;
}

Frame *PushFrame(Trees *t) {
    if (t->depth == t->frameCapacity) {
        t->frameCapacity = t->frameCapacity ? t->frameCapacity * 2 : 32;
        t->frames =
            static_cast<Frame *>(VelloxRealloc(t->frames, t->frameCapacity * sizeof(Frame)));
    }
    Frame *f = &t->frames[t->depth++];
    f->first = t->itemCount;
    return f;
}

void ClearRecordNames(Trees *t) {
    Tcl_DeleteHashTable(&t->recordNames);
    Tcl_InitHashTable(&t->recordNames, TCL_STRING_KEYS);
    t->recordNameCount = 0;
    if (t->recordElements) Tcl_DecrRefCount(t->recordElements);
    t->recordElements = nullptr;
}

}  // namespace

// ---- Events ----------------------------------------------------------------------

bool TreeStart(FrameworkParser *p, Tcl_Obj *name, Tcl_Obj *attributes) {
    Trees *t = p->trees;
    if (t->depth == 0 && !IsRecord(t, name)) return false;
    CloseText(p, t);
    Frame *f = PushFrame(t);
    f->name = Intern(t, name);
    f->attributes = InternAttributes(t, attributes, &f->recurs);
    return true;
}

bool TreeStartStrings(FrameworkParser *p, const char *name, int nameLength,
                      const VelloxString *attributes, int attributeCount) {
    Trees *t = p->trees;
    if (t->depth == 0 && !IsRecordBytes(t, name, nameLength)) return false;
    CloseText(p, t);
    Frame *f = PushFrame(t);
    f->name = InternBytes(t, name, LengthOf(name, nameLength));
    f->attributes = AttributesFromStrings(t, f->name, attributes, attributeCount, &f->recurs);
    return true;
}

bool TreeStartNames(FrameworkParser *p, const char *name, const char *const *attributes) {
    Trees *t = p->trees;
    if (t->depth == 0 && !IsRecordBytes(t, name, -1)) return false;
    CloseText(p, t);
    Frame *f = PushFrame(t);
    f->name = NameOf(t, name);
    f->attributes = AttributesFromNames(t, f->name, attributes, &f->recurs);
    return true;
}

bool TreeBuilds(FrameworkParser *p) {
    Trees *t = p->trees;
    return t && (t->wholeDocument || t->recordNameCount);
}

bool TreeEnd(FrameworkParser *p) {
    Trees *t = p->trees;
    if (t->depth == 0) return false;
    CloseText(p, t);
    Frame f = t->frames[--t->depth];
    size_t count = t->itemCount - f.first;
    Tcl_Obj *children = t->empty;
    // The element may recur: attributes that may, and no children or one
    // shared node.
    bool recurring = f.recurs && count == 0;
    if (count == 1 && t->items[f.first] == t->lastShared) {
        // An element of one node that recurs (a short text, an element of
        // its own that recurs): its children list too.
        recurring = f.recurs;
        Tcl_Obj *child = t->lastShared;
        uint64_t key = reinterpret_cast<uintptr_t>(child) * 0x9e3779b97f4a7c15u;
        uint64_t hash = key | (uint64_t{1} << 63);
        RecentCache::Entry *entry = RecentEntry(&t->singles, key >> 54);
        if (entry->hash == hash && entry->key == child) {
            children = entry->value;
        } else {
            children = Tcl_NewListObj(1, &child);
            Remember(&t->singles, entry, hash, child, children);
        }
        Tcl_DecrRefCount(child);
        t->itemCount = f.first;
    } else if (count) {
        children = Tcl_NewListObj(static_cast<int>(count), t->items + f.first);
        for (size_t i = f.first; i < t->itemCount; i++) Tcl_DecrRefCount(t->items[i]);
        t->itemCount = f.first;
    }
    Tcl_Obj *triple[] = {f.name, f.attributes, children};
    Tcl_Obj *node;
    if (recurring) {
        // The whole element may have come before (a leaf that repeats its
        // name, attributes and text).
        node = RecentList(&t->nodes, triple, 3);
    } else {
        node = Tcl_NewListObj(3, triple);
    }
    Tcl_DecrRefCount(f.attributes);
    if (t->depth) {
        Push(p, t, node);
        // Its parent may recur in turn; not in records, where a chain of
        // such elements held after its record could be the whole record.
        if (recurring && t->nodes.weak) t->lastShared = node;
    } else {
        Finish(p, t, node);
    }
    return true;
}

bool TreeText(FrameworkParser *p, Tcl_Obj *text) {
    Trees *t = p->trees;
    if (t->depth == 0) return false;
    AddText(p, t, text);
    return true;
}

bool TreeTextBytes(FrameworkParser *p, const char *text, int length) {
    Trees *t = p->trees;
    if (t->depth == 0) return false;
    AddTextBytes(p, t, text, LengthOf(text, length));
    return true;
}

bool TreeComment(FrameworkParser *p, Tcl_Obj *text) {
    Trees *t = p->trees;
    if (t->depth == 0) return false;
    if (t->keepComments) {
        CloseText(p, t);
        Tcl_Obj *pair[] = {t->commentTag, text ? text : Tcl_NewObj()};
        Push(p, t, Tcl_NewListObj(2, pair));
    }
    return true;
}

bool TreePi(FrameworkParser *p, Tcl_Obj *target, Tcl_Obj *data) {
    Trees *t = p->trees;
    if (t->depth == 0) return false;
    if (t->keepComments) {
        CloseText(p, t);
        Tcl_Obj *triple[] = {t->piTag, target ? target : Tcl_NewObj(), data ? data : Tcl_NewObj()};
        Push(p, t, Tcl_NewListObj(3, triple));
    }
    return true;
}

// Inside an element the class reports markup as written here: a reference
// that is not expanded (expansion is off, or the entity was declared where
// it was not read) becomes a node of its own, the delimiters of CDATA
// sections are dropped (their text is text).
bool TreeDefaultBytes(FrameworkParser *p, const char *s, int length) {
    Trees *t = p->trees;
    if (t->depth == 0) return false;
    size_t n = LengthOf(s, length);
    if (n >= 3 && s[0] == '&' && s[n - 1] == ';' && s[1] != '#') {
        CloseText(p, t);
        Tcl_Obj *pair[] = {t->entityTag, Tcl_NewStringObj(s + 1, static_cast<int>(n - 2))};
        Push(p, t, Tcl_NewListObj(2, pair));
    }
    return true;
}

bool TreeDefault(FrameworkParser *p, Tcl_Obj *text) {
    if (p->trees->depth == 0) return false;
    if (!text) return true;
    int n;
    const char *s = Tcl_GetStringFromObj(text, &n);
    return TreeDefaultBytes(p, s, n);
}

int TreeWanted(FrameworkParser *p, int event) {
    Trees *t = p->trees;
    if (t->depth) {
        switch (event) {
            case VELLOX_EVENT_ELEMENT_START:
            case VELLOX_EVENT_ELEMENT_END:
            case VELLOX_EVENT_CHARACTER_DATA: return VELLOX_WANTED_STRINGS;
            case VELLOX_EVENT_COMMENT:
            case VELLOX_EVENT_PROCESSING_INSTRUCTION:
                // The objects become the nodes' values.
                return t->keepComments;
            case VELLOX_EVENT_DEFAULT:
                // References the class left unexpanded or could not expand.
                return VELLOX_WANTED_STRINGS;
            default: return -1;
        }
    }
    if (event != VELLOX_EVENT_ELEMENT_START) return -1;
    if (t->wholeDocument && !t->root) return VELLOX_WANTED_STRINGS;
    // A start tag that begins no record goes to -startcommand, if it is set,
    // which takes the class's objects.
    if (t->recordNameCount) return p->callbacks[CbStart].prefix ? 1 : VELLOX_WANTED_STRINGS;
    return -1;
}

// ---- Straight from the class ------------------------------------------------------
//
// An event that may have to end a run of text held for -textcommand, or
// that the builder does not take, is declined: the class's usual way does
// the rest, so the outcome is the one of the forms above.

namespace {

inline FrameworkParser *Offered(void *parser) {
    if (!TreeListening(parser)) return nullptr;
    FrameworkParser *p = static_cast<FrameworkParser *>(static_cast<VelloxParser *>(parser));
    if (p->textRun.text || p->textRun.passing) return nullptr;
    return p;
}

}  // namespace

int Vellox_TreeEvents(void *parser) {
    return parser &&
           TreeBuilds(static_cast<FrameworkParser *>(static_cast<VelloxParser *>(parser)));
}

int Vellox_TreeStart(void *parser, const char *name, const char *const *attributes) {
    FrameworkParser *p = Offered(parser);
    return p && TreeStartNames(p, name ? name : "", attributes);
}

int Vellox_TreeEnd(void *parser) {
    FrameworkParser *p = Offered(parser);
    return p && TreeEnd(p);
}

// A run of text comes in many short pieces (a line break, then the next
// line's indentation): a piece that fits the buffer is copied here, without
// a call for the short ones.
int Vellox_TreeText(void *parser, const char *text, int length) {
    FrameworkParser *p = Offered(parser);
    if (!p) return 0;
    Trees *t = p->trees;
    if (t->depth == 0) return 0;
    if (!text) return 1;
    // Only the short piece that fits is copied here, so that the way needs
    // no call but the last.
    size_t n = static_cast<size_t>(length);
    if (length < 0 || n > 16 || t->text || t->joinedCapacity - t->joinedLength < n) [[unlikely]]
        return AddTextOutOfLine(p, t, text, LengthOf(text, length));
    char *to = t->joined + t->joinedLength;
    if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, text, 8);
        memcpy(&tail, text + n - 8, 8);
        memcpy(to, &head, 8);
        memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, text, 4);
        memcpy(&tail, text + n - 4, 4);
        memcpy(to, &head, 4);
        memcpy(to + n - 4, &tail, 4);
    } else {
        for (size_t i = 0; i < n; i++) to[i] = text[i];
    }
    t->joinedLength += n;
    return 1;
}

int Vellox_TreeDefault(void *parser, const char *text, int length) {
    FrameworkParser *p = Offered(parser);
    return p && TreeDefaultBytes(p, text ? text : "", text ? length : 0);
}

// ---- The life of a document -------------------------------------------------------

void TreeAfterPiece(FrameworkParser *p) {
    Trees *t = p->trees;
    if (!t || (!p->stopped && p->status == StatusReady)) return;
    Discard(t);
    ForgetNames(t);
}

void TreeReset(FrameworkParser *p) {
    Trees *t = p->trees;
    if (!t) return;
    Discard(t);
    ForgetNames(t);
    if (t->root) Tcl_DecrRefCount(t->root);
    t->root = nullptr;
}

void TreeFree(FrameworkParser *p) {
    Trees *t = p->trees;
    if (!t) return;
    TreeReset(p);
    ClearRecordNames(t);
    Tcl_DeleteHashTable(&t->recordNames);
    ClearCommandOption(&t->recordCommand);
    Tcl_DecrRefCount(t->textTag);
    Tcl_DecrRefCount(t->commentTag);
    Tcl_DecrRefCount(t->piTag);
    Tcl_DecrRefCount(t->entityTag);
    Tcl_DecrRefCount(t->empty);
    VelloxFree(t->frames);
    VelloxFree(t->items);
    VelloxFree(t->joined);
    VelloxFree(t);
    p->trees = nullptr;
}

// ---- Options ------------------------------------------------------------------------

int TreeConfigure(FrameworkParser *p, int option, Tcl_Obj *value) {
    Tcl_Interp *interp = p->interp;
    switch (option) {
        case TreeIgnoreWhitespace:
        case TreeKeepComments: {
            int flag;
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            Trees *t = EnsureTrees(p);
            (option == TreeIgnoreWhitespace ? t->ignoreWhitespace : t->keepComments) = flag;
            return TCL_OK;
        }
        case TreeRecordElements: {
            VelloxSize n;
            Tcl_Obj **names;
            if (Tcl_ListObjGetElements(interp, value, &n, &names) != TCL_OK) return TCL_ERROR;
            Trees *t = EnsureTrees(p);
            Tcl_IncrRefCount(value);
            ClearRecordNames(t);
            t->recordElements = value;
            for (int i = 0; i < n; i++) {
                int isNew;
                Tcl_CreateHashEntry(&t->recordNames, Tcl_GetString(names[i]), &isNew);
                t->recordNameCount += isNew;
            }
            return TCL_OK;
        }
        case TreeRecordCommand:
            return SetCommandOption(interp, &EnsureTrees(p)->recordCommand, value);
    }
    return TCL_OK;
}

Tcl_Obj *TreeOptionValue(FrameworkParser *p, int option) {
    Trees *t = p->trees;
    switch (option) {
        case TreeIgnoreWhitespace: return Tcl_NewBooleanObj(t && t->ignoreWhitespace);
        case TreeKeepComments: return Tcl_NewBooleanObj(t && t->keepComments);
        case TreeRecordElements: return t && t->recordElements ? t->recordElements : Tcl_NewObj();
        case TreeRecordCommand:
            return t && t->recordCommand.value ? t->recordCommand.value : Tcl_NewObj();
    }
    return Tcl_NewObj();
}

Tcl_Obj *TreeOptionDefault(int option) {
    if (option == TreeIgnoreWhitespace || option == TreeKeepComments) return Tcl_NewBooleanObj(0);
    return Tcl_NewObj();
}

// ---- For vellox::tree ---------------------------------------------------------------

void TreeWholeDocument(FrameworkParser *p) {
    Trees *t = EnsureTrees(p);
    t->wholeDocument = 1;
    t->values.weak = t->texts.weak = t->singles.weak = t->lists.weak = t->nodes.weak = 1;
}

Tcl_Obj *TreeRoot(FrameworkParser *p) { return p->trees ? p->trees->root : nullptr; }
