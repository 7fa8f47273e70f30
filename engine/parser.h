// The engine's parser object: handler slots, error codes, the record every
// engine routine works on, and the operations the binding calls.
//
// A Parser reads one document, or one external entity of a document. It keeps
// no state anywhere but in itself and the constant tables of the tokenizer.
#ifndef SPRAX_ENGINE_PARSER_H
#define SPRAX_ENGINE_PARSER_H

#include <cstddef>
#include <cstdint>

#include "engine/dtd.h"
#include "engine/memory.h"
#include "engine/string_pool.h"
#include "grammar/grammar.h"
#include "tokenizer/tokenizer.h"

namespace sprax {

struct Parser;

// What every engine routine that can fail gives back: ErrNone, or why it
// stopped. Marked so that a caller cannot drop one unread.
enum [[nodiscard]] ErrorCode : int {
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
};

// What the unknown-encoding handler fills in. Layout shared with the
// framework's description record, which the binding passes straight through.
struct EncodingDescription {
  int map[256];                              // per first byte; see BuildUserMappedEncoding
  void *data;                                // handed to convert and release
  int (*convert)(void *data, const char *s); // decodes a multi-byte sequence
  void (*release)(void *data);               // frees data, or null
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
};

// A processing stage: works on [start, end). With endOut given more text may
// follow and the stage stores there where unconsumed text begins; without it
// the text is the last of the input.
using Processor = ErrorCode (*)(Parser *parser, const char *start, const char *end,
                          const char **endOut);

// The reported name of an element.
struct TagName {
  const char *fullName;   // NUL-terminated UTF-8, or null
  const char *localName;  // after the prefix when expanded, else null
  int nsNameLength;       // namespace name plus separator, with localName
};

// One open element.
struct OpenTag {
  OpenTag *parent;        // next outer open element, or next spare record
  const char *rawName;    // the name as written, in the text's encoding
  int rawNameLength;      // its length in bytes
  TagName name;           // as reported
  char *buffer;           // owned: copy of the raw name, then its UTF-8 form
  char *bufferEnd;        // end of buffer
};

// An internal entity whose replacement text is being processed.
struct EntityFrame {
  const char *eventStart;  // event pointers for tokens of the replacement text
  const char *eventEnd;
  EntityFrame *outer;      // next outer frame
  Entity *entity;          // the entity being expanded
};

// A prefix bound by a context string.
struct NamespaceBinding {
  Prefix *prefix;          // the bound prefix, or the store's defaultNsPrefix
  NamespaceBinding *next;  // next binding of the owning chain
  char *nsName;            // namespace name and "!", then a local name while expanding
  int nsNameLength;        // namespace name plus separator
  int nsNameCapacity;      // bytes allocated for nsName
};

// Entity expansion is counted for a whole document, external entities
// included. Parent and child parsers may be freed in either order, so the
// count lives in a record of its own that the last user frees.
struct ExpansionBudget {
  uint64_t expandedBytes;  // bytes produced by entity expansion so far
  uint64_t documentBytes;  // bytes of document text handed in so far
  int users;               // parsers sharing this record
};

// Expansion stops once it passes this many bytes and exceeds
// ExpansionRatioLimit times the document read so far.
constexpr uint64_t ExpansionBytesThreshold = 8u << 20;
constexpr uint64_t ExpansionRatioLimit = 100;
// References to internal entities may nest this deep.
constexpr int MaxEntityNesting = 1024;

// The engine's object for one document or external entity. The parser owns
// everything it points to except userContext, handlers.encodingHandlerData,
// encodingConvertData (given back through encodingRelease) and the handlers.
struct Parser {
  void *userContext;             // first argument of most handlers
  const Allocator *allocator;    // the one way to the heap for this parser
  char *inputStore;              // held tail of the input, or null
  const char *pendingStart;      // first held byte not yet processed
  const char *pendingEnd;        // end of the held bytes
  const char *storeLimit;        // end of inputStore's allocation
  ScanResume heldScan;           // how far the held token was scanned; its token is
                                 // pendingStart, or it is stale and matches nothing
  int64_t bytesTaken;            // bytes handed in by all calls so far
  const char *takenEnd;          // end of the text given to the latest stage call
  char *conversionBuffer;        // ConversionBufferSize bytes for text converted to UTF-8
  char *conversionBufferEnd;     // conversionBuffer + ConversionBufferSize

