// The pull reader: vellox::reader makes a command whose `next` gives the
// document's events one at a time, as lists.
//
// A reader keeps a framework parser of its own (a parser command in
// ::vellox::readers) in reader mode: its events come to ReaderEvent instead
// of callbacks, and the first of them asks the class parser to suspend, so
// that `next` returns with nothing of the parse on the C stack. The input is
// read a piece at a time, only when the class needs more; an external entity
// gets a class parser of its own, which is read to its end before the
// parser that referred to it goes on. Text always comes in whole runs, so an
// event that ends a run brings two events at once: the run is returned and
// the other one waits. So do the events of one tag that a class reports
// together (a namespace-aware parser's declarations, then the element's
// start): they wait in order after the first.
#include "vellox/internal.h"

#include <string.h>

constexpr int kReaderPiece = 64 * 1024;
// As for the callbacks' parse, external entities nest at most this deep.
constexpr int kMaxReaderEntities = 64;

enum SourceKind { SourceData, SourceFile, SourceChannel };

// An external entity being read: its class parser and its text.
struct ReaderEntity {
    void *instance;  // class parser, the reader's to destroy
    char *bytes;     // the entity's text, owned
    int length;
    Tcl_Obj *systemId;  // for messages
    int started;        // its text was handed over; from then on it is resumed
};

struct Reader {
    Tcl_Interp *interp;
    Tcl_Command command;      // the reader command; null once deleted
    FrameworkParser *parser;  // its framework parser, held
    int refCount;             // the command's reference plus one per running next
    int busy;                 // inside next
    int kind;                 // SourceKind
    Tcl_Obj *data;            // -data: the value, held
    int binary;               // -binary: 1, 0, or -1 by the value's form
    int dataAt;               // bytes or characters of data handed over so far
    Tcl_Obj *channelName;     // -channel: looked up for every read, so a closed one is seen
    Tcl_Channel file;         // -file: the reader's own channel
    char *buffer;             // kReaderPiece bytes for channel reads
    ValuePiece *piece;        // the -data piece the document's class parser holds
    int documentSuspended;    // the document's class parser stopped inside its piece
    int pieceFinal;           // that piece is the last one
    int finished;             // the document has ended: next gives {}
    int failed;               // next raises the recorded error from now on
    ReaderEntity entities[kMaxReaderEntities];
    int entityCount;
    void *eventSource;  // the class parser of the last event, for get
    Tcl_Obj *event;     // the event next gives, once one came
    Tcl_Obj *queued;    // a list of the events that came with it, in order
};

