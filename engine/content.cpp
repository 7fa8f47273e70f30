// Element content: tags, character data, references, CDATA sections,
// comments and processing instructions turned into handler calls, from the
// document element's start tag to the end of the document.
//
// Text in an encoding that is already UTF-8 goes from the input straight to
// the handlers; other text passes through the parser's conversion buffer.
// Internal entities are expanded by running this same routine over their
// replacement text, one level of recursion per level of nesting; the depth
// is bounded and every expansion is charged to the document's budget.
#include <bit>
#include <cassert>
#include <climits>
#include <cstring>

#include "engine/internal.h"

namespace sprax {

namespace {

// The pair of event pointers a routine moves: the parser's own for the text
// of the document or external entity, the innermost frame's for replacement
// text, so that the parser's own keep pointing at the reference.
struct EventSlots {
  const char **start;
  const char **end;
};

inline EventSlots ChooseEvents(Parser *parser, const Encoding *enc) {
  EntityFrame *frame = parser->content.internalEntityStack;
  if (enc == parser->encoding.currentEncoding || !frame)
    return {&parser->progress.eventStart, &parser->progress.eventEnd};
  return {&frame->eventStart, &frame->eventEnd};
}

// Where more text will follow (resumeOut is set), the text from s, which
// the end of this text may have cut short, waits for it: its start is
// noted for the next call and this gives true. Without more text to come
// it gives false, and the caller judges the text as it is.
inline bool HoldCutToken(const char **resumeOut, const char *s) {
  if (!resumeOut) return false;
  *resumeOut = s;
  return true;
}

using TextHandler = void (*)(void *ctx, const char *s, int len);

// A handler asked to stop between two calls for one token's text: the rest
// [s, end) is passed when the parse resumes, or never after an abort.
void OweText(Parser *parser, const Encoding *enc, TextHandler handler, const char *s,
             const char *end) {
  if (parser->progress.stopRequest != StopSuspend) return;
  OwedCalls *owed = &parser->content.owed;
  owed->enc = enc;
  owed->textHandler = handler;
  owed->textFrom = s;
  owed->textTo = end;
}

// UTF-8 text to a handler that takes an int length: text longer than that
// goes in several calls, cut between characters.
void PassUtf8(Parser *parser, const Encoding *enc, TextHandler handler, const char *s,
              const char *end) {
  while (end - s > INT_MAX) {
    const char *cut = s + INT_MAX;
    while (cut > s && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) --cut;
    handler(parser->userContext, s, int(cut - s));
    s = cut;
    if (parser->progress.stopRequest) return OweText(parser, enc, handler, s, end);
  }
  handler(parser->userContext, s, int(end - s));
}

// The conversion from s stopped before end at out, after a CR. Each
// call's start is an event place, and a place between a CR and its LF would
// count the pair as two lines; so when an LF comes next, the text is
// converted again with one byte less room, which ends the call before the
// CR (one byte in UTF-8) and gives the pair to the next call.
__attribute__((noinline, cold)) void KeepLineBreakWhole(Parser *parser, const Encoding *enc,
                                                        const char *s, const char *end,
                                                        const char **from, char **out) {
  // Room for one character at least; what follows it does not matter.
  char next[4];
  char *nextOut = next;
  const char *after = *from;
  enc->convertToUtf8(enc, &after, end, &nextOut, next + sizeof next);
  if (nextOut == next || next[0] != '\n') return;
  char *shorter = *out - 1;
  *out = parser->content.conversionBuffer;
  *from = s;
  enc->convertToUtf8(enc, from, end, out, shorter);
}

// Text of another encoding, one call per filling of the conversion buffer.
__attribute__((noinline)) void PassConverted(Parser *parser, const Encoding *enc,
                                             TextHandler handler, const char *s, const char *end) {
  EventSlots events = ChooseEvents(parser, enc);
  for (;;) {
    char *out = parser->content.conversionBuffer;
    const char *from = s;
    enc->convertToUtf8(enc, &from, end, &out, parser->content.conversionBufferEnd);
    // Only a full buffer leaves text for another call.
    if (__builtin_expect(from != end, 0) && out - parser->content.conversionBuffer >= 2 &&
        out[-1] == '\r')
      KeepLineBreakWhole(parser, enc, s, end, &from, &out);
    *events.end = from;
    handler(parser->userContext, parser->content.conversionBuffer,
            int(out - parser->content.conversionBuffer));
    // A converter that cannot move on would loop for ever.
    if (from == end || from == s) return;
    // The positions stay those of the call just made.
    if (parser->progress.stopRequest) return OweText(parser, enc, handler, from, end);
    s = from;
    *events.start = s;
  }
}

// Text of another encoding. Most texts are short enough for the conversion
// buffer to hold them whatever they hold (no built-in encoding more than
// doubles a byte) and take one call of the converter; the others, and any
// that did not fit after all, are converted again a filling at a time.
void PassText(Parser *parser, const Encoding *enc, TextHandler handler, const char *s,
              const char *end) {
  if (enc->textIsUtf8) return PassUtf8(parser, enc, handler, s, end);
  char *buffer = parser->content.conversionBuffer;
  const char *bufferEnd = parser->content.conversionBufferEnd;
  if (2 * (end - s) <= bufferEnd - buffer) {
    if (char *out = enc->convertAllToUtf8(enc, s, end, buffer, bufferEnd)) {
      *ChooseEvents(parser, enc).end = end;
      return handler(parser->userContext, buffer, int(out - buffer));
    }
  }
  PassConverted(parser, enc, handler, s, end);
}

void ReportCharacters(Parser *parser, const Encoding *enc, const char *s, const char *end) {
  if (parser->handlers.characterDataHandler)
    PassText(parser, enc, parser->handlers.characterDataHandler, s, end);
  else if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, end);
}

// A line break of any form reaches character data as one line feed.
void ReportNewline(Parser *parser, const Encoding *enc, const char *s, const char *end) {
  if (parser->handlers.characterDataHandler)
    parser->handlers.characterDataHandler(parser->userContext, "\n", 1);
  else if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, end);
}

// What running out of text means when no more will follow.
ErrorCode EndResult(const Parser *parser, int startDepth) {
  if (startDepth == 0) return ErrNoElementFound;
  if (parser->content.elementDepth != startDepth) return ErrAsyncEntity;
  return ErrNone;
}

// Grows a tag's buffer to at least `size` bytes, keeping its contents and a
// raw name copied into it.
bool GrowTagBuffer(Parser *parser, OpenTag *tag, size_t size) {
  char *old = tag->buffer;
  char *grown = static_cast<char *>(SpraxRealloc(parser->allocator, old, size));
  if (!grown) return false;
  if (tag->rawName == old) tag->rawName = grown;
  tag->buffer = grown;
  tag->bufferEnd = grown + size;
  return true;
}

constexpr size_t kInitialTagBufferSize = 32;

// Length of the element name of the tag at s, whose name begins at name:
// where the tokenizer noted its end while it read the tag, else measured.
inline int TagNameLength(Parser *parser, const Encoding *enc, const char *s, const char *name) {
  const AttributeSink *sink = &parser->content.tagSpans;
  if (sink->nameTag == s) [[likely]]
    return int(sink->nameEnd - name);
  return enc->measureName(enc, name);
}

// A tag without attributes needs its element type only for the defaults of
// declared attributes and for a namespace binding of its name. Without
// either, its type would be one that nothing reads. A namespace-aware
// parser always has a context binding, that of the xml prefix.
inline bool NeedsElementType(const Parser *parser) {
  return parser->dtd.declaresAttributes || parser->content.contextBindings ||
         !parser->content.attributeList;
}

// The handler's list for a tag with no attributes, as FinishStartTag makes
// it; the list exists (NeedsElementType).
inline void ReportNoAttributes(Parser *parser) {
  parser->content.tagSpans.tag = nullptr;
  parser->content.specifiedAttributeCount = 0;
  parser->content.attributeList[0] = nullptr;
}

// A start tag opens its element by one of four routes, chosen once by
// StartTag: a tag without attributes in UTF-8 text that needs no element
// type (the most common and the cheapest), any other tag in UTF-8 text, a
// tag in another encoding, and a tag without a start handler. Each route
// takes the same three steps in the form that suits it: take a tag record,
// place its name, finish the tag. The routes report nothing themselves:
// StartTag reports the start (PERFORMANCE.md says why).

// Taking a tag record: the record becomes the innermost open element, with
// no namespace parts to its name yet.
inline void PushOpenTag(Parser *parser, OpenTag *tag) {
  tag->parent = parser->content.openTags;
  parser->content.openTags = tag;
  tag->name.localName = nullptr;
  tag->name.nsNameLength = 0;
}

