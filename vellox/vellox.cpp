// The vellox framework: the script-level parser commands, their options and
// callbacks, and the event functions through which a parser class reports.
//
// Life of a parse call: the command checks that the document can take a
// piece, holds a reference on the parser, and hands the piece to the class.
// The class reports events; each event runs the matching callback at global
// level. A callback that fails, breaks, frees or resets its parser stops
// the document (StopDocument): `stopped` is set, the class is told to stop
// at once (its StopParser operation), and any event it still reports is
// dropped. When its ParseText returns, Settle() turns what happened into the
// command's result.

#include "vellox/internal.h"
#include "vellox/tree.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char kAssocKey[] = "vellox";
const char kVersion[] = "3.0";

// parsefile and parsechannel read this much per piece, so a file is never
// held whole.
constexpr int kPieceSize = 64 * 1024;

// Each open external entity costs C stack in the class and in Tcl; the bound
// keeps a chain of entities from exhausting it.
constexpr int kMaxEntityDepth = 64;

// A nested call of a busy prefix copies up to this many words and arguments
// on the stack.
constexpr int kLocalWords = 16;

// ---- Options ---------------------------------------------------------------

enum OptionKind {
    KindParser,
    KindBaseUrl,
    KindExpand,
    KindParamEntity,
    KindNamespaces,
    KindEdition,
    KindCallback,
    KindTree,
    KindCoalesce
};

struct OptionSpec {
    const char *name;     // option name; first, as Tcl_GetIndexFromObjStruct expects
    const char *dbName;   // database name, for the Tk-style configure listing
    const char *dbClass;  // database class, likewise
    OptionKind kind;      // what the option controls
    int callback;         // CallbackId of a callback option, TreeOptionId of a tree one, else -1
};

const OptionSpec kOptions[] = {
    {"-parser", "parser", "Parser", KindParser, -1},
    {"-baseurl", "baseUrl", "BaseUrl", KindBaseUrl, -1},
    {"-defaultexpandinternalentities", "defaultExpandInternalEntities",
     "DefaultExpandInternalEntities", KindExpand, -1},
    {"-paramentityparsing", "paramEntityParsing", "ParamEntityParsing", KindParamEntity, -1},
    {"-namespaces", "namespaces", "Namespaces", KindNamespaces, -1},
    {"-edition", "edition", "Edition", KindEdition, -1},
    {"-startcommand", "startCommand", "StartCommand", KindCallback, CbStart},
    {"-endcommand", "endCommand", "EndCommand", KindCallback, CbEnd},
    {"-textcommand", "textCommand", "TextCommand", KindCallback, CbText},
    {"-picommand", "piCommand", "PiCommand", KindCallback, CbPi},
    {"-commentcommand", "commentCommand", "CommentCommand", KindCallback, CbComment},
    {"-defaultcommand", "defaultCommand", "DefaultCommand", KindCallback, CbDefault},
    {"-doctypestartcommand", "doctypeStartCommand", "DoctypeStartCommand", KindCallback,
     CbDoctypeStart},
    {"-doctypeendcommand", "doctypeEndCommand", "DoctypeEndCommand", KindCallback, CbDoctypeEnd},
    {"-elementdeclcommand", "elementDeclCommand", "ElementDeclCommand", KindCallback,
     CbElementDecl},
    {"-attlistdeclcommand", "attlistDeclCommand", "AttlistDeclCommand", KindCallback,
     CbAttlistDecl},
    {"-entitydeclcommand", "entityDeclCommand", "EntityDeclCommand", KindCallback, CbEntityDecl},
    {"-notationdeclcommand", "notationDeclCommand", "NotationDeclCommand", KindCallback,
     CbNotationDecl},
    {"-entityrefcommand", "entityRefCommand", "EntityRefCommand", KindCallback, CbEntityRef},
    {"-standalonecommand", "standaloneCommand", "StandaloneCommand", KindCallback, CbStandalone},
    {"-startnamespacecommand", "startNamespaceCommand", "StartNamespaceCommand", KindCallback,
     CbStartNamespace},
    {"-endnamespacecommand", "endNamespaceCommand", "EndNamespaceCommand", KindCallback,
     CbEndNamespace},
    {"-coalescetext", "coalesceText", "CoalesceText", KindCoalesce, -1},
    {"-ignorewhitespace", "ignoreWhitespace", "IgnoreWhitespace", KindTree, TreeIgnoreWhitespace},
    {"-keepcomments", "keepComments", "KeepComments", KindTree, TreeKeepComments},
    {"-recordelements", "recordElements", "RecordElements", KindTree, TreeRecordElements},
    {"-recordcommand", "recordCommand", "RecordCommand", KindTree, TreeRecordCommand},
    {nullptr, nullptr, nullptr, KindCallback, -1},
};
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0] - 1;

// Index of the callback's row in kOptions, for error-info lines.
const char *CallbackOptionName(int id) {
    for (int i = 0; i < kOptionCount; i++) {
        if (kOptions[i].kind == KindCallback && kOptions[i].callback == id) return kOptions[i].name;
    }
    return "?";
}

const char *const kParamEntityModes[] = {"always", "never", "notstandalone", nullptr};
constexpr int kParamEntityNever = 1;

// The editions of XML 1.0 whose name rules a class may be asked to follow.
constexpr int kDefaultEdition = 4;

// ---- Small helpers -----------------------------------------------------------

FrameworkParser *FromHandle(void *frameworkParser) {
    return static_cast<FrameworkParser *>(static_cast<VelloxParser *>(frameworkParser));
}

void Replace(Tcl_Obj **slot, Tcl_Obj *value) {
    if (value) Tcl_IncrRefCount(value);
    if (*slot) Tcl_DecrRefCount(*slot);
    *slot = value;
}

Tcl_Obj *DictValue(Tcl_Obj *dict, const char *key) {
    Tcl_Obj *keyObj = Tcl_NewStringObj(key, -1);
    Tcl_IncrRefCount(keyObj);
    Tcl_Obj *value = nullptr;
    Tcl_DictObjGet(nullptr, dict, keyObj, &value);
    Tcl_DecrRefCount(keyObj);
    return value;
}

void SetError(Tcl_Interp *interp, Tcl_Obj *message, const char *code1, const char *code2) {
    Tcl_SetObjResult(interp, message);
    Tcl_SetErrorCode(interp, "VELLOX", code1, code2, nullptr);
}

// Whether the error in interp came with an -errorcode of its own.
bool HasErrorCode(Tcl_Interp *interp) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *code = DictValue(options, "-errorcode");
    bool has = code && strcmp(Tcl_GetString(code), "NONE") != 0;
    Tcl_DecrRefCount(options);
    return has;
}

// An error that a class operation gave keeps the class's -errorcode; one
// without gets {VELLOX CLASSERROR class}, so that every error carries one.
int ClassError(Tcl_Interp *interp, const ParserClassRecord *cls) {
    if (!HasErrorCode(interp))
        Tcl_SetErrorCode(interp, "VELLOX", "CLASSERROR", Tcl_GetString(cls->name), nullptr);
    return TCL_ERROR;
}

// A channel that refuses an option keeps its driver's code, or gets the
// POSIX code of an operation the channel cannot do.
int ChannelOptionError(Tcl_Interp *interp) {
    if (!HasErrorCode(interp)) {
        Tcl_SetErrno(EINVAL);
        Tcl_PosixError(interp);
    }
    return TCL_ERROR;
}

// The event's objects with each null replaced by an empty object, which the
// list owns until the event is over.
struct EventArgs {
    Tcl_Obj *v[5];  // the arguments handed to the callback
    int n;          // how many
    EventArgs(int count, Tcl_Obj *a = nullptr, Tcl_Obj *b = nullptr, Tcl_Obj *c = nullptr,
              Tcl_Obj *d = nullptr, Tcl_Obj *e = nullptr)
        : v{a, b, c, d, e}, n(count) {
        for (int i = 0; i < n; i++) {
            if (!v[i]) v[i] = Tcl_NewObj();
            Tcl_IncrRefCount(v[i]);
        }
    }
    ~EventArgs() {
        for (int i = 0; i < n; i++) Tcl_DecrRefCount(v[i]);
    }
    EventArgs(const EventArgs &) = delete;
    EventArgs &operator=(const EventArgs &) = delete;
};

// ---- Per-interpreter registry ----------------------------------------------

// Records are made by their class with Tcl_Alloc.
void FreeClassRecord(ParserClassRecord *record) {
    Tcl_DecrRefCount(record->name);
    Tcl_Free(reinterpret_cast<char *>(record));
}

void ReleaseState(VelloxInterp *state) {
    if (--state->refCount > 0) return;
    for (int i = 0; i < state->classCount; i++) FreeClassRecord(state->classes[i]);
    for (int i = 0; i < state->retiredCount; i++) FreeClassRecord(state->retired[i]);
    VelloxFree(state->classes);
    VelloxFree(state->retired);
    if (state->utf8) Tcl_FreeEncoding(state->utf8);
    FreeEncodingTables(state);
    VelloxFree(state);
}

void StateAssocDeleted(ClientData clientData, Tcl_Interp *) {
    ReleaseState(static_cast<VelloxInterp *>(clientData));
}

void StateCommandDeleted(ClientData clientData) {
    ReleaseState(static_cast<VelloxInterp *>(clientData));
}

ParserClassRecord **Grow(ParserClassRecord **array, int count, int *capacity) {
    if (count < *capacity) return array;
    *capacity = *capacity ? *capacity * 2 : 4;
    return static_cast<ParserClassRecord **>(
        VelloxRealloc(array, *capacity * sizeof(ParserClassRecord *)));
}

const ParserClassRecord *FindClass(VelloxInterp *state, const char *name) {
    for (int i = 0; i < state->classCount; i++) {
        if (strcmp(Tcl_GetString(state->classes[i]->name), name) == 0) return state->classes[i];
    }
    return nullptr;
}

// "bad parser class "x": must be a, b, or c", in the form of Tcl's own lookups.
void BadClassError(Tcl_Interp *interp, VelloxInterp *state, Tcl_Obj *name) {
    Tcl_Obj *message = Tcl_ObjPrintf("bad parser class \"%s\": must be ", Tcl_GetString(name));
    for (int i = 0; i < state->classCount; i++) {
        if (i > 0) {
            Tcl_AppendToObj(message, state->classCount > 2 ? ", " : " ", -1);
            if (i == state->classCount - 1) Tcl_AppendToObj(message, "or ", -1);
        }
        Tcl_AppendObjToObj(message, state->classes[i]->name);
    }
    SetError(interp, message, "CLASS", Tcl_GetString(name));
}

// ---- Parser records ----------------------------------------------------------

void ReleasePrefix(Prefix *prefix) {
    if (--prefix->refCount > 0) return;
    Tcl_DecrRefCount(prefix->words);
    VelloxFree(prefix);
}

void ClearCallback(Callback *cb) {
    if (cb->value) Tcl_DecrRefCount(cb->value);
    if (cb->prefix) ReleasePrefix(cb->prefix);
    cb->value = nullptr;
    cb->prefix = nullptr;
}