namespace {

Reader *ReaderOf(FrameworkParser *p) { return p->reader; }

void SetObj(Tcl_Obj **slot, Tcl_Obj *value) {
    if (value) Tcl_IncrRefCount(value);
    if (*slot) Tcl_DecrRefCount(*slot);
    *slot = value;
}

// Keeps the first failure of the document.
void KeepFailure(FrameworkParser *p, Tcl_Obj *message, Tcl_Obj *errorCode) {
    if (p->failMessage) return;
    SetObj(&p->failMessage, message);
    SetObj(&p->failErrorCode, errorCode);
}

void FreeEntity(Reader *r, ReaderEntity *e) {
    FrameworkParser *p = r->parser;
    if (r->eventSource == e->instance) r->eventSource = p->document;
    if (p->parserClass->destroyParser) p->parserClass->destroyParser(e->instance);
    VelloxFree(e->bytes);
    Tcl_DecrRefCount(e->systemId);
}

// Everything the reader holds goes; the parser command with it.
void CloseReader(Reader *r) {
    FrameworkParser *p = r->parser;
    if (!p) return;
    while (r->entityCount > 0) FreeEntity(r, &r->entities[--r->entityCount]);
    r->parser = nullptr;
    FreeValuePiece(r->piece);
    r->piece = nullptr;
    if (r->data) Tcl_DecrRefCount(r->data);
    r->data = nullptr;
    if (r->channelName) Tcl_DecrRefCount(r->channelName);
    r->channelName = nullptr;
    if (r->file) Tcl_Close(nullptr, r->file);
    r->file = nullptr;
    VelloxFree(r->buffer);
    r->buffer = nullptr;
    if (r->event) Tcl_DecrRefCount(r->event);
    if (r->queued) Tcl_DecrRefCount(r->queued);
    r->event = r->queued = nullptr;
    p->reader = nullptr;
    if (p->command) Tcl_DeleteCommandFromToken(p->interp, p->command);
    LetGoParser(p);
}

void ReleaseReader(Reader *r) {
    if (--r->refCount > 0) return;
    CloseReader(r);
    VelloxFree(r);
}

void ReaderCommandDeleted(ClientData clientData) {
    Reader *r = static_cast<Reader *>(clientData);
    r->command = nullptr;
    ReleaseReader(r);
}

int ReaderError(Tcl_Interp *interp, Tcl_Obj *message, const char *code) {
    Tcl_SetObjResult(interp, message);
    Tcl_SetErrorCode(interp, "VELLOX", "READER", code, nullptr);
    return TCL_ERROR;
}

// The failure that ends the document, raised now and by every later next.
// A stop without one (break from -entityrefcommand) ends it quietly.
int Fail(Reader *r) {
    FrameworkParser *p = r->parser;
    if (!p->failMessage && !p->pendingErrorInfo) {
        r->finished = 1;
        return TCL_OK;
    }
    r->failed = 1;
    return RaiseRecordedFailure(p);
}

// The next piece of the document's input into *bytes, *length; *final for
// the last one. TCL_ERROR with the error in the interpreter.
int ReadPiece(Reader *r, const char **bytes, int *length, int *final) {
    Tcl_Interp *interp = r->interp;
    if (r->kind == SourceData) {
        FreeValuePiece(r->piece);
        r->piece = TakeValuePiece(r->parser, r->data, r->binary, &r->dataAt, final);
        if (!r->piece) return TCL_ERROR;
        *bytes = ValuePieceBytes(r->piece, length);
        return TCL_OK;
    }
    Tcl_Channel chan = r->file;
    if (r->kind == SourceChannel) {
        int mode;
        chan = Tcl_GetChannel(interp, Tcl_GetString(r->channelName), &mode);
        if (!chan) {
            Tcl_SetErrorCode(interp, "VELLOX", "READER", "CHANNEL", nullptr);
            return TCL_ERROR;
        }
    }
    int n = Tcl_Read(chan, r->buffer, kReaderPiece);
    if (n < 0) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error reading \"%s\": %s",
                                       r->channelName ? Tcl_GetString(r->channelName) : "file",
                                       Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    *bytes = r->buffer;
    *length = n;
    *final = Tcl_Eof(chan);
    return TCL_OK;
}

// One step of the parse: the innermost external entity, or the document,
// goes on until its class parser suspends after an event or needs more.
int Step(Reader *r) {
    FrameworkParser *p = r->parser;
    const ParserClassRecord *cls = p->parserClass;
    p->stopped = 0;
    p->broken = 0;
    if (r->entityCount > 0) {
        ReaderEntity *e = &r->entities[r->entityCount - 1];
        p->current = e->instance;
        p->parsing = 1;
        int code = e->started
                       ? cls->resumeParser(e->instance)
                       : (e->started = 1, cls->parseText(e->instance, e->bytes, e->length, 1));
        p->parsing = 0;
        if (code == VELLOX_SUSPENDED && !p->stopped) return TCL_OK;
        if (code != TCL_OK) RecordEntityFailure(p, e->instance, e->systemId);
        if (p->stopped || code != TCL_OK) return Fail(r);
        r->entityCount--;
        FreeEntity(r, e);
        return TCL_OK;
    }
    p->current = p->document;
    int code;
    if (r->documentSuspended) {
        p->parsing = 1;
        code = cls->resumeParser(p->document);
        p->parsing = 0;
    } else {
        const char *bytes;
        int length;
        if (ReadPiece(r, &bytes, &length, &r->pieceFinal) != TCL_OK) {
            r->failed = 1;
            Tcl_Obj *options = Tcl_GetReturnOptions(r->interp, TCL_ERROR);
            Tcl_IncrRefCount(options);
            Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
            Tcl_Obj *errorCode = nullptr;
            Tcl_IncrRefCount(key);
            Tcl_DictObjGet(nullptr, options, key, &errorCode);
            KeepFailure(p, Tcl_GetObjResult(r->interp),
                        errorCode ? errorCode : Tcl_NewStringObj("NONE", -1));
            Tcl_DecrRefCount(key);
            Tcl_DecrRefCount(options);
            return TCL_ERROR;
        }
        p->parsing = 1;
        code = cls->parseText(p->document, bytes, length, r->pieceFinal);
        p->parsing = 0;
    }
    r->documentSuspended = code == VELLOX_SUSPENDED;
    if (r->documentSuspended && !p->stopped) return TCL_OK;
    if (code != TCL_OK && code != VELLOX_SUSPENDED) RecordEntityFailure(p, p->document, nullptr);
    if (p->stopped || (code != TCL_OK && code != VELLOX_SUSPENDED)) return Fail(r);
    if (r->pieceFinal) {
        // A run of text that the end of the document ends.
        p->parsing = 1;
        EndHeldText(p);
        p->parsing = 0;
        if (p->stopped) return Fail(r);
        r->finished = 1;
    }
    return TCL_OK;
}

// $r next
int Next(Reader *r) {
    Tcl_Interp *interp = r->interp;
    if (r->queued) {
        Tcl_Obj *first;
        Tcl_ListObjIndex(nullptr, r->queued, 0, &first);
        Tcl_SetObjResult(interp, first);
        int left;
        Tcl_ListObjReplace(nullptr, r->queued, 0, 1, 0, nullptr);
        Tcl_ListObjLength(nullptr, r->queued, &left);
        if (!left) {
            Tcl_DecrRefCount(r->queued);
            r->queued = nullptr;
        }
        return TCL_OK;
    }
    if (r->failed) return RaiseRecordedFailure(r->parser);
    if (r->parser->deleted)
        return ReaderError(interp, Tcl_NewStringObj("the reader's parser was deleted", -1), "GONE");
    while (!r->event && !r->finished) {
        if (Step(r) != TCL_OK) return TCL_ERROR;
        // The reader was freed by a callback (-entityrefcommand): nothing
        // more comes.
        if (!r->command) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
    }
    if (!r->event) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, r->event);
    Tcl_DecrRefCount(r->event);
    r->event = nullptr;
    return TCL_OK;
}

int ReaderObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Reader *r = static_cast<Reader *>(clientData);
    static const char *const subcommands[] = {"free", "get", "next", nullptr};
    enum { SubFree, SubGet, SubNext };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &index) != TCL_OK)
        return TCL_ERROR;
    switch (index) {
        case SubFree:
            if (objc != 2) {
                Tcl_WrongNumArgs(interp, 2, objv, nullptr);
                return TCL_ERROR;
            }
            if (r->command) Tcl_DeleteCommandFromToken(interp, r->command);
            return TCL_OK;
        case SubGet: {
            if (objc != 3) {
                Tcl_WrongNumArgs(interp, 2, objv, "name");
                return TCL_ERROR;
            }
            if (!r->parser || !r->parser->document)
                return ReaderError(interp, Tcl_NewStringObj("the reader has no document", -1),
                                   "GONE");
            Tcl_Obj *value =
                AskClass(r->parser, r->eventSource ? r->eventSource : r->parser->document,
                         Tcl_GetString(objv[2]));
            if (!value) return TCL_ERROR;
            Tcl_SetObjResult(interp, value);
            Tcl_DecrRefCount(value);
            return TCL_OK;
        }
        case SubNext: {
            if (objc != 2) {
                Tcl_WrongNumArgs(interp, 2, objv, nullptr);
                return TCL_ERROR;
            }
            if (r->busy)
                return ReaderError(
                    interp, Tcl_NewStringObj("cannot read: the reader is running a callback", -1),
                    "BUSY");
            if (!r->parser) return TCL_OK;
            r->refCount++;
            r->busy = 1;
            int code = Next(r);
            r->busy = 0;
            ReleaseReader(r);
            return code;
        }
    }
    return TCL_OK;
}

}  // namespace

