/*
 * vellox.h: the interface between the vellox framework (libvellox30) and the
 * XML parser classes that register with it.
 *
 * A class hands the framework a ParserClassRecord of operations; the
 * framework calls them to create, feed, configure, query and destroy class
 * parsers. While a class parser works it reports what it finds through the
 * seventeen Vellox_*Handler event functions below, always passing the
 * framework parser it was created for. Objects passed to an event function
 * belong to the caller; the framework raises the count of any it keeps.
 *
 * The header is plain C so that classes may be written in C or C++.
 */
#ifndef VELLOX_VELLOX_H
#define VELLOX_VELLOX_H

#include <stddef.h>
#include <tcl.h>

#if defined(__GNUC__)
#define VELLOX_API __attribute__((visibility("default")))
#else
#define VELLOX_API
#endif

#ifdef __cplusplus
#define VELLOX_STATIC_ASSERT(cond, why) static_assert(cond, why)
extern "C" {
#else
#define VELLOX_STATIC_ASSERT(cond, why) _Static_assert(cond, why)
#endif

/* Lengths and counts that Tcl hands back through a pointer: Tcl_Size from
 * Tcl 9 on, where they are 64 bits wide on 64-bit machines, int before. */
#if TCL_MAJOR_VERSION >= 9
typedef Tcl_Size VelloxSize;
#else
typedef int VelloxSize;
#endif

/* ---- The class record ------------------------------------------------ */

/* Makes the class parser of one framework parser; null with a message in the
 * interpreter result when it cannot. */
typedef void *(VelloxCreateParserProc)(Tcl_Interp *interp, void *frameworkParser);
/* Makes a child class parser for the external entity that the framework is
 * opening; the entity context is in the framework parser's entityContext. */
typedef void *(VelloxCreateEntityParserProc)(Tcl_Interp *interp, void *parentInstance);
/* Feeds one piece of document text; final is nonzero for the last piece.
 * TCL_OK, or TCL_ERROR with the class's message in the interpreter result. */
typedef int(VelloxParseTextProc)(void *instance, const char *bytes, int length, int final);
/* Sets one option; unknown options are the class's business. */
typedef int(VelloxConfigureParserProc)(void *instance, Tcl_Obj *option, Tcl_Obj *value);
/* Puts the value named by objv[0] in the interpreter result. */
typedef int(VelloxGetParserValueProc)(void *instance, int objc, Tcl_Obj *const objv[]);
/* Frees a class parser made by either create operation. */
typedef int(VelloxDestroyParserProc)(void *instance);
/* Asks a class parser that is inside its ParseText to stop at once: it
 * reports no further event and its ParseText returns as soon as it can. The
 * framework calls it from inside an event function, when a callback fails,
 * breaks, or frees, resets or renames its parser; for the document's class
 * parser and for the entity's that is reporting, perhaps more than once.
 * What ParseText gives after it does not matter. A class without it (word 11
 * null) goes on to the end of the piece, its events dropped. */
typedef void(VelloxStopParserProc)(void *instance);
/* A class parser's ParseText or ResumeParser gives this when it suspended
 * at the framework's request; the piece must stay as it is until it is done. */
#define VELLOX_SUSPENDED 5
/* Asks a class parser inside its ParseText to return VELLOX_SUSPENDED right
 * after the current event, leaving the rest of its piece where it lies; from
 * inside an event function. Nonzero when it will. */
typedef int(VelloxSuspendParserProc)(void *instance);
/* Goes on with a suspended class parser where it stopped: TCL_OK once its
 * piece is done, VELLOX_SUSPENDED, or TCL_ERROR as ParseText gives them. */
typedef int(VelloxResumeParserProc)(void *instance);

/* Fifteen pointer-sized words: the name, then seven pairs of which the class
 * fills the first word of six, and words 11, 12 and 14, which may be null.
 * Made by the class with Tcl_Alloc and owned by the framework once
 * registered. */
typedef struct ParserClassRecord {
    Tcl_Obj *name;                                    /* word 0: class name ("sprax") */
    VelloxCreateParserProc *createParser;             /* word 1 */
    void *reserved2;                                  /* word 2: null */
    VelloxCreateEntityParserProc *createEntityParser; /* word 3 */
    void *reserved4;                                  /* word 4: null */
    VelloxParseTextProc *parseText;                   /* word 5 */
    void *reserved6;                                  /* word 6: null */
    VelloxConfigureParserProc *configureParser;       /* word 7 */
    void *reserved8;                                  /* word 8: null */
    VelloxGetParserValueProc *getParserValue;         /* word 9 */
    void *reserved10;                                 /* word 10: null */
    VelloxStopParserProc *stopParser;                 /* word 11: may be null */
    VelloxSuspendParserProc *suspendParser;           /* word 12: may be null */
    VelloxDestroyParserProc *destroyParser;           /* word 13 */
    VelloxResumeParserProc *resumeParser;             /* word 14: may be null */
} ParserClassRecord;

VELLOX_STATIC_ASSERT(sizeof(ParserClassRecord) == 15 * sizeof(void *),
                     "the class record is fifteen pointer-sized words");
VELLOX_STATIC_ASSERT(offsetof(ParserClassRecord, destroyParser) == 13 * sizeof(void *),
                     "DestroyParser sits in word 13");

/* ---- The framework parser --------------------------------------------- */

struct VelloxInterp;

/* The head of the framework's record for one parser command. Everything but
 * entityContext is the framework's own; a class treats the record as opaque
 * and reads only entityContext, from inside its CreateEntityParser. */
typedef struct VelloxParser {
    Tcl_Interp *interp;                   /* interpreter owning the parser command */
    Tcl_Command command;                  /* the parser command; null once deleted */
    const ParserClassRecord *parserClass; /* the class, fixed at creation */
    void *document;             /* class parser of the document; null if its creation failed */
    void *current;              /* class parser now reporting: the document or an entity's */
    struct VelloxInterp *state; /* per-interpreter registry the parser belongs to */
    Tcl_Obj *baseUrl;           /* value of -baseurl */
    Tcl_Obj *failMessage;       /* message of the error that stopped the document, else null */
    Tcl_Obj *failErrorCode;     /* -errorcode of that error */
    Tcl_Obj *pendingErrorInfo;  /* traceback of a callback error not yet raised */
    Tcl_Obj *entityContext;     /* word 10: context of the entity being opened, else null */
} VelloxParser;

VELLOX_STATIC_ASSERT(offsetof(VelloxParser, entityContext) == 10 * sizeof(void *),
                     "the entity context is the eleventh word of the framework parser");

/* ---- Unknown encodings ------------------------------------------------ */

/* What the unknown-encoding event fills. map[b] for a first byte b: a code
 * point (>= 0), -1 for a byte that begins no character, or -2, -3, -4 for the
 * first byte of a sequence of that many bytes, which convert decodes (giving
 * -1 for an invalid sequence). release, when set, is called once with data
 * when the engine no longer needs the description. */
typedef struct VelloxEncodingDescription {
    int map[256];                              /* per first byte, as above */
    void *data;                                /* handed back to convert and release */
    int (*convert)(void *data, const char *s); /* decodes the sequence at s */
    void (*release)(void *data);               /* frees data; null when there is none */
} VelloxEncodingDescription;

/* ---- Functions the class calls ---------------------------------------- */

/* Registers a class for interp under the name in word 0. 0 on success;
 * nonzero for a null record, a missing or empty name or a missing
 * createParser. The framework then owns the record. A second class of the
 * same name replaces the first for parsers created afterwards. */
VELLOX_API int Vellox_RegisterXMLParser(Tcl_Interp *interp, ParserClassRecord *record);

/* The package's entry point, called by [load]. */
VELLOX_API int Vellox_Init(Tcl_Interp *interp);

/* Event functions: the framework parser first, then the event's objects. */
VELLOX_API void Vellox_ElementStartHandler(void *parser, Tcl_Obj *name, Tcl_Obj *reserved1,
                                           Tcl_Obj *attributes, Tcl_Obj *reserved2);
VELLOX_API void Vellox_ElementEndHandler(void *parser, Tcl_Obj *name);
VELLOX_API void Vellox_CharacterDataHandler(void *parser, Tcl_Obj *text);
VELLOX_API void Vellox_ProcessingInstructionHandler(void *parser, Tcl_Obj *target, Tcl_Obj *data);
VELLOX_API void Vellox_DefaultHandler(void *parser, Tcl_Obj *text);
VELLOX_API void Vellox_CommentHandler(void *parser, Tcl_Obj *text);
VELLOX_API void Vellox_UnparsedDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *base,
                                           Tcl_Obj *systemId, Tcl_Obj *publicId, Tcl_Obj *notation);
