// Making, configuring and freeing parsers; the error messages.
#include <cstring>

#include "engine/dtd_entities.h"
#include "engine/internal.h"

namespace sprax {

namespace {

// What the parser of an external entity gets of its parent's handlers: every
// one but those of the document type declaration. An entity is read as
// content only and its declarations are a copy of the parent's, already
// reported, so a child never has a declaration to report.
Handlers EntityHandlers(const Handlers &parent) {
  // Starting from a full copy means a handler added to Handlers later reaches child parsers unless
  // it is cleared here as well. The copy also carries encodingHandlerData along with its handler.
  Handlers child = parent;
  child.startDoctypeDeclHandler = nullptr;
  child.endDoctypeDeclHandler = nullptr;
  child.unparsedEntityDeclHandler = nullptr;
  child.notationDeclHandler = nullptr;
  child.elementDeclHandler = nullptr;
  child.attlistDeclHandler = nullptr;
  return child;
}

}  // namespace

// Null is accepted for the allocator and selects DefaultAllocator further down.
Parser *NewParserWithAllocator(const Allocator *allocator) {
  return NewParserForEdition(allocator, FourthEdition);
}

Parser *NewParserForEdition(const Allocator *allocator, NameEdition edition) {
  // An edition outside the two known values, such as a number cast to the enum, is turned away
  // before anything is allocated.
  if (edition != FourthEdition && edition != FifthEdition) return nullptr;
  // Only the pointer is kept, and FreeParser still allocates and frees through it, so the caller's
  // Allocator record has to outlive the parser. One returned by value from LimitedAllocator must
  // therefore be stored somewhere lasting.
  const Allocator *alloc = AllocatorOrDefault(allocator);
  // Zero-filled: every handler, pointer, counter and flag starts cleared.
  Parser *parser = static_cast<Parser *>(SpraxCalloc(alloc, 1, sizeof(Parser)));
  if (!parser) return nullptr;
  // Set before any step that can fail, because FreeParser reads the allocator back from the
  // parser.
  parser->allocator = alloc;
  // The zero fill would leave expansion off, so the default has to be set explicitly.
  parser->expandInternalEntities = 1;
  // Names expanded through a context string's bindings.
  parser->nsSeparator = '!';
  InputInit(&parser->input);
  EncodingInit(&parser->encoding, edition);
  DeclarationsInit(&parser->declarations);
  PoolInit(&parser->scratchPool, alloc);
  PoolInit(&parser->valuePool, alloc);
  DtdInit(&parser->dtd, alloc);
  // The test stops at the first failure, so FreeParser may meet a progress member that is still
  // only zero-filled. Every release function it calls has to cope with that state, and a new
  // member needs the same property or an init call above this point.
  if (!ContentInit(&parser->content, alloc) || !ProgressInit(&parser->progress, alloc)) {
    FreeParser(parser);
    return nullptr;
  }
  return parser;
}

Parser *NewParser() { return NewParserWithAllocator(nullptr); }

Parser *NewNamespaceParser(const Allocator *allocator, char separator, NameEdition edition) {
  Parser *parser = NewParserForEdition(allocator, edition);
  if (!parser) return nullptr;
  parser->namespaceAware = 1;
  // Replaces the default '!' before the xml prefix is bound, because a binding stores its
  // namespace name together with the separator. In the other order that first binding could carry
  // the wrong character.
  parser->nsSeparator = separator;
  if (BindXmlPrefix(parser) != ErrNone) {
    FreeParser(parser);
    return nullptr;
  }
  return parser;
}

Parser *NewEntityParser(Parser *parent, const char *context) {
  // No context while the handler runs for the external subset or a
  // parameter entity: a parser of the DTD's text.
  if (!context && parent->dtdEntity.pendingCall) return NewDtdEntityParser(parent);
  // Taking the parent's edition keeps the same characters legal in names throughout the document.
  // The caller owns the result and releases it with FreeParser.
  Parser *child = NewParserForEdition(parent->allocator, parent->encoding.nameEdition);
  if (!child) return nullptr;
  child->userContext = parent->userContext;
  child->expandInternalEntities = parent->expandInternalEntities;
  child->namespaceAware = parent->namespaceAware;
  child->nsSeparator = parent->nsSeparator;
  // Handlers are copied by value, so installing one on the parent afterwards does not affect a
  // child that already exists.
  child->handlers = EntityHandlers(parent->handlers);
  // An entity's own XML declaration is judged against the version of the document, which the child
  // cannot learn from the entity's text.
  child->encoding.documentIsXml11 = parent->encoding.documentIsXml11;
  // The child's expansions count against the whole document's budget.
  ShareBudget(&child->progress, parent->progress.budget, child->allocator);
  child->progress.inputIsExpansion = 1;

  // The order matters: the declarations come first, because BindXmlPrefix looks for "xml" in the
  // child's prefix table and makes an entry only when it finds none. The context is applied last,
  // on top of that binding. A null context with no pending DTD call is treated as an empty one.
  if (!DtdShareWith(&child->dtd, &parent->dtd) ||
      (child->namespaceAware && BindXmlPrefix(child) != ErrNone) ||
      SetContext(child, context ? context : "") != ErrNone) {
    FreeParser(child);
    return nullptr;
  }
  // Overrides the stage a new parser starts in, so that the input is read as an entity and not as
  // a whole document.
  child->progress.stage = StageEntityStart;
  return child;
}

// Also the clean-up path for constructors that fail halfway, so it must accept a partly built
// parser. Null does nothing.
void FreeParser(Parser *parser) {
  if (!parser) return;
  const Allocator *alloc = parser->allocator;
  ReleaseDtdEntityParser(parser);
  // Content goes before the DTD because its namespace bindings point at Prefix records held in the
  // DTD's table.
  ContentFree(&parser->content, alloc);
  PoolFree(&parser->scratchPool);
  PoolFree(&parser->valuePool);
  DtdFree(&parser->dtd);
  DeclarationsFree(&parser->declarations, alloc);
  InputFree(&parser->input, alloc);
  ProgressFree(&parser->progress, alloc);
  EncodingFree(&parser->encoding, alloc);
  // The parser's own block goes last, since the members released above lie inside it.
  SpraxFree(alloc, parser);
}

ErrorCode ExpansionPastThreshold(const ExpansionBudget *budget) {
  // documentBytes * 100 < expandedBytes, written so that it cannot overflow.
  if (budget->documentBytes <= (budget->expandedBytes - 1) / kExpansionRatioLimit)
    return ErrEntityExpansionLimit;
  return ErrNone;
}

NameEdition ParserNameEdition(const Parser *parser) { return parser->encoding.nameEdition; }

void SetUserContext(Parser *parser, void *ctx) { parser->userContext = ctx; }
void *UserContext(const Parser *parser) { return parser->userContext; }

// Null clears the base. Otherwise the string is copied into the DTD's store pool, so the caller
// may release its own; replacing a base only moves the pointer and leaves the former copy in the
// pool.
bool SetBaseUri(Parser *parser, const char *base) {
  if (!base) {
    parser->declarations.currentBaseUri = nullptr;
    return true;
  }
  const char *copy = PoolCopy(&parser->dtd.storePool, base);
  // When memory runs out the previous base stays in force.
  if (!copy) return false;
  parser->declarations.currentBaseUri = copy;
  return true;
}

// Counts list entries, two for each attribute written in the tag, and defaulted attributes are
// left out. With namespaces on, ExpandAttributes has already taken off the xmlns ones: x="1"
// xmlns:p="u" starts as 4 and is reported as 2.
int SpecifiedAttributeCount(const Parser *parser) {
  return parser->content.specifiedAttributeCount;
}
bool IsNamespaceAware(const Parser *parser) { return parser->namespaceAware != 0; }

// Any nonzero flag is stored as 1. NewEntityParser copies the value at creation, so later changes
// do not reach existing children.
void SetEntityExpansion(Parser *parser, int flag) { parser->expandInternalEntities = flag != 0; }

// 0: never read parameter entities and the external subset; 1: unless the
// document is standalone; 2: always.
bool SetParamEntityMode(Parser *parser, int mode) {
  // An out-of-range mode is rejected and the current one kept.
  if (mode < 0 || mode > 2) return false;
  parser->declarations.paramEntityMode = mode;
  return true;
}

ErrorCode LastError(const Parser *parser) {
  // A recorded parse error takes precedence over the refused code, which is returned only when
  // there is no such error and may itself be ErrNone.
  if (parser->progress.lastError != ErrNone) return parser->progress.lastError;
  return parser->progress.refused;
}

// A code added to ErrorCode without a message here stops the build: the
// switch has no default, and a missing case is an error in this file.
#pragma GCC diagnostic error "-Wswitch"
const char *ErrorMessage(int code) {
  // The parameter is an int, so the cast may yield a value matching no case, which then falls
  // through to the final return. The strings are literals and must not be freed.
  switch (static_cast<ErrorCode>(code)) {
    // Null here means there is nothing to report, so callers must check before printing.
    case ErrNone: return nullptr;
    case ErrOutOfMemory: return "out of memory";
    case ErrSyntax: return "syntax error";
    case ErrNoElementFound: return "no element found";
    case ErrNotWellFormed: return "not well-formed";
    case ErrUnclosedToken: return "unclosed token";
    case ErrPartialChar: return "unclosed token";
    case ErrMismatchedTag: return "mismatched tag";
    case ErrDuplicateAttribute: return "duplicate attribute";
    case ErrJunkAfterDocElement: return "junk after document element";
    case ErrIllegalParamEntityRef: return "illegal parameter entity reference";
    case ErrUndefinedEntity: return "undefined entity";
    case ErrRecursiveEntityRef: return "recursive entity reference";
    case ErrAsyncEntity: return "asynchronous entity";
    case ErrBadCharRef: return "reference to invalid character number";
    case ErrBinaryEntityRef: return "reference to binary entity";
    case ErrExternalEntityInAttribute: return "reference to external entity in attribute";
    case ErrMisplacedXmlPi: return "xml processing instruction not at start of external entity";
    case ErrUnknownEncoding: return "unknown encoding";
    case ErrIncorrectEncoding: return "encoding specified in XML declaration is incorrect";
    case ErrUnclosedCdataSection: return "unclosed CDATA section";
    case ErrExternalEntityHandling: return "error in processing external entity reference";
    case ErrNotStandalone: return "document is not standalone";
    case ErrDuplicateElementDecl: return "duplicate element declaration";
    case ErrEntityNestingTooDeep: return "entity references nested too deeply";
    case ErrEntityExpansionLimit: return "entity expansion limit exceeded";
    case ErrEntityVersion: return "external entity declares XML 1.1 in an XML 1.0 document";
    case ErrAborted: return "parsing aborted";
    case ErrParserSuspended: return "parser suspended";
    case ErrNotSuspended: return "parser not suspended";
    case ErrNsUnboundPrefix: return "unbound prefix";
    case ErrNsUndeclaringPrefix: return "a prefix cannot be undeclared";
    case ErrNsXmlPrefixRebound: return "the prefix xml cannot be bound to another namespace name";
    case ErrNsXmlNameBound: return "the xml namespace name cannot be bound to another prefix";
    case ErrNsXmlnsDeclared: return "the prefix xmlns cannot be declared";
    case ErrNsXmlnsNameBound: return "the xmlns namespace name cannot be bound";
    case ErrNsDuplicateAttribute: return "duplicate attribute after namespace expansion";
    case ErrNsBadQualifiedName: return "malformed qualified name";
    case ErrNsColonInName:
      return "colon in an entity name, processing instruction target or notation name";
  }
  // A number that is no code: the caller was handed something else.
  return nullptr;
}

// Replaces the whole set, including encodingHandlerData, so anything installed individually
// beforehand is lost unless the new record repeats it.
void SetHandlers(Parser *parser, const Handlers &handlers) { parser->handlers = handlers; }
// The reference looks into the parser itself: it shows later installs and is valid only while the
// parser lives.
const Handlers &GetHandlers(const Parser *parser) { return parser->handlers; }

// Both members are overwritten, so changing just one means passing the other again.
void InstallElementHandlers(Parser *parser, StartElementHandler start, EndElementHandler end) {
  parser->handlers.startElementHandler = start;
  parser->handlers.endElementHandler = end;
}
void InstallCharacterDataHandler(Parser *parser, CharacterDataHandler handler) {
  parser->handlers.characterDataHandler = handler;
}
void InstallProcessingInstructionHandler(Parser *parser, ProcessingInstructionHandler handler) {
  parser->handlers.processingInstructionHandler = handler;
}
void InstallCommentHandler(Parser *parser, CommentHandler handler) {
  parser->handlers.commentHandler = handler;
}
void InstallDefaultHandler(Parser *parser, DefaultHandler handler) {
  parser->handlers.defaultHandler = handler;
}
void InstallDoctypeDeclHandlers(Parser *parser, StartDoctypeDeclHandler start,
                                EndDoctypeDeclHandler end) {
  parser->handlers.startDoctypeDeclHandler = start;
  parser->handlers.endDoctypeDeclHandler = end;
}
void InstallUnparsedEntityDeclHandler(Parser *parser, UnparsedEntityDeclHandler handler) {
  parser->handlers.unparsedEntityDeclHandler = handler;
}
void InstallNotationDeclHandler(Parser *parser, NotationDeclHandler handler) {
  parser->handlers.notationDeclHandler = handler;
}
void InstallNotStandaloneHandler(Parser *parser, NotStandaloneHandler handler) {
  parser->handlers.notStandaloneHandler = handler;
}
void InstallExternalEntityRefHandler(Parser *parser, ExternalEntityRefHandler handler) {
  parser->handlers.externalEntityRefHandler = handler;
}
void InstallElementDeclHandler(Parser *parser, ElementDeclHandler handler) {
  parser->handlers.elementDeclHandler = handler;
}
void InstallAttlistDeclHandler(Parser *parser, AttlistDeclHandler handler) {
  parser->handlers.attlistDeclHandler = handler;
}
// For xmlns="" the start handler receives null for both prefix and namespace name, since the
// default namespace has no prefix and an empty value is passed as null. The end handler runs after
// the outer binding has been restored. Either may be null, and is then skipped.
void InstallNamespaceDeclHandlers(Parser *parser, StartNamespaceDeclHandler start,
                                  EndNamespaceDeclHandler end) {
  parser->handlers.startNamespaceDeclHandler = start;
  parser->handlers.endNamespaceDeclHandler = end;
}
// handlerData is kept apart from the user context, so SetUserContext does not change it.
void InstallUnknownEncodingHandler(Parser *parser, UnknownEncodingHandler handler,
                                   void *handlerData) {
  parser->handlers.unknownEncodingHandler = handler;
  parser->handlers.encodingHandlerData = handlerData;
}

}  // namespace sprax