void ReaderEvent(FrameworkParser *p, int id, int argc, Tcl_Obj *const argv[]) {
    static const char *const names[CbCount] = {
        "start",        "end",        "text",           "pi",          "comment",    "default",
        "doctypestart", "doctypeend", "elementdecl",    "attlistdecl", "entitydecl", "notationdecl",
        "entityref",    "standalone", "startnamespace", "endnamespace"};
    Reader *r = ReaderOf(p);
    Tcl_Obj *words[1 + kMaxEventArgs];
    words[0] = Tcl_NewStringObj(names[id], -1);
    for (int i = 0; i < argc; i++) words[1 + i] = argv[i] ? argv[i] : Tcl_NewObj();
    Tcl_Obj *event = Tcl_NewListObj(1 + argc, words);
    Tcl_IncrRefCount(event);
    if (!r->event) {
        r->event = event;
        r->eventSource = p->current;
        // Nothing more until this event has been read.
        p->parserClass->suspendParser(p->current);
    } else {
        // The end of a run of text, or the events of one tag: they wait.
        if (!r->queued) {
            r->queued = Tcl_NewListObj(0, nullptr);
            Tcl_IncrRefCount(r->queued);
        }
        Tcl_ListObjAppendElement(nullptr, r->queued, event);
        Tcl_DecrRefCount(event);
    }
}

int ReaderOpenEntity(FrameworkParser *p, void *child, const char *bytes, int length,
                     Tcl_Obj *systemId) {
    Reader *r = ReaderOf(p);
    const ParserClassRecord *cls = p->parserClass;
    if (r->entityCount >= kMaxReaderEntities) {
        Tcl_Obj *code[] = {Tcl_NewStringObj("VELLOX", -1), Tcl_NewStringObj("ENTITY", -1),
                           Tcl_NewStringObj("DEPTH", -1), systemId};
        if (cls->destroyParser) cls->destroyParser(child);
        KeepFailure(p,
                    Tcl_ObjPrintf("external entity \"%s\" nested more than %d levels deep",
                                  Tcl_GetString(systemId), kMaxReaderEntities),
                    Tcl_NewListObj(4, code));
        p->stopped = 1;
        return 0;
    }
    ReaderEntity *e = &r->entities[r->entityCount++];
    e->instance = child;
    e->bytes = static_cast<char *>(VelloxAlloc(length > 0 ? length : 1));
    memcpy(e->bytes, bytes, length);
    e->length = length;
    e->systemId = systemId;
    Tcl_IncrRefCount(systemId);
    e->started = 0;
    // The entity's events come before anything after its reference.
    cls->suspendParser(p->current);
    return 1;
}

