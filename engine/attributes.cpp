// Finishing start tags: attribute ids, duplicate detection, values, defaults
// from the DTD, and the names of elements in a namespace bound by a context
// string.
//
// Duplicates cost one byte test per attribute: every attribute name in the
// store is preceded by a mark byte, set while a tag's attributes are collected
// and cleared before the tag is finished.
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/internal.h"

namespace sprax {

namespace {

inline char &MarkOf(const char *attributeName) { return const_cast<char *>(attributeName)[-1]; }

// Bits of the mark byte while a tag is processed; all clear at rest but for
// NameKind's (internal.h), which a tag that sets marks clears too, to be
// learnt again: the plain mode pays nothing for them.
constexpr char kMarkInTag = 1;      // written in the tag, or defaulted: a second one is a duplicate
constexpr char kMarkDeclared = 2;   // the element type's first declaration of it has been seen
constexpr char kMarkTokenized = 4;  // and that declaration gave a type other than CDATA

// The attributes block: `capacity` spans, then room for the handler's list of
// two pointers per entry and the closing null.
bool AttributeBlockBytes(size_t capacity, size_t *bytes) {
  size_t spans, pointers, list;
  return SizeMul(capacity, sizeof(AttributeSpan), &spans) && SizeMul(capacity, 2, &pointers) &&
         SizeAdd(pointers, 1, &pointers) && SizeMul(pointers, sizeof(const char *), &list) &&
         SizeAdd(spans, list, bytes);
}

// Resizes the block for `capacity` entries, keeping the spans already read.
bool ResizeAttributes(Parser *parser, size_t capacity) {
  size_t bytes;
  if (capacity > size_t(INT32_MAX) || !AttributeBlockBytes(capacity, &bytes)) return false;
  void *block = SpraxRealloc(parser->allocator, parser->content.attributes, bytes);
  if (!block) return false;
  parser->content.attributes = static_cast<AttributeSpan *>(block);
  parser->content.attributeCapacity = int(capacity);
  // The tokenizer writes the next tag's spans here.
  parser->content.tagSpans.spans = parser->content.attributes;
  parser->content.tagSpans.capacity = int(capacity);
  // Spans are pointer-aligned records, so the list after them is too.
  parser->content.attributeList =
      reinterpret_cast<const char **>(parser->content.attributes + capacity);
  return true;
}

// Marks every declared attribute of the element type with what its first
// declaration says, so that each written attribute learns its type from one
// byte instead of a search through the declarations.
void MarkDeclarations(const ElementType *type, int defaultCount) {
  for (int j = 0; j < defaultCount; ++j) {
    const DefaultAttribute *entry = &type->defaults[j];
    char &mark = MarkOf(entry->attribute->name);
    if (mark & kMarkDeclared) continue;
    mark = char(kMarkDeclared | (entry->isCdata ? 0 : kMarkTokenized));
  }
}

// Sets every mark the tag touched back to rest: those of the names at the
// even places of list[0, count) and those of the declared attributes.
void ClearMarks(const char **list, int count, const ElementType *type, int defaultCount) {
  for (int i = 0; i < count; i += 2) MarkOf(list[i]) = 0;
  for (int j = 0; j < defaultCount; ++j) MarkOf(type->defaults[j].attribute->name) = 0;
}

// The first eight bytes of the n-byte name at p, the bytes past the name
// as zeros. The name is one of a start tag's attributes in UTF-8 text, which
// at least "=", two quotes and the tag's ">" follow: four bytes past the
// name are the tag's, and so are eight bytes from a name of four or more.
// The name's first byte is the head's lowest, as StoredNameHead has it.
// TagNameWord keeps the bytes past the name: HeadMask(n) clears them.
inline uint64_t TagNameWord(const char *p, size_t n) {
  uint64_t head;
  if (n >= 4) {
    std::memcpy(&head, p, 8);
    if constexpr (std::endian::native == std::endian::big) head = __builtin_bswap64(head);
  } else {
    uint32_t word;
    std::memcpy(&word, p, 4);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    head = word;
  }
  return head;
}
inline uint64_t HeadMask(size_t n) { return n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1; }
inline uint64_t TagNameHead(const char *p, size_t n) { return TagNameWord(p, n) & HeadMask(n); }

// TagNameHead of a NUL-terminated name of n bytes, read no further than it.
inline uint64_t StoredNameHead(const char *p, size_t n) {
  uint64_t head = 0;
  for (size_t i = 0; i < n && i < 8; ++i)
    head |= uint64_t(static_cast<unsigned char>(p[i])) << 8 * i;
  return head;
}

// The name of the span is the `length` bytes of the NUL-terminated name.
inline bool NameIs(const AttributeSpan *span, const char *name, size_t length) {
  size_t n = size_t(span->nameEnd - span->name);
  return n == length && SameBytes(span->name, name, n);
}

// Four bytes, the first lowest, each widened to the low byte of a unit of
// two: an ASCII name's bytes as UTF-16LE writes them.
inline uint64_t WidenBytes(uint64_t four) {
  uint64_t v = four & 0xFFFFFFFFu;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFu;
  return (v | (v << 8)) & 0x00FF00FF00FF00FFu;
}

// The type's recentWide for its `count` remembered names; out of line, so
// that FinishStartTag, where Remember is inlined, keeps its registers.
[[gnu::noinline]] void WidenRecentNames(ElementType *type, int count) {
  for (int i = 0; i < count; ++i) {
    type->recentWide[i][0] = WidenBytes(type->recentHeads[i]);
    type->recentWide[i][1] = WidenBytes(type->recentHeads[i] >> 32);
  }
}

// Keeps the names of a tag's `count` attributes, at the even places of
// list, as the ones its element type's next tag is compared with: when they
// are few and short enough, else none.
// The names are kept as they are stored, in UTF-8, whatever the text's
// encoding: in UTF-8 text their lengths are those of the spans.
void Remember(ElementType *type, const Encoding *enc, const AttributeSpan *spans, const char **list,
              int count) {
  type->recentCount = 0;
  if (count > kRecentAttributeNames) return;
  for (int i = 0; i < count; ++i) {
    size_t length =
        enc->textIsUtf8 ? size_t(spans[i].nameEnd - spans[i].name) : strlen(list[2 * i]);
    if (length > UINT8_MAX) return;
    type->recentNames[i] = list[2 * i];
    type->recentHeads[i] = StoredNameHead(list[2 * i], length);
    // No name's head is 0, so a name too long for FinishRecentTag's test
    // fails it with a mask of 0.
    type->recentMasks[i] = length > 16 ? 0 : HeadMask(length);
    type->recentLengths[i] = uint8_t(length);
  }
  type->recentCount = count;
  // Whatever this text's encoding: a UTF-16 document's internal entities
  // are read as UTF-8, and the type's next tag may be in the document.
  WidenRecentNames(type, count);
}

// Points the element name at its expanded form in the binding's buffer: the
// namespace name, "!", the local name.
[[gnu::noinline, gnu::cold]] ErrorCode ExpandWithBinding(Parser *parser, const ElementType *type,
                                                         NamespaceBinding *binding,
                                                         TagName *tagName) {
  const char *local = tagName->fullName;
  if (type->prefix)
    if (const char *colon = strchr(local, ':')) local = colon + 1;

  size_t localBytes = strlen(local) + 1;
  size_t needed;
  if (!SizeAdd(size_t(binding->nsNameLength), localBytes, &needed)) return ErrOutOfMemory;
  if (needed > size_t(binding->nsNameCapacity)) {
    size_t capacity = size_t(binding->nsNameCapacity);
    while (capacity < needed)
      if (!SizeMul(capacity, 2, &capacity)) return ErrOutOfMemory;
    if (capacity > size_t(INT32_MAX)) return ErrOutOfMemory;
    char *old = binding->nsName;
    char *grown = static_cast<char *>(SpraxMalloc(parser->allocator, capacity));
    if (!grown) return ErrOutOfMemory;
    memcpy(grown, old, size_t(binding->nsNameLength));
    // Open elements expanded through this binding report their end tags
    // from the buffer too.
    for (OpenTag *tag = parser->content.openTags; tag; tag = tag->parent)
      if (tag->name.fullName == old) tag->name.fullName = grown;
    SpraxFree(parser->allocator, old);
    binding->nsName = grown;
    binding->nsNameCapacity = int(capacity);
  }
  memcpy(binding->nsName + binding->nsNameLength, local, localBytes);
  tagName->localName = local;
  tagName->nsNameLength = binding->nsNameLength;
  tagName->fullName = binding->nsName;
  return ErrNone;
}

// The element name as reported: as written, unless a context string bound
// its prefix or the default namespace; a namespace-aware parser resolves the
// whole tag.
inline ErrorCode ExpandElementName(Parser *parser, const Encoding *enc, const char *tagStart,
                                   ElementType *type, TagName *tagName) {
  if (parser->namespaceAware) return ResolveNamespaces(parser, enc, tagStart, type, tagName);
  NamespaceBinding *binding =
      type->prefix ? type->prefix->binding : parser->dtd.defaultNsPrefix.binding;
  if (!binding) return ErrNone;
  return ExpandWithBinding(parser, type, binding, tagName);
}

// Names the table already holds are the common case. Where the document's
// bytes are already the UTF-8 key they are looked up in place; other text is
// converted on the stack when it is short. Null when the name is new or too
// long for that.
inline AttributeId *FindAttributeId(Parser *parser, const Encoding *enc, const char *start,
                                    const char *end) {
  if (enc->textIsUtf8)
    return static_cast<AttributeId *>(
        HashFindCounted(&parser->dtd.attributeTable, start, size_t(end - start)));
  char name[64];
  char *out = enc->convertAllToUtf8(enc, start, end, name, name + sizeof name);
  if (!out) return nullptr;
  return static_cast<AttributeId *>(
      HashFindCounted(&parser->dtd.attributeTable, name, size_t(out - name)));
}

}  // namespace

AttributeId *InternAttributeId(Parser *parser, const Encoding *enc, const char *start,
                               const char *end) {
  if (AttributeId *id = FindAttributeId(parser, enc, start, end)) return id;
  StringPool *pool = &parser->dtd.storePool;
  if (!PoolAddChar(pool, 0)) return nullptr;
  char *marked = PoolStoreText(pool, enc, start, end);
  if (!marked) {
    PoolDrop(pool);
    return nullptr;
  }
  char *name = marked + 1;
  AttributeId *id =
      static_cast<AttributeId *>(HashFind(&parser->dtd.attributeTable, name, sizeof(AttributeId)));
  if (id && id->name == name) {
    PoolKeep(pool);
    if (parser->dtd.fallback) DtdInheritAttributeType(&parser->dtd, id);
  } else {
    PoolDrop(pool);
  }
  return id;
}

ElementType *NewElementType(Parser *parser, const char *name, size_t length) {
  Dtd *dtd = &parser->dtd;
  if (dtd->fallback) {
    bool outOfMemory;
    if (ElementType *type = DtdInheritElementType(dtd, name, length, &outOfMemory)) return type;
    if (outOfMemory) return nullptr;
  }
  const char *copy =
      PoolStoreText(&dtd->storePool, parser->encoding.internalEncoding, name, name + length);
  if (!copy) return nullptr;
  PoolKeep(&dtd->storePool);
  return static_cast<ElementType *>(HashFind(&dtd->elementTable, copy, sizeof(ElementType)));
}

ErrorCode ProcessAttributes(Parser *parser, const Encoding *enc, const char *tagStart,
                            TagName *tagName) {
  if (!tagName) return FinishStartTag(parser, enc, tagStart, nullptr, nullptr, false);
  Dtd *dtd = &parser->dtd;
  ElementType *type =
      static_cast<ElementType *>(HashFind(&dtd->elementTable, tagName->fullName, 0));
  if (!type && dtd->fallback) {
    bool outOfMemory;
    type = DtdInheritElementType(dtd, tagName->fullName, strlen(tagName->fullName), &outOfMemory);
    if (outOfMemory) return ErrOutOfMemory;
    if (type) tagName->fullName = type->name;
  }
  if (!type) {
    const char *copy = PoolCopy(&dtd->storePool, tagName->fullName);
    if (!copy) return ErrOutOfMemory;
    type = static_cast<ElementType *>(HashFind(&dtd->elementTable, copy, sizeof(ElementType)));
    if (!type) return ErrOutOfMemory;
    tagName->fullName = copy;
  }
  return FinishStartTag(parser, enc, tagStart, type, tagName, false);
}

namespace {

// Plain values of UTF-8 text share one copy of the tag's text from the
// first of them to the end of the last value, with a NUL written over each
// value's closing quote.
struct SharedCopy {
  const char *from;  // where the copied text begins
  char *copy;        // the copy, or null until the first plain value
};

// Puts the plain value of span, one of the `count` spans, in the shared
// copy at *slot. false when memory runs out.
inline bool TakePlainValue(StringPool *values, const AttributeSpan *spans, int count,
                           const AttributeSpan *span, SharedCopy *shared, const char **slot) {
  if (!shared->copy) {
    shared->from = span->valueStart;
    shared->copy =
        PoolStoreBytes(values, shared->from, size_t(spans[count - 1].valueEnd - shared->from));
    if (!shared->copy) return false;
    PoolKeep(values);
  }
  *slot = shared->copy + (span->valueStart - shared->from);
  shared->copy[span->valueEnd - shared->from] = 0;
  return true;
}

// The attributes of a tag whose `count` spans have been read. Declared: the
// element type declares attributes, which bring types and defaults; without
// that every value is CDATA and nothing is added.
template <bool Declared>
ErrorCode FinishAttributes(Parser *parser, const Encoding *enc, const char *tagStart,
                           ElementType *type, TagName *tagName, int count) {
  const int defaultCount = Declared ? type->defaultCount : 0;
  const char **list = parser->content.attributeList;
  const AttributeSpan *spans = parser->content.attributes;
  StringPool *values = &parser->scratchPool;
  if (Declared) MarkDeclarations(type, defaultCount);
  int k = 0;
  ErrorCode error = ErrNone;
  SharedCopy shared = {nullptr, nullptr};
  int i = 0;
  // An element type without declared attributes remembers the names of its
  // last tag: while a tag writes the same names in the same order, they
  // are neither looked up nor checked for duplicates, since that tag had
  // none. Marks are set only from the first name that differs.
  const bool remembers = !Declared && type;
  if (remembers && tagName && enc->textIsUtf8) {
    int same = count < type->recentCount ? count : type->recentCount;
    for (; i < same; ++i) {
      const AttributeSpan *span = &spans[i];
      if (!NameIs(span, type->recentNames[i], type->recentLengths[i])) break;
      list[k++] = type->recentNames[i];
      if (!span->normalized) {
        error = BuildAttributeValue(parser, enc, 1, span->valueStart, span->valueEnd, values);
        if (error != ErrNone) return error;
        list[k] = values->stringStart;
        PoolKeep(values);
      } else if (!TakePlainValue(values, spans, count, span, &shared, &list[k])) {
        return ErrOutOfMemory;
      }
      ++k;
    }
    if (i == count) {
      // No mark was set.
      parser->content.specifiedAttributeCount = k;
      list[k] = nullptr;
      return ExpandElementName(parser, enc, tagStart, type, tagName);
    }
    for (int j = 0; j < k; j += 2) MarkOf(list[j]) = kMarkInTag;
  }
  for (; i < count; ++i) {
    const AttributeSpan *span = &spans[i];
    AttributeId *id = FindAttributeId(parser, enc, span->name, span->nameEnd);
    if (!id) id = InternAttributeId(parser, enc, span->name, span->nameEnd);
    if (!id) {
      error = ErrOutOfMemory;
      break;
    }
    char &mark = MarkOf(id->name);
    if (mark & kMarkInTag) {
      error = FailAtToken(parser, enc, span->name, ErrDuplicateAttribute);
      break;
    }
    mark |= kMarkInTag;
    list[k++] = id->name;
    // An attribute that this element type does not declare is CDATA.
    int isCdata = Declared ? !(mark & kMarkTokenized) : 1;
    // A value the tokenizer found plain is taken as written only where CDATA
    // rules apply; other types also fold inner runs of spaces.
    if (!span->normalized || !isCdata) {
      error = BuildAttributeValue(parser, enc, isCdata, span->valueStart, span->valueEnd, values);
      if (error != ErrNone) break;
      if (tagName) {
        list[k] = values->stringStart;
        PoolKeep(values);
      } else {
        list[k] = nullptr;
        PoolDrop(values);
      }
    } else if (tagName && enc->textIsUtf8) {
      if (!TakePlainValue(values, spans, count, span, &shared, &list[k])) {
        error = ErrOutOfMemory;
        break;
      }
    } else if (tagName) {
      const char *value = PoolStoreText(values, enc, span->valueStart, span->valueEnd);
      if (!value) {
        error = ErrOutOfMemory;
        break;
      }
      list[k] = value;
      PoolKeep(values);
    } else {
      list[k] = nullptr;
    }
    ++k;
  }
  if (remembers && error == ErrNone) Remember(type, enc, spans, list, count);
  if (error != ErrNone || !tagName) {
    ClearMarks(list, k, type, defaultCount);
    if (error == ErrNone) parser->content.specifiedAttributeCount = k;
    return error;
  }
  parser->content.specifiedAttributeCount = k;

  if (Declared) {
    // The first declaration of an attribute is the binding one, so a later
    // entry for an id already in the list adds nothing. What defaults add is
    // charged like expanded text: one declared value would otherwise reach
    // every tag of its type, as often as a document cares to write the tag.
    uint64_t delivered = 0;
    for (int j = 0; j < defaultCount; ++j) {
      const DefaultAttribute *entry = &type->defaults[j];
      char &mark = MarkOf(entry->attribute->name);
      if (mark & kMarkInTag) continue;
      mark |= kMarkInTag;
      if (entry->value) {
        list[k++] = entry->attribute->name;
        list[k++] = entry->value;
        delivered += entry->deliveredBytes;
      }
    }
    if (delivered) error = CountEntityExpansion(parser, delivered);
  }
  list[k] = nullptr;
  ClearMarks(list, parser->content.specifiedAttributeCount, type, defaultCount);
  if (error != ErrNone) return error;

  return ExpandElementName(parser, enc, tagStart, type, tagName);
}

// Copies the n bytes at from to out, n at most 64, in blocks that may
// overlap but read and write nothing outside the n bytes.
inline void CopyUpTo64(char *out, const char *from, size_t n) {
  if (n <= 32) {
    PoolCopyShort(out, from, n);
    return;
  }
  std::memcpy(out, from, 32);
  std::memcpy(out + n - 32, from + n - 32, 32);
}

// The longest run of values FinishRecentTag copies in blocks. Runs of more
// than 64 bytes (links and media tags of feeds) take a test of their own
// where the short ones leave the common path, so these cost the short ones
// nothing.
constexpr size_t kRecentCopyBytes = 256;

// CopyUpTo64 for n from 65 to kRecentCopyBytes: blocks of 64, the last of
// them ending at the end.
inline void CopyLonger(char *out, const char *from, size_t n) {
  for (size_t at = 0; at < n - 64; at += 64) std::memcpy(out + at, from + at, 64);
  std::memcpy(out + n - 64, from + n - 64, 64);
}

// The names of the `count` spans from spans are those the element type
// remembers, in the same order.
inline bool SameAsRecent(const ElementType *type, const AttributeSpan *spans, int count) {
  for (int i = 0; i < count; ++i) {
    const char *name = spans[i].name;
    size_t n = size_t(spans[i].nameEnd - name);
    if (n != type->recentLengths[i] || TagNameHead(name, n) != type->recentHeads[i] ||
        (n > 8 && !SameBytes(name + 8, type->recentNames[i] + 8, n - 8)))
      return false;
  }
  return true;
}

// FinishRecentTag for the tags it does not take itself: a value to build,
// a name longer than sixteen bytes, values that span more than
// kRecentCopyBytes or more than the pool's room. Any tag whose names differ
// goes on as FinishStartTag would have taken it.
[[gnu::noinline]] ErrorCode FinishRecentTagSlowly(Parser *parser, const Encoding *enc,
                                                  const char *tagStart, ElementType *type,
                                                  TagName *tagName, int count) {
  const AttributeSpan *const spans = parser->content.attributes;
  const AttributeSpan *span = spans;
  const AttributeSpan *spansEnd = spans + count;
  const char *const *recent = type->recentNames;
  const uint64_t *heads = type->recentHeads;
  const uint8_t *lengths = type->recentLengths;
  const char **slot = parser->content.attributeList;
  StringPool *values = &parser->scratchPool;
  // The plain values share one copy of the text from the first of them to
  // the end of the last value (SharedCopy).
  const char *from = nullptr;
  char *copy = nullptr;
  // Names and plain values in one pass; a name that differs sends the tag
  // on to FinishStartTag, which takes it from the start. A value to build
  // waits until every name is known to be the same: it is charged to the
  // expansion budget, and must not be built twice.
  bool namesChecked = false;
  for (; span != spansEnd; ++span, ++recent, ++heads, ++lengths, slot += 2) {
    if (!namesChecked) {
      const char *name = span->name;
      size_t n = size_t(span->nameEnd - name);
      if (n != *lengths || TagNameHead(name, n) != *heads ||
          (n > 8 && !SameBytes(name + 8, *recent + 8, n - 8))) [[unlikely]]
        return FinishStartTag(parser, enc, tagStart, type, tagName, false);
    }
    slot[0] = *recent;
    if (!span->normalized) [[unlikely]] {
      if (!namesChecked) {
        if (!SameAsRecent(type, spans, count)) [[unlikely]]
          return FinishStartTag(parser, enc, tagStart, type, tagName, false);
        namesChecked = true;
      }
      ErrorCode error =
          BuildAttributeValue(parser, enc, 1, span->valueStart, span->valueEnd, values);
      if (error != ErrNone) return error;
      slot[1] = values->stringStart;
      PoolKeep(values);
      continue;
    }
    if (!copy) {
      from = span->valueStart;
      size_t n = size_t(spansEnd[-1].valueEnd - from);
      char *out = values->cursor;
      if (n <= 64 && out && size_t(values->limit - out) > n) [[likely]] {
        CopyUpTo64(out, from, n);
        values->cursor = out + n + 1;
        copy = out;
      } else {
        copy = PoolStoreBytes(values, from, n);
        if (!copy) return ErrOutOfMemory;
      }
      PoolKeep(values);
    }
    slot[1] = copy + (span->valueStart - from);
    copy[span->valueEnd - from] = 0;
  }
  parser->content.tagSpans.tag = nullptr;
  parser->content.specifiedAttributeCount = 2 * count;
  *slot = nullptr;
  return ExpandElementName(parser, enc, tagStart, type, tagName);
}

// The name of the span, n bytes long, is the remembered one of that length
// whose head is `head` and its mask `mask`: names of at most sixteen bytes
// (a longer one's mask is 0, which no head passes). Past eight bytes the
// last eight of each are compared: the stored name holds its n bytes and
// the tag's at least n.
inline bool SameShortName(const AttributeSpan *span, size_t n, uint64_t head, uint64_t mask,
                          const char *recent) {
  if ((TagNameWord(span->name, n) & mask) != head) return false;
  if (n <= 8) return true;
  uint64_t a, b;
  std::memcpy(&a, span->nameEnd - 8, 8);
  std::memcpy(&b, recent + n - 8, 8);
  return a == b;
}

// The most common tag with attributes: read whole by the tokenizer, in
// UTF-8 text, of an element type that declares no attributes, with at most
// as many attributes as the type remembers. Where the names are those of
// the type's last tag, in the same order, they need no lookup and no test
// for duplicates, and the tag adds no defaults: only the values are taken,
// as FinishAttributes takes them. Any other tag goes on as FinishStartTag
// would have taken it.
// Here the plain values of short names, all within kRecentCopyBytes that the
// pool has room for: the text from the first value to the end of the last is
// copied first, past the pool's cursor, where it is kept only once every
// name has been found the same, and each value's quote in the copy is
// overwritten with its NUL as the name is checked. Every other tag goes to
// FinishRecentTagSlowly with nothing kept, few registers saved for it.
[[gnu::always_inline]] inline ErrorCode FinishRecentTag(Parser *parser, const Encoding *enc,
                                                        const char *tagStart, ElementType *type,
                                                        TagName *tagName, int count) {
  const AttributeSpan *const spans = parser->content.attributes;
  StringPool *values = &parser->scratchPool;
  // The tag's start is the sink's (FinishUtf8StartTag tested it), read
  // again where it is needed: held across the loop, it cost a register
  // there, and the places in the copy were spilled.
  AttributeSink *const sink = &parser->content.tagSpans;
  const char *from = spans[0].valueStart;
  size_t n = size_t(spans[count - 1].valueEnd - from);
  char *out = values->cursor;
  // A pool without a block has null for both its cursor and its limit.
  if (n > 64 || size_t(values->limit - out) <= n) [[unlikely]] {
    if (n > kRecentCopyBytes || size_t(values->limit - out) <= n)
      return FinishRecentTagSlowly(parser, enc, tagStart, type, tagName, count);
    CopyLonger(out, from, n);
  } else {
    CopyUpTo64(out, from, n);
  }
  // Where a byte of the tag from `from` on lies in the copy: one sum in
  // place of two live pointers. The copy ends past the last value's NUL
  // (count is at least 1): its end kept across the loop was spilled.
  const uintptr_t toCopy = uintptr_t(out) - uintptr_t(from);
  const char **slot = parser->content.attributeList;
  char *nul = nullptr;
  for (int i = 0; i < count; ++i, slot += 2) {
    const AttributeSpan *span = &spans[i];
    size_t length = size_t(span->nameEnd - span->name);
    if (length != type->recentLengths[i] || !span->normalized ||
        !SameShortName(span, length, type->recentHeads[i], type->recentMasks[i],
                       type->recentNames[i])) [[unlikely]]
      return FinishRecentTagSlowly(parser, enc, sink->tag, type, tagName, count);
    slot[0] = type->recentNames[i];
    slot[1] = reinterpret_cast<const char *>(uintptr_t(span->valueStart) + toCopy);
    nul = reinterpret_cast<char *>(uintptr_t(span->valueEnd) + toCopy);
    *nul = 0;
  }
  values->cursor = nul + 1;
  PoolKeep(values);
  tagStart = sink->tag;
  sink->tag = nullptr;
  parser->content.specifiedAttributeCount = 2 * count;
  *slot = nullptr;
  return ExpandElementName(parser, enc, tagStart, type, tagName);
}

// Of the two words of a UTF-16 name of n units, the bytes that are the
// name's.
constexpr uint64_t kUnitMasks[9][2] = {
    {0, 0},
    {0xFFFF, 0},
    {0xFFFFFFFF, 0},
    {0xFFFFFFFFFFFF, 0},
    {~uint64_t(0), 0},
    {~uint64_t(0), 0xFFFF},
    {~uint64_t(0), 0xFFFFFFFF},
    {~uint64_t(0), 0xFFFFFFFFFFFF},
    {~uint64_t(0), ~uint64_t(0)},
};

// The UTF-16 name of n units at p (n at most eight) is the ASCII name whose
// widened head is `wide` (ElementType::recentWide), compared as written:
// shift 8 for big-endian text. The name is an attribute's in a start tag,
// which "=", two quotes and the tag's ">" follow: eight bytes from the name
// are the tag's, and sixteen from a name of five units or more.
inline bool RawNameIsAscii(const char *p, size_t n, const uint64_t *wide, int shift) {
  if ((TagNameWord(p, 8) ^ (wide[0] << shift)) & kUnitMasks[n][0]) return false;
  return n <= 4 || !((TagNameWord(p + 8, 8) ^ (wide[1] << shift)) & kUnitMasks[n][1]);
}

// The plain values of a tag in UTF-16 text, converted in one call: the text
// from the first value to the end of the last. Gives the copy, or null,
// with nothing claimed, where it is not all ASCII (a value's place in the
// copy is then not half of its place in the text) or the room is short.
inline char *ConvertValuesAtOnce(StringPool *values, const Encoding *enc, const char *from,
                                 const char *to) {
  char *out = values->cursor;
  size_t units = size_t(to - from) / 2;
  if (!out || units + 1 >= size_t(values->limit - out)) return nullptr;
  char *converted = enc->convertAllToUtf8(enc, from, to, out, values->limit - 1);
  if (!converted || size_t(converted - out) != units) return nullptr;
  values->cursor = converted + 1;
  PoolKeep(values);
  return out;
}

// FinishRecentTag for text of another encoding. In UTF-16 the names are
// compared as written with the widened remembered ones (RawNameIsAscii),
// elsewhere unit by unit (nameEqualsAscii): only names of at most eight
// ASCII bytes, which no other text can look like. The plain values of a
// tag in ASCII are converted in one call, as FinishRecentTag copies them;
// the others as FinishAttributes converts them.
[[gnu::noinline]] ErrorCode FinishRecentConvertedTag(Parser *parser, const Encoding *enc,
                                                     const char *tagStart, ElementType *type,
                                                     TagName *tagName, int count) {
  const AttributeSpan *spans = parser->content.attributes;
  // A UTF-16 tag's "<" has its byte first in little-endian text.
  const bool wide = enc->unitSize == 2 && std::endian::native == std::endian::little;
  const int shift = *tagStart == '<' ? 0 : 8;
  for (int i = 0; i < count; ++i) {
    size_t n = type->recentLengths[i];
    uint64_t head = type->recentHeads[i];
    if (n > 8 || (head & 0x8080808080808080u)) [[unlikely]]
      return FinishStartTag(parser, enc, tagStart, type, tagName, false);
    const AttributeSpan *span = &spans[i];
    bool same = wide ? size_t(span->nameEnd - span->name) == 2 * n &&
                           RawNameIsAscii(span->name, n, type->recentWide[i], shift)
                     : enc->nameEqualsAscii(enc, span->name, span->nameEnd, type->recentNames[i]);
    if (!same) [[unlikely]]
      return FinishStartTag(parser, enc, tagStart, type, tagName, false);
  }
  parser->content.tagSpans.tag = nullptr;
  const char **list = parser->content.attributeList;
  StringPool *values = &parser->scratchPool;
  const char *from = spans[0].valueStart;
  char *copy = wide ? ConvertValuesAtOnce(values, enc, from, spans[count - 1].valueEnd) : nullptr;
  for (int i = 0; i < count; ++i) {
    const AttributeSpan *span = &spans[i];
    list[2 * i] = type->recentNames[i];
    if (!span->normalized) {
      ErrorCode error =
          BuildAttributeValue(parser, enc, 1, span->valueStart, span->valueEnd, values);
      if (error != ErrNone) return error;
      list[2 * i + 1] = values->stringStart;
    } else if (copy) {
      list[2 * i + 1] = copy + (size_t(span->valueStart - from) >> 1);
      copy[size_t(span->valueEnd - from) >> 1] = 0;
      continue;
    } else {
      const char *value = PoolStoreText(values, enc, span->valueStart, span->valueEnd);
      if (!value) return ErrOutOfMemory;
      list[2 * i + 1] = value;
    }
    PoolKeep(values);
  }
  parser->content.specifiedAttributeCount = 2 * count;
  list[2 * count] = nullptr;
  return ExpandElementName(parser, enc, tagStart, type, tagName);
}

}  // namespace

ErrorCode FinishConvertedStartTag(Parser *parser, const Encoding *enc, const char *tagStart,
                                  ElementType *type, TagName *tagName) {
  assert(!enc->textIsUtf8 && type && tagName);
  const AttributeSink *sink = &parser->content.tagSpans;
  int count = sink->count;
  if (count <= type->recentCount && sink->tag == tagStart && count > 0 && count <= sink->capacity &&
      !type->defaultCount && parser->content.attributeList)
    return FinishRecentConvertedTag(parser, enc, tagStart, type, tagName, count);
  return FinishStartTag(parser, enc, tagStart, type, tagName, false);
}

ErrorCode FinishUtf8StartTag(Parser *parser, const Encoding *enc, const char *tagStart,
                             ElementType *type, TagName *tagName) {
  assert(enc->textIsUtf8 && type && tagName);
  const AttributeSink *sink = &parser->content.tagSpans;
  int count = sink->count;
  // Types that declare attributes remember none: the first test sends
  // their tags on at once. Once the block exists (the handler's list is
  // made with it) it never has room for fewer spans than a type remembers
  // names, so a count the type can match is in the block; before, the list
  // test sends every tag on.
  static_assert(kRecentAttributeNames <= kInitialAttributeCapacity);
  assert(!parser->content.attributeList || sink->capacity >= kRecentAttributeNames);
  if (count <= type->recentCount && sink->tag == tagStart && count > 0 && !type->defaultCount &&
      parser->content.attributeList)
    return FinishRecentTag(parser, enc, tagStart, type, tagName, count);
  return FinishStartTag(parser, enc, tagStart, type, tagName, false);
}

ErrorCode FinishStartTag(Parser *parser, const Encoding *enc, const char *tagStart,
                         ElementType *type, TagName *tagName, bool noAttributes) {
  int defaultCount = type ? type->defaultCount : 0;

  // The tokenizer has put the tag's attributes in the block while it read
  // the tag, unless the tag came in pieces or had more than there was room for.
  AttributeSink *sink = &parser->content.tagSpans;
  int count = noAttributes                                             ? 0
              : sink->tag == tagStart && sink->count <= sink->capacity ? sink->count
                                                                       : -1;
  sink->tag = nullptr;
  if (!parser->content.attributeList &&
      !ResizeAttributes(parser, size_t(parser->content.attributeCapacity)))
    return ErrOutOfMemory;
  if (count < 0)
    count = enc->extractAttributes(enc, tagStart, parser->content.attributeCapacity,
                                   parser->content.attributes);
  if (int64_t(count) + defaultCount > parser->content.attributeCapacity) {
    int oldCapacity = parser->content.attributeCapacity;
    if (!ResizeAttributes(parser, size_t(count) + size_t(defaultCount) + 16)) return ErrOutOfMemory;
    if (count > oldCapacity)
      enc->extractAttributes(enc, tagStart, parser->content.attributeCapacity,
                             parser->content.attributes);
  }

  if (defaultCount) return FinishAttributes<true>(parser, enc, tagStart, type, tagName, count);
  if (count == 0) {
    parser->content.specifiedAttributeCount = 0;
    parser->content.attributeList[0] = nullptr;
    return tagName ? ExpandElementName(parser, enc, tagStart, type, tagName) : ErrNone;
  }
  return FinishAttributes<false>(parser, enc, tagStart, type, tagName, count);
}

ErrorCode AssignElementPrefix(Parser *parser, ElementType *elementType) {
  // Only the text before the last colon names the element's prefix; prefixes
  // for earlier colons would be records nothing ever reads.
  const char *name = elementType->name;
  const char *colon = strrchr(name, ':');
  if (!colon) return ErrNone;
  StringPool *pool = &parser->dtd.storePool;
  for (const char *p = name; p != colon; ++p)
    if (!PoolAddChar(pool, *p)) {
      PoolDrop(pool);
      return ErrOutOfMemory;
    }
  if (!PoolAddChar(pool, 0)) {
    PoolDrop(pool);
    return ErrOutOfMemory;
  }
  const char *prefixName = pool->stringStart;
  Prefix *prefix =
      static_cast<Prefix *>(HashFind(&parser->dtd.prefixTable, prefixName, sizeof(Prefix)));
  if (prefix && prefix->name == prefixName) PoolKeep(pool);
  else PoolDrop(pool);
  if (!prefix) return ErrOutOfMemory;
  elementType->prefix = prefix;
  return ErrNone;
}

ErrorCode AddBinding(Parser *parser, Prefix *prefix, const char *nsName, NamespaceBinding **chain) {
  size_t length = strlen(nsName) + 1;  // with the separator
  if (length > size_t(INT32_MAX) - 24) return ErrOutOfMemory;
  const Allocator *alloc = parser->allocator;
  NamespaceBinding *binding =
      static_cast<NamespaceBinding *>(SpraxMalloc(alloc, sizeof(NamespaceBinding)));
  if (!binding) return ErrOutOfMemory;
  // Room for local names after the namespace name, so that most elements
  // expand without growing the buffer; a namespace-aware parser writes
  // expanded names elsewhere.
  size_t capacity = parser->namespaceAware ? length : length + 24;
  binding->nsName = static_cast<char *>(SpraxMalloc(alloc, capacity));
  if (!binding->nsName) {
    SpraxFree(alloc, binding);
    return ErrOutOfMemory;
  }
  memcpy(binding->nsName, nsName, length - 1);
  binding->nsName[length - 1] = parser->nsSeparator;
  binding->nsNameLength = int(length);
  binding->nsNameCapacity = int(capacity);
  binding->prefix = prefix;
  binding->previous = prefix->binding;
  // An empty default namespace undeclares it.
  if (length == 1 && prefix == &parser->dtd.defaultNsPrefix) prefix->binding = nullptr;
  else prefix->binding = binding;
  binding->next = *chain;
  *chain = binding;
  return ErrNone;
}

void FreeBindingChain(const Allocator *alloc, NamespaceBinding *binding) {
  while (binding) {
    NamespaceBinding *next = binding->next;
    SpraxFree(alloc, binding->nsName);
    SpraxFree(alloc, binding);
    binding = next;
  }
}

}  // namespace sprax