VELLOX_API void Vellox_NotationDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *base,
                                           Tcl_Obj *systemId, Tcl_Obj *publicId);
/* Gives 1 when the entity was opened and parsed without error, else 0; the
 * class may ignore it, since the framework keeps the outcome itself. */
VELLOX_API int Vellox_ExternalEntityRefHandler(void *parser, Tcl_Obj *context, Tcl_Obj *base,
                                               Tcl_Obj *systemId, Tcl_Obj *publicId);
/* 0: stop the parse because the document is not standalone. */
VELLOX_API int Vellox_NotStandaloneHandler(void *parser);
/* Nonzero when the description was filled from Tcl's encoding tables. */
VELLOX_API int Vellox_UnknownEncodingHandler(void *parser, Tcl_Obj *name,
                                             VelloxEncodingDescription *info);
VELLOX_API void Vellox_ElementDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *model);
VELLOX_API void Vellox_AttlistDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *attributes);
VELLOX_API void Vellox_StartDoctypeDeclHandler(void *parser, Tcl_Obj *name);
VELLOX_API void Vellox_EndDoctypeDeclHandler(void *parser);
/* A namespace declaration of a parser made with -namespaces on: prefix is
 * empty for the default namespace, namespaceName empty where the default is
 * undeclared. The end comes after the end of the element that declared it. */
