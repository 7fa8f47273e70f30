// Forwarding engine events to the framework as Tcl objects.
//
// Every object handed over is new; its count is raised around the call, so a
// framework that wants to keep one raises it again, and everything else is
// freed as soon as the call returns. Objects for an event that no callback
// takes are never made: the framework says beforehand whether it would pass
// them on, and dropping such an event makes no difference to anyone. Events
// that the framework builds into a tree go as the engine's strings, since
// its builder would only read the objects and let most of them go.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "binding/binding.h"

namespace sprax {

namespace {

VelloxParser *Framework(void *ctx) { return static_cast<ParserInstance *>(ctx)->frameworkParser; }

// A name as the framework reports it: as written, or with namespaces on, a
// name in a namespace as the list {namespaceName localName}, its prefix left
// out.
Tcl_Obj *NameObj(void *ctx, const char *name) {
  if (!static_cast<ParserInstance *>(ctx)->namespaces) return Tcl_NewStringObj(name, -1);
  const char *separator = std::strchr(name, kNameSeparator);
  if (!separator) return Tcl_NewStringObj(name, -1);
  const char *local = separator + 1;
  const char *prefix = std::strchr(local, kNameSeparator);
  Tcl_Obj *parts[2] = {Tcl_NewStringObj(name, int(separator - name)),
                       Tcl_NewStringObj(local, prefix ? int(prefix - local) : -1)};
  return Tcl_NewListObj(2, parts);
}

// An absent string (no base URI, no public id) is an empty string object.
Tcl_Obj *StringObj(const char *s) { return Tcl_NewStringObj(s ? s : "", -1); }

// Holds the objects of one call and lets them go when the call is over.
template <int N>
struct HeldObjects {
  Tcl_Obj *objs[N];
  explicit HeldObjects(std::initializer_list<Tcl_Obj *> list) {
    int i = 0;
    for (Tcl_Obj *obj : list) {
      objs[i++] = obj;
      Tcl_IncrRefCount(obj);
    }
  }
  ~HeldObjects() {
    for (Tcl_Obj *obj : objs) Tcl_DecrRefCount(obj);
  }
  Tcl_Obj *operator[](int i) const { return objs[i]; }
};

// Nothing listens for the event: its objects need not be made.
bool Unwanted(VelloxParser *framework, VelloxEvent event) {
  return !Vellox_EventWanted(framework, event);
}

Tcl_Obj *StringListObj(const StringList *list) {
  Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
  if (list && list->items) {
    for (const char *const *item = list->items; *item; ++item)
      Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(*item, -1));
  }
  return result;
}

// Start tags with up to this many names and values build their list without
// a heap array.
constexpr int kLocalAttributeWords = 64;

// name, value, name, value: made whole in one step, so the list is allocated
// once at its final size.
Tcl_Obj *AttributeListObj(void *ctx, const char **atts) {
  int n = 0;
  if (atts) {
    while (atts[n]) n += 2;
  }
  if (n == 0) return Tcl_NewListObj(0, nullptr);
  Tcl_Obj *local[kLocalAttributeWords];
  Tcl_Obj **items = n <= kLocalAttributeWords
                        ? local
                        : reinterpret_cast<Tcl_Obj **>(Tcl_Alloc(n * sizeof(Tcl_Obj *)));
  for (int i = 0; i < n; i += 2) {
    items[i] = NameObj(ctx, atts[i]);
    items[i + 1] = StringObj(atts[i + 1]);
  }
  Tcl_Obj *list = Tcl_NewListObj(n, items);
  if (items != local) Tcl_Free(reinterpret_cast<char *>(items));
  return list;
}

// Start tags with up to this many attributes hand their strings over
// without a heap array.
constexpr int kLocalAttributeStrings = 64;

void StartElementStrings(VelloxParser *framework, const char *name, const char **atts) {
  int n = 0;
  if (atts) {
    while (atts[n]) n += 2;
  }
  VelloxString local[kLocalAttributeStrings];
  VelloxString *strings =
      n <= kLocalAttributeStrings
          ? local
          : reinterpret_cast<VelloxString *>(Tcl_Alloc(n * sizeof(VelloxString)));
  for (int i = 0; i < n; i++) strings[i] = {atts[i] ? atts[i] : "", -1};
  Vellox_ElementStartString(framework, name, -1, n ? strings : nullptr, n / 2);
  if (strings != local) Tcl_Free(reinterpret_cast<char *>(strings));
}

// A tree or record takes the engine's strings as they are; what it
// declines goes the usual way. Names in a namespace are lists, which the
// builder's strings do not carry.
bool TreeTakes(void *ctx) { return static_cast<ParserInstance *>(ctx)->treeEvents; }

// The usual ways of the events a tree may take are out of line, so that
// the way into the tree costs no more than a call.
[[gnu::noinline]] void ReportStartElement(void *ctx, const char *name, const char **atts) {
  VelloxParser *framework = Framework(ctx);
  int wanted = Vellox_EventWanted(framework, VELLOX_EVENT_ELEMENT_START);
  if (!wanted) return;
  // Names in a namespace are lists, which the string forms do not carry.
  if (wanted == VELLOX_WANTED_STRINGS && !static_cast<ParserInstance *>(ctx)->namespaces) {
    StartElementStrings(framework, name, atts);
    return;
  }
  HeldObjects<2> objs{NameObj(ctx, name), AttributeListObj(ctx, atts)};
  Vellox_ElementStartHandler(framework, objs[0], nullptr, objs[1], nullptr);
}

[[gnu::noinline]] void ReportEndElement(void *ctx, const char *name) {
  VelloxParser *framework = Framework(ctx);
  int wanted = Vellox_EventWanted(framework, VELLOX_EVENT_ELEMENT_END);
  if (!wanted) return;
  // Names in a namespace are lists, which the string forms do not carry.
  if (wanted == VELLOX_WANTED_STRINGS && !static_cast<ParserInstance *>(ctx)->namespaces) {
    Vellox_ElementEndString(framework, name, -1);
    return;
  }
  HeldObjects<1> objs{NameObj(ctx, name)};
  Vellox_ElementEndHandler(framework, objs[0]);
}

[[gnu::noinline]] void ReportCharacterData(void *ctx, const char *s, int len) {
  VelloxParser *framework = Framework(ctx);
  int wanted = Vellox_EventWanted(framework, VELLOX_EVENT_CHARACTER_DATA);
  if (!wanted) return;
  if (wanted == VELLOX_WANTED_STRINGS) {
    Vellox_CharacterDataString(framework, s, len);
    return;
  }
  HeldObjects<1> objs{Tcl_NewStringObj(s, len)};
  Vellox_CharacterDataHandler(framework, objs[0]);
}

[[gnu::noinline]] void StartElementToTree(void *ctx, const char *name, const char **atts) {
  if (!Vellox_TreeStart(Framework(ctx), name, atts)) ReportStartElement(ctx, name, atts);
}

[[gnu::noinline]] void EndElementToTree(void *ctx, const char *name) {
  if (!Vellox_TreeEnd(Framework(ctx))) ReportEndElement(ctx, name);
}

[[gnu::noinline]] void CharacterDataToTree(void *ctx, const char *s, int len) {
  if (!Vellox_TreeText(Framework(ctx), s, len)) ReportCharacterData(ctx, s, len);
}

// Each way is a test and a jump, so that a parser without trees pays
// almost nothing for them.
void OnStartElement(void *ctx, const char *name, const char **atts) {
  if (TreeTakes(ctx)) return StartElementToTree(ctx, name, atts);
  ReportStartElement(ctx, name, atts);
}

void OnEndElement(void *ctx, const char *name) {
  if (TreeTakes(ctx)) return EndElementToTree(ctx, name);
  ReportEndElement(ctx, name);
}

void OnCharacterData(void *ctx, const char *s, int len) {
  if (TreeTakes(ctx)) return CharacterDataToTree(ctx, s, len);
  ReportCharacterData(ctx, s, len);
}

void OnProcessingInstruction(void *ctx, const char *target, const char *data) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_PROCESSING_INSTRUCTION)) return;
  HeldObjects<2> objs{StringObj(target), StringObj(data)};
  Vellox_ProcessingInstructionHandler(framework, objs[0], objs[1]);
}

