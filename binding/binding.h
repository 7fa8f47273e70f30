// The module's face towards Tcl and the framework: the parser instances and
// the class operations the framework calls through the class record.
#ifndef SPRAX_BINDING_BINDING_H
#define SPRAX_BINDING_BINDING_H

#include <tcl.h>

#include "engine/parser.h"
#include "vellox/vellox.h"

namespace sprax {

// A string object that the module made for an event and holds once; it may
// be filled again for a later event when nobody else holds it any more.
struct SpareString {
  Tcl_Obj *obj;    // the object, with no internal representation
  char *bytes;     // its string buffer, from Tcl_Alloc; null: not the module's
  int capacity;    // bytes the buffer holds, the terminating NUL included
};

// One per framework parser; allocated with Tcl_Alloc.
struct ParserInstance {
  Parser *engineParser;     // owned: the engine parser of this instance
  Tcl_Interp *interp;       // where the instance was created; gets every message
  VelloxParser *frameworkParser;  // not owned: first argument of every event function
  SpareString *spares;      // owned: room for kMaxSpares; null when none could be had
  int spareCount;           // spares held in it
};

// The class operations (module.cpp, operations.cpp).
void *CreateParser(Tcl_Interp *interp, void *frameworkParser);
void *CreateEntityParser(Tcl_Interp *interp, void *parentInstance);
int ParseText(void *instance, const char *bytes, int length, int isFinal);
int ConfigureParser(void *instance, Tcl_Obj *option, Tcl_Obj *value);
int GetParserValue(void *instance, int objc, Tcl_Obj *const objv[]);
int DestroyParser(void *instance);

// Installs the engine handlers that forward events to the framework (events.cpp).
void InstallForwardingHandlers(Parser *parser, VelloxParser *frameworkParser);

// Spare string objects of an instance (events.cpp): at most this many are kept.
constexpr int kMaxSpares = 64;
// Gives the instance an empty set of spares, or none when memory is short.
void InitSpares(ParserInstance *instance);
// Lets every spare go.
void FreeSpares(ParserInstance *instance);

}  // namespace sprax

// The only symbol the module exports.
extern "C" __attribute__((visibility("default"))) int Tclsprax_Init(Tcl_Interp *interp);

#endif
