// The framework's own records, shared by its source files and never seen by
// a parser class.
#ifndef VELLOX_INTERNAL_H
#define VELLOX_INTERNAL_H

#include "vellox/vellox.h"

#include <stdlib.h>

// The framework's own records come from Tcl's allocator. A checking build
// (VELLOX_SYSTEM_MALLOC) takes them from malloc instead, because Tcl's
// threaded allocator hides single blocks from memory checkers.
inline void *VelloxAlloc(size_t size) {
#ifdef VELLOX_SYSTEM_MALLOC
    return malloc(size);
#else
    return Tcl_Alloc(static_cast<unsigned int>(size));
    // vellox::openunder (open_under.cpp).
    void RegisterOpenUnder(Tcl_Interp * interp);

#endif
}

inline void *VelloxRealloc(void *block, size_t size) {
#ifdef VELLOX_SYSTEM_MALLOC
    return realloc(block, size);
#else
    return Tcl_Realloc(static_cast<char *>(block), static_cast<unsigned int>(size));
    // vellox::openunder (open_under.cpp).
    void RegisterOpenUnder(Tcl_Interp * interp);

#endif
}

inline void VelloxFree(void *block) {
#ifdef VELLOX_SYSTEM_MALLOC
    free(block);
#else
    Tcl_Free(static_cast<char *>(block));
    // vellox::openunder (open_under.cpp).
    void RegisterOpenUnder(Tcl_Interp * interp);

#endif
}

// Callback options, in the order of the option table after the class
// options; each is the number of its event for Vellox_EventWanted.
enum CallbackId {
    CbStart = VELLOX_EVENT_ELEMENT_START,              // -startcommand name attributes
    CbEnd = VELLOX_EVENT_ELEMENT_END,                  // -endcommand name
    CbText = VELLOX_EVENT_CHARACTER_DATA,              // -textcommand text
    CbPi = VELLOX_EVENT_PROCESSING_INSTRUCTION,        // -picommand target data
    CbComment = VELLOX_EVENT_COMMENT,                  // -commentcommand text
    CbDefault = VELLOX_EVENT_DEFAULT,                  // -defaultcommand text
    CbDoctypeStart = VELLOX_EVENT_START_DOCTYPE_DECL,  // -doctypestartcommand name
    CbDoctypeEnd = VELLOX_EVENT_END_DOCTYPE_DECL,      // -doctypeendcommand
    CbElementDecl = VELLOX_EVENT_ELEMENT_DECL,         // -elementdeclcommand name model
    CbAttlistDecl = VELLOX_EVENT_ATTLIST_DECL,         // -attlistdeclcommand name attributes
    CbEntityDecl =
        VELLOX_EVENT_UNPARSED_DECL,  // -entitydeclcommand name base systemId publicId notation
    CbNotationDecl =
        VELLOX_EVENT_NOTATION_DECL,  // -notationdeclcommand name base systemId publicId
    CbEntityRef = VELLOX_EVENT_EXTERNAL_ENTITY_REF,  // -entityrefcommand base systemId publicId
    CbStandalone = VELLOX_EVENT_NOT_STANDALONE,      // -standalonecommand
    CbStartNamespace =
        VELLOX_EVENT_START_NAMESPACE_DECL,  // -startnamespacecommand prefix namespaceName
    CbEndNamespace = VELLOX_EVENT_END_NAMESPACE_DECL,  // -endnamespacecommand prefix
    CbCount
};

// Most arguments an event hands its callback (-entitydeclcommand's five).
constexpr int kMaxEventArgs = 5;

// A command prefix split into words once, when the option was set, with room
// after the words for an event's arguments: an event only fills those in.
struct Prefix {
    int refCount;      // the option's reference plus one per call running it
    int busy;          // nonzero while a call uses objv; a nested call copies it
    int wordc;         // number of words in the prefix
    Tcl_Obj *words;    // private list copy of the value, which owns the words
    Tcl_Obj *objv[1];  // wordc words, then kMaxEventArgs slots for arguments
};

// One callback option.
struct Callback {
    Tcl_Obj *value;  // the value as configured, given back by cget; null when unset
    Prefix *prefix;  // its words; null when unset
};

// Where the document stands between two parse calls.
enum ParserStatus {
    StatusReady,     // takes pieces
    StatusFinished,  // a final piece was parsed: further pieces are an error
    StatusFailed,    // stopped by an error, which every later piece raises again
    StatusBroken     // a callback broke off the document: later pieces are ignored
};

// The run of character data being held for -coalescetext and
// -ignorewhitespace (text_runs.cpp).
struct TextRun {
    Tcl_Obj *text;  // the run so far, held; null when nothing is held
    int passing;    // white space ignored alone: the run showed other text, which goes on
    int coalesce;   // -coalescetext when the held text began
    int ignore;     // -ignorewhitespace then
};

