// Loading the module, and making and destroying parser instances.
#include <cctype>
#include <cstring>

#include "binding/binding.h"

namespace sprax {

// Nothing stays allocated when this fails: each failing path frees what was made before it, leaves
// a message and the code VELLOX NOMEM in the interpreter, and returns null.
void *CreateParser(Tcl_Interp *interp, void *frameworkParserData) {
  auto *frameworkParser = static_cast<VelloxParser *>(frameworkParserData);
  // The attempting allocator returns null when memory runs out, where Tcl_Alloc would end the
  // process, so the failure can be reported as a Tcl error.
  auto *instance = reinterpret_cast<ParserInstance *>(Tcl_AttemptAlloc(sizeof(ParserInstance)));
  if (!instance) {
    Tcl_SetResult(interp, const_cast<char *>("unable to create parser"), TCL_STATIC);
    Tcl_SetErrorCode(interp, "VELLOX", "NOMEM", nullptr);
    return nullptr;
  }
  // The memory comes uninitialised and no constructor runs, so a new field must be set here and in
  // CreateEntityParser. pendingBase and pendingSystemId may stay unset: they are read only while
  // dtdEntityPending is nonzero, and OnExternalEntityRef fills them before it calls the framework.
  instance->interp = interp;
  instance->frameworkParser = frameworkParser;
  instance->dtdEntityPending = 0;
  instance->namespaces = 0;
  instance->started = 0;
  instance->treeEvents = 0;
  instance->engineParser = NewParser();
  if (!instance->engineParser) {
    Tcl_Free(reinterpret_cast<char *>(instance));
    Tcl_SetResult(interp, const_cast<char *>("unable to create sprax parser"), TCL_STATIC);
    Tcl_SetErrorCode(interp, "VELLOX", "NOMEM", nullptr);
    return nullptr;
  }
  InstallForwardingHandlers(instance->engineParser, frameworkParser);
  // The forwarding handlers cast their context back to ParserInstance, so this has to be in place
  // before the first piece is parsed.
  SetUserContext(instance->engineParser, instance);
  return instance;
}

// The child reports to its parent's interpreter and framework parser, so events inside the entity
// reach the same callbacks as those around it.
void *CreateEntityParser(Tcl_Interp *interp, void *parentInstance) {
  auto *parent = static_cast<ParserInstance *>(parentInstance);
  auto *instance = reinterpret_cast<ParserInstance *>(Tcl_AttemptAlloc(sizeof(ParserInstance)));
  if (!instance) {
    Tcl_SetResult(interp, const_cast<char *>("unable to create parser"), TCL_STATIC);
    Tcl_SetErrorCode(interp, "VELLOX", "NOMEM", nullptr);
    return nullptr;
  }
  instance->interp = parent->interp;
  instance->frameworkParser = parent->frameworkParser;
  // The engine's child takes its parent's mode.
  instance->namespaces = parent->namespaces;
  instance->started = 0;
  instance->treeEvents = 0;
  // The context exists only while the framework opens an external entity;
  // asked at any other time there is nothing to make a child from.
  Tcl_Obj *context = parent->frameworkParser ? parent->frameworkParser->entityContext : nullptr;
  instance->dtdEntityPending = 0;
  if (parent->dtdEntityPending) {
    // The external subset or a parameter entity: a parser of the DTD's text,
    // whose base is where that text is, so that the ids it declares are
    // relative to it.
    instance->engineParser = NewEntityParser(parent->engineParser, nullptr);
    // Without a system id there is nothing to resolve, and no base is set here. If the base cannot
    // be built or set, the engine parser is freed and cleared, which leads to the common error
    // path below.
    if (instance->engineParser && parent->pendingSystemId) {
      char *base = EntityBase(parent->pendingBase, parent->pendingSystemId);
      if (!base || !SetBaseUri(instance->engineParser, base)) {
        FreeParser(instance->engineParser);
        instance->engineParser = nullptr;
      }
      if (base) Tcl_Free(base);
    }
  } else {
    instance->engineParser =
        context ? NewEntityParser(parent->engineParser, Tcl_GetString(context)) : nullptr;
  }
  if (!instance->engineParser) {
    Tcl_Free(reinterpret_cast<char *>(instance));
    Tcl_SetResult(interp, const_cast<char *>("unable to create sprax external entity parser"),
                  TCL_STATIC);
    return nullptr;
  }
  // The child needs its own instance as context, since the handlers read namespaces and treeEvents
  // from it.
  SetUserContext(instance->engineParser, instance);
  return instance;
}

// The caller owns the result and releases it with Tcl_Free; null means no memory. Base
// "docs/book.xml" with id "ents/a.ent" gives "docs/ents/a.ent".
char *EntityBase(const char *base, const char *systemId) {
  size_t idLength = strlen(systemId);
  const char *p = systemId;
  bool scheme = isalpha(static_cast<unsigned char>(*p));
  if (scheme) {
    while (isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
    // A scheme is a letter, then letters, digits, "+", "-" or ".", up to a colon: "urn:x" has one,
    // while "a.ent" runs to its end without a colon and is relative.
    scheme = *p == ':';
  }
  size_t keep = 0;
  if (!scheme && systemId[0] != '/' && base) {
    const char *slash = strrchr(base, '/');
    // In "docs/book.xml" the last slash is at index 4, so 5 bytes are kept. A base without a slash
    // adds nothing.
    keep = slash ? size_t(slash - base) + 1 : 0;
  }
  char *joined = Tcl_AttemptAlloc(keep + idLength + 1);
  if (!joined) return nullptr;
  if (keep) memcpy(joined, base, keep);
  // The extra byte is the id's terminating null, which also ends the joined string.
  memcpy(joined + keep, systemId, idLength + 1);
  return joined;
}

int DestroyParser(void *instanceData) {
  auto *instance = static_cast<ParserInstance *>(instanceData);
  FreeParser(instance->engineParser);
  Tcl_Free(reinterpret_cast<char *>(instance));
  return TCL_OK;
}

}  // namespace sprax

extern "C" int Tclsprax_Init(Tcl_Interp *interp) {
  using namespace sprax;
  // This must come before every other Tcl call, because a stubs build reaches Tcl through the
  // table set up here. The range accepts 8.6 and later, below 10.
  if (!Tcl_InitStubs(interp, "8.6-10", 0)) return TCL_ERROR;
  // Handed to the framework for good; the module never frees it.
  auto *record = reinterpret_cast<ParserClassRecord *>(Tcl_Alloc(sizeof(ParserClassRecord)));
  // Members of the record that are not assigned below stay null.
  memset(record, 0, sizeof *record);
  record->name = Tcl_NewStringObj("sprax", -1);
  record->createParser = CreateParser;
  record->createEntityParser = CreateEntityParser;
  record->parseText = ParseText;
  record->configureParser = ConfigureParser;
  record->getParserValue = GetParserValue;
  record->destroyParser = DestroyParser;
  record->stopParser = StopParser;
  record->suspendParser = SuspendParser;
  record->resumeParser = ResumeParser;
  if (Vellox_RegisterXMLParser(interp, record) != 0) {
    Tcl_SetResult(interp, const_cast<char *>("unable to register parser"), TCL_STATIC);
    return TCL_ERROR;
  }
  return Tcl_PkgProvide(interp, "xml::sprax", "3.0");
}