// A value is split into words here, once: events only fill in their
// arguments behind the words. The split happens on a private copy, so
// whatever scripts later do to their own object cannot change or free the
// words.
int SetCallback(Tcl_Interp *interp, Callback *cb, Tcl_Obj *value) {
    Tcl_Obj *words = Tcl_DuplicateObj(value);
    Tcl_IncrRefCount(words);
    VelloxSize wordc;
    Tcl_Obj **wordv;
    if (Tcl_ListObjGetElements(interp, words, &wordc, &wordv) != TCL_OK) {
        Tcl_DecrRefCount(words);
        return TCL_ERROR;
    }
    ClearCallback(cb);
    if (wordc == 0) {
        Tcl_DecrRefCount(words);
        return TCL_OK;
    }
    size_t size = offsetof(Prefix, objv) + (wordc + kMaxEventArgs) * sizeof(Tcl_Obj *);
    Prefix *prefix = static_cast<Prefix *>(VelloxAlloc(size));
    prefix->refCount = 1;
    prefix->busy = 0;
    prefix->wordc = wordc;
    prefix->words = words;
    memcpy(prefix->objv, wordv, wordc * sizeof(Tcl_Obj *));
    Tcl_IncrRefCount(value);
    cb->value = value;
    cb->prefix = prefix;
    return TCL_OK;
}

void DestroyDocument(FrameworkParser *p) {
    if (p->document && p->parserClass->destroyParser) p->parserClass->destroyParser(p->document);
    p->document = nullptr;
}

void ForgetFailure(FrameworkParser *p) {
    Replace(&p->failMessage, nullptr);
    Replace(&p->failErrorCode, nullptr);
    Replace(&p->pendingErrorInfo, nullptr);
}

void PreserveParser(FrameworkParser *p) { p->refCount++; }

// Nothing more of this piece is to be reported: the class parsers at work
// (the document's, and an entity's when one is reporting) are told to stop
// now, so that a callback's error costs no more of the piece's work.
void StopDocument(FrameworkParser *p) {
    p->stopped = 1;
    VelloxStopParserProc *stop = p->parserClass ? p->parserClass->stopParser : nullptr;
    if (!p->parsing || !stop) return;
    if (p->current && p->current != p->document) stop(p->current);
    if (p->document) stop(p->document);
}

// The record goes with its last reference, so a callback that deletes the
// command still returns into a live record.
void ReleaseParser(FrameworkParser *p) {
    if (--p->refCount > 0) return;
    DropTextRun(p);
    DestroyDocument(p);
    TreeFree(p);
    for (int i = 0; i < CbCount; i++) ClearCallback(&p->callbacks[i]);
    Replace(&p->baseUrl, nullptr);
    ForgetFailure(p);
    VelloxInterp *state = p->state;
    VelloxFree(p);
    ReleaseState(state);
}

void ParserCommandDeleted(ClientData clientData) {
    FrameworkParser *p = static_cast<FrameworkParser *>(clientData);
    p->command = nullptr;
    p->deleted = 1;
    StopDocument(p);
    ReleaseParser(p);
}

// ---- Talking to the class ----------------------------------------------------

int HandOption(FrameworkParser *p, void *instance, const char *option, Tcl_Obj *value) {
    if (!p->parserClass->configureParser) return TCL_OK;
    Tcl_Obj *name = Tcl_NewStringObj(option, -1);
    Tcl_IncrRefCount(name);
    Tcl_IncrRefCount(value);
    int code = p->parserClass->configureParser(instance, name, value);
    Tcl_DecrRefCount(value);
    Tcl_DecrRefCount(name);
    return code == TCL_ERROR ? ClassError(p->interp, p->parserClass) : code;
}

int HandExpand(FrameworkParser *p, void *instance) {
    return HandOption(p, instance, "-defaultexpandinternalentities",
                      Tcl_NewBooleanObj(p->expandEntities));
}

int HandParamEntity(FrameworkParser *p, void *instance) {
    return HandOption(p, instance, "-paramentityparsing",
                      Tcl_NewStringObj(kParamEntityModes[p->paramEntityMode], -1));
}

int HandNamespaces(FrameworkParser *p, void *instance) {
    return HandOption(p, instance, "-namespaces", Tcl_NewBooleanObj(p->namespaces));
}

// A new class parser knows none of the parser's options. The edition and
// namespaces go first, since a class may have to make its parser anew for
// them; expansion next and always, so that a user who never set it still
// gets the text of internal entities.
int HandClassOptions(FrameworkParser *p, void *instance) {
    if (p->edition != kDefaultEdition &&
        HandOption(p, instance, "-edition", Tcl_NewIntObj(p->edition)) != TCL_OK)
        return TCL_ERROR;
    if (p->namespaces && HandNamespaces(p, instance) != TCL_OK) return TCL_ERROR;
    if (HandExpand(p, instance) != TCL_OK) return TCL_ERROR;
    VelloxSize length;
    Tcl_GetStringFromObj(p->baseUrl, &length);
    if (length > 0 && HandOption(p, instance, "-baseurl", p->baseUrl) != TCL_OK) return TCL_ERROR;
    if (p->paramEntityMode != kParamEntityNever && HandParamEntity(p, instance) != TCL_OK)
        return TCL_ERROR;
    return TCL_OK;
}

int CreateDocument(FrameworkParser *p) {
    Tcl_Interp *interp = p->interp;
    Tcl_ResetResult(interp);
    void *document = p->parserClass->createParser(interp, p);
    if (!document) {
        if (!*Tcl_GetStringResult(interp)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("unable to create a parser of class \"%s\"",
                                                   Tcl_GetString(p->parserClass->name)));
        }
        return ClassError(interp, p->parserClass);
    }
    p->document = document;
    if (HandClassOptions(p, document) != TCL_OK) {
        // The class's result and error code, kept across the destruction.
        Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_ERROR);
        DestroyDocument(p);
        return Tcl_RestoreInterpState(interp, saved);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int ResetDocument(FrameworkParser *p) {
    DropTextRun(p);
    DestroyDocument(p);
    TreeReset(p);
    ForgetFailure(p);
    p->status = StatusReady;
    p->broken = 0;
    p->textForm = FormUndecided;
    p->carryLength = 0;
    p->started = 0;
    return CreateDocument(p);
}

// One value from a class parser, as an object the caller must release.
Tcl_Obj *QueryValue(FrameworkParser *p, void *instance, const char *name) {
    Tcl_Obj *value = nullptr;
    if (p->parserClass->getParserValue) {
        Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
        Tcl_IncrRefCount(nameObj);
        if (p->parserClass->getParserValue(instance, 1, &nameObj) == TCL_OK) {
            value = Tcl_GetObjResult(p->interp);
        }
        Tcl_DecrRefCount(nameObj);
    }
    if (!value) value = Tcl_NewIntObj(0);
    Tcl_IncrRefCount(value);
    Tcl_ResetResult(p->interp);
    return value;
}

// ---- Failures ----------------------------------------------------------------

// Keeps the first error of a document; later ones are consequences.
void RecordFailure(FrameworkParser *p, Tcl_Obj *message, Tcl_Obj *errorCode) {
    Tcl_IncrRefCount(message);
    Tcl_IncrRefCount(errorCode);
    if (!p->failMessage) {
        Replace(&p->failMessage, message);
        Replace(&p->failErrorCode, errorCode);
    }
    Tcl_DecrRefCount(message);
    Tcl_DecrRefCount(errorCode);
    StopDocument(p);
}

// The class's text has the form: error "message" at line L character C.
// The quoted part is what scripts want to compare; anything else is kept whole.
Tcl_Obj *ClassMessage(Tcl_Obj *text) {
    VelloxSize length;
    const char *s = Tcl_GetStringFromObj(text, &length);
    static const char kHead[] = "error \"";
    static const char kTail[] = "\" at line ";
    if (strncmp(s, kHead, sizeof kHead - 1) != 0) return text;
    const char *start = s + sizeof kHead - 1;
    const char *end = nullptr;
    for (const char *q = start; (q = strstr(q, kTail)) != nullptr; q++) end = q;
    if (!end) return text;
    return Tcl_NewStringObj(start, static_cast<int>(end - start));
}

// A class parser gave TCL_ERROR: its message is in the interpreter result.
void RecordClassError(FrameworkParser *p, void *instance, Tcl_Obj *systemId) {
    Tcl_Interp *interp = p->interp;
    Tcl_Obj *text = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(text);
    Tcl_Obj *line = QueryValue(p, instance, "-currentlinenumber");
    Tcl_Obj *column = QueryValue(p, instance, "-currentcolumnnumber");
    Tcl_Obj *code[] = {Tcl_NewStringObj("VELLOX", -1), Tcl_NewStringObj("PARSE", -1), line, column,
                       ClassMessage(text)};
    Tcl_Obj *errorCode = Tcl_NewListObj(5, code);
    Tcl_Obj *message = text;
    if (systemId) {
        message = Tcl_ObjPrintf("%s in external entity \"%s\"", Tcl_GetString(text),
                                Tcl_GetString(systemId));
    }
    RecordFailure(p, message, errorCode);
    Tcl_DecrRefCount(line);
    Tcl_DecrRefCount(column);
    Tcl_DecrRefCount(text);
    Tcl_ResetResult(interp);
}

// A callback raised an error: keep its message, error code and traceback,
// to raise it once the class parser has returned.
void RecordCallbackError(FrameworkParser *p, const char *option) {
    Tcl_Interp *interp = p->interp;
    char info[64];
    snprintf(info, sizeof info, "\n    (%s callback)", option);
    Tcl_AddErrorInfo(interp, info);
    if (!p->failMessage) {
        Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
        Tcl_IncrRefCount(options);
        Replace(&p->failMessage, Tcl_GetObjResult(interp));
        Tcl_Obj *errorCode = DictValue(options, "-errorcode");
        Replace(&p->failErrorCode, errorCode ? errorCode : Tcl_NewStringObj("NONE", -1));
        Tcl_Obj *errorInfo = DictValue(options, "-errorinfo");
        Replace(&p->pendingErrorInfo, errorInfo ? errorInfo : Tcl_NewObj());
        Tcl_DecrRefCount(options);
    }
    StopDocument(p);
    Tcl_ResetResult(interp);
}

// Raises the recorded callback error with its traceback. The traceback is
// appended rather than restored as a return option, so that Tcl goes on to
// add the lines of the parse command and its callers.
int RaiseCallbackError(FrameworkParser *p) {
    Tcl_Interp *interp = p->interp;
    Tcl_Obj *errorInfo = p->pendingErrorInfo;
    p->pendingErrorInfo = nullptr;
    Tcl_SetObjResult(interp, p->failMessage);
    VelloxSize infoLength, messageLength;
    const char *info = Tcl_GetStringFromObj(errorInfo, &infoLength);
    const char *message = Tcl_GetStringFromObj(p->failMessage, &messageLength);
    if (infoLength >= messageLength && memcmp(info, message, messageLength) == 0) {
        Tcl_AddObjErrorInfo(interp, info + messageLength, infoLength - messageLength);
    } else {
        Tcl_AddObjErrorInfo(interp, "\n", 1);
        Tcl_AddObjErrorInfo(interp, info, infoLength);
    }
    Tcl_SetObjErrorCode(interp, p->failErrorCode);
    Tcl_DecrRefCount(errorInfo);
    return TCL_ERROR;
}

int RaiseFailure(FrameworkParser *p) {
    Tcl_SetObjResult(p->interp, p->failMessage);
    Tcl_SetObjErrorCode(p->interp, p->failErrorCode);
    return TCL_ERROR;
}

// ---- Running callbacks ---------------------------------------------------------