VELLOX_API void Vellox_StartNamespaceDeclHandler(void *parser, Tcl_Obj *prefix,
                                                 Tcl_Obj *namespaceName);
VELLOX_API void Vellox_EndNamespaceDeclHandler(void *parser, Tcl_Obj *prefix);

/* The events that run a callback, for Vellox_EventWanted. */
typedef enum VelloxEvent {
    VELLOX_EVENT_ELEMENT_START,          /* Vellox_ElementStartHandler: -startcommand */
    VELLOX_EVENT_ELEMENT_END,            /* Vellox_ElementEndHandler: -endcommand */
    VELLOX_EVENT_CHARACTER_DATA,         /* Vellox_CharacterDataHandler: -textcommand */
    VELLOX_EVENT_PROCESSING_INSTRUCTION, /* Vellox_ProcessingInstructionHandler: -picommand */
    VELLOX_EVENT_COMMENT,                /* Vellox_CommentHandler: -commentcommand */
    VELLOX_EVENT_DEFAULT,                /* Vellox_DefaultHandler: -defaultcommand */
    VELLOX_EVENT_START_DOCTYPE_DECL,     /* Vellox_StartDoctypeDeclHandler: -doctypestartcommand */
    VELLOX_EVENT_END_DOCTYPE_DECL,       /* Vellox_EndDoctypeDeclHandler: -doctypeendcommand */
    VELLOX_EVENT_ELEMENT_DECL,           /* Vellox_ElementDeclHandler: -elementdeclcommand */
    VELLOX_EVENT_ATTLIST_DECL,           /* Vellox_AttlistDeclHandler: -attlistdeclcommand */
    VELLOX_EVENT_UNPARSED_DECL,          /* Vellox_UnparsedDeclHandler: -entitydeclcommand */
    VELLOX_EVENT_NOTATION_DECL,          /* Vellox_NotationDeclHandler: -notationdeclcommand */
    VELLOX_EVENT_EXTERNAL_ENTITY_REF,    /* Vellox_ExternalEntityRefHandler: -entityrefcommand */
    VELLOX_EVENT_NOT_STANDALONE,         /* Vellox_NotStandaloneHandler: -standalonecommand */
    VELLOX_EVENT_START_NAMESPACE_DECL, /* Vellox_StartNamespaceDeclHandler: -startnamespacecommand */
    VELLOX_EVENT_END_NAMESPACE_DECL    /* Vellox_EndNamespaceDeclHandler: -endnamespacecommand */
} VelloxEvent;

