/*
 * testclass.c: a parser class for testing the framework without an XML
 * engine. Package vellox::testclass registers the class "mock", whose
 * "documents" are event scripts, one Tcl list per line:
 *
 *   start NAME ?ATTRIBUTES?          element start (attributes: flat list)
 *   end NAME                         element end
 *   text STRING | default STRING | comment STRING
 *   sstart NAME ?ATTRIBUTES? | send NAME | stext STRING | sdefault STRING
 *                                    the same through the string forms, every
 *                                    string but send's given by its length in
 *                                    one buffer with no NUL between them;
 *                                    a missing NAME or STRING is null
 *   tstart NAME ?ATTRIBUTES? | tend NAME | ttext STRING | tdefault STRING
 *                                    offered to the tree builder first
 *                                    (Vellox_TreeStart ...), as strings ended
 *                                    by a NUL; what it declines goes through
 *                                    the string forms, as a class does
 *   pi TARGET DATA
 *   unparsed NAME BASE SYSID PUBID NOTATION
 *   notation NAME BASE SYSID PUBID
 *   elementdecl NAME MODEL | attlistdecl NAME ATTRIBUTES
 *   doctype NAME | enddoctype
 *   entity SYSID ?PUBID? ?CONTEXT?   external entity reference (base: -baseurl)
 *   standalone                       not-standalone event; 0 stops with an error
 *   error MESSAGE ?COLUMN?           parse error at this line
 *   rawerror TEXT                    parse error whose whole text is TEXT
 *   context                          text: the entity context this parser got
 *   peek                             text: the framework parser's entityContext now
 *   options                          text: the options the framework handed over
 *   pieces                           text: {length final} of every ParseText so far
 *   encoding NAME HEX                text: HEX decoded through the unknown-encoding
 *                                    event, or "refused"
 *   encodingmap NAME                 text: the 256 map entries, or "refused"
 *   hex BYTES                        text: the raw bytes after "hex " in hex
 *
 * Missing arguments are passed to the event functions as null.
 * Lines may be split across pieces; a partial last line runs with the final
 * piece. Like a real class, a failed parser fails again with the same text,
 * and the mock never looks at what the framework makes of its events.
 *
 * Test commands: velloxtest::failcreate (the next CreateParser in this
 * interpreter fails), velloxtest::instances (live mock parsers in this
 * interpreter), velloxtest::register CASE ?NAME? (Vellox_RegisterXMLParser
 * with a null record, no name, no create operation, or a working class).
 */
#include <stdio.h>
#include <string.h>

#include "vellox/vellox.h"

/* Per-interpreter state of the test package. */
typedef struct MockInterp {
    int failNextCreate; /* the next CreateParser fails */
    int instances;      /* mock parsers alive */
} MockInterp;

typedef struct MockParser {
    Tcl_Interp *interp;    /* interpreter of the framework parser */
    void *frameworkParser; /* first argument of every event function */
    MockInterp *state;     /* the package's state for interp */
    Tcl_Obj *context;      /* entity context at creation, for entity parsers; else null */
    Tcl_DString pending;   /* start of a line cut off by the end of a piece */
    Tcl_Obj *baseUrl;      /* -baseurl as handed over */
    Tcl_Obj *expand;       /* -defaultexpandinternalentities as handed over, or null */
    Tcl_Obj *paramEntity;  /* -paramentityparsing as handed over, or null */
    Tcl_Obj *pieces;       /* list of {length final}, one per ParseText call */
    Tcl_Obj *failure;      /* the error text once failed, else null */
    int line;              /* number of the line being run, from 1; 0 before any */
    int column;            /* column of the last error */
    long byteIndex;        /* offset of the current line in the input, -1 before any */
    long consumed;         /* bytes of input before the pending line */
    int byteCount;         /* length of the current line */
    int attributeCount;    /* two per attribute of the last start line */
} MockParser;

static const char assocKey[] = "velloxtest";

static MockInterp *GetMockInterp(Tcl_Interp *interp) {
    return (MockInterp *)Tcl_GetAssocData(interp, assocKey, NULL);
}

static void Hold(Tcl_Obj **slot, Tcl_Obj *value) {
    if (value) Tcl_IncrRefCount(value);
    if (*slot) Tcl_DecrRefCount(*slot);
    *slot = value;
}

static void EmitText(MockParser *m, Tcl_Obj *text) {
    Tcl_IncrRefCount(text);
    Vellox_CharacterDataHandler(m->frameworkParser, text);
    Tcl_DecrRefCount(text);
}