// vellox::reader ?-option value ...? -data VALUE | -file PATH | -channel CHAN
int ReaderCreateCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    VelloxInterp *state = static_cast<VelloxInterp *>(clientData);
    static const char *const options[] = {"-baseurl",
                                          "-binary",
                                          "-channel",
                                          "-data",
                                          "-defaultexpandinternalentities",
                                          "-entityrefcommand",
                                          "-file",
                                          "-ignorewhitespace",
                                          "-namespaces",
                                          "-paramentityparsing",
                                          "-parser",
                                          nullptr};
    enum {
        OptBaseUrl,
        OptBinary,
        OptChannel,
        OptData,
        OptExpand,
        OptEntityRef,
        OptFile,
        OptIgnoreSpace,
        OptNamespaces,
        OptParamEntity,
        OptParser
    };
    if (objc % 2 == 0) {
        Tcl_WrongNumArgs(interp, 1, objv,
                         "?-option value ...? -data value | -file path | -channel chan");
        return TCL_ERROR;
    }
    Tcl_Obj *source = nullptr;
    int kind = SourceData;
    int binary = -1;
    Tcl_Obj *create = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(create);
    Tcl_Obj *parserName = Tcl_ObjPrintf("::vellox::readers::parser%u", state->nextId++);
    Tcl_ListObjAppendElement(nullptr, create, Tcl_NewStringObj("::vellox::parser", -1));
    Tcl_ListObjAppendElement(nullptr, create, parserName);
    for (int i = 1; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != TCL_OK) {
            Tcl_DecrRefCount(create);
            return TCL_ERROR;
        }
        switch (index) {
            case OptChannel:
            case OptData:
            case OptFile:
                if (source) {
                    Tcl_DecrRefCount(create);
                    return ReaderError(
                        interp,
                        Tcl_NewStringObj("only one of -data, -file and -channel may be given", -1),
                        "SOURCE");
                }
                source = objv[i + 1];
                kind = index == OptData   ? SourceData
                       : index == OptFile ? SourceFile
                                          : SourceChannel;
                break;
            case OptBinary:
                if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &binary) != TCL_OK) {
                    Tcl_DecrRefCount(create);
                    return TCL_ERROR;
                }
                break;
            default:
                Tcl_ListObjAppendElement(nullptr, create, objv[i]);
                Tcl_ListObjAppendElement(nullptr, create, objv[i + 1]);
        }
    }
    if (!source) {
        Tcl_DecrRefCount(create);
        return ReaderError(
            interp, Tcl_NewStringObj("one of -data, -file and -channel is required", -1), "SOURCE");
    }
    if (binary >= 0 && kind != SourceData) {
        Tcl_DecrRefCount(create);
        return ReaderError(interp, Tcl_NewStringObj("-binary goes with -data only", -1), "SOURCE");
    }
    Tcl_Channel chan = nullptr;
    if (kind != SourceData) {
        int mode = 0;
        chan = kind == SourceFile ? Tcl_FSOpenFileChannel(interp, source, "r", 0)
                                  : Tcl_GetChannel(interp, Tcl_GetString(source), &mode);
        if (kind == SourceChannel && chan && !(mode & TCL_READABLE)) {
            Tcl_DecrRefCount(create);
            return ReaderError(
                interp,
                Tcl_ObjPrintf("channel \"%s\" wasn't opened for reading", Tcl_GetString(source)),
                "CHANNEL");
        }
        if (!chan || Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK ||
            Tcl_SetChannelOption(interp, chan, "-blocking", "1") != TCL_OK) {
            if (chan && kind == SourceFile) Tcl_Close(nullptr, chan);
            Tcl_DecrRefCount(create);
            return TCL_ERROR;
        }
    }
    // Text always comes in whole runs.
    Tcl_ListObjAppendElement(nullptr, create, Tcl_NewStringObj("-coalescetext", -1));
    Tcl_ListObjAppendElement(nullptr, create, Tcl_NewIntObj(1));
    if (!Tcl_FindNamespace(interp, "::vellox::readers", nullptr, TCL_GLOBAL_ONLY))
        Tcl_CreateNamespace(interp, "::vellox::readers", nullptr, nullptr);
    int made = Tcl_EvalObjEx(interp, create, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(create);
    Tcl_CmdInfo info;
    if (made != TCL_OK ||
        !Tcl_GetCommandInfo(interp, Tcl_GetString(Tcl_GetObjResult(interp)), &info)) {
        if (chan && kind == SourceFile) Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    Tcl_Obj *name = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(name);
    FrameworkParser *p = static_cast<FrameworkParser *>(info.objClientData);
    if (!p->parserClass->suspendParser || !p->parserClass->resumeParser) {
        if (chan && kind == SourceFile) Tcl_Close(nullptr, chan);
        Tcl_DeleteCommandFromToken(interp, p->command);
        Tcl_DecrRefCount(name);
        return ReaderError(interp,
                           Tcl_ObjPrintf("parser class \"%s\" cannot be read from",
                                         Tcl_GetString(p->parserClass->name)),
                           "CLASS");
    }
    Tcl_DecrRefCount(name);

    Reader *r = static_cast<Reader *>(VelloxAlloc(sizeof(Reader)));
    memset(static_cast<void *>(r), 0, sizeof(Reader));
    r->interp = interp;
    r->parser = p;
    HoldParser(p);
    p->reader = r;
    r->refCount = 1;
    r->kind = kind;
    r->binary = binary;
    r->eventSource = p->document;
    if (kind == SourceData) {
        r->data = source;
        Tcl_IncrRefCount(source);
    } else {
        r->buffer = static_cast<char *>(VelloxAlloc(kReaderPiece));
        if (kind == SourceFile) {
            r->file = chan;
        } else {
            r->channelName = source;
            Tcl_IncrRefCount(source);
        }
        if (SettleBytesForm(p) != TCL_OK) {
            ReleaseReader(r);
            return TCL_ERROR;
        }
    }
    Tcl_Obj *commandName = Tcl_ObjPrintf("::vellox::reader%u", state->nextId++);
    Tcl_IncrRefCount(commandName);
    r->command = Tcl_CreateObjCommand(interp, Tcl_GetString(commandName), ReaderObjCmd, r,
                                      ReaderCommandDeleted);
    Tcl_SetObjResult(interp, commandName);
    Tcl_DecrRefCount(commandName);
    return TCL_OK;
}
