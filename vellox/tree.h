// Trees built inside the framework: the whole document for vellox::tree and
// the records of -recordelements, made from the class's events with no
// script call per event. vellox.cpp hands the events here first; what the
// builder takes reaches no callback.
#ifndef VELLOX_TREE_H
#define VELLOX_TREE_H

#include "vellox/internal.h"

// The parser options of trees, in the order of their rows in the option table.
enum TreeOptionId {
    TreeIgnoreWhitespace,  // -ignorewhitespace bool
    TreeKeepComments,      // -keepcomments bool: comments and PIs become nodes
    TreeRecordElements,    // -recordelements names
    TreeRecordCommand,     // -recordcommand cmd
    TreeOptionCount
};

int TreeConfigure(FrameworkParser *p, int option, Tcl_Obj *value);
Tcl_Obj *TreeOptionValue(FrameworkParser *p, int option);
Tcl_Obj *TreeOptionDefault(int option);

// Whether the builder may take events now: a tree or record state exists and
// the piece is still running.
inline bool TreeListening(void *frameworkParser) {
    if (!frameworkParser) return false;
    FrameworkParser *p =
        static_cast<FrameworkParser *>(static_cast<VelloxParser *>(frameworkParser));
    return p->trees && p->parsing && !p->stopped;
}

// Each gives true when the builder took the event.
bool TreeStart(FrameworkParser *p, Tcl_Obj *name, Tcl_Obj *attributes);
bool TreeEnd(FrameworkParser *p);
bool TreeText(FrameworkParser *p, Tcl_Obj *text);
bool TreeComment(FrameworkParser *p, Tcl_Obj *text);
bool TreePi(FrameworkParser *p, Tcl_Obj *target, Tcl_Obj *data);
bool TreeDefault(FrameworkParser *p, Tcl_Obj *text);
// The same from the class's strings (a negative length: up to a NUL).
bool TreeStartStrings(FrameworkParser *p, const char *name, int nameLength,
                      const VelloxString *attributes, int attributeCount);
bool TreeTextBytes(FrameworkParser *p, const char *text, int length);
bool TreeDefaultBytes(FrameworkParser *p, const char *text, int length);
// A start tag as the engine gives it: NUL-ended strings, the attributes a
// null-ended array of names each followed by its value (or null).
bool TreeStartNames(FrameworkParser *p, const char *name, const char *const *attributes);
// Whether a tree or records are asked for, so that events may be offered.
bool TreeBuilds(FrameworkParser *p);
// 1 or 0 when the builder decides whether the event is wanted, else -1.
int TreeWanted(FrameworkParser *p, int event);

// After each piece: a document that stopped or failed keeps nothing half built.
void TreeAfterPiece(FrameworkParser *p);
// The document is dropped (reset): everything built goes.
void TreeReset(FrameworkParser *p);
// The parser record goes.
void TreeFree(FrameworkParser *p);

// The parser builds its document element (for vellox::tree), kept until
// reset or free; TreeRoot gives it once the document is complete, else null.
void TreeWholeDocument(FrameworkParser *p);
Tcl_Obj *TreeRoot(FrameworkParser *p);

// vellox::tree ?-option value ...? ?data? (tree_command.cpp); clientData is
// the VelloxInterp.
int TreeCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// ---- vellox.cpp, for the builder ----------------------------------------------

// A command option like the callbacks: split into words when set.
int SetCommandOption(Tcl_Interp *interp, Callback *cb, Tcl_Obj *value);
void ClearCommandOption(Callback *cb);
// Runs a set command option as a callback runs, naming `option` in the
// traceback of an error; errors and break stop the document.
int RunCommandOption(FrameworkParser *p, Callback *cb, const char *option, int argc,
                     Tcl_Obj *const argv[]);
// Stops the document with this error, as a parse error would.
void FailDocument(FrameworkParser *p, Tcl_Obj *message, Tcl_Obj *errorCode);
// A parser record without a command, made from option/value pairs as
// vellox::parser makes one; null with a message in the interpreter result.
FrameworkParser *NewParserRecord(VelloxInterp *state, int objc, Tcl_Obj *const objv[]);
// Runs a subcommand of the parser command on the record (objv[0] is a name
// for messages).
int ParserSubcommand(FrameworkParser *p, int objc, Tcl_Obj *const objv[]);
// Lets a record from NewParserRecord go, as deleting its command would.
void DropParserRecord(FrameworkParser *p);

#endif