// Runs a set callback with the event's arguments appended as words. Errors
// and break stop the piece; every other code lets it go on. A null argument
// is passed as an empty object. The arguments are held for the call, so an
// object nobody else holds is freed when it returns.
int RunPrefix(FrameworkParser *p, Prefix *prefix, const char *option, int argc,
              Tcl_Obj *const argv[]) {
    // The callback may reconfigure itself: the prefix must outlive the call.
    prefix->refCount++;
    int objc = prefix->wordc + argc;
    Tcl_Obj **objv = prefix->objv;
    Tcl_Obj *local[kLocalWords];
    if (prefix->busy) {
        // Only reachable if a class reported an event of this parser from
        // inside one of its callbacks; the running call keeps its own words.
        objv = objc > kLocalWords ? static_cast<Tcl_Obj **>(VelloxAlloc(objc * sizeof(Tcl_Obj *)))
                                  : local;
        memcpy(objv, prefix->objv, prefix->wordc * sizeof(Tcl_Obj *));
    }
    prefix->busy++;
    Tcl_Obj **args = objv + prefix->wordc;
    for (int i = 0; i < argc; i++) {
        args[i] = argv[i] ? argv[i] : Tcl_NewObj();
        Tcl_IncrRefCount(args[i]);
    }
    // Without this, break and continue from a parse called at top level
    // would become errors before we see them.
    Tcl_AllowExceptions(p->interp);
    int code = Tcl_EvalObjv(p->interp, objc, objv, TCL_EVAL_GLOBAL);
    for (int i = 0; i < argc; i++) Tcl_DecrRefCount(args[i]);
    prefix->busy--;
    if (objv != prefix->objv && objv != local) VelloxFree(objv);
    ReleasePrefix(prefix);
    if (code == TCL_ERROR) {
        RecordCallbackError(p, option);
    } else if (code == TCL_BREAK) {
        p->broken = 1;
        StopDocument(p);
    }
    return code;
}

int RunCallback(FrameworkParser *p, int id, int argc, Tcl_Obj *const argv[]) {
    return RunPrefix(p, p->callbacks[id].prefix, CallbackOptionName(id), argc, argv);
}

// The parser whose callback `id` should run for an event, or null when the
// event is to be dropped.
inline FrameworkParser *Listener(void *frameworkParser, int id) {
    if (!frameworkParser) return nullptr;
    FrameworkParser *p = FromHandle(frameworkParser);
    if (!p->parsing || p->stopped) return nullptr;
    // A reader takes every event but these as it comes.
    if (!p->callbacks[id].prefix &&
        !(p->reader && id != CbDefault && id != CbEntityRef && id != CbStandalone))
        return nullptr;
    return p;
}

// -textcommand with a run of text, or a part of one (text_runs.cpp).
void DeliverText(FrameworkParser *p, Tcl_Obj *text) {
    Tcl_Obj *args[] = {text};
    if (!Listener(p, CbText)) return;
    if (p->reader) ReaderEvent(p, CbText, 1, args);
    else RunCallback(p, CbText, 1, args);
}

// Whether event `id` ends the run of text held before it: every event but
// text does, except markup that only -defaultcommand could see (CDATA
// section delimiters, say) when it is not set.
inline bool EndsText(FrameworkParser *p, int id) {
    if (!p->textRun.text && !p->textRun.passing) return false;
    return id != CbText && (id != CbDefault || p->callbacks[CbDefault].prefix);
}

// Ends the held run, which goes to its callback before the event's own.
inline void EndText(void *frameworkParser, int id) {
    if (!frameworkParser) return;
    FrameworkParser *p = FromHandle(frameworkParser);
    if (EndsText(p, id)) EndTextRun(p, DeliverText);
}

template <int N>
inline void Report(void *frameworkParser, int id, Tcl_Obj *const (&args)[N]) {
    static_assert(N <= kMaxEventArgs, "a prefix has room for kMaxEventArgs arguments");
    EndText(frameworkParser, id);
    if (FrameworkParser *p = Listener(frameworkParser, id)) {
        if (p->reader) ReaderEvent(p, id, N, args);
        else RunCallback(p, id, N, args);
    }
}

// ---- What an entity callback returns ------------------------------------------

// How the result of -entityrefcommand is to be read, from the options of
// the callback's return.
struct EntityResult {
    int binary = -1;  // -binary: 1 bytes, 0 characters, -1 by the value's form
    int channel = 0;  // -channel: 1 when the value names an open channel to read
};

// One return option: its name, and what takes its value into the record.
struct ReturnOption {
    const char *name;
    int (*take)(Tcl_Interp *interp, Tcl_Obj *value, EntityResult *result);
};

int TakeBinaryOption(Tcl_Interp *interp, Tcl_Obj *value, EntityResult *result) {
    return Tcl_GetBooleanFromObj(interp, value, &result->binary);
}

int TakeChannelOption(Tcl_Interp *interp, Tcl_Obj *value, EntityResult *result) {
    return Tcl_GetBooleanFromObj(interp, value, &result->channel);
}

const ReturnOption kEntityReturnOptions[] = {
    {"-binary", TakeBinaryOption},
    {"-channel", TakeChannelOption},
};

// Reads the options of the callback's return (`return -binary 1 $bytes`)
// into *result; an unusable value is an error of the callback.
int TakeEntityReturnOptions(Tcl_Interp *interp, int code, EntityResult *result) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    int status = TCL_OK;
    for (const ReturnOption &option : kEntityReturnOptions) {
        Tcl_Obj *value = DictValue(options, option.name);
        if (value && option.take(interp, value, result) != TCL_OK) {
            Tcl_AppendObjToErrorInfo(
                interp, Tcl_ObjPrintf("\n    (reading option \"%s\" of the result)", option.name));
            status = TCL_ERROR;
            break;
        }
    }
    Tcl_DecrRefCount(options);
    return status;
}

// ---- Feeding text --------------------------------------------------------------

// The bytes to feed for a value. As bytes: a byte array's own bytes, or
// those of a string whose characters are all below U+0100. As characters:
// the string in standard UTF-8. Tcl keeps NUL as C0 80 and characters beyond
// the BMP as surrogate pairs in its strings; such strings are converted,
// others are fed in place. Byte arrays are copied, since a callback could
// shimmer the value and free its bytes while the class reads them, unless
// the caller holds the only reference (exclusive), so that no callback can.
struct PieceText {
    Tcl_Obj *held;           // the value whose string is fed in place, or null
    Tcl_DString joined;      // a carried surrogate and the value's string
    Tcl_DString copy;        // converted or copied bytes
    const char *bytes;       // what to feed
    int length;              // how many bytes
    int form;                // FormBytes or FormCharacters once taken
    bool exclusive = false;  // the caller holds the value's only reference

    PieceText() : held(nullptr), bytes(""), length(0), form(FormUndecided) {
        Tcl_DStringInit(&joined);
        Tcl_DStringInit(&copy);
    }
    ~PieceText() {
        if (held) Tcl_DecrRefCount(held);
        Tcl_DStringFree(&joined);
        Tcl_DStringFree(&copy);
    }
    PieceText(const PieceText &) = delete;
    PieceText &operator=(const PieceText &) = delete;

    // binary: 1 bytes, 0 characters, -1 bytes for a pure byte array and
    // characters for anything else. Only bytes can fail, with a message.
    // carry, for the pieces of a document: Tcl 8.6 holds a character beyond
    // U+FFFF as two, and a script that cuts its text into pieces may part
    // them; a high surrogate that ends a piece which is not the last waits
    // there for the rest of its character.
    int Take(VelloxInterp *state, Tcl_Interp *interp, Tcl_Obj *value, int binary,
             FrameworkParser *carry = nullptr, int final = 1) {
        bool pure = value->typePtr == state->byteArrayType && value->bytes == nullptr;
        if (binary < 0) binary = pure;
        if (!binary) {
            form = FormCharacters;
            TakeCharacters(state, value, carry, final);
            return TCL_OK;
        }
        form = FormBytes;
        if (value->typePtr == state->byteArrayType) {
            VelloxSize n;
            unsigned char *b = Tcl_GetByteArrayFromObj(value, &n);
            if (exclusive) {
                held = value;
                Tcl_IncrRefCount(held);
                bytes = reinterpret_cast<const char *>(b);
                length = n;
                return TCL_OK;
            }
            // Sized once: appending would reserve twice the length.
            Tcl_DStringSetLength(&copy, n);
            memcpy(Tcl_DStringValue(&copy), b, n);
            bytes = Tcl_DStringValue(&copy);
            length = Tcl_DStringLength(&copy);
            return TCL_OK;
        }
        return TakeByteString(interp, value);
    }

    // A string taken as bytes: each character is one byte, and a character
    // beyond U+00FF is an error rather than cut to its low byte.
    int TakeByteString(Tcl_Interp *interp, Tcl_Obj *value) {
        VelloxSize n;
        const char *s = Tcl_GetStringFromObj(value, &n);
        Tcl_DStringSetLength(&copy, n);
        unsigned char *out = reinterpret_cast<unsigned char *>(Tcl_DStringValue(&copy));
        unsigned char *start = out;
        const char *end = s + n;
        for (int index = 0; s < end; index++) {
            if (static_cast<unsigned char>(*s) < 0x80) {
                *out++ = static_cast<unsigned char>(*s++);
                continue;
            }
            Tcl_UniChar ch = 0;
            int size = Tcl_UtfToUniChar(s, &ch);
            if (ch > 0xFF) return NotAByte(interp, s, end, size, ch, index);
            *out++ = static_cast<unsigned char>(ch);
            s += size;
        }
        Tcl_DStringSetLength(&copy, static_cast<int>(out - start));
        bytes = Tcl_DStringValue(&copy);
        length = Tcl_DStringLength(&copy);
        return TCL_OK;
    }

    // The error for the character of `size` bytes at s, worded as Tcl words
    // its own refusal of a character that is not a byte.
    static int NotAByte(Tcl_Interp *interp, const char *s, const char *end, int size,
                        Tcl_UniChar ch, int index) {
        unsigned long code = ch;
        int shown = size;
        if (ch >= 0xD800 && ch <= 0xDBFF && end - s > size) {
            Tcl_UniChar low = 0;
            int lowSize = Tcl_UtfToUniChar(s + size, &low);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((ch - 0xD800UL) << 10) + (low - 0xDC00UL);
                shown += lowSize;
            }
        }
        Tcl_Obj *message = Tcl_ObjPrintf("expected byte sequence but character %d was '", index);
        Tcl_AppendToObj(message, s, shown);
        Tcl_AppendPrintfToObj(message, "' (U+%06lX)", code);
        Tcl_SetObjResult(interp, message);
        Tcl_SetErrorCode(interp, "TCL", "VALUE", "BYTES", nullptr);
        return TCL_ERROR;
    }

    void TakeCharacters(VelloxInterp *state, Tcl_Obj *value, FrameworkParser *carry, int final) {
        VelloxSize n;
        const char *s = Tcl_GetStringFromObj(value, &n);
        bool inPlace = true;
        if (carry && carry->carryLength) {
            Tcl_DStringAppend(&joined, carry->carry, carry->carryLength);
            Tcl_DStringAppend(&joined, s, n);
            carry->carryLength = 0;
            s = Tcl_DStringValue(&joined);
            n = Tcl_DStringLength(&joined);
            inPlace = false;
        }
        if (carry && !final && n >= 3 && EndsWithHighSurrogate(s, n)) {
            memcpy(carry->carry, s + n - 3, 3);
            carry->carryLength = 3;
            n -= 3;
        }
        if (!inPlace || NeedsConversion(s, n)) {
            if (!state->utf8) state->utf8 = Tcl_GetEncoding(nullptr, "utf-8");
            Tcl_UtfToExternalDString(state->utf8, s, n, &copy);
            bytes = Tcl_DStringValue(&copy);
            length = Tcl_DStringLength(&copy);
            return;
        }
        // Holding the value makes it shared, so nobody may change its string.
        held = value;
        Tcl_IncrRefCount(held);
        bytes = s;
        length = n;
    }

    // ED A0..AF xx is how Tcl's strings hold U+D800..U+DBFF.
    static bool EndsWithHighSurrogate(const char *s, int n) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(s + n - 3);
        return u[0] == 0xED && u[1] >= 0xA0 && u[1] <= 0xAF;
    }

    // Documents are long and almost never hold either form, so whole blocks
    // without a C0 or ED byte are passed over sixteen bytes at a time; the
    // byte loop decides the rest and is the rule.
    static bool NeedsConversion(const char *s, int n) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
        int i = 0;