void OnDefault(void *ctx, const char *s, int len) {
  VelloxParser *framework = Framework(ctx);
  if (TreeTakes(ctx) && Vellox_TreeDefault(framework, s, len)) return;
  int wanted = Vellox_EventWanted(framework, VELLOX_EVENT_DEFAULT);
  if (!wanted) return;
  if (wanted == VELLOX_WANTED_STRINGS) {
    Vellox_DefaultString(framework, s, len);
    return;
  }
  HeldObjects<1> objs{Tcl_NewStringObj(s, len)};
  Vellox_DefaultHandler(framework, objs[0]);
}

void OnComment(void *ctx, const char *text) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_COMMENT)) return;
  HeldObjects<1> objs{StringObj(text)};
  Vellox_CommentHandler(framework, objs[0]);
}

void OnUnparsedEntityDecl(void *ctx, const char *name, const char *base, const char *systemId,
                          const char *publicId, const char *notation) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_UNPARSED_DECL)) return;
  HeldObjects<5> objs{StringObj(name), StringObj(base), StringObj(systemId), StringObj(publicId),
                      StringObj(notation)};
  Vellox_UnparsedDeclHandler(framework, objs[0], objs[1], objs[2], objs[3], objs[4]);
}

void OnNotationDecl(void *ctx, const char *name, const char *base, const char *systemId,
                    const char *publicId) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_NOTATION_DECL)) return;
  HeldObjects<4> objs{StringObj(name), StringObj(base), StringObj(systemId), StringObj(publicId)};
  Vellox_NotationDeclHandler(framework, objs[0], objs[1], objs[2], objs[3]);
}

