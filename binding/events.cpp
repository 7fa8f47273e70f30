// Forwarding engine events to the framework as Tcl objects.
//
// Every object handed over is new; its count is raised around the call, so a
// framework that wants to keep one raises it again, and everything else is
// freed as soon as the call returns.
#include <cstddef>
#include <initializer_list>

#include "binding/binding.h"

namespace sprax {

namespace {

VelloxParser *Framework(void *ctx) {
  return static_cast<ParserInstance *>(ctx)->frameworkParser;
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

Tcl_Obj *StringListObj(const StringList *list) {
  Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
  if (list && list->items) {
    for (const char *const *item = list->items; *item; ++item)
      Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(*item, -1));
  }
  return result;
}

void OnStartElement(void *ctx, const char *name, const char **atts) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (const char **att = atts; att && *att; att += 2) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(att[0], -1));
    Tcl_ListObjAppendElement(nullptr, list, StringObj(att[1]));
  }
  HeldObjects<2> objs{Tcl_NewStringObj(name, -1), list};
  Vellox_ElementStartHandler(Framework(ctx), objs[0], nullptr, objs[1], nullptr);
}

void OnEndElement(void *ctx, const char *name) {
  HeldObjects<1> objs{Tcl_NewStringObj(name, -1)};
  Vellox_ElementEndHandler(Framework(ctx), objs[0]);
}

void OnCharacterData(void *ctx, const char *s, int len) {
  HeldObjects<1> objs{Tcl_NewStringObj(s, len)};
  Vellox_CharacterDataHandler(Framework(ctx), objs[0]);
}

void OnProcessingInstruction(void *ctx, const char *target, const char *data) {
  HeldObjects<2> objs{StringObj(target), StringObj(data)};
  Vellox_ProcessingInstructionHandler(Framework(ctx), objs[0], objs[1]);
}

void OnDefault(void *ctx, const char *s, int len) {
  HeldObjects<1> objs{Tcl_NewStringObj(s, len)};
  Vellox_DefaultHandler(Framework(ctx), objs[0]);
}

void OnComment(void *ctx, const char *text) {
  HeldObjects<1> objs{StringObj(text)};
  Vellox_CommentHandler(Framework(ctx), objs[0]);
}

void OnUnparsedEntityDecl(void *ctx, const char *name, const char *base, const char *systemId,
                          const char *publicId, const char *notation) {
  HeldObjects<5> objs{StringObj(name), StringObj(base), StringObj(systemId), StringObj(publicId),
                      StringObj(notation)};
  Vellox_UnparsedDeclHandler(Framework(ctx), objs[0], objs[1], objs[2], objs[3], objs[4]);
}

void OnNotationDecl(void *ctx, const char *name, const char *base, const char *systemId,
                    const char *publicId) {
  HeldObjects<4> objs{StringObj(name), StringObj(base), StringObj(systemId), StringObj(publicId)};
  Vellox_NotationDeclHandler(Framework(ctx), objs[0], objs[1], objs[2], objs[3]);
}

int OnNotStandalone(void *ctx) { return Vellox_NotStandaloneHandler(Framework(ctx)); }

// The engine parser is the first argument here; the framework keeps its own
// account of errors inside entities, so the engine is always told it went well.
int OnExternalEntityRef(Parser *parser, const char *context, const char *base,
                        const char *systemId, const char *publicId) {
  HeldObjects<4> objs{StringObj(context), StringObj(base), StringObj(systemId),
                      StringObj(publicId)};
  Vellox_ExternalEntityRefHandler(Framework(parser->userContext), objs[0], objs[1], objs[2],
                                  objs[3]);
  return 1;
}

static_assert(sizeof(EncodingDescription) == sizeof(VelloxEncodingDescription) &&
                  offsetof(EncodingDescription, data) == offsetof(VelloxEncodingDescription, data) &&
                  offsetof(EncodingDescription, convert) ==
                      offsetof(VelloxEncodingDescription, convert) &&
                  offsetof(EncodingDescription, release) ==
                      offsetof(VelloxEncodingDescription, release),
              "the engine and the framework must agree on the encoding description");

// Installed with the framework parser itself as handler data.
int OnUnknownEncoding(void *handlerData, const char *name, EncodingDescription *info) {
  HeldObjects<1> objs{StringObj(name)};
  return Vellox_UnknownEncodingHandler(static_cast<VelloxParser *>(handlerData), objs[0],
                                       reinterpret_cast<VelloxEncodingDescription *>(info));
}

void OnElementDecl(void *ctx, const char *name, StringList *model) {
  HeldObjects<2> objs{StringObj(name), StringListObj(model)};
  Vellox_ElementDeclHandler(Framework(ctx), objs[0], objs[1]);
}

void OnAttlistDecl(void *ctx, const char *name, StringList *attributes) {
  HeldObjects<2> objs{StringObj(name), StringListObj(attributes)};
  Vellox_AttlistDeclHandler(Framework(ctx), objs[0], objs[1]);
}

void OnStartDoctypeDecl(void *ctx, const char *name) {
  HeldObjects<1> objs{StringObj(name)};
  Vellox_StartDoctypeDeclHandler(Framework(ctx), objs[0]);
}

void OnEndDoctypeDecl(void *ctx) { Vellox_EndDoctypeDeclHandler(Framework(ctx)); }

}  // namespace

void InstallForwardingHandlers(Parser *parser, VelloxParser *frameworkParser) {
  InstallElementHandlers(parser, OnStartElement, OnEndElement);
  InstallCharacterDataHandler(parser, OnCharacterData);
  InstallProcessingInstructionHandler(parser, OnProcessingInstruction);
  // Also turns expansion of internal entities off until the option asks for it.
  InstallDefaultHandler(parser, OnDefault);
  InstallUnparsedEntityDeclHandler(parser, OnUnparsedEntityDecl);
  InstallNotationDeclHandler(parser, OnNotationDecl);
  InstallExternalEntityRefHandler(parser, OnExternalEntityRef);
  InstallUnknownEncodingHandler(parser, OnUnknownEncoding, frameworkParser);
  InstallCommentHandler(parser, OnComment);
  InstallNotStandaloneHandler(parser, OnNotStandalone);
  InstallElementDeclHandler(parser, OnElementDecl);
  InstallAttlistDeclHandler(parser, OnAttlistDecl);
  InstallDoctypeDeclHandlers(parser, OnStartDoctypeDecl, OnEndDoctypeDecl);
}

}  // namespace sprax