static int Fail(MockParser *m, const char *message) {
    char where[64];
    Tcl_Obj *text = Tcl_NewStringObj("error \"", -1);
    Tcl_AppendToObj(text, message, -1);
    snprintf(where, sizeof where, "\" at line %d character %d", m->line, m->column);
    Tcl_AppendToObj(text, where, -1);
    Hold(&m->failure, text);
    return TCL_ERROR;
}

/* A missing argument is passed as null, which the framework must accept. */
static Tcl_Obj *Arg(int objc, Tcl_Obj **objv, int i) { return i < objc ? objv[i] : NULL; }

/* The string-form events: the strings of `words` (name, then attribute names
 * and values) laid end to end in one buffer, followed by bytes that belong to
 * none, so that a length read past shows. */
static void EmitStrings(void *fp, const char *op, Tcl_Obj *first, Tcl_Obj *attributes) {
    Tcl_Obj **words = NULL;
    int count = 0;
    if (attributes) Tcl_ListObjGetElements(NULL, attributes, &count, &words);
    VelloxString local[16];
    VelloxString *strings =
        count <= 16 ? local : (VelloxString *)Tcl_Alloc(count * sizeof(VelloxString));
    Tcl_DString buffer;
    Tcl_DStringInit(&buffer);
    int length;
    const char *bytes = first ? Tcl_GetStringFromObj(first, &length) : "";
    if (!first) length = 0;
    Tcl_DStringAppend(&buffer, bytes, length);
    for (int i = 0; i < count; i++) {
        int n;
        const char *w = Tcl_GetStringFromObj(words[i], &n);
        strings[i].length = n;
        Tcl_DStringAppend(&buffer, w, n);
    }
    Tcl_DStringAppend(&buffer, "#junk#", -1);
    const char *base = first ? Tcl_DStringValue(&buffer) : NULL;
    const char *at = Tcl_DStringValue(&buffer) + length;
    for (int i = 0; i < count; i++) {
        strings[i].bytes = at;
        at += strings[i].length;
    }
    if (strcmp(op, "sstart") == 0) {
        Vellox_ElementStartString(fp, base, length, count ? strings : NULL, count / 2);
    } else if (strcmp(op, "send") == 0) {
        Vellox_ElementEndString(fp, first ? bytes : NULL, -1);
    } else if (strcmp(op, "stext") == 0) {
        Vellox_CharacterDataString(fp, base, length);
    } else {
        Vellox_DefaultString(fp, base, length);
    }
    Tcl_DStringFree(&buffer);
    if (strings != local) Tcl_Free((char *)strings);
}

/* The events offered straight to the tree builder; a declined one takes the
 * string form. */
static void OfferToTree(void *fp, const char *op, Tcl_Obj *first, Tcl_Obj *attributes) {
    const char *name = first ? Tcl_GetString(first) : NULL;
    if (strcmp(op, "tstart") == 0) {
        Tcl_Obj **words = NULL;
        int count = 0;
        if (attributes) Tcl_ListObjGetElements(NULL, attributes, &count, &words);
        const char **strings = (const char **)Tcl_Alloc((count + 1) * sizeof(const char *));
        for (int i = 0; i < count; i++) strings[i] = Tcl_GetString(words[i]);
        strings[count] = NULL;
        if (!Vellox_TreeStart(fp, name, strings)) EmitStrings(fp, "sstart", first, attributes);
        Tcl_Free((char *)strings);
    } else if (strcmp(op, "tend") == 0) {
        if (!Vellox_TreeEnd(fp)) EmitStrings(fp, "send", first, NULL);
    } else if (strcmp(op, "ttext") == 0) {
        if (!Vellox_TreeText(fp, name, -1)) EmitStrings(fp, "stext", first, NULL);
    } else {
        int length = 0;
        if (first) Tcl_GetStringFromObj(first, &length);
        if (!Vellox_TreeDefault(fp, name, length)) EmitStrings(fp, "sdefault", first, NULL);
    }
}