#if defined(__SSE2__)
        const __m128i c0 = _mm_set1_epi8(char(0xC0)), ed = _mm_set1_epi8(char(0xED));
        for (; n - i >= 16; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, c0), _mm_cmpeq_epi8(v, ed))) &&
                NeedsConversionAt(u, i, i + 16, n))
                return true;
        }
#endif
        return NeedsConversionAt(u, i, n, n);
    }
    // Whether a sequence that Tcl uses in place of standard UTF-8 starts in
    // [from, to); n bounds the look at the byte after an ED.
    static bool NeedsConversionAt(const unsigned char *u, int from, int to, int n) {
        for (int i = from; i < to; i++) {
            if (u[i] == 0xC0 || (u[i] == 0xED && i + 1 < n && u[i + 1] >= 0xA0)) return true;
        }
        return false;
    }
};

// Whether the document takes a piece now. *skip is set when the piece is to
// be ignored quietly (after break).
int CheckCanParse(FrameworkParser *p, bool *skip) {
    Tcl_Interp *interp = p->interp;
    *skip = false;
    if (p->parsing || p->reading) {
        SetError(
            interp,
            Tcl_NewStringObj(p->parsing ? "cannot parse: the parser is running one of its callbacks"
                                        : "cannot parse: the parser is reading a channel",
                             -1),
            "BUSY", nullptr);
        return TCL_ERROR;
    }
    switch (p->status) {
        case StatusFinished:
            SetError(
                interp,
                Tcl_NewStringObj("the document is complete: reset the parser to parse another", -1),
                "FINISHED", nullptr);
            return TCL_ERROR;
        case StatusFailed: return RaiseFailure(p);
        case StatusBroken: *skip = true; return TCL_OK;
        default: break;
    }
    if (!p->document) {
        SetError(interp,
                 Tcl_NewStringObj("the parser has no document: its class could not create one; "
                                  "reset it",
                                  -1),
                 "NODOCUMENT", nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Turns the outcome of one piece into the command's result.
int Settle(FrameworkParser *p, int code, int final) {
    Tcl_Interp *interp = p->interp;
    if (p->pendingErrorInfo) {
        p->status = StatusFailed;
        return RaiseCallbackError(p);
    }
    if (p->failMessage) {
        p->status = StatusFailed;
        return RaiseFailure(p);
    }
    if (p->broken) {
        p->status = StatusBroken;
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (p->stopped) {
        // Freed or reset from a callback: the document is dropped, quietly.
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (code != TCL_OK) {
        RecordClassError(p, p->document, nullptr);
        p->status = StatusFailed;
        return RaiseFailure(p);
    }
    if (final) p->status = StatusFinished;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Feeds one piece to the document's class parser. The caller holds a
// reference on p.
int FeedPiece(FrameworkParser *p, const char *bytes, int length, int final) {
    p->started = 1;
    p->parsing = 1;
    p->stopped = 0;
    p->broken = 0;
    p->current = p->document;
    int code;
    if (p->parserClass->parseText) {
        code = p->parserClass->parseText(p->document, bytes, length, final);
        // The document ended, or failed, inside a run of text: the run ends
        // there, as it would at markup.
        if ((final || code != TCL_OK) && !p->stopped && EndsText(p, -1)) {
            // The class's message of a failure stays what the command reports.
            Tcl_InterpState saved = Tcl_SaveInterpState(p->interp, code);
            EndText(p, -1);
            code = Tcl_RestoreInterpState(p->interp, saved);
        }
    } else {
        Tcl_SetObjResult(p->interp, Tcl_ObjPrintf("parser class \"%s\" cannot parse",
                                                  Tcl_GetString(p->parserClass->name)));
        code = TCL_ERROR;
    }
    p->parsing = 0;
    p->current = nullptr;
    code = Settle(p, code, final);
    TreeAfterPiece(p);
    return code;
}

// A reset asked for by a callback happens once the parse is over, keeping
// the parse's own result.
int FinishOperation(FrameworkParser *p, int code) {
    if (!p->pendingReset) return code;
    p->pendingReset = 0;
    if (p->deleted) return code;
    Tcl_InterpState saved = Tcl_SaveInterpState(p->interp, code);
    if (ResetDocument(p) != TCL_OK) {
        Tcl_DiscardInterpState(saved);
        return TCL_ERROR;
    }
    return Tcl_RestoreInterpState(p->interp, saved);
}

// A failed read: the driver's own message and error code when it left them
// on the channel (a reflected channel's handler that raised an error), which
// are taken off it so that they are not raised again by the script's next
// use of the channel; else the system's error.
int ReadError(Tcl_Interp *interp, Tcl_Channel chan, Tcl_Obj *what) {
    Tcl_Obj *pending = nullptr;
    Tcl_Obj *interpPending = nullptr;
    Tcl_GetChannelError(chan, &pending);
    Tcl_GetChannelErrorInterp(interp, &interpPending);
    if (!pending) {
        pending = interpPending;
        interpPending = nullptr;
    }
    if (interpPending) Tcl_DecrRefCount(interpPending);
    int count;
    Tcl_Obj **items;
    if (pending && Tcl_ListObjGetElements(nullptr, pending, &count, &items) == TCL_OK &&
        count > 0) {
        // Return options, then the message when their count is odd.
        Tcl_Obj *message = count % 2 ? items[count - 1] : Tcl_NewStringObj("error reading", -1);
        Tcl_IncrRefCount(message);
        Tcl_Obj *options = Tcl_NewListObj(count - count % 2, items);
        Tcl_IncrRefCount(options);
        Tcl_Obj *errorCode = DictValue(options, "-errorcode");
        Tcl_SetObjResult(interp, message);
        Tcl_SetObjErrorCode(interp, errorCode ? errorCode : Tcl_NewStringObj("NONE", -1));
        Tcl_DecrRefCount(options);
        Tcl_DecrRefCount(message);
        Tcl_DecrRefCount(pending);
        return TCL_ERROR;
    }
    if (pending) Tcl_DecrRefCount(pending);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\": %s", Tcl_GetString(what),
                                           Tcl_PosixError(interp)));
    return TCL_ERROR;
}

// Whether the framework is reading chan already, further out on the stack.
bool BeingRead(VelloxInterp *state, Tcl_Channel chan) {
    for (ChannelRead *r = state->reads; r; r = r->outer) {
        if (r->chan == chan) return true;
    }
    return false;
}

// Reads a channel to its end in pieces, the last one final. The parser is
// busy for the whole call, reads included, so that a channel's own handler
// meets it as a callback would: parsing again is refused, and a reset or
// free takes effect once the call is over.
int FeedChannel(FrameworkParser *p, Tcl_Channel chan, Tcl_Obj *what) {
    char *buffer = static_cast<char *>(VelloxAlloc(kPieceSize));
    ChannelRead read = {chan, p->state->reads};
    p->state->reads = &read;
    p->reading = 1;
    p->stopped = 0;
    int code = TCL_OK;
    for (;;) {
        int n = Tcl_Read(chan, buffer, kPieceSize);
        // Freed or reset by the channel's handler: nothing more is parsed.
        if (p->stopped) break;
        if (n < 0) {
            code = ReadError(p->interp, chan, what);
            break;
        }
        int final = Tcl_Eof(chan);
        code = FeedPiece(p, buffer, n, final);
        if (code != TCL_OK || final || p->stopped || p->status != StatusReady) break;
    }
    p->reading = 0;
    p->state->reads = read.outer;
    VelloxFree(buffer);
    return code;
}

// A failure of an external entity: VELLOX ENTITY what systemId.
void EntityFailure(FrameworkParser *p, Tcl_Obj *message, const char *what, Tcl_Obj *systemId) {
    Tcl_Obj *code[] = {Tcl_NewStringObj("VELLOX", -1), Tcl_NewStringObj("ENTITY", -1),
                       Tcl_NewStringObj(what, -1), systemId};
    RecordFailure(p, message, Tcl_NewListObj(4, code));
}

// The channel that -entityrefcommand handed over by name. The framework
// takes the script's reference over, so that no script closes it while it
// is read and it is closed once read, whatever happens; null, with the
// failure recorded, when the name is no channel that can be read now.
Tcl_Channel TakeEntityChannel(FrameworkParser *p, Tcl_Obj *name, Tcl_Obj *systemId) {
    Tcl_Interp *interp = p->interp;
    const char *sysid = Tcl_GetString(systemId);
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(name), &mode);
    if (!chan) {
        EntityFailure(
            p, Tcl_ObjPrintf("%s for external entity \"%s\"", Tcl_GetStringResult(interp), sysid),
            "CHANNEL", systemId);
        Tcl_ResetResult(interp);
        return nullptr;
    }
    Tcl_RegisterChannel(nullptr, chan);
    Tcl_UnregisterChannel(interp, chan);
    const char *why = nullptr;
    if (!(mode & TCL_READABLE)) {
        why = "wasn't opened for reading";
    } else if (BeingRead(p->state, chan)) {
        why = "is being read by the parser";
    }
    if (why) {
        EntityFailure(p,
                      Tcl_ObjPrintf("channel \"%s\" for external entity \"%s\" %s",
                                    Tcl_GetString(name), sysid, why),
                      "CHANNEL", systemId);
        Tcl_UnregisterChannel(nullptr, chan);
        return nullptr;
    }
    return chan;
}

// A reader keeps an entity's text until its events are asked for, so a
// channel handed over for it is read whole here, as raw bytes, and closed.
int ReaderOpenEntityChannel(FrameworkParser *p, void *child, Tcl_Channel chan, Tcl_Obj *systemId) {
    Tcl_Interp *interp = p->interp;
    Tcl_Obj *whole = Tcl_NewObj();
    Tcl_IncrRefCount(whole);
    int ok = Tcl_SetChannelOption(interp, chan, "-translation", "binary") == TCL_OK &&
             Tcl_SetChannelOption(interp, chan, "-blocking", "1") == TCL_OK &&
             Tcl_ReadChars(chan, whole, -1, 0) >= 0;
    if (!ok) {
        const char *why = Tcl_GetStringResult(interp);
        if (!*why) why = Tcl_ErrnoMsg(Tcl_GetErrno());
        EntityFailure(p,
                      Tcl_ObjPrintf("%s for external entity \"%s\"", why, Tcl_GetString(systemId)),
                      "CHANNEL", systemId);
        Tcl_ResetResult(interp);
    }
    Tcl_UnregisterChannel(nullptr, chan);
    int opened = 0;
    if (ok) {
        int n;
        unsigned char *bytes = Tcl_GetByteArrayFromObj(whole, &n);
        opened = ReaderOpenEntity(p, child, reinterpret_cast<const char *>(bytes), n, systemId);
    } else if (p->parserClass->destroyParser) {
        p->parserClass->destroyParser(child);
    }
    Tcl_DecrRefCount(whole);
    return opened;
}

// Feeds an entity's parser from a channel in pieces, as parsechannel reads,
// and closes the channel. Gives the class's code; a failed read is recorded
// as the document's failure, with the driver's own message and code.
int FeedEntityChannel(FrameworkParser *p, void *child, Tcl_Channel chan, Tcl_Obj *systemId) {
    Tcl_Interp *interp = p->interp;
    const ParserClassRecord *cls = p->parserClass;
    int code = TCL_ERROR;
    if (Tcl_SetChannelOption(interp, chan, "-blocking", "1") != TCL_OK ||
        Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        EntityFailure(p,
                      Tcl_ObjPrintf("%s for external entity \"%s\"", Tcl_GetStringResult(interp),
                                    Tcl_GetString(systemId)),
                      "CHANNEL", systemId);
        Tcl_ResetResult(interp);
        Tcl_UnregisterChannel(nullptr, chan);
        return TCL_ERROR;
    }
    char *buffer = static_cast<char *>(VelloxAlloc(kPieceSize));
    ChannelRead read = {chan, p->state->reads};
    p->state->reads = &read;
    for (;;) {
        int n = Tcl_Read(chan, buffer, kPieceSize);
        if (p->stopped) {
            code = TCL_OK;
            break;
        }
        if (n < 0) {
            ReadError(interp, chan, systemId);
            Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
            Tcl_IncrRefCount(options);
            Tcl_Obj *errorCode = DictValue(options, "-errorcode");
            RecordFailure(p, Tcl_GetObjResult(interp),
                          errorCode ? errorCode : Tcl_NewStringObj("NONE", -1));
            Tcl_DecrRefCount(options);
            Tcl_ResetResult(interp);
            code = TCL_OK;  // recorded: the class has nothing to add
            break;
        }
        int final = Tcl_Eof(chan);
        code = cls->parseText ? cls->parseText(child, buffer, n, final) : TCL_ERROR;
        if (code != TCL_OK || final || p->stopped) break;
    }
    p->state->reads = read.outer;
    VelloxFree(buffer);
    Tcl_UnregisterChannel(nullptr, chan);
    return code;
}

// ---- Configuration --------------------------------------------------------------

int MissingValue(Tcl_Interp *interp, Tcl_Obj *option) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("value for \"%s\" missing", Tcl_GetString(option)));
    Tcl_SetErrorCode(interp, "TCL", "ARGUMENT", "MISSING", nullptr);
    return TCL_ERROR;
}

int LookupOption(Tcl_Interp *interp, Tcl_Obj *name, int *index) {
    return Tcl_GetIndexFromObjStruct(interp, name, kOptions, sizeof(OptionSpec), "option", 0,
                                     index);
}

Tcl_Obj *OptionValue(FrameworkParser *p, int index) {
    const OptionSpec &option = kOptions[index];
    switch (option.kind) {
        case KindParser: return p->parserClass->name;
        case KindBaseUrl: return p->baseUrl;
        case KindExpand: return Tcl_NewBooleanObj(p->expandEntities);
        case KindParamEntity: return Tcl_NewStringObj(kParamEntityModes[p->paramEntityMode], -1);
        case KindTree: return TreeOptionValue(p, option.callback);
        case KindCoalesce: return Tcl_NewBooleanObj(p->coalesceText);
        case KindNamespaces: return Tcl_NewBooleanObj(p->namespaces);
        case KindEdition: return Tcl_NewIntObj(p->edition);
        case KindCallback: break;
    }
    Tcl_Obj *value = p->callbacks[option.callback].value;
    return value ? value : Tcl_NewObj();
}

Tcl_Obj *OptionDefault(FrameworkParser *p, int index) {
    switch (kOptions[index].kind) {
        case KindParser: return p->state->classCount ? p->state->classes[0]->name : Tcl_NewObj();
        case KindExpand: return Tcl_NewBooleanObj(1);
        case KindParamEntity: return Tcl_NewStringObj(kParamEntityModes[kParamEntityNever], -1);
        case KindTree: return TreeOptionDefault(kOptions[index].callback);
        case KindCoalesce:
        case KindNamespaces: return Tcl_NewBooleanObj(0);
        case KindEdition: return Tcl_NewIntObj(kDefaultEdition);
        default: return Tcl_NewObj();
    }
}

// {-option dbName dbClass default value}, as Tk lists its options.
Tcl_Obj *OptionDescription(FrameworkParser *p, int index) {
    const OptionSpec &option = kOptions[index];
    Tcl_Obj *items[] = {Tcl_NewStringObj(option.name, -1), Tcl_NewStringObj(option.dbName, -1),
                        Tcl_NewStringObj(option.dbClass, -1), OptionDefault(p, index),
                        OptionValue(p, index)};
    return Tcl_NewListObj(5, items);
}

// The edition holds for a whole document: it may change only before the
// first piece, and then the class parser is made anew, since a class may fix
// its name rules when it makes its parser. The new one gets every option.
int ConfigureEdition(FrameworkParser *p, Tcl_Obj *value) {
    Tcl_Interp *interp = p->interp;
    int edition;
    if (Tcl_GetIntFromObj(nullptr, value, &edition) != TCL_OK || (edition != 4 && edition != 5)) {
        SetError(interp, Tcl_ObjPrintf("bad edition \"%s\": must be 4 or 5", Tcl_GetString(value)),
                 "VALUE", "-edition");
        return TCL_ERROR;
    }
    if (edition == p->edition) return TCL_OK;
    if (p->started) {
        SetError(interp,
                 Tcl_NewStringObj("cannot change -edition once a document has started: "
                                  "reset the parser first",
                                  -1),
                 "READONLY", "-edition");
        return TCL_ERROR;
    }
    int old = p->edition;
    p->edition = edition;
    // At creation the class parser is made once every option is known.
    if (!p->document) return TCL_OK;
    if (ResetDocument(p) == TCL_OK) return TCL_OK;
    // The parser stays usable with the edition it had.
    Tcl_Obj *message = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(message);
    p->edition = old;
    (void)ResetDocument(p);
    Tcl_SetObjResult(interp, message);
    Tcl_DecrRefCount(message);
    return TCL_ERROR;
}

// Sets one option. Before the class parser exists (creation) values are only
// checked and kept; afterwards class options go to the class first and are
// kept only when it accepts them.
int ConfigureOption(FrameworkParser *p, int index, Tcl_Obj *value) {
    Tcl_Interp *interp = p->interp;
    const OptionSpec &option = kOptions[index];
    void *document = p->document;
    switch (option.kind) {
        case KindParser:
            if (strcmp(Tcl_GetString(value), Tcl_GetString(p->parserClass->name)) == 0)
                return TCL_OK;
            SetError(interp,
                     Tcl_NewStringObj("cannot change -parser after the parser is created", -1),
                     "READONLY", "-parser");
            return TCL_ERROR;
        case KindBaseUrl:
            if (document && HandOption(p, document, "-baseurl", value) != TCL_OK) return TCL_ERROR;
            Replace(&p->baseUrl, value);
            return TCL_OK;
        case KindCoalesce: {
            // A run held already keeps the settings it began with.
            int flag;
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            p->coalesceText = flag;
            return TCL_OK;
        }
        case KindExpand: {
            int flag;
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            int old = p->expandEntities;
            p->expandEntities = flag;
            if (document && HandExpand(p, document) != TCL_OK) {
                p->expandEntities = old;
                return TCL_ERROR;
            }
            return TCL_OK;
        }
        case KindParamEntity: {
            int mode;
            if (Tcl_GetIndexFromObj(interp, value, kParamEntityModes, "value", 0, &mode) != TCL_OK)
                return TCL_ERROR;
            int old = p->paramEntityMode;
            p->paramEntityMode = mode;
            if (document && HandParamEntity(p, document) != TCL_OK) {
                p->paramEntityMode = old;
                return TCL_ERROR;
            }
            return TCL_OK;
        }
        case KindTree: {
            if (TreeConfigure(p, option.callback, value) != TCL_OK) return TCL_ERROR;
            // -ignorewhitespace leaves white space out of -textcommand too.
            int flag;
            if (option.callback == TreeIgnoreWhitespace &&
                Tcl_GetBooleanFromObj(nullptr, value, &flag) == TCL_OK)
                p->ignoreWhitespace = flag;
            return TCL_OK;
        }
        case KindNamespaces: {
            int flag;
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            if (flag == p->namespaces) return TCL_OK;
            if (!document) {
                p->namespaces = flag;
                return TCL_OK;
            }
            // The class refuses once its document has started. One that takes it
            // may have made its parser anew, which knows none of the others.
            p->namespaces = flag;
            if (HandNamespaces(p, document) != TCL_OK) {
                p->namespaces = !flag;
                return TCL_ERROR;
            }
            return HandClassOptions(p, document);
        }
        case KindEdition: return ConfigureEdition(p, value);
        case KindCallback: break;
    }
    return SetCallback(interp, &p->callbacks[option.callback], value);
}

int ConfigurePairs(FrameworkParser *p, int objc, Tcl_Obj *const objv[]) {
    Tcl_Interp *interp = p->interp;
    if (objc % 2) {
        int index;
        if (LookupOption(interp, objv[objc - 1], &index) != TCL_OK) return TCL_ERROR;
        return MissingValue(interp, objv[objc - 1]);
    }
    for (int i = 0; i < objc; i += 2) {
        int index;
        if (LookupOption(interp, objv[i], &index) != TCL_OK) return TCL_ERROR;
        if (ConfigureOption(p, index, objv[i + 1]) != TCL_OK) return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// ---- The parser command -----------------------------------------------------------

// The first piece with text decides how the whole document holds it. Text
// that is characters was decoded already: the class is told to read it as
// UTF-8 whatever the document declares.
int SettleTextForm(FrameworkParser *p, int form) {
    if (p->textForm == form) return TCL_OK;
    Tcl_Interp *interp = p->interp;
    if (p->textForm != FormUndecided) {
        SetError(interp,
                 Tcl_NewStringObj(form == FormBytes
                                      ? "cannot parse bytes: the document's text so far was "
                                        "characters; reset the parser to parse another"
                                      : "cannot parse characters: the document's text so far was "
                                        "bytes; reset the parser to parse another",
                                  -1),
                 "MIXED", nullptr);
        return TCL_ERROR;
    }
    if (form == FormCharacters &&
        HandOption(p, p->document, "-encoding", Tcl_NewStringObj("utf-8", -1)) != TCL_OK)
        return TCL_ERROR;
    p->textForm = form;
    return TCL_OK;
}

// Where a piece of Tcl's string s of n bytes that starts at `at` ends: at
// most kPieceSize bytes on, between two characters (Tcl's two halves of a
// character beyond U+FFFF are two; PieceText joins them again).
int PieceEnd(const char *s, int n, int at) {
    if (n - at <= kPieceSize) return n;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    int end = at + kPieceSize;
    while (end > at && (u[end] & 0xC0) == 0x80) end--;
    return end > at ? end : at + kPieceSize;
}

// One piece of a value given to parse, as PieceText takes it. exclusive:
// the caller made the value and holds its only reference.
int FeedOnePiece(FrameworkParser *p, Tcl_Obj *value, int binary, int final,
                 bool exclusive = false) {
    PieceText text;
    text.exclusive = exclusive;
    int code = text.Take(p->state, p->interp, value, binary, p, final);
    // An empty piece holds no text of either form.
    if (code == TCL_OK && (text.length > 0 || p->carryLength)) code = SettleTextForm(p, text.form);
    if (code == TCL_OK) code = FeedPiece(p, text.bytes, text.length, final);
    return code;
}

// Feeds a value given to parse. A long byte array or string goes in pieces,
// as parsefile feeds a file, each copied or converted only when it is fed:
// a callback that stops the document leaves the rest of the value
// untouched. (A string read as bytes is checked whole, so that an error
// names the character's place in the whole value.)
int FeedValue(FrameworkParser *p, Tcl_Obj *value, int binary, int final) {
    bool pure = value->typePtr == p->state->byteArrayType && value->bytes == nullptr;
    if (binary < 0) binary = pure;
    int length;
    if (pure) Tcl_GetByteArrayFromObj(value, &length);
    else Tcl_GetStringFromObj(value, &length);
    if (length <= kPieceSize || (binary && !pure)) return FeedOnePiece(p, value, binary, final);
    // Held, the value is shared, so nobody may change its string; a byte
    // array may still be shimmered by a callback, so its bytes are asked
    // for again for every piece.
    Tcl_IncrRefCount(value);
    int code = TCL_OK;
    int at = 0;
    do {
        Tcl_Obj *piece;
        int end;
        if (pure) {
            end = length - at > kPieceSize ? at + kPieceSize : length;
            piece = Tcl_NewByteArrayObj(Tcl_GetByteArrayFromObj(value, nullptr) + at, end - at);
        } else {
            const char *s = Tcl_GetString(value);
            end = PieceEnd(s, length, at);
            piece = Tcl_NewStringObj(s + at, end - at);
        }
        Tcl_IncrRefCount(piece);
        at = end;
        // The piece is seen by nobody else: its bytes, copied once from the
        // value, are fed in place.
        code = FeedOnePiece(p, piece, binary, final && at == length, true);
        Tcl_DecrRefCount(piece);
    } while (at < length && code == TCL_OK && !p->stopped && p->status == StatusReady);
    Tcl_DecrRefCount(value);
    return code;
}

// $p parse ?-final bool? ?-binary bool? data
int ParseCmd(FrameworkParser *p, int objc, Tcl_Obj *const objv[]) {
    Tcl_Interp *interp = p->interp;
    if (objc < 3 || objc % 2 == 0 || objc > 7) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-final bool? ?-binary bool? data");
        return TCL_ERROR;
    }
    int final = 1;
    int binary = -1;
    static const char *const switches[] = {"-binary", "-final", nullptr};
    enum { SwitchBinary, SwitchFinal };
    for (int i = 2; i < objc - 1; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], switches, "switch", 0, &index) != TCL_OK ||
            Tcl_GetBooleanFromObj(interp, objv[i + 1], index == SwitchFinal ? &final : &binary) !=
                TCL_OK)
            return TCL_ERROR;
    }
    bool skip;
    if (CheckCanParse(p, &skip) != TCL_OK) return TCL_ERROR;
    if (skip) return TCL_OK;
    PreserveParser(p);
    int code = FeedValue(p, objv[objc - 1], binary, final);
    code = FinishOperation(p, code);
    ReleaseParser(p);
    return code;
}