// Takes tag, the first record on the spare list.
inline void TakeSpareTag(Parser *parser, OpenTag *tag) {
  parser->content.spareTags = tag->parent;
  PushOpenTag(parser, tag);
}

// A record made when no spare one is left, which happens only where the
// document goes deeper than it has before; null when memory runs out.
[[gnu::noinline]] OpenTag *NewTagRecord(Parser *parser) {
  const Allocator *alloc = parser->allocator;
  OpenTag *tag = static_cast<OpenTag *>(SpraxMalloc(alloc, sizeof(OpenTag)));
  if (!tag) return nullptr;
  tag->buffer = static_cast<char *>(SpraxMalloc(alloc, kInitialTagBufferSize));
  if (!tag->buffer) {
    SpraxFree(alloc, tag);
    return nullptr;
  }
  tag->bufferEnd = tag->buffer + kInitialTagBufferSize;
  tag->name.fullName = nullptr;
  tag->name.bindings = nullptr;
  return tag;
}

// A spare record taken, or a new one; null when memory runs out.
inline OpenTag *TakeTagRecord(Parser *parser) {
  OpenTag *tag = parser->content.spareTags;
  if (tag) [[likely]] {
    parser->content.spareTags = tag->parent;
  } else {
    tag = NewTagRecord(parser);
    if (!tag) return nullptr;
  }
  PushOpenTag(parser, tag);
  return tag;
}

// Placing its name, for a UTF-8 name of n bytes at name, in text that runs
// on to end: the name as written, with a NUL after it, copied into the
// tag's buffer, which has room for it. That one copy is both the name that
// end tags are compared with and the reported one. A short name goes as one
// block of sixteen bytes where the text holds them; a buffer never has room
// for fewer.
inline void PlaceCopiedName(OpenTag *tag, const char *name, size_t n, const char *end) {
  static_assert(kInitialTagBufferSize >= 16);
  char *buffer = tag->buffer;
  if (n < 16 && end - name >= 16) memcpy(buffer, name, 16);
  else memcpy(buffer, name, n);
  buffer[n] = 0;
  tag->rawName = tag->name.fullName = buffer;
  tag->rawNameLength = int(n);
}

// Room in the tag's buffer for a name of n bytes and a NUL.
inline bool MakeNameRoom(Parser *parser, OpenTag *tag, size_t n) {
  if (n + 1 <= size_t(tag->bufferEnd - tag->buffer)) return true;
  size_t size;
  return SizeMul(n, 4, &size) && GrowTagBuffer(parser, tag, size);
}

// Placing its name, for a UTF-8 name of n bytes that is the key of its
// element type: the type's copy of it never moves, and is both the name
// that end tags are compared with and the reported one.
inline void PlaceTypeName(OpenTag *tag, const ElementType *type, size_t n) {
  tag->rawName = tag->name.fullName = type->name;
  tag->rawNameLength = int(n);
}

// Placing its name as written, for end tags to be compared with, in the
// text's encoding. Text in the input buffer may move before the end tag
// arrives, so the name is copied into the tag's buffer; the last piece and
// replacement text stay where they are until the element ends.
inline bool PlaceRawName(Parser *parser, const Encoding *enc, OpenTag *tag, const char *s,
                         bool textMayMove) {
  tag->rawName = s + enc->unitSize;
  tag->rawNameLength = TagNameLength(parser, enc, s, tag->rawName);
  if (!textMayMove) return true;
  size_t rawLength = size_t(tag->rawNameLength);
  if (!MakeNameRoom(parser, tag, rawLength)) return false;
  memcpy(tag->buffer, tag->rawName, rawLength);
  tag->rawName = tag->buffer;
  return true;
}

// Of the two words of a name of n bytes, at most sixteen, the bytes that are
// the name's.
inline uint64_t RawWordMask(size_t n, size_t word) {
  size_t bytes = n > 8 * word ? n - 8 * word : 0;
  return bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
}

// Whether a UTF-16 name of n bytes is looked for in Dtd::rawTypes.
inline bool FoundByRawName(const Encoding *enc, size_t n) {
  return enc->unitSize == 2 && n - 2 <= kRawTypeNameBytes - 2;
}

// Where a UTF-16 name is kept in Dtd::rawTypes, with its byte order: the
// bytes alone are other names in the other order.
struct RawTypePlace {
  RawTypeEntry *entry;  // null: no table
  uint64_t raw[2];
  unsigned key;
};

// The element type kept for the UTF-16 name of n bytes (FoundByRawName) of
// the tag at s, whose first sixteen bytes, those past the name zero, are
// raw; else null, with where to keep it.
inline ElementType *FindRawType(Parser *parser, const char *s, size_t n, const uint64_t raw[2],
                                RawTypePlace *place) {
  RawTypeEntry *table = parser->dtd.rawTypes;
  if (!table) [[unlikely]] {
    table = DtdRawTypes(&parser->dtd);
    if (!table) {
      place->entry = nullptr;
      return nullptr;
    }
  }
  // The tag's "<" has its byte first in little-endian text.
  unsigned key = unsigned(n) | (*s == '<' ? 0 : 0x100);
  uint64_t mixed = (raw[0] ^ (raw[1] << 1) ^ key) * 0x9E3779B97F4A7C15u;
  RawTypeEntry *entry = &table[mixed >> (64 - std::countr_zero(unsigned(kRawTypeEntries)))];
  if (entry->key == key && entry->raw[0] == raw[0] && entry->raw[1] == raw[1]) return entry->type;
  *place = {entry, {raw[0], raw[1]}, key};
  return nullptr;
}

inline void KeepRawType(const RawTypePlace *place, ElementType *type) {
  if (place->entry) *place->entry = {{place->raw[0], place->raw[1]}, place->key, type};
}

// Placing its name, for text of another encoding: as written (PlaceRawName),
// then in UTF-8 after the raw copy, to find its element type, whose copy is
// the reported name. Gives the type, null when memory runs out. A UTF-16
// name of at most sixteen bytes is first looked for as written among the
// types found lately (FindRawType), read from the copy in the buffer,
// which always has sixteen bytes.
[[gnu::always_inline]] inline ElementType *PlaceConvertedName(Parser *parser, const Encoding *enc,
                                                              OpenTag *tag, const char *s,
                                                              bool textMayMove) {
  PlaceRawName(parser, enc, tag, s, false);
  size_t rawLength = size_t(tag->rawNameLength);
  const bool byRawName = FoundByRawName(enc, rawLength);
  if (textMayMove || byRawName) {
    // As PlaceRawName copies it, but names are short: inline, not through
    // memcpy.
    if (!MakeNameRoom(parser, tag, rawLength)) return nullptr;
    if (rawLength <= 32) PoolCopyShort(tag->buffer, tag->rawName, rawLength);
    else memcpy(tag->buffer, tag->rawName, rawLength);
    if (textMayMove) tag->rawName = tag->buffer;
  }
  RawTypePlace place = {nullptr, {0, 0}, 0};
  if (byRawName) {
    static_assert(kInitialTagBufferSize >= kRawTypeNameBytes);
    uint64_t raw[2];
    memcpy(raw, tag->buffer, sizeof raw);
    raw[0] &= RawWordMask(rawLength, 0);
    raw[1] &= RawWordMask(rawLength, 1);
    if (ElementType *type = FindRawType(parser, s, rawLength, raw, &place)) {
      tag->name.fullName = type->name;
      return type;
    }
  }
  size_t offset = textMayMove ? rawLength : 0;
  char *out;
  for (;;) {
    out = tag->buffer + offset;
    if (rawLength)
      out = out < tag->bufferEnd - 1
                ? enc->convertAllToUtf8(enc, tag->rawName, tag->rawName + rawLength, out,
                                        tag->bufferEnd - 1)
                : nullptr;
    if (out) {
      *out = 0;
      break;
    }
    size_t size;
    if (!SizeMul(size_t(tag->bufferEnd - tag->buffer), 2, &size) ||
        !GrowTagBuffer(parser, tag, size))
      return nullptr;
  }
  const char *name = tag->buffer + offset;
  ElementType *type = ElementTypeOf(parser, name, size_t(out - name));
  if (!type) return nullptr;
  KeepRawType(&place, type);
  tag->name.fullName = type->name;
  return type;
}

// Finishing the tag: its element counted open, and the handler's list of
// attributes made, empty here.
inline void FinishPlainTag(Parser *parser) {
  ++parser->content.elementDepth;
  ReportNoAttributes(parser);
}

// Finishing the tag, of element type type: its element counted open, and
// the handler's list of attributes made (FinishStartTag).
inline ErrorCode FinishTypedTag(Parser *parser, const Encoding *enc, const char *s, OpenTag *tag,
                                ElementType *type, bool noAttributes) {
  ++parser->content.elementDepth;
  return FinishStartTag(parser, enc, s, type, &tag->name, noAttributes);
}