/* Nonzero when the event function of `event` would run a callback if called
 * now; zero when it would do nothing but return (0 from
 * Vellox_ExternalEntityRefHandler, 1 from Vellox_NotStandaloneHandler),
 * because no callback is set for it, no parse is running or the document was
 * stopped; nonzero as well when the framework builds a tree from the event.
 * The answer holds until the next event function is called (which may run a
 * callback, or begin or end a record), so a class may ask before building an
 * event's objects and leave both out. Nonzero for an event it does not know.
 * VELLOX_WANTED_STRINGS (2) for an event that has a string form below means
 * that the framework would take the event into a tree or record without
 * handing any object to a callback: a class that has the event's strings at
 * hand saves every object by calling the string form. */
VELLOX_API int Vellox_EventWanted(void *parser, int event);

#define VELLOX_WANTED_STRINGS 2

/* ---- Events as strings ----------------------------------------------- */

/* One string of an event: UTF-8 bytes in Tcl's form, `length` of them, or up
 * to a NUL when length is negative; null bytes are an empty string. The bytes
 * need only last for the call. */
typedef struct VelloxString {
    const char *bytes;
    int length;
} VelloxString;

/* The same events as Vellox_ElementStartHandler, Vellox_ElementEndHandler,
 * Vellox_CharacterDataHandler and Vellox_DefaultHandler, with their strings
 * in place of objects. A class may call either form of an event at any time
 * and the result is the same: where a callback takes the event, the
 * framework makes the objects Tcl_NewStringObj would make of the strings.
 * attributes holds attributeCount names, each followed by its value. */
VELLOX_API void Vellox_ElementStartString(void *parser, const char *name, int nameLength,
                                          const VelloxString *attributes, int attributeCount);
VELLOX_API void Vellox_ElementEndString(void *parser, const char *name, int nameLength);
VELLOX_API void Vellox_CharacterDataString(void *parser, const char *text, int length);
VELLOX_API void Vellox_DefaultString(void *parser, const char *text, int length);

/* ---- Events straight into trees ---------------------------------------- */

/* Nonzero when the parser builds a tree or records (vellox::tree,
 * -recordelements), so that offering events to the functions below may
 * pay; a class may ask once per ParseText or ResumeParser. Asking is an
 * optimisation only: the events that these functions decline, and every
 * event of a class that never calls them, take the usual way. */
VELLOX_API int Vellox_TreeEvents(void *parser);

/* The start tag, end tag, text and default text events offered to the
 * builder before anything else: nonzero when the framework took the event
 * into a tree or record, and the class must then report it no further; zero
 * when the class reports it as usual (Vellox_EventWanted, then either form).
 * Names and values are UTF-8 strings in Tcl's form ended by a NUL, the names
 * as written (no namespace forms); attributes is null or holds names each
 * followed by its value, ended by a null name. text is `length` bytes, or
 * up to a NUL when length is negative. The strings need only last for the
 * call. */
VELLOX_API int Vellox_TreeStart(void *parser, const char *name, const char *const *attributes);
VELLOX_API int Vellox_TreeEnd(void *parser);
VELLOX_API int Vellox_TreeText(void *parser, const char *text, int length);
VELLOX_API int Vellox_TreeDefault(void *parser, const char *text, int length);

#ifdef __cplusplus
}
#endif

#endif /* VELLOX_VELLOX_H */