int OnNotStandalone(void *ctx) { return Vellox_NotStandaloneHandler(Framework(ctx)); }

// The engine parser is the first argument here; the framework keeps its own
// account of errors inside entities, so the engine is always told it went well.
int OnExternalEntityRef(Parser *parser, const char *context, const char *base, const char *systemId,
                        const char *publicId) {
  auto *instance = static_cast<ParserInstance *>(UserContext(parser));
  VelloxParser *framework = instance->frameworkParser;
  if (Unwanted(framework, VELLOX_EVENT_EXTERNAL_ENTITY_REF)) return 1;
  HeldObjects<4> objs{StringObj(context), StringObj(base), StringObj(systemId),
                      StringObj(publicId)};
  // No context: the engine asks for text of the DTD.
  instance->dtdEntityPending = context == nullptr;
  instance->pendingBase = base;
  instance->pendingSystemId = systemId;
  Vellox_ExternalEntityRefHandler(framework, objs[0], objs[1], objs[2], objs[3]);
  instance->dtdEntityPending = 0;
  return 1;
}

static_assert(
    sizeof(EncodingDescription) == sizeof(VelloxEncodingDescription) &&
        offsetof(EncodingDescription, data) == offsetof(VelloxEncodingDescription, data) &&
        offsetof(EncodingDescription, convert) == offsetof(VelloxEncodingDescription, convert) &&
        offsetof(EncodingDescription, release) == offsetof(VelloxEncodingDescription, release),
    "the engine and the framework must agree on the encoding description");

// Installed with the framework parser itself as handler data.
int OnUnknownEncoding(void *handlerData, const char *name, EncodingDescription *info) {
  HeldObjects<1> objs{StringObj(name)};
  return Vellox_UnknownEncodingHandler(static_cast<VelloxParser *>(handlerData), objs[0],
                                       reinterpret_cast<VelloxEncodingDescription *>(info));
}

void OnElementDecl(void *ctx, const char *name, StringList *model) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_ELEMENT_DECL)) return;
  HeldObjects<2> objs{StringObj(name), StringListObj(model)};
  Vellox_ElementDeclHandler(framework, objs[0], objs[1]);
}

void OnAttlistDecl(void *ctx, const char *name, StringList *attributes) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_ATTLIST_DECL)) return;
  HeldObjects<2> objs{StringObj(name), StringListObj(attributes)};
  Vellox_AttlistDeclHandler(framework, objs[0], objs[1]);
}

void OnStartDoctypeDecl(void *ctx, const char *name) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_START_DOCTYPE_DECL)) return;
  HeldObjects<1> objs{StringObj(name)};
  Vellox_StartDoctypeDeclHandler(framework, objs[0]);
}

void OnEndDoctypeDecl(void *ctx) { Vellox_EndDoctypeDeclHandler(Framework(ctx)); }

// The default namespace's prefix, and the name of an undeclared default,
// are empty strings.
void OnStartNamespaceDecl(void *ctx, const char *prefix, const char *namespaceName) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_START_NAMESPACE_DECL)) return;
  HeldObjects<2> objs{StringObj(prefix), StringObj(namespaceName)};
  Vellox_StartNamespaceDeclHandler(framework, objs[0], objs[1]);
}

void OnEndNamespaceDecl(void *ctx, const char *prefix) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_END_NAMESPACE_DECL)) return;
  HeldObjects<1> objs{StringObj(prefix)};
  Vellox_EndNamespaceDeclHandler(framework, objs[0]);
}

}  // namespace

void InstallForwardingHandlers(Parser *parser, VelloxParser *frameworkParser) {
  Handlers handlers = {};
  handlers.startElementHandler = OnStartElement;
  handlers.endElementHandler = OnEndElement;
  handlers.characterDataHandler = OnCharacterData;
  handlers.processingInstructionHandler = OnProcessingInstruction;
  handlers.commentHandler = OnComment;
  handlers.defaultHandler = OnDefault;
  handlers.startDoctypeDeclHandler = OnStartDoctypeDecl;
  handlers.endDoctypeDeclHandler = OnEndDoctypeDecl;
  handlers.unparsedEntityDeclHandler = OnUnparsedEntityDecl;
  handlers.notationDeclHandler = OnNotationDecl;
  handlers.notStandaloneHandler = OnNotStandalone;
  handlers.externalEntityRefHandler = OnExternalEntityRef;
  handlers.elementDeclHandler = OnElementDecl;
  handlers.attlistDeclHandler = OnAttlistDecl;
  handlers.unknownEncodingHandler = OnUnknownEncoding;
  handlers.encodingHandlerData = frameworkParser;
  handlers.startNamespaceDeclHandler = OnStartNamespaceDecl;
  handlers.endNamespaceDeclHandler = OnEndNamespaceDecl;
  SetHandlers(parser, handlers);
}

}  // namespace sprax