// The plain route when a record or a buffer must be made first, or the
// tokenizer did not note where the name ends (the tag came in pieces).
[[gnu::noinline]] ErrorCode OpenPlainElementSlowly(Parser *parser, const Encoding *enc,
                                                   const char *s, const char *end) {
  OpenTag *tag = TakeTagRecord(parser);
  if (!tag) return ErrOutOfMemory;
  const char *name = s + enc->unitSize;
  size_t n = size_t(TagNameLength(parser, enc, s, name));
  // GrowTagBuffer moves a raw name that lies in the buffer, as a record's
  // last name may; this one lies in the text.
  tag->rawName = name;
  if (!MakeNameRoom(parser, tag, n)) return ErrOutOfMemory;
  PlaceCopiedName(tag, name, n, end);
  FinishPlainTag(parser);
  return ErrNone;
}

// The plain route: a tag without attributes in UTF-8 text whose element
// type nothing needs. Where a spare record has room for the name and the
// tokenizer noted its length, the most common case, nothing can fail;
// anything else is OpenPlainElementSlowly's (PERFORMANCE.md). Inline in
// the loop for the parser's own UTF-8 text, out of line (OpenPlainElement)
// in the loop for replacement text.
[[gnu::always_inline]] inline ErrorCode OpenPlainElementInline(Parser *parser, const Encoding *enc,
                                                               const char *s, const char *end) {
  OpenTag *tag = parser->content.spareTags;
  const AttributeSink *sink = &parser->content.tagSpans;
  if (!tag || sink->nameTag != s) return OpenPlainElementSlowly(parser, enc, s, end);
  // UTF-8 has units of one byte.
  const char *name = s + 1;
  size_t n = size_t(sink->nameEnd - name);
  if (n + 1 > size_t(tag->bufferEnd - tag->buffer))
    return OpenPlainElementSlowly(parser, enc, s, end);
  TakeSpareTag(parser, tag);
  PlaceCopiedName(tag, name, n, end);
  FinishPlainTag(parser);
  return ErrNone;
}

[[gnu::noinline]] ErrorCode OpenPlainElement(Parser *parser, const Encoding *enc, const char *s,
                                             const char *end) {
  return OpenPlainElementInline(parser, enc, s, end);
}

// The typed route when the element type must be looked up past the memo
// or made, or a record made, or the tokenizer did not note where the name
// ends.
template <bool NoAttributes>
[[gnu::noinline]] ErrorCode OpenTypedElementSlowly(Parser *parser, const Encoding *enc,
                                                   const char *s) {
  const char *name = s + enc->unitSize;
  size_t n = size_t(TagNameLength(parser, enc, s, name));
  ElementType *type = ElementTypeOf(parser, name, n);
  if (!type) return ErrOutOfMemory;
  OpenTag *tag = TakeTagRecord(parser);
  if (!tag) return ErrOutOfMemory;
  PlaceTypeName(tag, type, n);
  if (!NoAttributes) {
    ++parser->content.elementDepth;
    return FinishUtf8StartTag(parser, enc, s, type, &tag->name);
  }
  return FinishTypedTag(parser, enc, s, tag, type, NoAttributes);
}

// The typed route: any other tag in UTF-8 text, which finds its element type
// by the name as it lies in the text, and finishes the tag last
// (PERFORMANCE.md). Where the element table's memo knows the name and a
// spare record is there, the most common case, nothing is called before
// the tag is finished, so the route keeps no registers of its own;
// anything else is OpenTypedElementSlowly's.
template <bool NoAttributes>
[[gnu::noinline]] ErrorCode OpenTypedElement(Parser *parser, const Encoding *enc, const char *s) {
  const AttributeSink *sink = &parser->content.tagSpans;
  const HashTable *table = &parser->dtd.elementTable;
  OpenTag *tag = parser->content.spareTags;
  if (sink->nameTag != s || !table->memo || !tag)
    return OpenTypedElementSlowly<NoAttributes>(parser, enc, s);
  // UTF-8 has units of one byte.
  const char *name = s + 1;
  size_t n = size_t(sink->nameEnd - name);
  // What ElementTypeOf finds first.
  NamedRecord *record = Remembered(table, name, n);
  if (!record) return OpenTypedElementSlowly<NoAttributes>(parser, enc, s);
  ElementType *type = static_cast<ElementType *>(static_cast<void *>(record));
  TakeSpareTag(parser, tag);
  PlaceTypeName(tag, type, n);
  if (!NoAttributes) {
    ++parser->content.elementDepth;
    return FinishUtf8StartTag(parser, enc, s, type, &tag->name);
  }
  return FinishTypedTag(parser, enc, s, tag, type, NoAttributes);
}

// The converted route: a tag in text of another encoding. The input buffer
// moves only where more text may follow (resumeOut is set).
template <bool NoAttributes>
[[gnu::noinline]] ErrorCode OpenConvertedElement(Parser *parser, const Encoding *enc, const char *s,
                                                 const char **resumeOut) {
  OpenTag *tag = TakeTagRecord(parser);
  if (!tag) return ErrOutOfMemory;
  ElementType *type = PlaceConvertedName(parser, enc, tag, s, resumeOut != nullptr);
  if (!type) return ErrOutOfMemory;
  if (!NoAttributes) {
    ++parser->content.elementDepth;
    return FinishConvertedStartTag(parser, enc, s, type, &tag->name);
  }
  return FinishTypedTag(parser, enc, s, tag, type, NoAttributes);
}

// The namespace route, for a tag without a start handler in a
// namespace-aware parser: its declarations bind and its names are checked
// as with a handler, and its element is opened like a reported one, whose
// end handler hears of its end.
template <bool NoAttributes>
[[gnu::noinline]] ErrorCode OpenResolvedElement(Parser *parser, const Encoding *enc, const char *s,
                                                const char *next, const char **resumeOut) {
  ErrorCode error = enc->textIsUtf8 ? OpenTypedElement<NoAttributes>(parser, enc, s)
                                    : OpenConvertedElement<NoAttributes>(parser, enc, s, resumeOut);
  if (error != ErrNone) return error;
  if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
  PoolRelease(&parser->scratchPool);
  return ErrNone;
}

// The unreported route, for a tag without a start handler: its attributes
// are still checked, and its element is opened for its end tag to be
// matched, with no name to report at the end either.
template <bool NoAttributes>
[[gnu::noinline]] ErrorCode OpenUnreportedElement(Parser *parser, const Encoding *enc,
                                                  const char *s, const char *next,
                                                  const char **resumeOut) {
  if (!NoAttributes) {
    ErrorCode error = ProcessAttributes(parser, enc, s, nullptr);
    if (error != ErrNone) return error;
  }
  OpenTag *tag = TakeTagRecord(parser);
  if (!tag || !PlaceRawName(parser, enc, tag, s, resumeOut != nullptr)) return ErrOutOfMemory;
  tag->name.fullName = nullptr;
  ++parser->content.elementDepth;
  if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
  return ErrNone;
}

// A start tag, at s and ending at next, in text that runs on to end: its
// element opened by the one route that suits it, and its start reported.
// NoAttributes: the tokenizer found none in the tag. Utf8, Own: as for
// ContentLoop. resumeOut: as for ProcessContent.
template <bool NoAttributes, bool Utf8, bool Own>
[[gnu::always_inline]] inline ErrorCode StartTag(Parser *parser, const Encoding *enc, const char *s,
                                                 const char *next, const char *end,
                                                 const char **resumeOut) {
  if (!parser->handlers.startElementHandler) {
    if (parser->namespaceAware)
      return OpenResolvedElement<NoAttributes>(parser, enc, s, next, resumeOut);
    return OpenUnreportedElement<NoAttributes>(parser, enc, s, next, resumeOut);
  }
  ErrorCode error;
  if (!Utf8) {
    error = OpenConvertedElement<NoAttributes>(parser, enc, s, resumeOut);
  } else if (NoAttributes && !NeedsElementType(parser)) {
    error =
        Own ? OpenPlainElementInline(parser, enc, s, end) : OpenPlainElement(parser, enc, s, end);
    if (error != ErrNone) return error;
    // Nothing went into the scratch pool.
    parser->handlers.startElementHandler(parser->userContext,
                                         parser->content.openTags->name.fullName,
                                         parser->content.attributeList);
    return ErrNone;
  } else {
    error = OpenTypedElement<NoAttributes>(parser, enc, s);
  }
  if (error != ErrNone) return error;
  parser->handlers.startElementHandler(parser->userContext, parser->content.openTags->name.fullName,
                                       parser->content.attributeList);
  // Only the values of written attributes go there, and a tag with
  // attributes has some; a namespace-aware parser puts expanded names there.
  if (!NoAttributes || parser->content.specifiedAttributeCount || parser->namespaceAware)
    PoolRelease(&parser->scratchPool);
  return ErrNone;
}

