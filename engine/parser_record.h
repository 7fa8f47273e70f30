// The record behind the opaque Parser of engine/parser.h, for the engine's
// own files (through engine/internal.h) and the tests that inspect its state.
// The binding never includes it.
//
// The record is made of parts, one for each file that owns a share of the
// state; each part has its init and free beside its owner, and NewParser and
// FreeParser (parser.cpp) only call them in turn.
#ifndef SPRAX_ENGINE_PARSER_RECORD_H
#define SPRAX_ENGINE_PARSER_RECORD_H

#ifdef SPRAX_ENGINE_FACE_ONLY
#error "this file sees the engine through engine/parser.h only"
#endif

#include <cstddef>
#include <cstdint>

#include "engine/dtd.h"
#include "engine/memory.h"
#include "engine/parser.h"
#include "engine/string_pool.h"
#include "grammar/grammar.h"
#include "tokenizer/tokenizer.h"

namespace sprax {

// A processing stage: works on [start, end). With endOut given more text may
// follow and the stage stores there where unconsumed text begins; without it
// the text is the last of the input.
using Processor = ErrorCode (*)(Parser *parser, const char *start, const char *end,
                                const char **endOut);

// The reported name of an element.
struct TagName {
  const char *fullName;        // NUL-terminated UTF-8, or null
  const char *localName;       // after the prefix when expanded through a context string's
                               // binding; in a namespace-aware parser, set only where
                               // bindings is: the element has work to do at its end
  int nsNameLength;            // namespace name plus separator, with localName
  NamespaceBinding *bindings;  // made by the element's own xmlns attributes
                               // (namespace-aware parser), undone at its end;
                               // null in every spare record
};

// One open element.
struct OpenTag {
  OpenTag *parent;      // next outer open element, or next spare record
  const char *rawName;  // the name as written, in the text's encoding
  int rawNameLength;    // its length in bytes
  TagName name;         // as reported
  char *buffer;         // owned: copy of the raw name, then its UTF-8 form
  char *bufferEnd;      // end of buffer
};

// An internal entity whose replacement text is being processed. Frames
// live on the stack of the expansion, or on the heap where a suspended
// parse left them open, to go on in when it resumes.
struct EntityFrame {
  const char *eventStart;  // event pointers for tokens of the replacement text
  const char *eventEnd;
  EntityFrame *outer;    // next outer frame
  Entity *entity;        // the entity being expanded
  const char *resumeAt;  // suspended: where its text goes on
  int startDepth;        // element depth at the reference
  int inCdata;           // suspended inside a CDATA section of its text
};

// What a handler asked for with SuspendParser or AbortParser.
enum StopRequest : unsigned char { StopNone = 0, StopSuspend = 1, StopAbort = 2 };

// A suspended parse: where the current stage goes on, and what the feeding
// call that was suspended still has to do with the rest of its text, which
// stays where it lies until the parse resumes (input.cpp).
struct Suspension {
  bool active;             // suspended, not yet resumed
  const char *at;          // where the stage goes on; null once it has finished
  const char *end;         // end of the text the stage was given
  int place;               // where that text lies (TextPlace, input.cpp)
  size_t pieceLength;      // the caller's piece, for holding its tail
  const char *bridgeRest;  // a piece that a held token was bridged into, or null
  int bridgeLength;        // its length
};

// Handler calls of one token that a suspension came between: they are made
// first when the parse resumes, so that none is lost or made twice
// (content.cpp).
struct OwedCalls {
  const char *endName;            // an empty element's end, not yet reported
  NamespaceBinding *endBindings;  // that element's bindings, which end after it
  bool endDoctype;                // the doctype's end, after the not-standalone question
  const Encoding *enc;            // encoding of the text below
  const char *defaultFrom;        // a token's text for the default handler, or null
  const char *defaultTo;
  const char *eventStart;  // that token's event place
  const char *eventEnd;
  CharacterDataHandler textHandler;  // a token's text still to pass, or null
  const char *textFrom;
  const char *textTo;
};

// A prefix bound by a context string or by an xmlns attribute.
struct NamespaceBinding {
  Prefix *prefix;              // the bound prefix, or the store's defaultNsPrefix
  NamespaceBinding *next;      // next binding of the owning chain
  NamespaceBinding *previous;  // the prefix's binding before this one, put back at its end
  char *nsName;                // namespace name and "!", then a local name while expanding
  int nsNameLength;            // namespace name plus separator
  int nsNameCapacity;          // bytes allocated for nsName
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
// kExpansionRatioLimit times the document read so far.
constexpr uint64_t kExpansionBytesThreshold = 8u << 20;
constexpr uint64_t kExpansionRatioLimit = 100;
// What a reference to an external entity costs the budget besides what it
// hands over: about what opening a parser for it costs, in bytes of text.
constexpr uint64_t kExternalEntityOpenCharge = 512;
// References to internal entities may nest this deep.
constexpr int kMaxEntityNesting = 1024;

constexpr int kConversionBufferSize = 1024;
constexpr int kInitialAttributeCapacity = 16;

// The text handed in, and the tail of it held for the next piece
// (input.cpp). With inputStore set, inputStore <= pendingStart <= pendingEnd
// <= storeLimit; without it the held range is empty.
struct InputRecord {
  char *inputStore;          // held tail of the input, or null
  const char *pendingStart;  // first held byte not yet processed
  const char *pendingEnd;    // end of the held bytes
  const char *storeLimit;    // end of inputStore's allocation
  ScanResume heldScan;       // how far the held token was scanned; its token is
                             // pendingStart, or it is stale and matches nothing
  int64_t bytesTaken;        // bytes handed in by all calls so far
  const char *takenEnd;      // end of the text given to the latest stage call
};

// Which encoding the text is read in (encoding_select.cpp).
struct EncodingRecord {
  const Encoding *currentEncoding;   // encoding of the document text
  DetectingEncoding detection;       // current until the first bytes are seen
  const Encoding *internalEncoding;  // UTF-8 of internal entity texts
  void *encodingMemory;              // a built UserMappedEncoding, or null
  void *encodingConvertData;         // the description's data, for release
  void (*encodingRelease)(void *);   // the description's release, or null
  int sawByteOrderMark;              // the text began with a byte-order mark
  int fixedEncoding;                 // 1 + the BuiltInEncodingIndex set by FixEncoding, or 0
  int documentIsXml11;               // the document entity declared version 1.1
  NameEdition nameEdition;           // the name rules of every record above, fixed
                                     // when the parser is made
};

// Where the parse is, and what stopped it (input.cpp). Once lastError is set
// the stage is StageFailed for good.
struct ProgressRecord {
  Processor stage;           // current processing stage; never null
  ErrorCode lastError;       // the error that stopped the parser, or ErrNone
  const char *eventStart;    // start of the current token / error place
  const char *eventEnd;      // end of the current token
  const char *positionMark;  // text up to here is counted in position
  TextPosition position;     // line and column of positionMark
  ExpansionBudget *budget;   // shared with child parsers; see CountEntityExpansion
  int inputIsExpansion;      // an external entity's parser: its text is charged to the
                             // budget as expansion instead of raising the allowance
  StopRequest stopRequest;   // asked by a handler, honoured after its event
  bool parsing;              // inside a feeding call or ResumeParser
  Suspension suspension;
  ErrorCode refused;  // why the last call out of turn was refused, or ErrNone
};

// The declarations being read in the prolog (prolog.cpp, declarations.cpp).
struct DeclarationRecord {
  PrologState prologState;                // the prolog grammar's state
  Entity *currentEntityDecl;              // entity whose declaration is being read
  const char *currentNotationName;        // notation being declared
  const char *currentNotationPublicId;    // its public id
  ElementType *currentElementType;        // element or attribute-list declaration
  AttributeId *currentAttributeId;        // the attribute being declared
  unsigned char currentAttributeIsCdata;  // it has type CDATA
  const char *currentBaseUri;             // set by SetBaseUri, in dtd.storePool
  unsigned char *groupSeparators;         // one byte per open group of a content model
  int groupSeparatorsSize;                // bytes allocated in groupSeparators
  int externalSubsetDeclared;             // the doctype named an external subset
  int paramEntityMode;                    // SetParamEntityMode's: 0 never, 1 unless
                                          // standalone, 2 always
  const char *doctypeSystemId;            // external subset's ids, in dtd.storePool,
  const char *doctypePublicId;            // kept only while parameter entities are read
  int paramEntityDepth;                   // parameter entities being read now
  int externalText;                       // 1 while a declaration of external text is
                                          // acted on: its values may hold references
  Parser *activeReader;                   // the parser whose text is acted on now, or null
};

// One request for an external entity of the DTD (the external subset or an
// external parameter entity), on the stack of the parser that makes it while
// the external-entity handler runs (dtd_entities.cpp). Parsers the handler
// makes for it are listed here and let go of when the handler returns.
struct DtdEntityCall {
  Parser *owner;          // the document's parser, whose DTD is filled
  PrologState state;      // where the grammar is when the text starts; given
                          // back as it ends for a reference inside a declaration
  int wholeDeclarations;  // the text must hold whole declarations
  int valueText;          // the text is part of an entity value being built
  int finished;           // a parser read the text to its end without an error
  Parser *children;       // parsers made for this call, still alive
};

// What a parser made for an external entity of the DTD knows of the request
// (dtd_entities.cpp). All zero for any other parser.
struct DtdEntityRecord {
  DtdEntityCall *call;         // the request it reads for; null once the handler
                               // has returned, after which it reads nothing
  Parser *nextChild;           // next parser of the same call
  DtdEntityCall *pendingCall;  // as a reader: the request its handler runs for
  const char *ownerBase;       // its base copied into the owner's store, or null
  int ignoreDepth;             // IGNORE sections open in the text being skipped
  char *valueText;             // for a call of valueText: the text so far, owned
  size_t valueLength;          // bytes in valueText
  size_t valueCapacity;        // bytes allocated for valueText
  int isDtdEntity;             // 1: made for an external entity of the DTD
};

// The elements, attributes and entity references of the content
// (content.cpp, attributes.cpp). 0 <= entityNestingDepth <= kMaxEntityNesting;
// specifiedAttributeCount <= 2 * attributeCapacity.
struct ContentRecord {
  char *conversionBuffer;             // kConversionBufferSize bytes for text converted to UTF-8
  char *conversionBufferEnd;          // conversionBuffer + kConversionBufferSize
  EntityFrame *internalEntityStack;   // innermost internal entity being expanded
  int elementDepth;                   // open elements
  int entityNestingDepth;             // internal entities being expanded now
  OpenTag *openTags;                  // open elements, innermost first
  OpenTag *spareTags;                 // finished records kept for reuse
  NamespaceBinding *contextBindings;  // bindings made by a context string
  Entity **contextOpen;               // entities a context string marked open, in its order
  int contextOpenCount;               // entries used in contextOpen
  int contextOpenCapacity;            // entries allocated
  int attributeCapacity;              // entries allocated in attributes
  int specifiedAttributeCount;        // pointers of written attributes, last tag
  AttributeSpan *attributes;          // spans of the start tag; one block with attributeList
  AttributeSink tagSpans;             // the attributes the tokenizer read with the last start
                                      // tag; its spans are attributes
  const char **attributeList;         // in the attributes block after its spans: names and
                                      // values for the start handler; null until first needed
  OwedCalls owed;                     // calls a suspension came between
};

// The engine's object for one document or external entity. The parser owns
// everything it points to except userContext, handlers.encodingHandlerData,
// encoding.encodingConvertData (given back through encodingRelease) and the
// handlers.
struct Parser {
  void *userContext;           // first argument of most handlers
  const Allocator *allocator;  // the one way to the heap for this parser
  InputRecord input;
  Handlers handlers;  // every event's handler; see SetHandlers
  EncodingRecord encoding;
  ProgressRecord progress;
  int expandInternalEntities;  // 1 (the default): expand references to internal
                               // entities in content; 0: report them as written
  int namespaceAware;          // 1: made by NewNamespaceParser (namespaces.cpp)
  char nsSeparator;            // between the parts of an expanded name
  DeclarationRecord declarations;
  Dtd dtd;  // the DTD store (dtd.cpp)
  ContentRecord content;
  StringPool scratchPool;     // first temporary pool
  StringPool valuePool;       // entity names inside attribute values
  DtdEntityRecord dtdEntity;  // a parser of the DTD's external text (dtd_entities.cpp)
};

// Each part's init and free, beside its owner. An init that allocates gives
// false when memory runs out, leaving the part for its free; a free takes a
// part in any state its init or the parse left it in.
void InputInit(InputRecord *input);
void InputFree(InputRecord *input, const Allocator *alloc);
void EncodingInit(EncodingRecord *encoding, NameEdition edition);
void EncodingFree(EncodingRecord *encoding, const Allocator *alloc);
bool ProgressInit(ProgressRecord *progress, const Allocator *alloc);
void ProgressFree(ProgressRecord *progress, const Allocator *alloc);
// Gives up the part's own budget for `budget`, which it shares from now on.
void ShareBudget(ProgressRecord *progress, ExpansionBudget *budget, const Allocator *alloc);
void DeclarationsInit(DeclarationRecord *declarations);
void DeclarationsFree(DeclarationRecord *declarations, const Allocator *alloc);
bool ContentInit(ContentRecord *content, const Allocator *alloc);
void ContentFree(ContentRecord *content, const Allocator *alloc);

}  // namespace sprax

#endif