/* Decodes hex bytes through a description as the engine would use it. */
static Tcl_Obj *DecodeThrough(const VelloxEncodingDescription *d, Tcl_Obj *hex) {
    VelloxSize n;
    const char *h = Tcl_GetStringFromObj(hex, &n);
    unsigned char bytes[256];
    int count = 0;
    for (int i = 0; i + 1 < n && count < (int)sizeof bytes; i += 2) {
        unsigned int b;
        if (sscanf(h + i, "%2x", &b) != 1) break;
        bytes[count++] = (unsigned char)b;
    }
    Tcl_Obj *out = Tcl_NewObj();
    for (int i = 0; i < count;) {
        int c = d->map[bytes[i]];
        int length = 1;
        if (c < -1) {
            length = -c;
            if (i + length > count || !d->convert) {
                Tcl_AppendToObj(out, "<short>", -1);
                break;
            }
            c = d->convert(d->data, (const char *)bytes + i);
        }
        if (c < 0) {
            Tcl_AppendPrintfToObj(out, "<bad %02x>", bytes[i]);
        } else {
            char utf[8];
            int k = Tcl_UniCharToUtf(c, utf);
            Tcl_AppendToObj(out, utf, k);
        }
        i += length;
    }
    return out;
}

static void RunEncoding(MockParser *m, Tcl_Obj *name, Tcl_Obj *hex) {
    VelloxEncodingDescription d;
    for (int i = 0; i < 256; i++) d.map[i] = -1;
    d.data = NULL;
    d.convert = NULL;
    d.release = NULL;
    Tcl_IncrRefCount(name);
    int filled = Vellox_UnknownEncodingHandler(m->frameworkParser, name, &d);
    Tcl_DecrRefCount(name);
    Tcl_Obj *text;
    if (!filled) {
        text = Tcl_NewStringObj("refused", -1);
    } else if (hex) {
        text = DecodeThrough(&d, hex);
    } else {
        text = Tcl_NewObj();
        for (int i = 0; i < 256; i++) Tcl_ListObjAppendElement(NULL, text, Tcl_NewIntObj(d.map[i]));
        const char *how = d.convert ? "convert" : "noconvert";
        Tcl_ListObjAppendElement(NULL, text, Tcl_NewStringObj(how, -1));
    }
    if (d.release) d.release(d.data);
    EmitText(m, text);
}