// The handlers' calls for an empty element of that name, whose attributes
// are ready. Gives true when a suspension came between the start and the
// end: the end is then owed, and its name must stay where it is.
inline bool ReportEmptyElementEvents(Parser *parser, const Encoding *enc, EventSlots events,
                                     const char *name) {
  if (parser->handlers.startElementHandler)
    parser->handlers.startElementHandler(parser->userContext, name, parser->content.attributeList);
  if (parser->handlers.endElementHandler) {
    if (parser->progress.stopRequest) [[unlikely]] {
      if (parser->progress.stopRequest != StopSuspend) return false;
      parser->content.owed.endName = name;
      parser->content.owed.enc = enc;
      return true;
    }
    // The end is reported at the end of the tag.
    if (parser->handlers.startElementHandler) *events.start = *events.end;
    parser->handlers.endElementHandler(parser->userContext, name);
  }
  return false;
}

// An empty-element tag: a start and an end at once, with no open record.
// Utf8Attributed: the loop knows the text is UTF-8 and the tag has
// attributes, so that the most common empty tag tests neither
// (PERFORMANCE.md).
template <bool Utf8Attributed>
__attribute__((noinline)) ErrorCode ReportEmptyElement(Parser *parser, const Encoding *enc,
                                                       EventSlots events, const char *s,
                                                       const char *next, bool noAttributes) {
  if (Utf8Attributed) noAttributes = false;
  const bool utf8 = Utf8Attributed || enc->textIsUtf8;
  const bool unreported =
      !parser->handlers.startElementHandler && !parser->handlers.endElementHandler;
  if (unreported && !parser->namespaceAware) {
    if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
    return ErrNone;
  }
  StringPool *pool = &parser->scratchPool;
  // UTF-8 has units of one byte.
  const char *rawName = s + (Utf8Attributed ? 1 : enc->unitSize);
  int rawLength = TagNameLength(parser, enc, s, rawName);
  if (noAttributes && !NeedsElementType(parser)) {
    const char *name = PoolStoreText(pool, enc, rawName, rawName + rawLength);
    if (!name) return ErrOutOfMemory;
    PoolKeep(pool);
    ReportNoAttributes(parser);
    if (!ReportEmptyElementEvents(parser, enc, events, name)) PoolRelease(pool);
    return ErrNone;
  }
  // The element type's copy of the name is the one reported, as for a
  // start tag; other text is converted only to find the type.
  ElementType *type;
  if (utf8) {
    type = ElementTypeOf(parser, rawName, size_t(rawLength));
  } else {
    RawTypePlace place = {nullptr, {0, 0}, 0};
    type = nullptr;
    if (FoundByRawName(enc, size_t(rawLength))) {
      uint64_t raw[2] = {0, 0};
      PoolCopyShort(reinterpret_cast<char *>(raw), rawName, size_t(rawLength));
      type = FindRawType(parser, s, size_t(rawLength), raw, &place);
    }
    if (!type) {
      const char *name = PoolStoreText(pool, enc, rawName, rawName + rawLength);
      if (!name) return ErrOutOfMemory;
      type = ElementTypeOf(parser, name, PoolLength(pool) - 1);
      PoolDrop(pool);
      if (type) KeepRawType(&place, type);
    }
  }
  if (!type) return ErrOutOfMemory;
  TagName tagName = {type->name, nullptr, 0, nullptr};
  ErrorCode error = noAttributes ? FinishStartTag(parser, enc, s, type, &tagName, true)
                    : utf8       ? FinishUtf8StartTag(parser, enc, s, type, &tagName)
                                 : FinishConvertedStartTag(parser, enc, s, type, &tagName);
  if (error != ErrNone) {
    EndBindings(parser, tagName.bindings, false);
    return error;
  }
  if (unreported) [[unlikely]] {
    // Only a namespace-aware parser gets here without handlers.
    if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
  } else if (ReportEmptyElementEvents(parser, enc, events, tagName.fullName)) {
    // The bindings end after the owed end.
    parser->content.owed.endBindings = tagName.bindings;
    return ErrNone;
  }
  if (tagName.bindings) [[unlikely]]
    EndBindings(parser, tagName.bindings, true);
  PoolRelease(pool);
  return ErrNone;
}

// The end of an element whose record has more to do than report its name:
// one expanded through a context string's binding, whose buffer holds
// whatever element it expanded last, or, in a namespace-aware parser, one
// whose xmlns attributes bound prefixes, which end after it.
[[gnu::noinline, gnu::cold]] void CloseMarkedElement(Parser *parser, OpenTag *tag) {
  if (!parser->namespaceAware) {
    char *fullName = const_cast<char *>(tag->name.fullName);
    size_t localBytes = strlen(tag->name.localName) + 1;
    memcpy(fullName + tag->name.nsNameLength, tag->name.localName, localBytes);
  }
  parser->handlers.endElementHandler(parser->userContext, tag->name.fullName);
  if (tag->name.bindings) {
    EndBindings(parser, tag->name.bindings, true);
    tag->name.bindings = nullptr;
  }
}

// The end tag from s to next of tag, which its names match and which is
// off the list of open elements: its element is counted closed and its end
// reported.
inline void EndOpenElement(Parser *parser, const Encoding *enc, OpenTag *tag, const char *s,
                           const char *next) {
  --parser->content.elementDepth;
  if (parser->handlers.endElementHandler && tag->name.fullName) {
    if (tag->name.localName) [[unlikely]] {
      CloseMarkedElement(parser, tag);
      return;
    }
    parser->handlers.endElementHandler(parser->userContext, tag->name.fullName);
    return;
  }
  if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
  if (tag->name.bindings) [[unlikely]] {
    EndBindings(parser, tag->name.bindings, true);
    tag->name.bindings = nullptr;
  }
}

// An end tag: closes the innermost open element if the names match.
// unit: enc->unitSize, which the caller may know.
inline ErrorCode CloseElement(Parser *parser, const Encoding *enc, int unit, int startDepth,
                              EventSlots events, const char *s, const char *next) {
  OpenTag *tag = parser->content.openTags;
  // An end tag for an element that the text being processed did not open.
  if (parser->content.elementDepth == startDepth || !tag) return ErrAsyncEntity;
  parser->content.openTags = tag->parent;
  tag->parent = parser->content.spareTags;
  parser->content.spareTags = tag;

  const char *name = s + 2 * unit;
  int length = TagNameLength(parser, enc, s, name);
  if (length != tag->rawNameLength || !SameBytes(name, tag->rawName, size_t(length))) {
    *events.start = name;
    return ErrMismatchedTag;
  }
  EndOpenElement(parser, enc, tag, s, next);
  return ErrNone;
}

// ASCII text as the bytes it is in UTF-8 (Utf16 0) or in UTF-16 of that
// byte order (kUtf16Le, kUtf16Be), for the loops that compare units as
// bytes.
template <int Utf16, size_t N>
struct AsciiUnits {
  static constexpr size_t kUnit = Utf16 ? 2 : 1;
  char bytes[N * kUnit];
  constexpr explicit AsciiUnits(const char (&ascii)[N + 1]) : bytes{} {
    for (size_t i = 0; i < N; ++i) bytes[i * kUnit + (Utf16 == kUtf16Be ? 1 : 0)] = ascii[i];
  }
  bool At(const char *p) const { return std::memcmp(p, bytes, sizeof bytes) == 0; }
};

// In text from s to end, UTF-8 or UTF-16 as for AsciiUnits, the end tag of
// the innermost open element written as its start tag wrote the name and
// with nothing between the name and ">": the content tokenizer would end
// that token where this one ends, and CloseElement would find the names
// equal. Gives the record, or null for any other token, which goes the
// usual way.
template <int Utf16>
inline OpenTag *OpenElementEndTag(const Parser *parser, int startDepth, const char *s,
                                  const char *end) {
  static constexpr AsciiUnits<Utf16, 2> kOpen("</");
  static constexpr AsciiUnits<Utf16, 1> kClose(">");
  constexpr size_t u = kClose.kUnit;
  if (size_t(end - s) < 3 * u || !kOpen.At(s)) return nullptr;
  OpenTag *tag = parser->content.openTags;
  if (!tag || parser->content.elementDepth == startDepth) return nullptr;
  size_t n = size_t(tag->rawNameLength);
  if (size_t(end - s) - 3 * u < n || !kClose.At(s + n + 2 * u) ||
      !SameBytes(s + 2 * u, tag->rawName, n))
    return nullptr;
  return tag;
}