int ParseFileCmd(FrameworkParser *p, int objc, Tcl_Obj *const objv[]) {
    Tcl_Interp *interp = p->interp;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "path");
        return TCL_ERROR;
    }
    bool skip;
    if (CheckCanParse(p, &skip) != TCL_OK) return TCL_ERROR;
    if (skip) return TCL_OK;
    if (SettleTextForm(p, FormBytes) != TCL_OK) return TCL_ERROR;
    // Not registered in the interpreter, so no callback can close it.
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, objv[2], "r", 0);
    if (!chan) return TCL_ERROR;
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return ChannelOptionError(interp);
    }
    PreserveParser(p);
    int code = FeedChannel(p, chan, objv[2]);
    Tcl_Close(nullptr, chan);
    code = FinishOperation(p, code);
    ReleaseParser(p);
    return code;
}

// The channel options that parsechannel changes for the read and restores.
const char *const kSavedChannelOptions[] = {"-blocking", "-translation", "-encoding", "-eofchar"};
constexpr int kSavedChannelOptionCount = 4;

int ParseChannelCmd(FrameworkParser *p, int objc, Tcl_Obj *const objv[]) {
    Tcl_Interp *interp = p->interp;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "channel");
        return TCL_ERROR;
    }
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[2]), &mode);
    if (!chan) return TCL_ERROR;
    if (!(mode & TCL_READABLE)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("channel \"%s\" wasn't opened for reading",
                                               Tcl_GetString(objv[2])));
        // The code of reading a descriptor opened only for writing.
        Tcl_SetErrno(EBADF);
        Tcl_PosixError(interp);
        return TCL_ERROR;
    }
    bool skip;
    if (CheckCanParse(p, &skip) != TCL_OK) return TCL_ERROR;
    if (skip) return TCL_OK;
    // A read of the same channel from inside its own read would find the
    // channel's buffers in the middle of being filled.
    if (BeingRead(p->state, chan)) {
        SetError(interp,
                 Tcl_ObjPrintf("cannot parse: channel \"%s\" is being read by the parser",
                               Tcl_GetString(objv[2])),
                 "BUSY", nullptr);
        return TCL_ERROR;
    }
    if (SettleTextForm(p, FormBytes) != TCL_OK) return TCL_ERROR;
    // Our own reference keeps the channel open if a callback closes it.
    Tcl_RegisterChannel(nullptr, chan);
    Tcl_DString saved[kSavedChannelOptionCount];
    for (int i = 0; i < kSavedChannelOptionCount; i++) {
        Tcl_DStringInit(&saved[i]);
        Tcl_GetChannelOption(nullptr, chan, kSavedChannelOptions[i], &saved[i]);
    }
    int code = TCL_ERROR;
    if (Tcl_SetChannelOption(interp, chan, "-blocking", "1") == TCL_OK &&
        Tcl_SetChannelOption(interp, chan, "-translation", "binary") == TCL_OK) {
        PreserveParser(p);
        code = FeedChannel(p, chan, objv[2]);
        code = FinishOperation(p, code);
        ReleaseParser(p);
    } else {
        ChannelOptionError(interp);
    }
    // -translation resets the encoding and end-of-file character, so it goes first.
    const int order[] = {1, 2, 3, 0};
    for (int i : order) {
        Tcl_SetChannelOption(nullptr, chan, kSavedChannelOptions[i], Tcl_DStringValue(&saved[i]));
        Tcl_DStringFree(&saved[i]);
    }
    Tcl_UnregisterChannel(nullptr, chan);
    return code;
}

int ParserObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    FrameworkParser *p = static_cast<FrameworkParser *>(clientData);
    static const char *const subcommands[] = {"cget",         "configure", "free",  "get",  "parse",
                                              "parsechannel", "parsefile", "reset", nullptr};
    enum {
        SubCget,
        SubConfigure,
        SubFree,
        SubGet,
        SubParse,
        SubParseChannel,
        SubParseFile,
        SubReset
    };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    int sub;
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &sub) != TCL_OK)
        return TCL_ERROR;
    switch (sub) {
        case SubCget: {
            // $p cget -option
            if (objc != 3) {
                Tcl_WrongNumArgs(interp, 2, objv, "option");
                return TCL_ERROR;
            }
            int index;
            if (LookupOption(interp, objv[2], &index) != TCL_OK) return TCL_ERROR;
            Tcl_SetObjResult(interp, OptionValue(p, index));
            return TCL_OK;
        }
        case SubConfigure: {
            // $p configure ?-option? ?value -option value ...?
            if (objc == 2) {
                Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
                for (int i = 0; i < kOptionCount; i++) {
                    Tcl_ListObjAppendElement(nullptr, list, OptionDescription(p, i));
                }
                Tcl_SetObjResult(interp, list);
                return TCL_OK;
            }
            if (objc == 3) {
                int index;
                if (LookupOption(interp, objv[2], &index) != TCL_OK) return TCL_ERROR;
                Tcl_SetObjResult(interp, OptionDescription(p, index));
                return TCL_OK;
            }
            return ConfigurePairs(p, objc - 2, objv + 2);
        }
        case SubFree:
            // $p free
            if (objc != 2) {
                Tcl_WrongNumArgs(interp, 2, objv, nullptr);
                return TCL_ERROR;
            }
            // Deleting may free p; it is not touched afterwards.
            Tcl_DeleteCommandFromToken(interp, p->command);
            return TCL_OK;
        case SubGet: {
            // $p get name
            if (objc < 3) {
                Tcl_WrongNumArgs(interp, 2, objv, "name");
                return TCL_ERROR;
            }
            void *instance = p->current ? p->current : p->document;
            if (!instance || !p->parserClass->getParserValue) {
                SetError(interp, Tcl_NewStringObj("the parser has no document to ask", -1),
                         "NODOCUMENT", nullptr);
                return TCL_ERROR;
            }
            if (p->parserClass->getParserValue(instance, objc - 2, objv + 2) != TCL_OK)
                return ClassError(interp, p->parserClass);
            return TCL_OK;
        }
        case SubParse:
            // $p parse ?-final bool? ?-binary bool? data
            return ParseCmd(p, objc, objv);
        case SubParseChannel:
            // $p parsechannel channel
            return ParseChannelCmd(p, objc, objv);
        case SubParseFile:
            // $p parsefile path
            return ParseFileCmd(p, objc, objv);
        case SubReset:
            // $p reset
            if (objc != 2) {
                Tcl_WrongNumArgs(interp, 2, objv, nullptr);
                return TCL_ERROR;
            }
            if (p->parsing || p->reading) {
                p->pendingReset = 1;
                StopDocument(p);
                return TCL_OK;
            }
            return ResetDocument(p);
    }
    return TCL_OK;
}

// ---- vellox::parser and vellox::classes ------------------------------------------

// The class that option/value pairs ask for, the names of the options
// checked on the way.
int ChooseClass(VelloxInterp *state, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                const ParserClassRecord **chosen) {
    const ParserClassRecord *parserClass = state->classCount ? state->classes[0] : nullptr;
    for (int i = 0; i < objc; i += 2) {
        int index;
        if (LookupOption(interp, objv[i], &index) != TCL_OK) return TCL_ERROR;
        if (i + 1 == objc) return MissingValue(interp, objv[i]);
        if (kOptions[index].kind == KindParser) {
            parserClass = FindClass(state, Tcl_GetString(objv[i + 1]));
            if (!parserClass) {
                BadClassError(interp, state, objv[i + 1]);
                return TCL_ERROR;
            }
        }
    }
    if (!parserClass) {
        SetError(interp, Tcl_NewStringObj("no parser class is registered", -1), "CLASS", nullptr);
        return TCL_ERROR;
    }
    *chosen = parserClass;
    return TCL_OK;
}

// A parser record of the class with the options of the pairs and its
// document, or null with the message in the interpreter result.
FrameworkParser *MakeParser(VelloxInterp *state, const ParserClassRecord *parserClass, int objc,
                            Tcl_Obj *const objv[]) {
    FrameworkParser *p = static_cast<FrameworkParser *>(VelloxAlloc(sizeof(FrameworkParser)));
    memset(static_cast<void *>(p), 0, sizeof(FrameworkParser));
    p->interp = state->interp;
    p->parserClass = parserClass;
    p->state = state;
    state->refCount++;
    p->refCount = 1;
    p->status = StatusReady;
    p->expandEntities = 1;
    p->paramEntityMode = kParamEntityNever;
    p->edition = kDefaultEdition;
    Replace(&p->baseUrl, Tcl_NewObj());
    for (int i = 0; i < objc; i += 2) {
        int index;
        LookupOption(nullptr, objv[i], &index);
        if (kOptions[index].kind == KindParser) continue;
        if (ConfigureOption(p, index, objv[i + 1]) != TCL_OK) {
            ReleaseParser(p);
            return nullptr;
        }
    }
    if (CreateDocument(p) != TCL_OK) {
        ReleaseParser(p);
        return nullptr;
    }
    return p;
}

