// Routines that the engine's files call across one another, and the parser's
// record. The binding never includes this header: it sees only
// engine/parser.h.
#ifndef SPRAX_ENGINE_INTERNAL_H
#define SPRAX_ENGINE_INTERNAL_H

#include "engine/parser_record.h"

namespace sprax {

// An error and its place, set together: the place is where the error is
// reported (eventStart), the code is what the caller gives back.
inline ErrorCode FailAt(Parser *parser, const char *place, ErrorCode code) {
  parser->progress.eventStart = place;
  return code;
}

// The same for a place in text that may be an entity's replacement text:
// only a place in the document's own text is taken; inside replacement text
// the place already set (the outermost reference) stands.
inline ErrorCode FailAtToken(Parser *parser, const Encoding *enc, const char *place,
                             ErrorCode code) {
  if (enc == parser->encoding.currentEncoding) parser->progress.eventStart = place;
  return code;
}

// A stage's result when a handler suspended the parse: no error; where the
// stage's text goes on is in progress.suspension.at.
constexpr ErrorCode kStageSuspended = ErrorCode(-1);

// After an event whose handler asked to stop: the result for the stage to
// give, with `at` where its text goes on (input.cpp).
ErrorCode Stopped(Parser *parser, const char *at);

// Processing stages (input.cpp for the feeding, each stage in its own file).
ErrorCode StageDocumentStart(Parser *parser, const char *start, const char *end,
                             const char **endOut);
ErrorCode StageProlog(Parser *parser, const char *start, const char *end, const char **endOut);
ErrorCode StageContent(Parser *parser, const char *start, const char *end, const char **endOut);
ErrorCode StageCdataSection(Parser *parser, const char *start, const char *end,
                            const char **endOut);
ErrorCode StageEpilog(Parser *parser, const char *start, const char *end, const char **endOut);
ErrorCode StageFailed(Parser *parser, const char *start, const char *end, const char **endOut);
ErrorCode StageEntityStart(Parser *parser, const char *start, const char *end, const char **endOut);
ErrorCode StageEntityBom(Parser *parser, const char *start, const char *end, const char **endOut);
ErrorCode StageEntityTextDecl(Parser *parser, const char *start, const char *end,
                              const char **endOut);
ErrorCode StageEntityContent(Parser *parser, const char *start, const char *end,
                             const char **endOut);

// Content (content.cpp).
ErrorCode ProcessContent(Parser *parser, int startDepth, const Encoding *enc, const char *start,
                         const char *end, const char **resumeOut);
ErrorCode ProcessCdataSection(Parser *parser, const Encoding *enc, const char **start,
                              const char *end, const char **resumeOut);
ErrorCode ReportProcessingInstruction(Parser *parser, const Encoding *enc, const char *start,
                                      const char *end);
ErrorCode ReportComment(Parser *parser, const Encoding *enc, const char *start, const char *end);
void ReportDefault(Parser *parser, const Encoding *enc, const char *start, const char *end);
// ReportDefault, unless a handler asked to stop during the token: after a
// suspension the call is owed, made when the parse resumes.
void ReportDefaultOrOwe(Parser *parser, const Encoding *enc, const char *start, const char *end);
// On resuming: the owed calls of the suspended event, then the rest of the
// entity texts left open; kStageSuspended when a handler suspends again.
ErrorCode FinishSuspendedEvent(Parser *parser);
void NormalizeLineBreaks(char *s);

// Start tags and bindings (attributes.cpp).
ErrorCode ProcessAttributes(Parser *parser, const Encoding *enc, const char *tagStart,
                            TagName *tagName);
// ProcessAttributes for a start tag whose element type is known, and whose
// name in tagName is the type's name or one in the same place; type and
// tagName are both null to only check the attributes. noAttributes: the
// tokenizer found none in the tag.
ErrorCode FinishStartTag(Parser *parser, const Encoding *enc, const char *tagStart,
                         ElementType *type, TagName *tagName, bool noAttributes);
// FinishStartTag for a tag with attributes in UTF-8 text, of a known
// element type and name.
ErrorCode FinishUtf8StartTag(Parser *parser, const Encoding *enc, const char *tagStart,
                             ElementType *type, TagName *tagName);
// The same for text of another encoding.
ErrorCode FinishConvertedStartTag(Parser *parser, const Encoding *enc, const char *tagStart,
                                  ElementType *type, TagName *tagName);
// The element type of the UTF-8 name of `length` bytes at name, created (its
// name copied into the store) when there is none; null when memory runs out.
ElementType *NewElementType(Parser *parser, const char *name, size_t length);
inline ElementType *ElementTypeOf(Parser *parser, const char *name, size_t length) {
  if (void *type = HashFindCounted(&parser->dtd.elementTable, name, length))
    return static_cast<ElementType *>(type);
  return NewElementType(parser, name, length);
}
AttributeId *InternAttributeId(Parser *parser, const Encoding *enc, const char *start,
                               const char *end);
ErrorCode AssignElementPrefix(Parser *parser, ElementType *elementType);
ErrorCode AddBinding(Parser *parser, Prefix *prefix, const char *nsName, NamespaceBinding **chain);
void FreeBindingChain(const Allocator *alloc, NamespaceBinding *binding);

// What a namespace-aware parser learns of an attribute name, kept in the
// high bits of the mark byte before it (attributes.cpp) until a tag that
// sets marks clears them: known, a declaration (xmlns or xmlns:p), written
// with a colon, not a well-formed qualified name.
constexpr unsigned char NameKindKnown = 0x80;
constexpr unsigned char NameKindDeclaration = 0x40;
constexpr unsigned char NameKindColon = 0x20;
constexpr unsigned char NameKindMalformed = 0x10;

// Namespaces (namespaces.cpp), for a namespace-aware parser only.
// Binds the xml prefix for the whole document.
ErrorCode BindXmlPrefix(Parser *parser);
// After the attributes of a start tag are collected: binds the prefixes its
// xmlns attributes declare (into tagName->bindings) and takes them out of the
// list, then expands the element's name and its attributes' names, checking
// the rules. When tagName is the innermost open element's, the expanded name
// is kept in its record for the end tag.
ErrorCode ResolveNamespaces(Parser *parser, const Encoding *enc, const char *tagStart,
                            ElementType *type, TagName *tagName);
// The end of the element whose xmlns attributes made `bindings`: each prefix
// gets back its binding before, and the end handler hears of it when report.
void EndBindings(Parser *parser, NamespaceBinding *bindings, bool report);
// ErrNsColonInName at start when the name [start, end) holds a colon.
ErrorCode CheckNoColon(Parser *parser, const Encoding *enc, const char *start, const char *end);
// Room for a name of n bytes in the innermost open element's record, past
// the raw name it may keep there (content.cpp); null when memory runs out.
char *OpenTagNameRoom(Parser *parser, size_t n);

// Context strings for external entity parsers (context.cpp).
// referenced: the external entity being opened, named last; or null.
const char *GetContext(Parser *parser, const Entity *referenced = nullptr);
ErrorCode SetContext(Parser *parser, const char *context);

// Values (values.cpp).
ErrorCode BuildAttributeValue(Parser *parser, const Encoding *enc, int isCdata, const char *start,
                              const char *end, StringPool *pool);
ErrorCode ExpandAttributeText(Parser *parser, const Encoding *enc, int isCdata, const char *start,
                              const char *end, StringPool *pool);
ErrorCode BuildEntityValue(Parser *parser, const Encoding *enc, const char *start, const char *end);
void CollapsePublicId(char *s);

// Prolog and declarations (prolog.cpp, declarations.cpp).
ErrorCode ProcessPrologTokens(Parser *parser, const Encoding *enc, const char *start,
                              const char *end, int tok, const char *next, const char **resumeOut);
ErrorCode AddContentToken(Parser *parser, ElementType *elementType, int role, const char *name);
ErrorCode AddDeclaredAttribute(Parser *parser, ElementType *elementType, const char *attributeName);
ErrorCode AddDefaultAttribute(Parser *parser, ElementType *elementType, AttributeId *attribute,
                              int isCdata, const char *value);

// Encoding selection (encoding_select.cpp).
ErrorCode SelectInitialEncoding(Parser *parser);
ErrorCode ApplyXmlDeclaration(Parser *parser, int isTextDecl, const char *start, const char *end);
ErrorCode AskUnknownEncodingHandler(Parser *parser, const char *name);

// Adds bytes produced by entity expansion to the document's budget; gives
// ErrEntityExpansionLimit once the budget is exceeded, else ErrNone
// (parser.cpp). Every expansion in content and attribute values calls it.
// Inline, since every tag with defaults is charged: only a budget past the
// threshold needs the ratio worked out.
ErrorCode ExpansionPastThreshold(const ExpansionBudget *budget);
inline ErrorCode CountEntityExpansion(Parser *parser, uint64_t bytes) {
  ExpansionBudget *budget = parser->progress.budget;
  budget->expandedBytes += bytes;
  if (budget->expandedBytes <= kExpansionBytesThreshold) return ErrNone;
  return ExpansionPastThreshold(budget);
}

// One prolog token of the parser's own text. A token that the last piece
// cut off and that is now held goes on from where its scan stopped.
inline int ScanPrologToken(Parser *parser, const Encoding *enc, const char *s, const char *end,
                           const char **next) {
  if (enc->resumeProlog) return enc->resumeProlog(enc, s, end, next, &parser->input.heldScan);
  return enc->scanProlog(enc, s, end, next);
}

// The same for the content tokenizer, where the text is the parser's own.
inline int ScanContentToken(Parser *parser, const Encoding *enc, const char *s, const char *end,
                            const char **next) {
  if (enc->resumeContent)
    return enc->resumeContent(enc, s, end, next, &parser->input.heldScan, nullptr);
  return enc->scanContent(enc, s, end, next);
}

// Positions (input.cpp): counts position forward from positionMark to p.
void AdvancePositionTo(Parser *parser, const char *p);

}  // namespace sprax

#endif