// The end tag from s to next of the innermost open element, tag, whose
// name it matches: the record goes to the spare list and the end is
// reported.
inline void CloseMatchedElement(Parser *parser, const Encoding *enc, OpenTag *tag, const char *s,
                                const char *next) {
  parser->content.openTags = tag->parent;
  tag->parent = parser->content.spareTags;
  parser->content.spareTags = tag;
  EndOpenElement(parser, enc, tag, s, next);
}

// A suspension inside the expansion that `frame`, on the stack, is for:
// the frame moves to the heap, where it stays open until the parse
// resumes, and the frame inside it, moved already, is told where it went.
bool KeepEntityFrame(Parser *parser, EntityFrame *frame) {
  EntityFrame *kept = static_cast<EntityFrame *>(SpraxMalloc(parser->allocator, sizeof *frame));
  if (!kept) return false;
  *kept = *frame;
  if (parser->content.internalEntityStack == frame) {
    parser->content.internalEntityStack = kept;
  } else {
    EntityFrame *inner = parser->content.internalEntityStack;
    while (inner->outer != frame) inner = inner->outer;
    inner->outer = kept;
  }
  return true;
}

// Closes the innermost frame, which lies on the heap when a suspension
// left it open.
void CloseEntityFrame(Parser *parser, bool onHeap) {
  EntityFrame *frame = parser->content.internalEntityStack;
  --parser->content.entityNestingDepth;
  parser->content.internalEntityStack = frame->outer;
  frame->entity->isOpen = 0;
  if (onHeap) SpraxFree(parser->allocator, frame);
}

// A reference to a general entity in content; ProcessContent recurses
// through here for nested entities (PERFORMANCE.md).
__attribute__((noinline)) ErrorCode ContentEntityRef(Parser *parser, const Encoding *enc,
                                                     const char *s, const char *next) {
  const int unit = enc->unitSize;
  const char *nameStart = s + unit;
  const char *nameEnd = next - unit;
  int c = enc->predefinedEntityChar(enc, nameStart, nameEnd);
  if (c) {
    if (parser->handlers.characterDataHandler) {
      char byte = char(c);
      parser->handlers.characterDataHandler(parser->userContext, &byte, 1);
    } else if (parser->handlers.defaultHandler) {
      ReportDefault(parser, enc, s, next);
    }
    return ErrNone;
  }

  Dtd *dtd = &parser->dtd;
  const char *name = PoolStoreText(&dtd->storePool, enc, nameStart, nameEnd);
  if (!name) return ErrOutOfMemory;
  Entity *entity = static_cast<Entity *>(HashFind(&dtd->entityTable, name, 0));
  bool outOfMemory = false;
  if (!entity && dtd->fallback) entity = DtdInheritEntity(dtd, name, strlen(name), &outOfMemory);
  PoolDrop(&dtd->storePool);
  if (outOfMemory) return ErrOutOfMemory;

  if (!entity) {
    // With a DTD that may have skipped declarations, the entity may exist.
    if (dtd->readAllDecls || dtd->isStandalone) return ErrUndefinedEntity;
    if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
    return ErrNone;
  }
  if (entity->isOpen) return ErrRecursiveEntityRef;
  if (entity->notation) return ErrBinaryEntityRef;
  if (entity->declaredOutside && dtd->isStandalone) return ErrNotStandalone;

  if (entity->text) {
    if (!parser->expandInternalEntities) {
      if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
      return ErrNone;
    }
    if (parser->content.entityNestingDepth >= kMaxEntityNesting) return ErrEntityNestingTooDeep;
    ErrorCode error = CountEntityExpansion(parser, entity->textLength);
    if (error != ErrNone) return error;
    EntityFrame frame = {nullptr, nullptr, parser->content.internalEntityStack,
                         entity,  nullptr, parser->content.elementDepth,
                         0};
    entity->isOpen = 1;
    parser->content.internalEntityStack = &frame;
    ++parser->content.entityNestingDepth;
    error = ProcessContent(parser, frame.startDepth, parser->encoding.internalEncoding,
                           entity->text, entity->text + entity->textLength, nullptr);
    if (error == kStageSuspended) {
      // The frame stays open, to go on in when the parse resumes; the text
      // around the reference goes on after it.
      frame.resumeAt = parser->progress.suspension.at;
      if (!KeepEntityFrame(parser, &frame)) {
        // The frames inside, moved already, go with it.
        while (parser->content.internalEntityStack != &frame) CloseEntityFrame(parser, true);
        CloseEntityFrame(parser, false);
        return ErrOutOfMemory;
      }
      parser->progress.suspension.at = next;
      return error;
    }
    CloseEntityFrame(parser, false);
    return error;
  }

  if (!parser->handlers.externalEntityRefHandler) {
    if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
    return ErrNone;
  }
  // The context names the entity itself, so that the child parser that reads
  // it refuses a reference back to it.
  const char *context = GetContext(parser, entity);
  if (!context) {
    PoolDrop(&parser->scratchPool);
    return ErrOutOfMemory;
  }
  // Each reference hands over the entity's ids and a context as long as what
  // is open around it, all for the few bytes of the reference, and makes the
  // application open a parser: charged as expansion, like everything a
  // document makes the parser hand out again, so that chains of small
  // entities stop as soon as long texts do.
  uint64_t handed = kExternalEntityOpenCharge + uint64_t(PoolLength(&parser->scratchPool));
  if (entity->baseUri) handed += strlen(entity->baseUri);
  if (entity->systemId) handed += strlen(entity->systemId);
  if (entity->publicId) handed += strlen(entity->publicId);
  if (ErrorCode error = CountEntityExpansion(parser, handed); error != ErrNone) {
    PoolDrop(&parser->scratchPool);
    return error;
  }
  int accepted = parser->handlers.externalEntityRefHandler(parser, context, entity->baseUri,
                                                           entity->systemId, entity->publicId);
  PoolDrop(&parser->scratchPool);
  return accepted ? ErrNone : ErrExternalEntityHandling;
}

ErrorCode CharacterReference(Parser *parser, const Encoding *enc, const char *s, const char *next) {
  int n = enc->charRefValue(enc, s);
  if (n < 0) return ErrBadCharRef;
  if (parser->handlers.characterDataHandler) {
    char bytes[4];
    int count = EncodeUtf8(n, bytes);
    if (count == 0) return ErrBadCharRef;
    parser->handlers.characterDataHandler(parser->userContext, bytes, count);
  } else if (parser->handlers.defaultHandler) {
    ReportDefault(parser, enc, s, next);
  }
  return ErrNone;
}

// The content tokenizer of an encoding without a resumable one.
int ScanContentOnly(const Encoding *enc, const char *s, const char *end, const char **out,
                    ScanResume *, AttributeSink *) {
  return enc->scanContent(enc, s, end, out);
}

// The rarer tokens that end ProcessContent: a token the end of the text
// cuts off, a misplaced XML declaration and an invalid token. Out of line:
// each is met at most once per piece.
[[gnu::noinline, gnu::cold]] ErrorCode EndOfContent(Parser *parser, int startDepth,
                                                    const Encoding *enc, int tok, const char *s,
                                                    const char *next, const char *end,
                                                    const char **resumeOut) {
  EventSlots events = ChooseEvents(parser, enc);
  switch (tok) {
    case TokXmlDecl: return ErrMisplacedXmlPi;
    case TokTrailingCr:
      if (HoldCutToken(resumeOut, s)) return ErrNone;
      *events.end = end;
      ReportNewline(parser, enc, s, end);
      return EndResult(parser, startDepth);
    case TokTrailingBracket: {
      if (HoldCutToken(resumeOut, s)) return ErrNone;
      ReportCharacters(parser, enc, s, end);
      ErrorCode error = EndResult(parser, startDepth);
      if (error != ErrNone) *events.start = end;
      return error;
    }
    case TokPartial:
    case TokPartialChar:
      if (HoldCutToken(resumeOut, s)) return ErrNone;
      return tok == TokPartial ? ErrUnclosedToken : ErrPartialChar;
    case TokInvalid: *events.start = next; return ErrNotWellFormed;
    default:
      // The content tokenizer gives no other code.
      return ErrNotWellFormed;
  }
}

// The CDATA stage of an external entity's parser, which returns to that
// parser's content stage when the section closes.
ErrorCode StageEntityCdataSection(Parser *parser, const char *start, const char *end,
                                  const char **endOut);

ErrorCode ContinueCdataSection(Parser *parser, const char *start, const char *end,
                               const char **endOut, Processor contentStage) {
  const char *after = start;
  ErrorCode error =
      ProcessCdataSection(parser, parser->encoding.currentEncoding, &after, end, endOut);
  if (error != ErrNone || !after) return error;
  parser->progress.stage = contentStage;
  // The event that closed the section may have asked to stop.
  if (parser->progress.stopRequest) [[unlikely]]
    return Stopped(parser, after);
  return contentStage(parser, after, end, endOut);
}