/* Runs one script line; TCL_ERROR after Fail(). */
static int RunLine(MockParser *m, const char *bytes, int length) {
    VelloxSize objc;
    Tcl_Obj **objv;
    m->line++;
    m->byteIndex = m->consumed;
    m->byteCount = length;
    if (length >= 4 && memcmp(bytes, "hex ", 4) == 0) {
        Tcl_Obj *hex = Tcl_NewObj();
        for (int i = 4; i < length; i++) {
            Tcl_AppendPrintfToObj(hex, "%02x", (unsigned char)bytes[i]);
        }
        EmitText(m, hex);
        return TCL_OK;
    }
    Tcl_Obj *line = Tcl_NewStringObj(bytes, length);
    Tcl_IncrRefCount(line);
    int code = TCL_OK;
    if (Tcl_ListObjGetElements(NULL, line, &objc, &objv) != TCL_OK) {
        code = Fail(m, "bad script line");
        goto done;
    }
    if (objc == 0 || Tcl_GetString(objv[0])[0] == '#') goto done;
    const char *op = Tcl_GetString(objv[0]);
    void *fp = m->frameworkParser;
    /* Every object passed is held around the call, as the real module does. */
    Tcl_Obj *a[5];
    for (int i = 0; i < 5; i++) {
        a[i] = Arg(objc, objv, i + 1);
        if (a[i]) Tcl_IncrRefCount(a[i]);
    }
    if (strcmp(op, "start") == 0) {
        VelloxSize n = 0;
        if (a[1]) Tcl_ListObjLength(NULL, a[1], &n);
        m->attributeCount = n;
        Vellox_ElementStartHandler(fp, a[0], NULL, a[1], NULL);
    } else if (strcmp(op, "sstart") == 0 || strcmp(op, "send") == 0 || strcmp(op, "stext") == 0 ||
               strcmp(op, "sdefault") == 0) {
        EmitStrings(fp, op, a[0], strcmp(op, "sstart") == 0 ? a[1] : NULL);
    } else if (strcmp(op, "tstart") == 0 || strcmp(op, "tend") == 0 || strcmp(op, "ttext") == 0 ||
               strcmp(op, "tdefault") == 0) {
        OfferToTree(fp, op, a[0], strcmp(op, "tstart") == 0 ? a[1] : NULL);
    } else if (strcmp(op, "end") == 0) {
        Vellox_ElementEndHandler(fp, a[0]);
    } else if (strcmp(op, "text") == 0) {
        Vellox_CharacterDataHandler(fp, a[0]);
    } else if (strcmp(op, "default") == 0) {
        Vellox_DefaultHandler(fp, a[0]);
    } else if (strcmp(op, "comment") == 0) {
        Vellox_CommentHandler(fp, a[0]);
    } else if (strcmp(op, "pi") == 0) {
        Vellox_ProcessingInstructionHandler(fp, a[0], a[1]);
    } else if (strcmp(op, "unparsed") == 0) {
        Vellox_UnparsedDeclHandler(fp, a[0], a[1], a[2], a[3], a[4]);
    } else if (strcmp(op, "notation") == 0) {
        Vellox_NotationDeclHandler(fp, a[0], a[1], a[2], a[3]);
    } else if (strcmp(op, "elementdecl") == 0) {
        Vellox_ElementDeclHandler(fp, a[0], a[1]);
    } else if (strcmp(op, "attlistdecl") == 0) {
        Vellox_AttlistDeclHandler(fp, a[0], a[1]);
    } else if (strcmp(op, "doctype") == 0) {
        Vellox_StartDoctypeDeclHandler(fp, a[0]);
    } else if (strcmp(op, "enddoctype") == 0) {
        Vellox_EndDoctypeDeclHandler(fp);
    } else if (strcmp(op, "entity") == 0) {
        Tcl_Obj *context = objc > 3 ? a[2] : Tcl_NewStringObj("ctx", -1);
        Tcl_IncrRefCount(context);
        /* Like the real module: the framework's answer does not matter. */
        (void)Vellox_ExternalEntityRefHandler(fp, context, m->baseUrl, a[0], a[1]);
        Tcl_DecrRefCount(context);
    } else if (strcmp(op, "standalone") == 0) {
        if (!Vellox_NotStandaloneHandler(fp)) code = Fail(m, "document is not standalone");
    } else if (strcmp(op, "rawerror") == 0) {
        Hold(&m->failure, a[0] ? a[0] : Tcl_NewObj());
        code = TCL_ERROR;
    } else if (strcmp(op, "error") == 0) {
        int column = 0;
        if (objc > 2) Tcl_GetIntFromObj(NULL, objv[2], &column);
        m->column = column;
        code = Fail(m, a[0] ? Tcl_GetString(a[0]) : "");
    } else if (strcmp(op, "context") == 0) {
        EmitText(m, m->context ? Tcl_ObjPrintf("context {%s}", Tcl_GetString(m->context))
                               : Tcl_NewStringObj("context none", -1));
    } else if (strcmp(op, "peek") == 0) {
        Tcl_Obj *now = ((VelloxParser *)fp)->entityContext;
        EmitText(m, now ? Tcl_ObjPrintf("entityContext {%s}", Tcl_GetString(now))
                        : Tcl_NewStringObj("entityContext none", -1));
    } else if (strcmp(op, "options") == 0) {
        Tcl_Obj *list = Tcl_NewObj();
        Tcl_ListObjAppendElement(NULL, list, Tcl_NewStringObj("-baseurl", -1));
        Tcl_ListObjAppendElement(NULL, list, m->baseUrl);
        Tcl_ListObjAppendElement(NULL, list,
                                 Tcl_NewStringObj("-defaultexpandinternalentities", -1));
        Tcl_ListObjAppendElement(NULL, list, m->expand ? m->expand : Tcl_NewStringObj("unset", -1));
        Tcl_ListObjAppendElement(NULL, list, Tcl_NewStringObj("-paramentityparsing", -1));
        Tcl_ListObjAppendElement(NULL, list,
                                 m->paramEntity ? m->paramEntity : Tcl_NewStringObj("unset", -1));
        EmitText(m, list);
    } else if (strcmp(op, "pieces") == 0) {
        EmitText(m, Tcl_DuplicateObj(m->pieces));
    } else if (strcmp(op, "encoding") == 0 && a[0] && a[1]) {
        RunEncoding(m, a[0], a[1]);
    } else if (strcmp(op, "encodingmap") == 0 && a[0]) {
        RunEncoding(m, a[0], NULL);
    } else {
        code = Fail(m, "unknown script command");
    }
    for (int i = 0; i < 5; i++) {
        if (a[i]) Tcl_DecrRefCount(a[i]);
    }
done:
    Tcl_DecrRefCount(line);
    return code;
}

