// The DTD store: what a parser knows from the document type declaration.
//
// Every name and value the store keeps lives in its storePool; the four
// tables hold records keyed by those strings. A parser for an external
// entity starts with an empty store that falls back to its parent's
// (DtdShareWith): a name it does not know yet is looked up there, and the
// record found is copied into its own store then, its strings left where
// they are. So opening an entity costs nothing for the size of the DTD, and
// the parent's records are never changed by the child. The parent's store
// outlives it for the children that still fall back to it.
#ifndef SPRAX_ENGINE_DTD_H
#define SPRAX_ENGINE_DTD_H

#include <cstddef>
#include <cstdint>

#include "engine/hash_table.h"
#include "engine/memory.h"
#include "engine/string_list.h"
#include "engine/string_pool.h"

namespace sprax {

struct NamespaceBinding;  // owned by the parser's binding chain, not the store

// A namespace prefix, record of prefixTable (and the store's defaultNsPrefix).
struct Prefix {
  const char *name;           // prefix without colon, in storePool (key); null for defaultNsPrefix
  NamespaceBinding *binding;  // binding in force, or null when unbound; not owned
};

// An attribute name as written, one record per distinct name.
struct AttributeId {
  char *name;                   // key, in storePool; name[-1] is the mark byte, 0 at rest
  unsigned char tokenizedType;  // 1 once any declaration gave the name a type other than CDATA
};

// An attribute declared for an element type.
struct DefaultAttribute {
  AttributeId *attribute;   // the attribute's id in the same store
  unsigned char isCdata;    // 1 when the declared type is CDATA
  const char *value;        // default value in storePool; null for #IMPLIED and #REQUIRED
  uint64_t deliveredBytes;  // bytes of name and value that a tag receives when it is added
};

// Attribute names an element type remembers from its last start tag.
constexpr int kRecentAttributeNames = 8;

// An element type by its qualified name as written.
struct ElementType {
  const char *name;               // name with prefix and colon, in storePool (key)
  Prefix *prefix;                 // prefix taken from the name, or null; never defaultNsPrefix
  int defaultCount;               // entries used in defaults
  int defaultCapacity;            // entries allocated for defaults
  DefaultAttribute *defaults;     // declared attributes in declaration order; owned
  StringList contentModel;        // tokens of the element declaration; items null until declared
  StringList declaredAttributes;  // names declared in attribute-list declarations, each once
  uint64_t declaredBytes;         // bytes of the names in declaredAttributes
  // The attribute ids' names of the latest start tag of this type that
  // needed a lookup, in tag order, if it had no duplicates, at most
  // kRecentAttributeNames names and none longer than 255 bytes; their
  // lengths and first eight bytes (NameHead, attributes.cpp) and the mask
  // of those bytes that are the name's in a head read from a tag (0 for a
  // name longer than sixteen bytes, which no head then passes); how many
  // there are (0: none). Kept only while the type declares no attributes,
  // and never copied with the store.
  const char *recentNames[kRecentAttributeNames];
  uint64_t recentHeads[kRecentAttributeNames];
  uint64_t recentMasks[kRecentAttributeNames];
  uint8_t recentLengths[kRecentAttributeNames];
  int recentCount;
  // A namespace-aware parser's note of the name's form, made once: 0 not yet
  // looked at, 1 no colon, 2 not a well-formed qualified name, else 2 plus
  // the offset of the local name after the prefix and colon; and the length
  // of the local name, noted with it.
  int nsForm;
  int nsLocalLength;
  // The first eight bytes of each of recentNames as UTF-16LE writes them,
  // each byte widened to a unit, the units past the name zero: UTF-16 tags
  // compare their names with these.
  uint64_t recentWide[kRecentAttributeNames][2];
};

// A general entity.
struct Entity {
  const char *name;      // key, in storePool
  const char *text;      // UTF-8 replacement text, not terminated; null for an external entity
  size_t textLength;     // bytes of text
  const char *systemId;  // system identifier as written, or null
  const char *baseUri;   // parser's base URI at the declaration, or null
  const char *publicId;  // normalised public identifier, or null
  const char *notation;  // notation name of an unparsed entity, or null
  unsigned char isOpen;  // 1 while its text is expanded or a context string names it
  unsigned char declaredOutside;  // 1: declared in the external subset or a parameter
                                  // entity, which a standalone document may not use
};

struct DtdShare;

// An element type found lately by its name as UTF-16 text writes it, so
// that its next tag need not convert the name to find it (content.cpp).
struct RawTypeEntry {
  uint64_t raw[2];    // the name's first sixteen bytes, those past it zero
  unsigned key;       // its length in bytes, 0x100 more in big-endian text; 0: empty
  ElementType *type;  // in the store's elementTable
};
constexpr int kRawTypeEntries = 64;  // a power of two
constexpr size_t kRawTypeNameBytes = 16;

struct Dtd {
  HashTable entityTable;     // Entity records: general entities
  HashTable elementTable;    // ElementType records
  HashTable attributeTable;  // AttributeId records
  HashTable prefixTable;     // Prefix records
  StringPool storePool;      // every name, value and identifier of the store
  int readAllDecls;          // 1 while no declaration can have been skipped
  int isStandalone;          // 1 after standalone="yes"
  int declaresAttributes;    // 1 once some element type has a declared attribute
  Prefix defaultNsPrefix;    // the default namespace: name null, binding or null
  const Allocator *alloc;    // heap of the tables, the pool and the per-element arrays
  // AttributeDecl records (declarations.cpp), one per element type and
  // attribute declared for it; only the parser that reads the DTD has them.
  HashTable attributeDeclTable;
  DtdShare *fallback;  // the store names unknown here are looked up in, or null
  DtdShare *share;     // this store as entity parsers' stores fall back to it, or null
  // Entity records: parameter entities, kept only while they are read
  // (SetParamEntityMode); never copied with the store.
  HashTable paramEntityTable;
  // kRawTypeEntries element types by their UTF-16 names, looked at before
  // the name is converted (DtdRawTypes); null until a UTF-16 tag looks, and
  // while memory runs out. Never copied with the store.
  RawTypeEntry *rawTypes;
};

// A store that entity parsers' stores fall back to. Its owner holds one
// use while it lives; when the owner goes first the store moves into
// `spare`, made with the share so that freeing cannot fail, and stays
// until the last store falling back to it goes.
struct DtdShare {
  Dtd *dtd;                // the store: in its parser, or spare once moved
  Dtd *spare;              // a store's room, allocated with the share
  int users;               // the owner while it lives, and each store falling back here
  const Allocator *alloc;  // heap of the share and of spare
};

// Empty store whose tables hash under a fresh key; allocates nothing and
// cannot fail. alloc null means DefaultAllocator.
void DtdInit(Dtd *dtd, const Allocator *alloc);
// The store's rawTypes, made empty on first use; null when memory runs out,
// which costs the lookup only the conversion it would have saved.
RawTypeEntry *DtdRawTypes(Dtd *dtd);
// Frees everything the store owns.
void DtdFree(Dtd *dtd);
// Fills a freshly initialised store with a copy of oldDtd: prefixes (all
// unbound), attribute ids, element types with their defaults, entities
// (without public ids), and the two flags. True when the copy is whole;
// false when memory runs out, leaving newDtd partly filled but consistent
// for DtdFree.
bool DtdCopy(Dtd *newDtd, const Dtd *oldDtd);
// Copies every entity of oldTable into newTable with its strings in newPool.
// True when every entity is copied, false when memory runs out.
bool CopyEntityTable(HashTable *newTable, StringPool *newPool, const HashTable *oldTable);

// Makes the freshly initialised store child fall back to parent's, taking
// parent's flags; false when memory runs out (child is left as it was).
// Costs the same whatever parent holds.
bool DtdShareWith(Dtd *child, Dtd *parent);

// On a miss in a store's own table, the record a store it falls back to has
// for the `length` bytes at name (no NUL needed), copied into this store;
// null when none has one, or when memory runs out, which *outOfMemory then
// says.
Entity *DtdInheritEntity(Dtd *dtd, const char *name, size_t length, bool *outOfMemory);
ElementType *DtdInheritElementType(Dtd *dtd, const char *name, size_t length, bool *outOfMemory);
// Gives a new attribute id of this store what the first store it falls back
// to that knows the name knows of it.
void DtdInheritAttributeType(const Dtd *dtd, AttributeId *id);

}  // namespace sprax

#endif