ErrorCode StageEntityCdataSection(Parser *parser, const char *start, const char *end,
                                  const char **endOut) {
  return ContinueCdataSection(parser, start, end, endOut, StageEntityContent);
}

}  // namespace

namespace {

// ProcessContent for text that is UTF-8 or not (Utf8: enc->textIsUtf8),
// in UTF-8 for the parser's own text or not (Own: enc is the document's
// encoding), and otherwise UTF-16 of one byte order or not (Utf16:
// enc->utf16Order), so that the loops for UTF-8 and UTF-16 are made with
// what that settles known.
template <bool Utf8, bool Own, int Utf16 = 0>
[[gnu::noinline]] ErrorCode ContentLoop(Parser *parser, int startDepth, const Encoding *enc,
                                        const char *s, const char *end, const char **resumeOut) {
  EventSlots events = Own ? EventSlots{&parser->progress.eventStart, &parser->progress.eventEnd}
                          : ChooseEvents(parser, enc);
  *events.start = s;
  // Only the parser's own text can hold a token over from the last piece.
  ScanResume *resume =
      Own || enc == parser->encoding.currentEncoding ? &parser->input.heldScan : nullptr;
  // A scan record can be one for the first token alone: the stage that left
  // it ended at that token, and later tokens of this text lie past it (the
  // record of any other token is forgotten when the stage call ends, and one
  // that a scan here leaves is for a token cut off by the end, the last).
  // Where it is not, no round need look for it.
  ContentScanFn scan = !enc->resumeContent            ? ScanContentOnly
                       : resume && resume->token == s ? enc->resumeContent
                       : enc->continueContent         ? enc->continueContent
                                                      : enc->resumeContent;
  // Equal to s at the top of every round: the tokens that go on set it.
  const char *next = s;
  // UTF-8 and UTF-16 take line feeds and end tags without the tokenizer.
  constexpr bool kBytewise = Utf8 || Utf16 != 0;
  constexpr int kUnit = Utf16 ? 2 : 1;
  static constexpr AsciiUnits<Utf16, 1> kLf("\n");
  // Every UTF-8 record has the slots the loop takes text and start tags by.
  assert(!Utf8 || (enc->textRun && enc->scanStartTag));
  // The classes at which a run of text ends whatever follows.
  constexpr uint64_t kTextEnds = uint64_t(1) << BtLess | uint64_t(1) << BtAmpersand |
                                 uint64_t(1) << BtCr | uint64_t(1) << BtLf |
                                 uint64_t(1) << BtIllegal | uint64_t(1) << BtMalformed |
                                 uint64_t(1) << BtContinuation;
  for (;;) {
    ErrorCode error = ErrNone;
    // Text, without the tokenizer's dispatch, where the record's run ends
    // it where the tokenizer would: at the end or at a unit of kTextEnds.
    // A token an earlier scan left a place in begins with "<".
    if (Utf8 && s != end && *s != '<') {
      if (*s != '&') {
        const char *q = enc->textRun(enc, s, end);
        if (q != s &&
            (q == end || kTextEnds >> enc->byteClasses[static_cast<unsigned char>(*q)] & 1)) {
          next = q;
          *events.end = next;
          if (parser->handlers.characterDataHandler && next - s <= INT_MAX)
            parser->handlers.characterDataHandler(parser->userContext, s, int(next - s));
          else ReportCharacters(parser, enc, s, next);
          goto tokenDone;
        }
      }
    } else if (OpenTag *tag =
                   kBytewise ? OpenElementEndTag<Utf16>(parser, startDepth, s, end) : nullptr) {
      // The most common end tag, without the tokenizer.
      next = s + tag->rawNameLength + 3 * kUnit;
      *events.end = next;
      CloseMatchedElement(parser, enc, tag, s, next);
      if (parser->content.elementDepth == 0) return StageEpilog(parser, next, end, resumeOut);
      goto tokenDone;
    }
    {
      // Start tags leave their attributes in tagSpans for ProcessAttributes.
      // The scan writes its end through a pointer: next itself stays in a
      // register across the handlers' calls.
      const char *tokenEnd = s;
      int tok;
      // A start tag goes to its scanner at once, unless it is the token an
      // earlier scan left a place in, which only `scan` goes on in.
      static_assert(BtExclamation == BtQuestion + 1 && BtSlash == BtQuestion + 2);
      if (Utf8 && end - s >= 2 && *s == '<' &&
          unsigned(enc->byteClasses[static_cast<unsigned char>(s[1])] - BtQuestion) > 2 &&
          (!resume || resume->token != s))
        tok = enc->scanStartTag(enc, s + 1, end, &tokenEnd, resume, &parser->content.tagSpans);
      else tok = scan(enc, s, end, &tokenEnd, resume, &parser->content.tagSpans);
      next = tokenEnd;
      *events.end = next;
      // Text, and start tags without attributes in UTF-8, with them in
      // UTF-16, the most common tokens the tokenizer gives here (measured),
      // before the switch.
      if (kBytewise && tok == TokDataChars) {
        if (Utf8 && parser->handlers.characterDataHandler && next - s <= INT_MAX)
          parser->handlers.characterDataHandler(parser->userContext, s, int(next - s));
        else ReportCharacters(parser, enc, s, next);
        goto tokenDone;
      }
      if (Utf8 && tok == TokStartTagNoAttributes) {
        error = StartTag<true, Utf8, Own>(parser, enc, s, next, end, resumeOut);
        goto tokenDone;
      }
      if (Utf16 && tok == TokStartTagWithAttributes) {
        error = StartTag<false, Utf8, Own>(parser, enc, s, next, end, resumeOut);
        goto tokenDone;
      }
      switch (tok) {
        case TokStartTagWithAttributes:
          error = StartTag<false, Utf8, Own>(parser, enc, s, next, end, resumeOut);
          break;
        case TokStartTagNoAttributes:
          error = StartTag<true, Utf8, Own>(parser, enc, s, next, end, resumeOut);
          break;
        case TokEmptyElementWithAttributes:
          if (!parser->handlers.startElementHandler && !parser->namespaceAware) {
            error = ProcessAttributes(parser, enc, s, nullptr);
            if (error != ErrNone) return error;
          }
          error = ReportEmptyElement<Utf8>(parser, enc, events, s, next, false);
          if (error != ErrNone) return error;
          if (parser->content.elementDepth == 0) return StageEpilog(parser, next, end, resumeOut);
          break;
        case TokEmptyElementNoAttributes:
          error = ReportEmptyElement<false>(parser, enc, events, s, next, true);
          if (error != ErrNone) return error;
          if (parser->content.elementDepth == 0) return StageEpilog(parser, next, end, resumeOut);
          break;
        case TokEndTag:
          error = CloseElement(parser, enc, kBytewise ? kUnit : enc->unitSize, startDepth, events,
                               s, next);
          if (error != ErrNone) return error;
          if (parser->content.elementDepth == 0) return StageEpilog(parser, next, end, resumeOut);
          break;
        case TokDataChars:
          // The common case without a call: UTF-8 text to the handler.
          if (Utf8 && parser->handlers.characterDataHandler && next - s <= INT_MAX)
            parser->handlers.characterDataHandler(parser->userContext, s, int(next - s));
          else ReportCharacters(parser, enc, s, next);
          break;
        case TokDataNewline: ReportNewline(parser, enc, s, next); break;
        case TokCdataSectOpen: {
          if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
          const char *after = next;
          error = ProcessCdataSection(parser, enc, &after, end, resumeOut);
          if (error == kStageSuspended) {
            // Resuming goes on inside the section.
            if (events.start != &parser->progress.eventStart)
              parser->content.internalEntityStack->inCdata = 1;
            else
              parser->progress.stage =
                  startDepth == 0 ? StageCdataSection : StageEntityCdataSection;
          }
          if (error != ErrNone) return error;
          if (!after) {
            // The section goes on in the next piece.
            parser->progress.stage = startDepth == 0 ? StageCdataSection : StageEntityCdataSection;
            return ErrNone;
          }
          next = after;
          break;
        }
        case TokEntityRef: error = ContentEntityRef(parser, enc, s, next); break;
        case TokCharRef: error = CharacterReference(parser, enc, s, next); break;
        case TokPi: error = ReportProcessingInstruction(parser, enc, s, next); break;
        case TokComment: error = ReportComment(parser, enc, s, next); break;
        case TokNone:
          // The end of the text; for replacement text, its normal end.
          if (HoldCutToken(resumeOut, s)) return ErrNone;
          return EndResult(parser, startDepth);
        default: return EndOfContent(parser, startDepth, enc, tok, s, next, end, resumeOut);
      }
    }
  tokenDone:
    if (error != ErrNone) [[unlikely]]
      return error;
    // The one test per token for a handler that asked to stop.
    if (parser->progress.stopRequest) [[unlikely]]
      return Stopped(parser, next);
    // Most tokens are followed by a line feed. Where a token starts with
    // one, the tokenizer gives it as a token of its own, whatever came
    // before it (a CR token takes the LF after it; a CR that replacement
    // text holds as a character ends a run of text before the LF): in
    // UTF-8 and UTF-16 it is taken here, as the round for it would take
    // it, without going round the tokenizer's dispatch.
    if (kBytewise && (Utf8 ? next != end && *next == '\n' : end - next >= 2 && kLf.At(next))) {
      *events.start = next;
      *events.end = next + kUnit;
      ReportNewline(parser, enc, next, next + kUnit);
      next += kUnit;
      if (parser->progress.stopRequest) [[unlikely]]
        return Stopped(parser, next);
      // Indented markup: the spaces after a line feed up to a tag are the
      // text the tokenizer would give, taken here in UTF-8.
      if (Utf8 && next != end && *next == ' ') [[unlikely]] {
        const char *q = next + 1;
        while (q != end && *q == ' ') ++q;
        if (q != end && *q == '<') {
          *events.start = next;
          *events.end = q;
          if (parser->handlers.characterDataHandler)
            parser->handlers.characterDataHandler(parser->userContext, next, int(q - next));
          else ReportCharacters(parser, enc, next, q);
          next = q;
          if (parser->progress.stopRequest) [[unlikely]]
            return Stopped(parser, next);
        }
      }
    }
    *events.start = s = next;
  }
}

}  // namespace