static void *MockCreate(Tcl_Interp *interp, void *frameworkParser, Tcl_Obj *context) {
    MockInterp *state = GetMockInterp(interp);
    if (state->failNextCreate) {
        state->failNextCreate = 0;
        Tcl_SetResult(interp, "unable to create parser", TCL_STATIC);
        return NULL;
    }
    MockParser *m = (MockParser *)Tcl_Alloc(sizeof(MockParser));
    memset(m, 0, sizeof *m);
    m->interp = interp;
    m->frameworkParser = frameworkParser;
    m->state = state;
    Hold(&m->context, context);
    Tcl_DStringInit(&m->pending);
    Hold(&m->baseUrl, Tcl_NewObj());
    Hold(&m->pieces, Tcl_NewObj());
    m->byteIndex = -1;
    state->instances++;
    return m;
}

static void *MockCreateParser(Tcl_Interp *interp, void *frameworkParser) {
    return MockCreate(interp, frameworkParser, NULL);
}

static void *MockCreateEntityParser(Tcl_Interp *interp, void *parentInstance) {
    MockParser *parent = (MockParser *)parentInstance;
    Tcl_Obj *context = ((VelloxParser *)parent->frameworkParser)->entityContext;
    if (!context || strcmp(Tcl_GetString(context), "fail") == 0) {
        Tcl_SetResult(interp, "unable to create mock external entity parser", TCL_STATIC);
        return NULL;
    }
    MockParser *m = (MockParser *)MockCreate(interp, parent->frameworkParser, context);
    if (m) Hold(&m->baseUrl, parent->baseUrl);
    return m;
}

static int MockParseText(void *instance, const char *bytes, int length, int final) {
    MockParser *m = (MockParser *)instance;
    Tcl_Obj *piece[2] = {Tcl_NewIntObj(length), Tcl_NewBooleanObj(final)};
    Tcl_ListObjAppendElement(NULL, m->pieces, Tcl_NewListObj(2, piece));
    if (m->failure) {
        Tcl_SetObjResult(m->interp, m->failure);
        return TCL_ERROR;
    }
    Tcl_DStringAppend(&m->pending, bytes, length);
    const char *s = Tcl_DStringValue(&m->pending);
    int n = Tcl_DStringLength(&m->pending);
    int start = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] != '\n') continue;
        if (RunLine(m, s + start, i - start) != TCL_OK) goto failed;
        m->consumed += i + 1 - start;
        start = i + 1;
    }
    if (final && start < n) {
        if (RunLine(m, s + start, n - start) != TCL_OK) goto failed;
        m->consumed += n - start;
        start = n;
    }
    {
        Tcl_DString rest;
        Tcl_DStringInit(&rest);
        Tcl_DStringAppend(&rest, s + start, n - start);
        Tcl_DStringFree(&m->pending);
        Tcl_DStringAppend(&m->pending, Tcl_DStringValue(&rest), Tcl_DStringLength(&rest));
        Tcl_DStringFree(&rest);
    }
    return TCL_OK;
failed:
    Tcl_DStringFree(&m->pending);
    Tcl_SetObjResult(m->interp, m->failure);
    return TCL_ERROR;
}

static int MockConfigureParser(void *instance, Tcl_Obj *option, Tcl_Obj *value) {
    static const char *const options[] = {"-baseurl", "-defaultexpandinternalentities",
                                          "-paramentityparsing", NULL};
    static const char *const modes[] = {"always", "never", "notstandalone", NULL};
    MockParser *m = (MockParser *)instance;
    int index, flag, mode;
    if (Tcl_GetIndexFromObj(NULL, option, options, "switch", 0, &index) != TCL_OK) {
        Tcl_ResetResult(m->interp);
        return TCL_OK;
    }
    switch (index) {
        case 0: Hold(&m->baseUrl, value); break;
        case 1:
            if (Tcl_GetBooleanFromObj(m->interp, value, &flag) != TCL_OK) return TCL_ERROR;
            Hold(&m->expand, value);
            break;
        default:
            if (Tcl_GetIndexFromObj(m->interp, value, modes, "value", 0, &mode) != TCL_OK)
                return TCL_ERROR;
            Hold(&m->paramEntity, value);
            break;
    }
    return TCL_OK;
}

