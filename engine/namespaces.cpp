// Namespace-aware parsing: xmlns attributes bind prefixes for their element
// and its content, names are expanded through the bindings in scope, and
// the rules of namespaces in XML 1.0 are errors at the name that breaks
// them.
//
// A binding is a record on the chain of the element that declares it, and
// remembers the prefix's binding before it, so that the element's end puts
// the outer one back and frees the record: memory follows the depth of the
// bindings in scope, not the length of the document.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/internal.h"
#include "tokenizer/utf8.h"

namespace sprax {

namespace {

constexpr char XmlNamespaceName[] = "http://www.w3.org/XML/1998/namespace";
constexpr char XmlnsNamespaceName[] = "http://www.w3.org/2000/xmlns/";

// "xmlns" or "xmlns:...": a declaration, not an attribute.
inline bool IsDeclaration(const char *name) {
  return name[0] == 'x' && std::strncmp(name, "xmlns", 5) == 0 && (name[5] == 0 || name[5] == ':');
}

// Whether the UTF-8 text at s begins with a character that may start a
// name. A name was read whole by the edition's rules, so what follows its
// colon holds only name characters; but a local part or a prefix is a name
// of its own, and "p:1x" or "p:-x" has none after the colon.
bool StartsName(NameEdition edition, const char *s) {
  const auto b = [s](int i) { return uint32_t(static_cast<unsigned char>(s[i])); };
  uint32_t c = b(0);
  if (c >= 0xF0) c = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  else if (c >= 0xE0) c = Utf8Decode3(s);
  else if (c >= 0x80) c = Utf8Decode2(s);
  return IsNameStartCodePoint(edition, c);
}

// The qualified name at name, whose colon is at colon, is well formed: one
// colon, with a name on either side.
inline bool QualifiedNameWellFormed(NameEdition edition, const char *name, const char *colon) {
  return colon != name && colon[1] && !std::strchr(colon + 1, ':') &&
         StartsName(edition, colon + 1);
}

// The NameKind bits of an attribute name, worked out on its first use.
inline unsigned char NameKind(NameEdition edition, const char *name) {
  char &mark = const_cast<char *>(name)[-1];
  if (!(mark & NameKindKnown)) [[unlikely]] {
    unsigned char kind = NameKindKnown;
    if (IsDeclaration(name)) kind |= NameKindDeclaration;
    if (const char *colon = std::strchr(name, ':')) {
      kind |= NameKindColon;
      if (!QualifiedNameWellFormed(edition, name, colon)) kind |= NameKindMalformed;
    }
    mark = char(mark | kind);
  }
  return static_cast<unsigned char>(mark);
}

// Gives the qualified name's colon, or null for a name without one; sets
// *wellFormed.
inline const char *QualifiedNameColon(NameEdition edition, const char *name, bool *wellFormed) {
  const char *colon = std::strchr(name, ':');
  *wellFormed = !colon || QualifiedNameWellFormed(edition, name, colon);
  return colon;
}

// The expanded name in the scratch pool, kept: the binding's namespace name
// with its separator, the local name, and where there is a prefix of
// prefixLength bytes at prefix, the separator and that prefix. Null when
// memory runs out.
const char *StoreExpandedName(Parser *parser, const NamespaceBinding *binding, const char *local,
                              const char *prefix, size_t prefixLength) {
  StringPool *pool = &parser->scratchPool;
  if (!PoolStoreBytes(pool, binding->nsName, size_t(binding->nsNameLength))) return nullptr;
  PoolBackUp(pool);
  if (!PoolStoreBytes(pool, local, std::strlen(local))) return nullptr;
  if (prefixLength) {
    PoolBackUp(pool);
    if (!PoolAddChar(pool, parser->nsSeparator) || !PoolStoreBytes(pool, prefix, prefixLength))
      return nullptr;
  }
  const char *name = pool->stringStart;
  PoolKeep(pool);
  return name;
}

// The bytes of an expanded name with its NUL, for WriteExpandedName.
inline size_t ExpandedSize(const NamespaceBinding *binding, size_t localLength,
                           size_t prefixLength) {
  return size_t(binding->nsNameLength) + localLength + (prefixLength ? prefixLength + 1 : 0) + 1;
}

void WriteExpandedName(char *out, char separator, const NamespaceBinding *binding,
                       const char *local, size_t localLength, const char *prefix,
                       size_t prefixLength) {
  std::memcpy(out, binding->nsName, size_t(binding->nsNameLength));
  out += binding->nsNameLength;
  std::memcpy(out, local, localLength);
  out += localLength;
  if (prefixLength) {
    *out++ = separator;
    std::memcpy(out, prefix, prefixLength);
    out += prefixLength;
  }
  *out = 0;
}

// Where an attribute of the list's pair at index r is reported: its name in
// the tag when it was written, the tag when it was defaulted.
inline const char *AttributePlace(const Parser *parser, const Encoding *enc, const char *tagStart,
                                  int r) {
  if (r < parser->content.specifiedAttributeCount) return parser->content.attributes[r / 2].name;
  return tagStart + enc->unitSize;
}

// One xmlns attribute, name and value: its binding added to *chain and
// reported, once the rules allow it.
ErrorCode Declare(Parser *parser, const Encoding *enc, const char *place, const char *name,
                  const char *value, NamespaceBinding **chain) {
  const char *prefixName = name[5] == ':' ? name + 6 : nullptr;
  if (prefixName) {
    if (!QualifiedNameWellFormed(parser->encoding.nameEdition, name, name + 5))
      return FailAtToken(parser, enc, place, ErrNsBadQualifiedName);
    if (std::strcmp(prefixName, "xmlns") == 0)
      return FailAtToken(parser, enc, place, ErrNsXmlnsDeclared);
  }
  bool prefixIsXml = prefixName && std::strcmp(prefixName, "xml") == 0;
  bool nameIsXml = std::strcmp(value, XmlNamespaceName) == 0;
  if (prefixIsXml && !nameIsXml) return FailAtToken(parser, enc, place, ErrNsXmlPrefixRebound);
  if (!prefixIsXml && nameIsXml) return FailAtToken(parser, enc, place, ErrNsXmlNameBound);
  if (std::strcmp(value, XmlnsNamespaceName) == 0)
    return FailAtToken(parser, enc, place, ErrNsXmlnsNameBound);
  if (prefixName && !*value) return FailAtToken(parser, enc, place, ErrNsUndeclaringPrefix);

  Prefix *prefix = &parser->dtd.defaultNsPrefix;
  if (prefixName) {
    // The attribute's name lives as long as the store, and so can be the key.
    prefix = static_cast<Prefix *>(HashFind(&parser->dtd.prefixTable, prefixName, sizeof(Prefix)));
    if (!prefix) return ErrOutOfMemory;
  }
  if (ErrorCode error = AddBinding(parser, prefix, value, chain)) return error;
  if (parser->handlers.startNamespaceDeclHandler)
    parser->handlers.startNamespaceDeclHandler(parser->userContext, prefixName,
                                               *value ? value : nullptr);
  return ErrNone;
}

// An expanded attribute name, for the duplicate check: key is the namespace
// name, separator and local name, without the prefix after them.
struct ExpandedKey {
  const char *name;
  size_t length;
  int index;  // pair index in the list
};

inline bool KeyLess(const ExpandedKey &a, const ExpandedKey &b) {
  int c = std::memcmp(a.name, b.name, std::min(a.length, b.length));
  if (c != 0) return c < 0;
  if (a.length != b.length) return a.length < b.length;
  return a.index < b.index;
}

inline bool KeySame(const ExpandedKey &a, const ExpandedKey &b) {
  return a.length == b.length && std::memcmp(a.name, b.name, a.length) == 0;
}

// Two attributes of the list with one expanded name: ErrNsDuplicateAttribute
// at the later one. keys holds the `count` prefixed ones.
ErrorCode CheckExpandedDuplicates(Parser *parser, const Encoding *enc, const char *tagStart,
                                  ExpandedKey *keys, int count) {
  int duplicate = -1;
  if (count <= 8) {
    for (int i = 1; i < count && duplicate < 0; ++i)
      for (int j = 0; j < i; ++j)
        if (KeySame(keys[i], keys[j])) {
          duplicate = keys[i].index;
          break;
        }
  } else {
    // Many prefixed attributes: sorted, so that a hostile tag costs n log n.
    std::sort(keys, keys + count, KeyLess);
    for (int i = 1; i < count; ++i)
      if (KeySame(keys[i], keys[i - 1]) && (duplicate < 0 || keys[i].index < duplicate))
        duplicate = keys[i].index;
  }
  if (duplicate < 0) return ErrNone;
  return FailAtToken(parser, enc, AttributePlace(parser, enc, tagStart, duplicate),
                     ErrNsDuplicateAttribute);
}

// The length of the key part of an expanded name: up to its second
// separator, or all of it.
inline size_t KeyLength(const char *expanded, char separator) {
  const char *first = std::strchr(expanded, separator);
  const char *second = first ? std::strchr(first + 1, separator) : nullptr;
  return second ? size_t(second - expanded) : std::strlen(expanded);
}

// The attributes of the list, xmlns ones left out and the prefixed ones
// expanded; the list and the count of written ones shrink to match.
ErrorCode ExpandAttributes(Parser *parser, const Encoding *enc, const char *tagStart, int pairs) {
  const char **list = parser->content.attributeList;
  ExpandedKey small[16];
  ExpandedKey *keys = small;
  if (pairs > 16) {
    size_t bytes;
    if (!SizeMul(size_t(pairs), sizeof(ExpandedKey), &bytes)) return ErrOutOfMemory;
    keys = static_cast<ExpandedKey *>(SpraxMalloc(parser->allocator, bytes));
    if (!keys) return ErrOutOfMemory;
  }
  const int specified = parser->content.specifiedAttributeCount;
  int written = specified;
  int w = 0;
  int prefixed = 0;
  ErrorCode error = ErrNone;
  for (int r = 0; list[r]; r += 2) {
    const char *name = list[r];
    const unsigned char kind = NameKind(parser->encoding.nameEdition, name);
    if (kind & NameKindDeclaration) {
      if (r < specified) written -= 2;
      continue;
    }
    if (kind & NameKindMalformed) {
      error =
          FailAtToken(parser, enc, AttributePlace(parser, enc, tagStart, r), ErrNsBadQualifiedName);
      break;
    }
    if (kind & NameKindColon) {
      const char *colon = std::strchr(name, ':');
      size_t prefixLength = size_t(colon - name);
      Prefix *prefix =
          static_cast<Prefix *>(HashFindCounted(&parser->dtd.prefixTable, name, prefixLength));
      const NamespaceBinding *binding = prefix ? prefix->binding : nullptr;
      if (!binding) {
        error =
            FailAtToken(parser, enc, AttributePlace(parser, enc, tagStart, r), ErrNsUnboundPrefix);
        break;
      }
      name = StoreExpandedName(parser, binding, colon + 1, name, prefixLength);
      if (!name) {
        error = ErrOutOfMemory;
        break;
      }
      // Keyed by the pair's place as written, for the error's place.
      keys[prefixed++] = {name, KeyLength(name, parser->nsSeparator), r};
    }
    list[w] = name;
    list[w + 1] = list[r + 1];
    w += 2;
  }
  if (error == ErrNone) {
    list[w] = nullptr;
    if (prefixed > 1) error = CheckExpandedDuplicates(parser, enc, tagStart, keys, prefixed);
  }
  if (keys != small) SpraxFree(parser->allocator, keys);
  if (error == ErrNone) parser->content.specifiedAttributeCount = written;
  return error;
}

}  // namespace

ErrorCode BindXmlPrefix(Parser *parser) {
  Dtd *dtd = &parser->dtd;
  Prefix *prefix = static_cast<Prefix *>(HashFind(&dtd->prefixTable, "xml", 0));
  if (!prefix) {
    const char *name = PoolCopy(&dtd->storePool, "xml");
    if (!name) return ErrOutOfMemory;
    prefix = static_cast<Prefix *>(HashFind(&dtd->prefixTable, name, sizeof(Prefix)));
    if (!prefix) return ErrOutOfMemory;
  }
  return AddBinding(parser, prefix, XmlNamespaceName, &parser->content.contextBindings);
}

ErrorCode ResolveNamespaces(Parser *parser, const Encoding *enc, const char *tagStart,
                            ElementType *type, TagName *tagName) {
  const char **list = parser->content.attributeList;
  // Most tags hold neither declarations nor prefixed names: one look at
  // each name's kind says so.
  unsigned kinds = 0;
  int pairs = 0;
  for (; list[2 * pairs]; ++pairs) kinds |= NameKind(parser->encoding.nameEdition, list[2 * pairs]);
  // Declarations first: they apply to the tag's own names.
  if (kinds & NameKindDeclaration)
    for (int r = 0; list[r]; r += 2)
      if (NameKind(parser->encoding.nameEdition, list[r]) & NameKindDeclaration)
        if (ErrorCode error = Declare(parser, enc, AttributePlace(parser, enc, tagStart, r),
                                      list[r], list[r + 1], &tagName->bindings))
          return error;

  const char *name = type->name;
  if (!type->nsForm) [[unlikely]] {
    bool wellFormed;
    const char *colon = QualifiedNameColon(parser->encoding.nameEdition, name, &wellFormed);
    type->nsForm = !wellFormed ? 2 : colon ? 3 + int(colon - name) : 1;
    type->nsLocalLength = int(std::strlen(colon && wellFormed ? colon + 1 : name));
    if (colon && wellFormed && !type->prefix)
      if (ErrorCode error = AssignElementPrefix(parser, type)) return error;
  }
  const char *place = tagStart + enc->unitSize;
  if (type->nsForm == 2) return FailAtToken(parser, enc, place, ErrNsBadQualifiedName);
  const NamespaceBinding *binding;
  const char *local = name;
  size_t prefixLength = 0;
  if (type->nsForm > 2) {
    binding = type->prefix->binding;
    if (!binding) return FailAtToken(parser, enc, place, ErrNsUnboundPrefix);
    local = name + (type->nsForm - 2);
    prefixLength = size_t(type->nsForm - 3);
  } else {
    binding = parser->dtd.defaultNsPrefix.binding;
  }

  if (kinds & (NameKindDeclaration | NameKindColon))
    if (ErrorCode error = ExpandAttributes(parser, enc, tagStart, pairs)) return error;
  // Marks the element for its end, where its bindings end too.
  if (tagName->bindings) tagName->localName = local;

  if (!binding) return ErrNone;
  size_t localLength = size_t(type->nsLocalLength);
  // An open element keeps its name in its record, for its end tag; an empty
  // one in the pool, released after its events.
  if (parser->content.openTags && tagName == &parser->content.openTags->name) {
    char *out = OpenTagNameRoom(parser, ExpandedSize(binding, localLength, prefixLength));
    if (!out) return ErrOutOfMemory;
    WriteExpandedName(out, parser->nsSeparator, binding, local, localLength, name, prefixLength);
    tagName->fullName = out;
    return ErrNone;
  }
  const char *expanded = StoreExpandedName(parser, binding, local, name, prefixLength);
  if (!expanded) return ErrOutOfMemory;
  tagName->fullName = expanded;
  return ErrNone;
}

void EndBindings(Parser *parser, NamespaceBinding *bindings, bool report) {
  const Allocator *alloc = parser->allocator;
  while (NamespaceBinding *binding = bindings) {
    bindings = binding->next;
    Prefix *prefix = binding->prefix;
    prefix->binding = binding->previous;
    if (report && parser->handlers.endNamespaceDeclHandler)
      parser->handlers.endNamespaceDeclHandler(parser->userContext, prefix->name);
    SpraxFree(alloc, binding->nsName);
    SpraxFree(alloc, binding);
  }
}

ErrorCode CheckNoColon(Parser *parser, const Encoding *enc, const char *start, const char *end) {
  StringPool *pool = &parser->scratchPool;
  const char *name = PoolStoreText(pool, enc, start, end);
  if (!name) return ErrOutOfMemory;
  bool colon = std::strchr(name, ':') != nullptr;
  PoolDrop(pool);
  return colon ? FailAtToken(parser, enc, start, ErrNsColonInName) : ErrNone;
}

}  // namespace sprax