ErrorCode ProcessContent(Parser *parser, int startDepth, const Encoding *enc, const char *s,
                         const char *end, const char **resumeOut) {
  if (!enc->textIsUtf8) {
    if (enc->utf16Order == kUtf16Le)
      return ContentLoop<false, false, kUtf16Le>(parser, startDepth, enc, s, end, resumeOut);
    if (enc->utf16Order == kUtf16Be)
      return ContentLoop<false, false, kUtf16Be>(parser, startDepth, enc, s, end, resumeOut);
    return ContentLoop<false, false>(parser, startDepth, enc, s, end, resumeOut);
  }
  if (enc == parser->encoding.currentEncoding)
    return ContentLoop<true, true>(parser, startDepth, enc, s, end, resumeOut);
  return ContentLoop<true, false>(parser, startDepth, enc, s, end, resumeOut);
}

ErrorCode StageContent(Parser *parser, const char *start, const char *end, const char **endOut) {
  return ProcessContent(parser, 0, parser->encoding.currentEncoding, start, end, endOut);
}

ErrorCode StageEntityContent(Parser *parser, const char *start, const char *end,
                             const char **endOut) {
  return ProcessContent(parser, 1, parser->encoding.currentEncoding, start, end, endOut);
}

ErrorCode StageCdataSection(Parser *parser, const char *start, const char *end,
                            const char **endOut) {
  return ContinueCdataSection(parser, start, end, endOut, StageContent);
}

ErrorCode ProcessCdataSection(Parser *parser, const Encoding *enc, const char **start,
                              const char *end, const char **resumeOut) {
  const char *s = *start;
  *start = nullptr;
  // The event that opened the section may have asked to stop.
  if (parser->progress.stopRequest) [[unlikely]]
    return Stopped(parser, s);
  EventSlots events = ChooseEvents(parser, enc);
  *events.start = s;
  for (;;) {
    const char *next = s;
    int tok = enc->scanCdataSection(enc, s, end, &next);
    *events.end = next;
    switch (tok) {
      case TokCdataSectClose:
        if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
        *start = next;
        return ErrNone;
      case TokDataNewline: ReportNewline(parser, enc, s, next); break;
      case TokDataChars:
        // The common case without a call: UTF-8 text to the handler.
        if (parser->handlers.characterDataHandler && enc->textIsUtf8 && next - s <= INT_MAX)
          parser->handlers.characterDataHandler(parser->userContext, s, int(next - s));
        else ReportCharacters(parser, enc, s, next);
        break;
      case TokInvalid: *events.start = next; return ErrNotWellFormed;
      case TokPartialChar:
        if (HoldCutToken(resumeOut, s)) return ErrNone;
        return ErrPartialChar;
      case TokPartial:
      case TokNone:
        if (HoldCutToken(resumeOut, s)) return ErrNone;
        return ErrUnclosedCdataSection;
      default: return ErrNotWellFormed;
    }
    if (parser->progress.stopRequest) [[unlikely]]
      return Stopped(parser, next);
    *events.start = s = next;
  }
}

ErrorCode StageEpilog(Parser *parser, const char *s, const char *end, const char **resumeOut) {
  parser->progress.stage = StageEpilog;
  // The event that closed the document element may have asked to stop.
  if (parser->progress.stopRequest) [[unlikely]]
    return Stopped(parser, s);
  parser->progress.eventStart = s;
  const Encoding *enc = parser->encoding.currentEncoding;
  for (;;) {
    const char *next = s;
    int tok = ScanPrologToken(parser, enc, s, end, &next);
    parser->progress.eventEnd = next;
    switch (tok) {
      case -TokPrologSpace:
        // A CR that ends the text: an LF in the next piece belongs to it, so
        // it waits, as in content, unless no more text will come.
        if (HoldCutToken(resumeOut, s)) return ErrNone;
        parser->progress.eventEnd = end;
        if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, end);
        return ErrNone;
      case TokNone:
        if (resumeOut) *resumeOut = end;
        return ErrNone;
      case TokPartial:
      case TokPartialChar:
        if (HoldCutToken(resumeOut, s)) return ErrNone;
        return tok == TokPartial ? ErrUnclosedToken : ErrPartialChar;
      case TokInvalid: return FailAt(parser, next, ErrNotWellFormed);
      case TokPi:
        if (ErrorCode error = ReportProcessingInstruction(parser, enc, s, next)) return error;
        break;
      case TokComment:
        if (ErrorCode error = ReportComment(parser, enc, s, next)) return error;
        break;
      case TokPrologSpace:
        if (parser->handlers.defaultHandler) ReportDefault(parser, enc, s, next);
        break;
      default:
        // A token the end of the piece may have cut short is judged when it
        // is whole: what follows it can make it a different error.
        if (tok < 0 && HoldCutToken(resumeOut, s)) return ErrNone;
        return ErrJunkAfterDocElement;
    }
    if (parser->progress.stopRequest) [[unlikely]]
      return Stopped(parser, next);
    parser->progress.eventStart = s = next;
  }
}

namespace {

// A comment or PI that was longer than its piece has been gathered whole in
// the parser's own store, where it can be handed over as it lies: the byte
// after it is set to NUL for the handler's call and put back after it, so
// the text, which may be as long as the document, is not copied again. Gives
// that byte, or null when the text must be copied: it is not UTF-8, lies
// elsewhere (the caller's piece, an entity's text), or holds a CR that must
// become a line feed.
//
// The scan record of a comment read in pieces says whether its body held a
// CR up to where the last piece ended; only the rest, still in the cache, is
// looked through here.
char *HeldText(Parser *parser, const Encoding *enc, const char *token, const char *from,
               const char *to) {
  if (!enc->textIsUtf8 || !parser->input.inputStore || token < parser->input.inputStore ||
      to >= parser->input.pendingEnd)
    return nullptr;
  const ScanResume &scan = parser->input.heldScan;
  if (scan.token == token && (scan.state & 0xFF) == kScanResumeComment && scan.at > from &&
      scan.at <= to) {
    if (scan.state & kScanResumeSawCr) return nullptr;
    from = scan.at;
  }
  if (std::memchr(from, '\r', size_t(to - from))) return nullptr;
  return parser->input.inputStore + (to - parser->input.inputStore);
}

}  // namespace

void ReportDefaultOrOwe(Parser *parser, const Encoding *enc, const char *start, const char *end) {
  if (!parser->handlers.defaultHandler) return;
  if (!parser->progress.stopRequest) return ReportDefault(parser, enc, start, end);
  if (parser->progress.stopRequest != StopSuspend) return;
  OwedCalls *owed = &parser->content.owed;
  owed->enc = enc;
  owed->defaultFrom = start;
  owed->defaultTo = end;
  owed->eventStart = parser->progress.eventStart;
  owed->eventEnd = parser->progress.eventEnd;
}