  Handlers handlers;                 // every event's handler; see SetHandlers

  const Encoding *currentEncoding;   // encoding of the document text
  DetectingEncoding detection;       // current until the first bytes are seen
  const Encoding *internalEncoding;  // UTF-8 of internal entity texts
  void *encodingMemory;              // a built UserMappedEncoding, or null
  void *encodingConvertData;         // the description's data, for release
  void (*encodingRelease)(void *);   // the description's release, or null
  int sawByteOrderMark;              // the text began with a byte-order mark

  PrologState prologState;           // the prolog grammar's state
  Processor stage;                   // current processing stage
  ErrorCode lastError;               // the error that stopped the parser, or ErrNone
  const char *eventStart;            // start of the current token / error place
  const char *eventEnd;              // end of the current token
  const char *positionMark;          // text up to here is counted in position
  EntityFrame *internalEntityStack;  // innermost internal entity being expanded
  int expandInternalEntities;        // 1 (the default): expand references to internal
                                     // entities in content; 0: report them as written
  int elementDepth;                  // open elements
  int entityNestingDepth;            // internal entities being expanded now
  ExpansionBudget *budget;           // shared with child parsers; see CountEntityExpansion

  Entity *currentEntityDecl;             // entity whose declaration is being read
  const char *currentNotationName;       // notation being declared
  const char *currentNotationPublicId;   // its public id
  ElementType *currentElementType;       // element or attribute-list declaration
  AttributeId *currentAttributeId;       // the attribute being declared
  unsigned char currentAttributeIsCdata; // it has type CDATA

  Dtd dtd;                           // the DTD store
  const char *currentBaseUri;        // set by SetBaseUri, in dtd.storePool
  OpenTag *openTags;                 // open elements, innermost first
  OpenTag *spareTags;                // finished records kept for reuse
  NamespaceBinding *contextBindings; // bindings made by a context string
  int attributeCapacity;             // entries allocated in attributes
  int specifiedAttributeCount;       // pointers of written attributes, last tag
  AttributeSpan *attributes;         // spans of the start tag; one block with attributeList
  AttributeSink tagSpans;            // the attributes the tokenizer read with the last start
                                     // tag; its spans are attributes
  const char **attributeList;        // in the attributes block after its spans: names and
                                     // values for the start handler; null until first needed
  TextPosition position;             // line and column of positionMark
  StringPool scratchPool;            // first temporary pool
  StringPool valuePool;              // entity names inside attribute values
  unsigned char *groupSeparators;    // one byte per open group of a content model
  int groupSeparatorsSize;           // bytes allocated in groupSeparators
  int externalSubsetDeclared;        // the doctype named an external subset
};

constexpr int ConversionBufferSize = 1024;
constexpr int InitialAttributeCapacity = 16;

Parser *NewParser();
Parser *NewParserWithAllocator(const Allocator *allocator);
Parser *NewEntityParser(Parser *parent, const char *context);
void FreeParser(Parser *parser);

void SetUserContext(Parser *parser, void *ctx);
// True when the base is recorded; false when memory runs out.
bool SetBaseUri(Parser *parser, const char *base);
int SpecifiedAttributeCount(const Parser *parser);
// Whether references to internal entities in content are expanded (flag
// nonzero, the default) or reported as written to the default handler, when
// there is one. Installing handlers never changes it.
void SetEntityExpansion(Parser *parser, int flag);
// True when the mode is honoured as asked (only 0, "never", is).
bool SetParamEntityMode(Parser *parser, int mode);
ErrorCode LastError(const Parser *parser);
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
void InstallUnknownEncodingHandler(Parser *parser, UnknownEncodingHandler handler,
                                   void *handlerData);

// Feeding text and positions.
// Both give true when the piece was taken and the parser may go on; false
// once it has stopped (LastError says why).
bool ParsePiece(Parser *parser, const char *bytes, int length, int isFinal);
char *ReserveInput(Parser *parser, int length);
bool ParseBufferedPiece(Parser *parser, int length, int isFinal);
int64_t CurrentByteIndex(const Parser *parser);
int CurrentByteCount(const Parser *parser);
int CurrentLine(Parser *parser);
int CurrentColumn(Parser *parser);

}  // namespace sprax

#endif