// vellox::parser ?name? ?-option value ...?
int ParserCreateCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    VelloxInterp *state = static_cast<VelloxInterp *>(clientData);
    int first = 1;
    Tcl_Obj *name = nullptr;
    if (objc > 1 && Tcl_GetString(objv[1])[0] != '-') {
        name = objv[1];
        first = 2;
    }
    // Names are checked and the class chosen before anything is made.
    const ParserClassRecord *parserClass;
    if (ChooseClass(state, interp, objc - first, objv + first, &parserClass) != TCL_OK)
        return TCL_ERROR;
    // A relative name is taken in the current namespace, as [proc] does;
    // Tcl_CreateObjCommand alone would put it in the global one.
    Tcl_Obj *commandName = nullptr;
    if (name) {
        const char *given = Tcl_GetString(name);
        if (given[0] == ':' && given[1] == ':') {
            commandName = name;
        } else {
            Tcl_Namespace *ns = Tcl_GetCurrentNamespace(interp);
            commandName = Tcl_NewStringObj(ns->fullName, -1);
            if (ns->parentPtr) Tcl_AppendToObj(commandName, "::", 2);
            Tcl_AppendToObj(commandName, given, -1);
        }
        Tcl_IncrRefCount(commandName);
        if (Tcl_FindCommand(interp, Tcl_GetString(commandName), nullptr, TCL_GLOBAL_ONLY)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("command \"%s\" already exists", given));
            Tcl_SetErrorCode(interp, "TCL", "OPERATION", "PARSER", "TARGET_EXISTS", given, nullptr);
            Tcl_DecrRefCount(commandName);
            return TCL_ERROR;
        }
    }

    FrameworkParser *p = MakeParser(state, parserClass, objc - first, objv + first);
    if (!p) {
        if (commandName) Tcl_DecrRefCount(commandName);
        return TCL_ERROR;
    }

    if (!commandName) {
        for (;;) {
            commandName = Tcl_ObjPrintf("::vellox%u", state->nextId++);
            Tcl_IncrRefCount(commandName);
            if (!Tcl_FindCommand(interp, Tcl_GetString(commandName), nullptr, TCL_GLOBAL_ONLY))
                break;
            Tcl_DecrRefCount(commandName);
        }
    }
    p->command = Tcl_CreateObjCommand(interp, Tcl_GetString(commandName), ParserObjCmd, p,
                                      ParserCommandDeleted);
    Tcl_DecrRefCount(commandName);
    Tcl_Obj *fullName = Tcl_NewObj();
    Tcl_GetCommandFullName(interp, p->command, fullName);
    Tcl_SetObjResult(interp, fullName);
    return TCL_OK;
}

// vellox::classes
int ClassesCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    VelloxInterp *state = static_cast<VelloxInterp *>(clientData);
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < state->classCount; i++) {
        Tcl_ListObjAppendElement(nullptr, list, state->classes[i]->name);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// The registry of interp, made with the package's commands on first use.
VelloxInterp *EnsureState(Tcl_Interp *interp) {
    VelloxInterp *state = static_cast<VelloxInterp *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
    if (state) return state;
    state = static_cast<VelloxInterp *>(VelloxAlloc(sizeof(VelloxInterp)));
    memset(static_cast<void *>(state), 0, sizeof(VelloxInterp));
    state->interp = interp;
    state->refCount = 5;  // the assoc data and the four commands
    state->byteArrayType = Tcl_GetObjType("bytearray");
    InitEncodingTables(state);
    Tcl_SetAssocData(interp, kAssocKey, StateAssocDeleted, state);
    Tcl_CreateObjCommand(interp, "::vellox::parser", ParserCreateCmd, state, StateCommandDeleted);
    Tcl_CreateObjCommand(interp, "::vellox::classes", ClassesCmd, state, StateCommandDeleted);
    Tcl_CreateObjCommand(interp, "::vellox::tree", TreeCmd, state, StateCommandDeleted);
    RegisterOpenUnder(interp);
    Tcl_CreateObjCommand(interp, "::vellox::reader", ReaderCreateCmd, state, StateCommandDeleted);
    return state;
}

}  // namespace

// ---- For the tree builder (tree.h) -------------------------------------------------

int SetCommandOption(Tcl_Interp *interp, Callback *cb, Tcl_Obj *value) {
    return SetCallback(interp, cb, value);
}

void ClearCommandOption(Callback *cb) { ClearCallback(cb); }

void FailDocument(FrameworkParser *p, Tcl_Obj *message, Tcl_Obj *errorCode) {
    RecordFailure(p, message, errorCode);
}

int RunCommandOption(FrameworkParser *p, Callback *cb, const char *option, int argc,
                     Tcl_Obj *const argv[]) {
    return RunPrefix(p, cb->prefix, option, argc, argv);
}

FrameworkParser *NewParserRecord(VelloxInterp *state, int objc, Tcl_Obj *const objv[]) {
    const ParserClassRecord *parserClass;
    if (ChooseClass(state, state->interp, objc, objv, &parserClass) != TCL_OK) return nullptr;
    return MakeParser(state, parserClass, objc, objv);
}

int ParserSubcommand(FrameworkParser *p, int objc, Tcl_Obj *const objv[]) {
    return ParserObjCmd(p, p->interp, objc, objv);
}

void DropParserRecord(FrameworkParser *p) {
    p->deleted = 1;
    p->stopped = 1;
    ReleaseParser(p);
}

// ---- For the reader ----------------------------------------------------------------

void HoldParser(FrameworkParser *p) { PreserveParser(p); }
void LetGoParser(FrameworkParser *p) { ReleaseParser(p); }

void RecordEntityFailure(FrameworkParser *p, void *instance, Tcl_Obj *systemId) {
    if (!p->stopped) RecordClassError(p, instance, systemId);
}

int RaiseRecordedFailure(FrameworkParser *p) {
    if (p->pendingErrorInfo) return RaiseCallbackError(p);
    return RaiseFailure(p);
}

Tcl_Obj *AskClass(FrameworkParser *p, void *instance, const char *name) {
    return QueryValue(p, instance, name);
}

void EndHeldText(FrameworkParser *p) { EndText(p, -1); }

int SettleBytesForm(FrameworkParser *p) { return SettleTextForm(p, FormBytes); }

struct ValuePiece {
    Tcl_Obj *piece;  // the part of the value, held
    PieceText text;  // its bytes
};

ValuePiece *TakeValuePiece(FrameworkParser *p, Tcl_Obj *value, int binary, int *at, int *final) {
    bool pure = value->typePtr == p->state->byteArrayType && value->bytes == nullptr;
    if (binary < 0) binary = pure;
    int length;
    Tcl_Obj *piece;
    int end;
    if (pure) {
        unsigned char *b = Tcl_GetByteArrayFromObj(value, &length);
        end = length - *at > kPieceSize ? *at + kPieceSize : length;
        piece = Tcl_NewByteArrayObj(b + *at, end - *at);
    } else {
        const char *s = Tcl_GetStringFromObj(value, &length);
        // A string read as bytes is taken whole, so that an error names the
        // character's place in the whole value.
        end = binary ? length : PieceEnd(s, length, *at);
        piece = Tcl_NewStringObj(s + *at, end - *at);
    }
    *at = end;
    *final = end == length;
    ValuePiece *held = new (VelloxAlloc(sizeof(ValuePiece))) ValuePiece;
    held->piece = piece;
    Tcl_IncrRefCount(piece);
    // Nobody else sees the piece, so a byte array's bytes are fed in place.
    held->text.exclusive = true;
    int code = held->text.Take(p->state, p->interp, piece, binary, p, *final);
    if (code == TCL_OK && (held->text.length > 0 || p->carryLength))
        code = SettleTextForm(p, held->text.form);
    if (code != TCL_OK) {
        FreeValuePiece(held);
        return nullptr;
    }
    return held;
}

const char *ValuePieceBytes(ValuePiece *piece, int *length) {
    *length = piece->text.length;
    return piece->text.bytes;
}

void FreeValuePiece(ValuePiece *piece) {
    if (!piece) return;
    Tcl_Obj *value = piece->piece;
    piece->~ValuePiece();
    VelloxFree(piece);
    Tcl_DecrRefCount(value);
}
namespace {

// A null string is empty, as a null object is.
inline void NoNull(const char **s, int *length) {
    if (!*s) {
        *s = "";
        *length = 0;
    }
}

// One string made an object for the callback `id`, held around the call.
void ReportString(void *parser, int id, const char *s, int length) {
    if (!Listener(parser, id)) return;
    NoNull(&s, &length);
    Tcl_Obj *args[] = {Tcl_NewStringObj(s, length)};
    Tcl_IncrRefCount(args[0]);
    Report(parser, id, args);
    Tcl_DecrRefCount(args[0]);
}

}  // namespace

// ---- Public functions ------------------------------------------------------------

extern "C" {

int Vellox_Init(Tcl_Interp *interp) {
    if (!Tcl_InitStubs(interp, "8.6-10", 0)) return TCL_ERROR;
    EnsureState(interp);
    return Tcl_PkgProvide(interp, "vellox", kVersion);
}

int Vellox_RegisterXMLParser(Tcl_Interp *interp, ParserClassRecord *record) {
    if (!interp || !record || !record->name || !record->createParser) return 1;
    // A class may register before [package require vellox] ran in interp.
    if (!tclStubsPtr && !Tcl_InitStubs(interp, "8.6-10", 0)) return 1;
    const char *name = Tcl_GetString(record->name);
    if (!*name) return 1;
    VelloxInterp *state = EnsureState(interp);
    Tcl_PkgProvide(interp, "vellox", kVersion);
    for (int i = 0; i < state->classCount; i++) {
        if (state->classes[i] == record) return 0;
    }
    Tcl_IncrRefCount(record->name);
    for (int i = 0; i < state->classCount; i++) {
        if (strcmp(Tcl_GetString(state->classes[i]->name), name) == 0) {
            state->retired = Grow(state->retired, state->retiredCount, &state->retiredCapacity);
            state->retired[state->retiredCount++] = state->classes[i];
            state->classes[i] = record;
            return 0;
        }
    }
    state->classes = Grow(state->classes, state->classCount, &state->classCapacity);
    state->classes[state->classCount++] = record;
    return 0;
}

void Vellox_ElementStartHandler(void *parser, Tcl_Obj *name, Tcl_Obj *, Tcl_Obj *attributes,
                                Tcl_Obj *) {
    // A record takes the event whole: a run of text before it ends first.
    EndText(parser, CbStart);
    if (TreeListening(parser) && TreeStart(FromHandle(parser), name, attributes)) return;
    Report(parser, CbStart, {name, attributes});
}

void Vellox_ElementEndHandler(void *parser, Tcl_Obj *name) {
    // A record takes the event whole: a run of text before it ends first.
    EndText(parser, CbEnd);
    if (TreeListening(parser) && TreeEnd(FromHandle(parser))) return;
    Report(parser, CbEnd, {name});
}

void Vellox_CharacterDataHandler(void *parser, Tcl_Obj *text) {
    if (TreeListening(parser) && TreeText(FromHandle(parser), text)) return;
    FrameworkParser *p = Listener(parser, CbText);
    if (p && (p->coalesceText || p->ignoreWhitespace || p->textRun.text)) {
        TakeText(p, text, DeliverText);
        return;
    }
    if (p) RunCallback(p, CbText, 1, &text);
}

void Vellox_ProcessingInstructionHandler(void *parser, Tcl_Obj *target, Tcl_Obj *data) {
    // A record takes the event whole: a run of text before it ends first.
    EndText(parser, CbPi);
    if (TreeListening(parser) && TreePi(FromHandle(parser), target, data)) return;
    Report(parser, CbPi, {target, data});
}

void Vellox_DefaultHandler(void *parser, Tcl_Obj *text) {
    // A record takes the event whole: a run of text before it ends first.
    EndText(parser, CbDefault);
    if (TreeListening(parser) && TreeDefault(FromHandle(parser), text)) return;
    Report(parser, CbDefault, {text});
}

void Vellox_CommentHandler(void *parser, Tcl_Obj *text) {
    // A record takes the event whole: a run of text before it ends first.
    EndText(parser, CbComment);
    if (TreeListening(parser) && TreeComment(FromHandle(parser), text)) return;
    Report(parser, CbComment, {text});
}

// The string forms: the builder takes the bytes; a callback gets the
// objects a class would have made of them.

void Vellox_ElementStartString(void *parser, const char *name, int nameLength,
                               const VelloxString *attributes, int attributeCount) {
    NoNull(&name, &nameLength);
    // As in the object forms: a record takes the event whole, so a run of
    // text before it ends first.
    EndText(parser, CbStart);
    if (TreeListening(parser) &&
        TreeStartStrings(FromHandle(parser), name, nameLength, attributes, attributeCount)) {
        return;
    }
    if (!Listener(parser, CbStart)) return;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; attributes && i < 2 * attributeCount; i++) {
        const char *bytes = attributes[i].bytes;
        int length = attributes[i].length;
        NoNull(&bytes, &length);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(bytes, length));
    }
    Tcl_Obj *args[] = {Tcl_NewStringObj(name, nameLength), list};
    Tcl_IncrRefCount(args[0]);
    Tcl_IncrRefCount(args[1]);
    Report(parser, CbStart, args);
    Tcl_DecrRefCount(args[0]);
    Tcl_DecrRefCount(args[1]);
}