// A framework parser: the public head that classes see, then the rest.
struct FrameworkParser : VelloxParser {
    int refCount;                 // the command's reference plus one per running operation
    int status;                   // a ParserStatus
    int parsing;                  // nonzero while a piece is in the class parser
    int reading;                  // nonzero while parsefile or parsechannel runs, reads included
    int stopped;                  // nonzero once this piece must report nothing more
    int broken;                   // a callback returned break during this piece
    int deleted;                  // the command is gone; memory waits for the last reference
    int pendingReset;             // a callback asked for reset while the piece ran
    int entityDepth;              // external entities open around the current event
    int expandEntities;           // value of -defaultexpandinternalentities
    int paramEntityMode;          // index of -paramentityparsing: always, never, notstandalone
    int textForm;                 // how the document's pieces hold its text: a TextForm
    int carryLength;              // bytes in carry
    char carry[4];                // a high surrogate, in Tcl's form, that ended the last piece of
                                  // characters: it goes with the low one that begins the next
    int namespaces;               // value of -namespaces
    int edition;                  // value of -edition: 4 or 5
    int started;                  // a piece of the current document reached the class
    Callback callbacks[CbCount];  // the callback options
    struct Trees *trees;          // trees and records (tree.cpp); null until one is asked for
    struct Reader *reader;        // the pull reader this parser serves (reader.cpp), or null
    int coalesceText;             // value of -coalescetext
    int ignoreWhitespace;         // value of -ignorewhitespace
    TextRun textRun;              // held text, with either of them
};

// How a piece of text is held: bytes in the document's own encoding, or
// characters already decoded. A document's first piece that holds any text
// decides for the whole document.
enum TextForm { FormUndecided, FormBytes, FormCharacters };

// A channel that parsefile, parsechannel or an entity read is reading; the
// records live on the C stack of the reads, innermost first.
struct ChannelRead {
    Tcl_Channel chan;
    ChannelRead *outer;
};
// Text runs (text_runs.cpp). Text is held only with -coalescetext or
// -ignorewhitespace set; `deliver` runs -textcommand with a run or a part
// of one. EndTextRun is called before every other event, and when the
// document ends.
using TextDelivery = void (*)(FrameworkParser *p, Tcl_Obj *text);
void TakeText(FrameworkParser *p, Tcl_Obj *text, TextDelivery deliver);
void EndTextRun(FrameworkParser *p, TextDelivery deliver);
void DropTextRun(FrameworkParser *p);

// The pull reader (reader.cpp). A reader's parser hands every event but
// default text to ReaderEvent instead of a callback, and an external entity
// to ReaderOpenEntity, which keeps the entity's parser and text and gives 1.
int ReaderCreateCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
void ReaderEvent(FrameworkParser *p, int id, int argc, Tcl_Obj *const argv[]);
int ReaderOpenEntity(FrameworkParser *p, void *child, const char *bytes, int length,
                     Tcl_Obj *systemId);

// What the reader uses of the framework (vellox.cpp).
void HoldParser(FrameworkParser *p);
void LetGoParser(FrameworkParser *p);
void RecordEntityFailure(FrameworkParser *p, void *instance, Tcl_Obj *systemId);
int RaiseRecordedFailure(FrameworkParser *p);
Tcl_Obj *AskClass(FrameworkParser *p, void *instance, const char *name);
void EndHeldText(FrameworkParser *p);
int SettleBytesForm(FrameworkParser *p);
// One piece of a value given as -data: up to 64 KiB from *at on, taken as
// parse takes it (see PieceText); the piece's bytes stay valid until
// FreeValuePiece. Null, with the error in the interpreter, when it cannot be.
struct ValuePiece;
ValuePiece *TakeValuePiece(FrameworkParser *p, Tcl_Obj *value, int binary, int *at, int *final);
const char *ValuePieceBytes(ValuePiece *piece, int *length);
void FreeValuePiece(ValuePiece *piece);

// Per-interpreter registry, kept as the interpreter's assoc data.
struct VelloxInterp {
    Tcl_Interp *interp;                // the interpreter
    int refCount;                      // the assoc data's reference plus one per parser
    int classCount;                    // registered classes
    int classCapacity;                 // room in classes
    ParserClassRecord **classes;       // registered classes, in order of first registration
    int retiredCount;                  // records replaced by a later registration
    int retiredCapacity;               // room in retired
    ParserClassRecord **retired;       // kept until the registry goes: old parsers use them
    unsigned nextId;                   // number of the next ::velloxN name to try
    const Tcl_ObjType *byteArrayType;  // Tcl's byte-array type, for pure binary values
    Tcl_Encoding utf8;                 // for turning Tcl strings into plain UTF-8; null until used
    Tcl_HashTable encodingTables;      // Tcl encoding name -> EncodingTable*, built on demand
    ChannelRead *reads;                // channels being read by the framework now
};

// Encoding tables (encodings.cpp).
void InitEncodingTables(VelloxInterp *state);
void FreeEncodingTables(VelloxInterp *state);
int DescribeEncoding(VelloxInterp *state, const char *name, VelloxEncodingDescription *info);

// vellox::openunder (open_under.cpp).
void RegisterOpenUnder(Tcl_Interp *interp);

#endif
