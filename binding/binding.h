// The module's face towards Tcl and the framework: the parser instances and
// the class operations the framework calls through the class record.
#ifndef SPRAX_BINDING_BINDING_H
#define SPRAX_BINDING_BINDING_H

#include <tcl.h>

#include "engine/parser.h"
#include "vellox/vellox.h"

namespace sprax {

// Between the parts of a name the engine expands: a character that no name
// or namespace name of XML 1.0 can hold.
constexpr char kNameSeparator = '\x01';

// One per framework parser; allocated with Tcl_Alloc.
struct ParserInstance {
  Parser *engineParser;           // owned: the engine parser of this instance
  Tcl_Interp *interp;             // where the instance was created; gets every message
  VelloxParser *frameworkParser;  // not owned: first argument of every event function
  // While the engine asks for the external subset or an external parameter
  // entity: the request's base and system id (the engine's strings), which
  // give the new entity parser its base.
  int dtdEntityPending;
  const char *pendingBase;
  const char *pendingSystemId;
  int namespaces;  // the engine parser is namespace-aware: names become lists
  int started;     // a piece has been handed to the engine parser
  // The framework builds trees or records and names are not in namespaces:
  // events are offered to it first (Vellox_TreeStart ...). Asked afresh for
  // every piece and resumption.
  int treeEvents;
};

// The system id resolved against the base the way a relative URI reference
// is: kept when it has a scheme or is an absolute path, else put after the
// base's last "/". The base of the parser that reads the entity.
char *EntityBase(const char *base, const char *systemId);

// The class operations (module.cpp, operations.cpp).
void *CreateParser(Tcl_Interp *interp, void *frameworkParser);
void *CreateEntityParser(Tcl_Interp *interp, void *parentInstance);
int ParseText(void *instance, const char *bytes, int length, int isFinal);
int ConfigureParser(void *instance, Tcl_Obj *option, Tcl_Obj *value);
int GetParserValue(void *instance, int objc, Tcl_Obj *const objv[]);
int DestroyParser(void *instance);
void StopParser(void *instance);
int SuspendParser(void *instance);
int ResumeParser(void *instance);

// Installs the engine handlers that forward events to the framework (events.cpp).
void InstallForwardingHandlers(Parser *parser, VelloxParser *frameworkParser);

}  // namespace sprax

// The only symbol the module exports.
extern "C" __attribute__((visibility("default"))) int Tclsprax_Init(Tcl_Interp *interp);

#endif