void Vellox_ElementEndString(void *parser, const char *name, int nameLength) {
    EndText(parser, CbEnd);
    if (TreeListening(parser) && TreeEnd(FromHandle(parser))) return;
    ReportString(parser, CbEnd, name, nameLength);
}

void Vellox_CharacterDataString(void *parser, const char *text, int length) {
    NoNull(&text, &length);
    if (TreeListening(parser) && TreeTextBytes(FromHandle(parser), text, length)) return;
    // Through the object form, which holds runs of text for -coalescetext
    // and -ignorewhitespace.
    if (!Listener(parser, CbText)) return;
    Tcl_Obj *obj = Tcl_NewStringObj(text, length);
    Tcl_IncrRefCount(obj);
    Vellox_CharacterDataHandler(parser, obj);
    Tcl_DecrRefCount(obj);
}

void Vellox_DefaultString(void *parser, const char *text, int length) {
    NoNull(&text, &length);
    EndText(parser, CbDefault);
    if (TreeListening(parser) && TreeDefaultBytes(FromHandle(parser), text, length)) return;
    ReportString(parser, CbDefault, text, length);
}

void Vellox_UnparsedDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *base, Tcl_Obj *systemId,
                                Tcl_Obj *publicId, Tcl_Obj *notation) {
    Report(parser, CbEntityDecl, {name, base, systemId, publicId, notation});
}

void Vellox_NotationDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *base, Tcl_Obj *systemId,
                                Tcl_Obj *publicId) {
    Report(parser, CbNotationDecl, {name, base, systemId, publicId});
}

void Vellox_ElementDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *model) {
    Report(parser, CbElementDecl, {name, model});
}

void Vellox_AttlistDeclHandler(void *parser, Tcl_Obj *name, Tcl_Obj *attributes) {
    Report(parser, CbAttlistDecl, {name, attributes});
}

void Vellox_StartDoctypeDeclHandler(void *parser, Tcl_Obj *name) {
    Report(parser, CbDoctypeStart, {name});
}

void Vellox_EndDoctypeDeclHandler(void *parser) {
    EndText(parser, CbDoctypeEnd);
    if (FrameworkParser *p = Listener(parser, CbDoctypeEnd)) {
        if (p->reader) ReaderEvent(p, CbDoctypeEnd, 0, nullptr);
        else RunCallback(p, CbDoctypeEnd, 0, nullptr);
    }
}

void Vellox_StartNamespaceDeclHandler(void *parser, Tcl_Obj *prefix, Tcl_Obj *namespaceName) {
    Report(parser, CbStartNamespace, {prefix, namespaceName});
}

void Vellox_EndNamespaceDeclHandler(void *parser, Tcl_Obj *prefix) {
    Report(parser, CbEndNamespace, {prefix});
}

int Vellox_EventWanted(void *parser, int event) {
    // An event this framework does not know: the class builds its objects.
    if (event < 0 || event >= CbCount) return 1;
    // The event ends a run of text held before it, whether or not it has a
    // callback of its own.
    if (parser) {
        FrameworkParser *p = FromHandle(parser);
        if (p->parsing && !p->stopped && EndsText(p, event)) return 1;
    }
    if (TreeListening(parser)) {
        int wanted = TreeWanted(FromHandle(parser), event);
        if (wanted >= 0) return wanted;
    }
    return Listener(parser, event) != nullptr;
}

int Vellox_NotStandaloneHandler(void *parser) {
    EndText(parser, CbStandalone);
    FrameworkParser *p = Listener(parser, CbStandalone);
    if (!p) return 1;
    int code = RunCallback(p, CbStandalone, 0, nullptr);
    if (code == TCL_ERROR || code == TCL_BREAK || code == TCL_CONTINUE) return 1;
    Tcl_Interp *interp = p->interp;
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    int standalone = 1;
    if (Tcl_GetBooleanFromObj(interp, result, &standalone) != TCL_OK) {
        RecordCallbackError(p, CallbackOptionName(CbStandalone));
        standalone = 1;
    }
    Tcl_DecrRefCount(result);
    Tcl_ResetResult(interp);
    return standalone ? 1 : 0;
}

int Vellox_ExternalEntityRefHandler(void *parser, Tcl_Obj *context, Tcl_Obj *base,
                                    Tcl_Obj *systemId, Tcl_Obj *publicId) {
    EndText(parser, CbEntityRef);
    FrameworkParser *p = Listener(parser, CbEntityRef);
    if (!p) return 0;
    Tcl_Interp *interp = p->interp;
    EventArgs args(3, base, systemId, publicId);
    const char *sysid = Tcl_GetString(args.v[1]);
    if (p->entityDepth >= kMaxEntityDepth) {
        Tcl_Obj *code[] = {Tcl_NewStringObj("VELLOX", -1), Tcl_NewStringObj("ENTITY", -1),
                           Tcl_NewStringObj("DEPTH", -1), args.v[1]};
        RecordFailure(p,
                      Tcl_ObjPrintf("external entity \"%s\" nested more than %d levels deep", sysid,
                                    kMaxEntityDepth),
                      Tcl_NewListObj(4, code));
        return 0;
    }
    // Return options left from before would be taken for the callback's own.
    Tcl_ResetResult(interp);
    int code = RunCallback(p, CbEntityRef, args.n, args.v);
    // continue skips the entity; error and break have stopped the document.
    if (code == TCL_ERROR || code == TCL_BREAK || code == TCL_CONTINUE || p->stopped) {
        Tcl_ResetResult(interp);
        return 0;
    }
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    EntityResult how;
    PieceText text;
    int taken = TakeEntityReturnOptions(interp, code, &how);
    if (taken == TCL_OK && how.channel && how.binary == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("a channel is read as bytes: -binary 0 "
                                                  "and -channel 1 cannot go together",
                                                  -1));
        Tcl_SetErrorCode(interp, "VELLOX", "ENTITY", "CHANNEL", sysid, nullptr);
        taken = TCL_ERROR;
    }
    if (taken != TCL_OK) {
        Tcl_DecrRefCount(result);
        RecordCallbackError(p, CallbackOptionName(CbEntityRef));
        return 0;
    }
    Tcl_ResetResult(interp);
    Tcl_Channel chan = nullptr;
    if (how.channel) {
        chan = TakeEntityChannel(p, result, args.v[1]);
        Tcl_DecrRefCount(result);
        if (!chan) return 0;
        text.form = FormBytes;
    } else {
        // A byte array nobody else holds cannot change under the class: it
        // is fed in place.
        text.exclusive = result->refCount == 1;
        taken = text.Take(p->state, interp, result, how.binary);
        Tcl_DecrRefCount(result);
        if (taken != TCL_OK) {
            RecordCallbackError(p, CallbackOptionName(CbEntityRef));
            return 0;
        }
    }
    Tcl_ResetResult(interp);

    const ParserClassRecord *cls = p->parserClass;
    p->entityContext = context;
    void *child = cls->createEntityParser ? cls->createEntityParser(interp, p->current) : nullptr;
    p->entityContext = nullptr;
    // Characters were decoded by the script: what the entity declares is not
    // applied again.
    if (child && text.form == FormCharacters &&
        HandOption(p, child, "-encoding", Tcl_NewStringObj("utf-8", -1)) != TCL_OK) {
        if (cls->destroyParser) cls->destroyParser(child);
        child = nullptr;
    }
    if (!child) {
        const char *why = *Tcl_GetStringResult(interp)
                              ? Tcl_GetStringResult(interp)
                              : "the parser class cannot parse external entities";
        Tcl_Obj *ec[] = {Tcl_NewStringObj("VELLOX", -1), Tcl_NewStringObj("ENTITY", -1),
                         Tcl_NewStringObj("CREATE", -1), args.v[1]};
        RecordFailure(p, Tcl_ObjPrintf("%s for external entity \"%s\"", why, sysid),
                      Tcl_NewListObj(4, ec));
        Tcl_ResetResult(interp);
        if (chan) Tcl_UnregisterChannel(nullptr, chan);
        return 0;
    }
    // A reader reads the entity when its next events are asked for.
    if (p->reader) {
        if (!chan) return ReaderOpenEntity(p, child, text.bytes, text.length, args.v[1]);
        return ReaderOpenEntityChannel(p, child, chan, args.v[1]);
    }
    void *outer = p->current;
    p->current = child;
    p->entityDepth++;
    int parsed;
    if (chan) {
        parsed = FeedEntityChannel(p, child, chan, args.v[1]);
    } else {
        parsed = cls->parseText ? cls->parseText(child, text.bytes, text.length, 1) : TCL_ERROR;
    }
    p->entityDepth--;
    // An error after the document stopped is a consequence; the first stands.
    int ok = parsed == TCL_OK && !p->stopped;
    if (parsed != TCL_OK && !p->stopped) RecordClassError(p, child, args.v[1]);
    p->current = outer;
    if (cls->destroyParser) cls->destroyParser(child);
    Tcl_ResetResult(interp);
    return ok;
}

int Vellox_UnknownEncodingHandler(void *parser, Tcl_Obj *name, VelloxEncodingDescription *info) {
    if (!parser || !name || !info) return 0;
    return DescribeEncoding(FromHandle(parser)->state, Tcl_GetString(name), info);
}

}  // extern "C"