namespace {

// The calls a suspension came between, in the order they would have been
// made; each may suspend again, and then the rest stays owed.
ErrorCode PayOwedCalls(Parser *parser) {
  OwedCalls *owed = &parser->content.owed;
  const char *at = parser->progress.suspension.at;
  if (const char *name = owed->endName) {
    owed->endName = nullptr;
    EventSlots events = ChooseEvents(parser, owed->enc);
    // The end is reported at the end of the tag.
    if (parser->handlers.startElementHandler) *events.start = *events.end;
    parser->handlers.endElementHandler(parser->userContext, name);
    if (NamespaceBinding *bindings = owed->endBindings) {
      owed->endBindings = nullptr;
      EndBindings(parser, bindings, true);
    }
    PoolRelease(&parser->scratchPool);
    if (parser->progress.stopRequest) return Stopped(parser, at);
  }
  if (owed->endDoctype) {
    owed->endDoctype = false;
    if (parser->handlers.endDoctypeDeclHandler)
      parser->handlers.endDoctypeDeclHandler(parser->userContext);
    if (parser->progress.stopRequest) return Stopped(parser, at);
  }
  if (const char *from = owed->defaultFrom) {
    owed->defaultFrom = nullptr;
    parser->progress.eventStart = owed->eventStart;
    parser->progress.eventEnd = owed->eventEnd;
    ReportDefault(parser, owed->enc, from, owed->defaultTo);
    if (parser->progress.stopRequest) return Stopped(parser, at);
  }
  if (TextHandler handler = owed->textHandler) {
    owed->textHandler = nullptr;
    EventSlots events = ChooseEvents(parser, owed->enc);
    *events.start = owed->textFrom;
    PassText(parser, owed->enc, handler, owed->textFrom, owed->textTo);
    if (parser->progress.stopRequest) return Stopped(parser, at);
  }
  return ErrNone;
}

}  // namespace

ErrorCode FinishSuspendedEvent(Parser *parser) {
  // Where the parser's own text goes on, which the frames' unwinding below
  // moves.
  const char *at = parser->progress.suspension.at;
  ErrorCode error = PayOwedCalls(parser);
  while (error == ErrNone && parser->content.internalEntityStack) {
    EntityFrame *frame = parser->content.internalEntityStack;
    const Entity *entity = frame->entity;
    const char *s = frame->resumeAt;
    const char *end = entity->text + entity->textLength;
    if (frame->inCdata) {
      frame->inCdata = 0;
      // Without more text to come the section either closes or fails.
      error = ProcessCdataSection(parser, parser->encoding.internalEncoding, &s, end, nullptr);
      if (error == kStageSuspended) frame->inCdata = 1;
      // The event that closed the section may have asked to stop.
      if (error == ErrNone && parser->progress.stopRequest) error = Stopped(parser, s);
    }
    if (error == ErrNone)
      error = ProcessContent(parser, frame->startDepth, parser->encoding.internalEncoding, s, end,
                             nullptr);
    if (error == kStageSuspended) {
      frame->resumeAt = parser->progress.suspension.at;
      break;
    }
    CloseEntityFrame(parser, true);
  }
  parser->progress.suspension.at = at;
  return error;
}

ErrorCode ReportProcessingInstruction(Parser *parser, const Encoding *enc, const char *start,
                                      const char *end) {
  if (parser->namespaceAware) [[unlikely]] {
    const char *targetStart = start + 2 * enc->unitSize;
    ErrorCode error =
        CheckNoColon(parser, enc, targetStart, targetStart + enc->measureName(enc, targetStart));
    if (error != ErrNone) return error;
  }
  if (!parser->handlers.processingInstructionHandler) {
    if (parser->handlers.defaultHandler) ReportDefault(parser, enc, start, end);
    return ErrNone;
  }
  StringPool *pool = &parser->scratchPool;
  const int unit = enc->unitSize;
  const char *targetStart = start + 2 * unit;
  const char *targetEnd = targetStart + enc->measureName(enc, targetStart);
  const char *target = PoolStoreText(pool, enc, targetStart, targetEnd);
  if (!target) return ErrOutOfMemory;
  PoolKeep(pool);
  const char *dataStart = enc->skipWhitespace(enc, targetEnd);
  const char *dataEnd = end - 2 * unit;
  if (dataStart > dataEnd) dataStart = dataEnd;
  if (char *held = HeldText(parser, enc, start, dataStart, dataEnd)) {
    char saved = *held;
    *held = 0;
    parser->handlers.processingInstructionHandler(parser->userContext, target, dataStart);
    *held = saved;
    PoolRelease(pool);
    return ErrNone;
  }
  char *data = PoolStoreText(pool, enc, dataStart, dataEnd);
  if (!data) return ErrOutOfMemory;
  NormalizeLineBreaks(data);
  parser->handlers.processingInstructionHandler(parser->userContext, target, data);
  PoolRelease(pool);
  return ErrNone;
}

ErrorCode ReportComment(Parser *parser, const Encoding *enc, const char *start, const char *end) {
  if (!parser->handlers.commentHandler) {
    if (parser->handlers.defaultHandler) ReportDefault(parser, enc, start, end);
    return ErrNone;
  }
  const int unit = enc->unitSize;
  if (char *held = HeldText(parser, enc, start, start + 4 * unit, end - 3 * unit)) {
    char saved = *held;
    *held = 0;
    parser->handlers.commentHandler(parser->userContext, start + 4 * unit);
    *held = saved;
    return ErrNone;
  }
  StringPool *pool = &parser->scratchPool;
  char *text = PoolStoreText(pool, enc, start + 4 * unit, end - 3 * unit);
  if (!text) return ErrOutOfMemory;
  NormalizeLineBreaks(text);
  parser->handlers.commentHandler(parser->userContext, text);
  PoolRelease(pool);
  return ErrNone;
}

char *OpenTagNameRoom(Parser *parser, size_t n) {
  OpenTag *tag = parser->content.openTags;
  size_t offset = tag->rawName == tag->buffer ? size_t(tag->rawNameLength) : 0;
  size_t needed, size;
  if (!SizeAdd(offset, n, &needed)) return nullptr;
  if (needed > size_t(tag->bufferEnd - tag->buffer) &&
      (!SizeMul(needed, 2, &size) || !GrowTagBuffer(parser, tag, size)))
    return nullptr;
  return tag->buffer + offset;
}

void ReportDefault(Parser *parser, const Encoding *enc, const char *start, const char *end) {
  if (parser->handlers.defaultHandler)
    PassText(parser, enc, parser->handlers.defaultHandler, start, end);
}

void NormalizeLineBreaks(char *s) {
  char *p = strchr(s, '\r');
  if (!p) return;
  char *out = p;
  for (; *p; ++p) {
    if (*p == '\r') {
      *out++ = '\n';
      if (p[1] == '\n') ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

namespace {

void FreeTagChain(const Allocator *alloc, OpenTag *tag) {
  while (tag) {
    OpenTag *next = tag->parent;
    FreeBindingChain(alloc, tag->name.bindings);
    SpraxFree(alloc, tag->buffer);
    SpraxFree(alloc, tag);
    tag = next;
  }
}

}  // namespace

bool ContentInit(ContentRecord *content, const Allocator *alloc) {
  *content = ContentRecord{};
  content->attributeCapacity = kInitialAttributeCapacity;
  content->attributes = static_cast<AttributeSpan *>(
      SpraxMalloc(alloc, kInitialAttributeCapacity * sizeof(AttributeSpan)));
  content->conversionBuffer = static_cast<char *>(SpraxMalloc(alloc, kConversionBufferSize));
  if (content->conversionBuffer)
    content->conversionBufferEnd = content->conversionBuffer + kConversionBufferSize;
  return content->attributes && content->conversionBuffer;
}

void ContentFree(ContentRecord *content, const Allocator *alloc) {
  assert(content->elementDepth >= 0);
  assert(content->entityNestingDepth >= 0 && content->entityNestingDepth <= kMaxEntityNesting);
  assert(content->specifiedAttributeCount >= 0 &&
         content->specifiedAttributeCount <= 2 * content->attributeCapacity);
  assert(!content->conversionBuffer ||
         content->conversionBufferEnd == content->conversionBuffer + kConversionBufferSize);
  FreeTagChain(alloc, content->openTags);
  FreeTagChain(alloc, content->spareTags);
  FreeBindingChain(alloc, content->contextBindings);
  FreeBindingChain(alloc, content->owed.endBindings);
  SpraxFree(alloc, content->contextOpen);
  // Frames a suspended parse left open lie on the heap.
  while (EntityFrame *frame = content->internalEntityStack) {
    content->internalEntityStack = frame->outer;
    SpraxFree(alloc, frame);
  }
  SpraxFree(alloc, content->attributes);
  SpraxFree(alloc, content->conversionBuffer);
  *content = ContentRecord{};
}

}  // namespace sprax