static int MockGetParserValue(void *instance, int objc, Tcl_Obj *const objv[]) {
    static const char *const names[] = {"-specifiedattributecount", "-currentbytecount",
                                        "-currentlinenumber",       "-currentcolumnnumber",
                                        "-currentbyteindex",        NULL};
    MockParser *m = (MockParser *)instance;
    int index;
    if (objc > 1) {
        Tcl_SetResult(m->interp, "Only one value may be requested at a time", TCL_STATIC);
        return TCL_ERROR;
    }
    if (objc < 1) {
        Tcl_SetResult(m->interp, "no value requested", TCL_STATIC);
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(m->interp, objv[0], names, "switch", 0, &index) != TCL_OK)
        return TCL_ERROR;
    switch (index) {
        case 0: Tcl_SetObjResult(m->interp, Tcl_NewIntObj(m->attributeCount)); break;
        case 1: Tcl_SetObjResult(m->interp, Tcl_NewIntObj(m->byteCount)); break;
        case 2: Tcl_SetObjResult(m->interp, Tcl_NewIntObj(m->line ? m->line : 1)); break;
        case 3: Tcl_SetObjResult(m->interp, Tcl_NewIntObj(m->column)); break;
        default: Tcl_SetObjResult(m->interp, Tcl_NewLongObj(m->byteIndex)); break;
    }
    return TCL_OK;
}

static int MockDestroyParser(void *instance) {
    MockParser *m = (MockParser *)instance;
    m->state->instances--;
    Hold(&m->context, NULL);
    Hold(&m->baseUrl, NULL);
    Hold(&m->expand, NULL);
    Hold(&m->paramEntity, NULL);
    Hold(&m->pieces, NULL);
    Hold(&m->failure, NULL);
    Tcl_DStringFree(&m->pending);
    Tcl_Free((char *)m);
    return TCL_OK;
}

static ParserClassRecord *NewMockRecord(const char *name) {
    ParserClassRecord *record = (ParserClassRecord *)Tcl_Alloc(sizeof(ParserClassRecord));
    memset(record, 0, sizeof *record);
    record->name = Tcl_NewStringObj(name, -1);
    record->createParser = MockCreateParser;
    record->createEntityParser = MockCreateEntityParser;
    record->parseText = MockParseText;
    record->configureParser = MockConfigureParser;
    record->getParserValue = MockGetParserValue;
    record->destroyParser = MockDestroyParser;
    return record;
}

static int FailCreateCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]) {
    (void)objc;
    (void)objv;
    ((MockInterp *)clientData)->failNextCreate = 1;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

static int InstancesCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const objv[]) {
    (void)objc;
    (void)objv;
    Tcl_SetObjResult(interp, Tcl_NewIntObj(((MockInterp *)clientData)->instances));
    return TCL_OK;
}

/* velloxtest::register null|noname|emptyname|nocreate|class ?NAME? */
static int RegisterCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    static const char *const cases[] = {"null", "noname", "emptyname", "nocreate", "class", NULL};
    int index;
    (void)clientData;
    if (objc < 2 || objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "case ?name?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(interp, objv[1], cases, "case", 0, &index) != TCL_OK) return TCL_ERROR;
    ParserClassRecord *record = NULL;
    if (index > 0) record = NewMockRecord(objc == 3 ? Tcl_GetString(objv[2]) : "extra");
    if (index == 1) {
        Tcl_DecrRefCount(record->name);
        record->name = NULL;
    } else if (index == 2) {
        Tcl_DecrRefCount(record->name);
        record->name = Tcl_NewObj();
    } else if (index == 3) {
        record->createParser = NULL;
    }
    int result = Vellox_RegisterXMLParser(interp, record);
    /* A refused record stays ours to free. */
    if (record && result != 0) {
        if (record->name) {
            Tcl_IncrRefCount(record->name);
            Tcl_DecrRefCount(record->name);
        }
        Tcl_Free((char *)record);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(result));
    return TCL_OK;
}

static void FreeMockInterp(ClientData clientData, Tcl_Interp *interp) {
    (void)interp;
    Tcl_Free((char *)clientData);
}

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int Velloxtest_Init(Tcl_Interp *interp) {
    if (!Tcl_InitStubs(interp, "8.6-10", 0)) return TCL_ERROR;
    MockInterp *state = (MockInterp *)Tcl_Alloc(sizeof(MockInterp));
    memset(state, 0, sizeof *state);
    Tcl_SetAssocData(interp, assocKey, FreeMockInterp, state);
    if (Vellox_RegisterXMLParser(interp, NewMockRecord("mock")) != 0) {
        Tcl_SetResult(interp, "unable to register parser", TCL_STATIC);
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::velloxtest::failcreate", FailCreateCmd, state, NULL);
    Tcl_CreateObjCommand(interp, "::velloxtest::instances", InstancesCmd, state, NULL);
    Tcl_CreateObjCommand(interp, "::velloxtest::register", RegisterCmd, state, NULL);
    return Tcl_PkgProvide(interp, "vellox::testclass", "3.0");
}
