// The engine's face: error codes, handler types, the handler record, and the
// operations on a parser. The parser itself is opaque here; its record is
// engine/parser_record.h, for the engine's own files and the tests that
// inspect its state, never for the binding.
//
// A Parser reads one document, or one external entity of a document. It keeps
// no state anywhere but in itself and the constant tables of the tokenizer.
#ifndef SPRAX_ENGINE_PARSER_H
#define SPRAX_ENGINE_PARSER_H

#include <cstddef>
#include <cstdint>

#include "engine/memory.h"
#include "engine/string_list.h"
#include "tokenizer/name_edition.h"

namespace sprax {

struct Parser;

// What every engine routine that can fail gives back: ErrNone, or why it
// stopped. Marked so that a caller cannot drop one unread.
enum [[nodiscard]] ErrorCode : int{
    ErrNone = 0,
    ErrOutOfMemory = 1,
    ErrSyntax = 2,
    ErrNoElementFound = 3,
    ErrNotWellFormed = 4,
    ErrUnclosedToken = 5,
    ErrPartialChar = 6,
    ErrMismatchedTag = 7,
    ErrDuplicateAttribute = 8,
    ErrJunkAfterDocElement = 9,
    ErrIllegalParamEntityRef = 10,
    ErrUndefinedEntity = 11,
    ErrRecursiveEntityRef = 12,
    ErrAsyncEntity = 13,
    ErrBadCharRef = 14,
    ErrBinaryEntityRef = 15,
    ErrExternalEntityInAttribute = 16,
    ErrMisplacedXmlPi = 17,
    ErrUnknownEncoding = 18,
    ErrIncorrectEncoding = 19,
    ErrUnclosedCdataSection = 20,
    ErrExternalEntityHandling = 21,
    ErrNotStandalone = 22,
    ErrDuplicateElementDecl = 23,
    // Guards against documents built to exhaust the stack or the memory.
    ErrEntityNestingTooDeep = 24,
    ErrEntityExpansionLimit = 25,
    ErrEntityVersion = 26,
    // A handler stopped the parse for good (AbortParser).
    ErrAborted = 27,
    // Calls out of turn, which are refused and leave the parser as it was.
    ErrParserSuspended = 28,
    ErrNotSuspended = 29,
    // The rules of namespaces, checked only by a namespace-aware parser.
    ErrNsUnboundPrefix = 30,
    ErrNsUndeclaringPrefix = 31,
    ErrNsXmlPrefixRebound = 32,
    ErrNsXmlNameBound = 33,
    ErrNsXmlnsDeclared = 34,
    ErrNsXmlnsNameBound = 35,
    ErrNsDuplicateAttribute = 36,
    ErrNsBadQualifiedName = 37,
    ErrNsColonInName = 38,
};

// What the feeding calls and ResumeParser give. Only ParseError is zero:
// compare with ParseOk to know that the parse simply goes on.
enum [[nodiscard]] ParseStatus : int{
    ParseError = 0,      // the parser stopped at an error, or refused the call (LastError)
    ParseOk = 1,         // the text was processed; more may be fed
    ParseSuspended = 2,  // a handler suspended the parse: ResumeParser goes on
    ParseAborted = 3,    // a handler stopped the parse for good
};

// What the unknown-encoding handler fills in. Layout shared with the
// framework's description record, which the binding passes straight through.
struct EncodingDescription {
  int map[256];                               // per first byte; see BuildUserMappedEncoding
  void *data;                                 // handed to convert and release
  int (*convert)(void *data, const char *s);  // decodes a multi-byte sequence
  void (*release)(void *data);                // frees data, or null
};

// Handler slots. Strings are NUL-terminated UTF-8 unless a length is given;
// they belong to the engine and are valid only during the call.
using StartElementHandler = void (*)(void *ctx, const char *name, const char **atts);
using EndElementHandler = void (*)(void *ctx, const char *name);
using CharacterDataHandler = void (*)(void *ctx, const char *s, int len);
using ProcessingInstructionHandler = void (*)(void *ctx, const char *target, const char *data);
using CommentHandler = void (*)(void *ctx, const char *data);
using DefaultHandler = void (*)(void *ctx, const char *s, int len);
using StartDoctypeDeclHandler = void (*)(void *ctx, const char *name);
using EndDoctypeDeclHandler = void (*)(void *ctx);
using UnparsedEntityDeclHandler = void (*)(void *ctx, const char *name, const char *base,
                                           const char *systemId, const char *publicId,
                                           const char *notation);
using NotationDeclHandler = void (*)(void *ctx, const char *name, const char *base,
                                     const char *systemId, const char *publicId);
using NotStandaloneHandler = int (*)(void *ctx);
using ExternalEntityRefHandler = int (*)(Parser *parser, const char *context, const char *base,
                                         const char *systemId, const char *publicId);
using ElementDeclHandler = void (*)(void *ctx, const char *name, StringList *model);
using AttlistDeclHandler = void (*)(void *ctx, const char *name, StringList *attributes);
// A namespace-aware parser's declarations: prefix null for the default
// namespace, namespaceName null where the default is undeclared (xmlns="").
// The start comes before the start of the element that declares it, the end
// after that element's end.
using StartNamespaceDeclHandler = void (*)(void *ctx, const char *prefix,
                                           const char *namespaceName);
using EndNamespaceDeclHandler = void (*)(void *ctx, const char *prefix);
using UnknownEncodingHandler = int (*)(void *handlerData, const char *name,
                                       EncodingDescription *info);

// Every handler of a parser, one slot per event; a null slot is not called.
// Set whole with SetHandlers, or a slot or two at a time with the Install
// functions. A new event is a handler type above and a slot here; the parser
// of an external entity gets the slots as EntityHandlers (parser.cpp) says.
struct Handlers {
  StartElementHandler startElementHandler;
  EndElementHandler endElementHandler;
  CharacterDataHandler characterDataHandler;
  ProcessingInstructionHandler processingInstructionHandler;
  CommentHandler commentHandler;
  DefaultHandler defaultHandler;
  StartDoctypeDeclHandler startDoctypeDeclHandler;
  EndDoctypeDeclHandler endDoctypeDeclHandler;
  UnparsedEntityDeclHandler unparsedEntityDeclHandler;
  NotationDeclHandler notationDeclHandler;
  NotStandaloneHandler notStandaloneHandler;
  ExternalEntityRefHandler externalEntityRefHandler;
  ElementDeclHandler elementDeclHandler;
  AttlistDeclHandler attlistDeclHandler;
  UnknownEncodingHandler unknownEncodingHandler;
  void *encodingHandlerData;  // first argument of unknownEncodingHandler
  StartNamespaceDeclHandler startNamespaceDeclHandler;
  EndNamespaceDeclHandler endNamespaceDeclHandler;
};

// A parser reads names by the rules of one edition (FourthEdition unless
// made with NewParserForEdition), chosen when it is made and held for the
// whole document; the parser of an external entity takes its parent's.
// NewParserForEdition gives null for a value that is neither edition.
Parser *NewParser();
Parser *NewParserWithAllocator(const Allocator *allocator);
// A namespace-aware parser: xmlns attributes bind prefixes and are reported
// to the namespace handlers instead of the start handler, the rules of
// namespaces are errors, and a name in a namespace is reported expanded: its
// namespace name, the separator, its local name, and, where it was written
// with a prefix, the separator and the prefix. A name in no namespace is
// reported as written. The separator should be a character that no name or
// namespace name can hold: a control character such as '\x01'.
Parser *NewNamespaceParser(const Allocator *allocator, char separator,
                           NameEdition edition = FourthEdition);
Parser *NewParserForEdition(const Allocator *allocator, NameEdition edition);
// The parser of an external entity referred to by `parent`'s text, made
// inside its external-entity handler; a null context while the handler runs
// for the external subset or a parameter entity makes the parser of that
// DTD text. It inherits its parent's mode, and the bindings that the
// context names.
Parser *NewEntityParser(Parser *parent, const char *context);
NameEdition ParserNameEdition(const Parser *parser);
void FreeParser(Parser *parser);

// The first argument of most handlers (ExternalEntityRefHandler gets the
// parser itself: this gives its context).
void SetUserContext(Parser *parser, void *ctx);
void *UserContext(const Parser *parser);
// True when the base is recorded; false when memory runs out.
bool SetBaseUri(Parser *parser, const char *base);
int SpecifiedAttributeCount(const Parser *parser);
bool IsNamespaceAware(const Parser *parser);
// Whether references to internal entities in content are expanded (flag
// nonzero, the default) or reported as written to the default handler, when
// there is one. Installing handlers never changes it.
void SetEntityExpansion(Parser *parser, int flag);
// Whether parameter entities and the external subset are read: 0 never (the
// default), 1 unless the document is standalone, 2 always. They are asked
// for through the external-entity handler with a null context, in which the
// handler makes their parser with NewEntityParser(parser, nullptr); it reads
// nothing once the handler has returned. True when the mode is one of the
// three.
bool SetParamEntityMode(Parser *parser, int mode);
ErrorCode LastError(const Parser *parser);
// Reads the text in the built-in encoding `name` whatever its first bytes and
// its XML or text declaration say: the declaration is still checked, but the
// encoding it names is not applied. A leading U+FEFF in that encoding is
// skipped as a mark. Null goes back to detection. False, changing nothing,
// for a name that is not built in or once the first piece has been parsed.
bool FixEncoding(Parser *parser, const char *name);
// The message of a code; null for ErrNone and for a number that is no code.
const char *ErrorMessage(int code);

// Replaces every handler at once; GetHandlers gives the ones installed now.
void SetHandlers(Parser *parser, const Handlers &handlers);
const Handlers &GetHandlers(const Parser *parser);
void InstallElementHandlers(Parser *parser, StartElementHandler start, EndElementHandler end);
void InstallCharacterDataHandler(Parser *parser, CharacterDataHandler handler);
void InstallProcessingInstructionHandler(Parser *parser, ProcessingInstructionHandler handler);
void InstallCommentHandler(Parser *parser, CommentHandler handler);
void InstallDefaultHandler(Parser *parser, DefaultHandler handler);
void InstallDoctypeDeclHandlers(Parser *parser, StartDoctypeDeclHandler start,
                                EndDoctypeDeclHandler end);
void InstallUnparsedEntityDeclHandler(Parser *parser, UnparsedEntityDeclHandler handler);
void InstallNotationDeclHandler(Parser *parser, NotationDeclHandler handler);
void InstallNotStandaloneHandler(Parser *parser, NotStandaloneHandler handler);
void InstallExternalEntityRefHandler(Parser *parser, ExternalEntityRefHandler handler);
void InstallElementDeclHandler(Parser *parser, ElementDeclHandler handler);
void InstallAttlistDeclHandler(Parser *parser, AttlistDeclHandler handler);
void InstallNamespaceDeclHandlers(Parser *parser, StartNamespaceDeclHandler start,
                                  EndNamespaceDeclHandler end);
void InstallUnknownEncodingHandler(Parser *parser, UnknownEncodingHandler handler,
                                   void *handlerData);

// Feeding text and positions.
// Both give ParseOk when the piece was taken and the parser may go on,
// ParseError once it has stopped (LastError says why) or when it refused
// the piece, and ParseSuspended or ParseAborted as a handler asked.
ParseStatus ParsePiece(Parser *parser, const char *bytes, int length, int isFinal);
char *ReserveInput(Parser *parser, int length);
ParseStatus ParseBufferedPiece(Parser *parser, int length, int isFinal);

// Stopping from a handler. SuspendParser makes the parse return
// ParseSuspended right after the current event (false when no parse is
// running); the rest of the piece stays where it lies, so the caller keeps
// it alive and unchanged until ResumeParser, which goes on exactly where the
// parse stopped. While suspended, positions are those of the last event,
// and feeding is refused (ErrParserSuspended); resuming a parser that is
// not suspended is refused too (ErrNotSuspended). AbortParser ends the
// parse for good, from a handler or between calls: no further handler
// runs, and the running call and every later one give ParseAborted.
bool SuspendParser(Parser *parser);
void AbortParser(Parser *parser);
ParseStatus ResumeParser(Parser *parser);
bool IsSuspended(const Parser *parser);

int64_t CurrentByteIndex(const Parser *parser);
int CurrentByteCount(const Parser *parser);
int CurrentLine(Parser *parser);
int CurrentColumn(Parser *parser);

}  // namespace sprax

#endif
