// Forwarding engine events to the framework as Tcl objects.
//
// Every object handed over is the module's alone when the call starts; its
// count is raised around the call, so a framework that wants to keep one
// raises it again. Short strings go into objects the module fills again for
// later events once nobody else holds them (see EventObjects); everything
// else is freed as soon as the call returns. Objects for an event that no
// callback takes are never made: the framework says beforehand whether it
// would pass them on, and dropping such an event makes no difference to
// anyone.
#include <cstddef>
#include <cstring>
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

// Strings up to this long are made in objects the module may fill again.
constexpr int kMaxSpareBytes = 1024;

// Room for the objects an event passes directly (two at most), besides the
// list items, which are noted only up to kMaxSpares.
constexpr int kMaxDirectObjects = 8;

// The string objects of one event. Each starts held once by the module, as a
// new object would be; when the call is over, one that nobody else holds and
// nobody gave a type is kept as a spare and filled again for a later event,
// so that most events allocate and free nothing. A script cannot tell: the
// object is as good as new, and no one else can see it change.
class EventObjects {
 public:
  explicit EventObjects(ParserInstance *instance) : instance_(instance) {}
  ~EventObjects() {
    for (int i = 0; i < count_; ++i) Release(used_[i]);
  }
  EventObjects(const EventObjects &) = delete;
  EventObjects &operator=(const EventObjects &) = delete;

  // A held object with the n bytes at s, let go when the event is over.
  Tcl_Obj *Held(const char *s, int n) {
    if (n < kMaxSpareBytes && instance_->spares) return Fill(s, n);
    Tcl_Obj *obj = Tcl_NewStringObj(s, n);
    Tcl_IncrRefCount(obj);
    used_[count_++] = SpareString{obj, nullptr, 0};
    return obj;
  }
  // An absent string (no base URI, no public id) is an empty object.
  Tcl_Obj *Held(const char *s) { return s ? Held(s, static_cast<int>(strlen(s))) : Held("", 0); }

  // An object for a list item: held like the others while there is room to
  // note it, else a new object that the list alone owns.
  Tcl_Obj *Item(const char *s) {
    if (!s) s = "";
    int n = static_cast<int>(strlen(s));
    if (count_ < kMaxSpares && n < kMaxSpareBytes && instance_->spares) return Fill(s, n);
    return Tcl_NewStringObj(s, n);
  }

 private:
  static int Rounded(int n) { return (n + 16) & ~15; }

  Tcl_Obj *Fill(const char *s, int n) {
    SpareString spare;
    if (instance_->spareCount > 0) {
      spare = instance_->spares[--instance_->spareCount];
      if (n >= spare.capacity) {
        Tcl_Free(spare.bytes);
        spare.capacity = Rounded(n);
        spare.bytes = Tcl_Alloc(spare.capacity);
        spare.obj->bytes = spare.bytes;
      }
    } else {
      // A new object's string is Tcl's shared empty one, which is not freed.
      spare.obj = Tcl_NewObj();
      Tcl_IncrRefCount(spare.obj);
      spare.capacity = Rounded(n);
      spare.bytes = Tcl_Alloc(spare.capacity);
      spare.obj->bytes = spare.bytes;
    }
    memcpy(spare.bytes, s, n);
    spare.bytes[n] = '\0';
    spare.obj->length = n;
    used_[count_++] = spare;
    return spare.obj;
  }

  void Release(const SpareString &used) {
    Tcl_Obj *obj = used.obj;
    if (used.bytes && obj->refCount == 1 && !obj->typePtr && obj->bytes == used.bytes &&
        instance_->spareCount < kMaxSpares) {
      instance_->spares[instance_->spareCount++] = used;
      return;
    }
    Tcl_DecrRefCount(obj);
  }

  ParserInstance *instance_;  // whose spares the objects come from and go back to
  int count_ = 0;             // entries in used_
  SpareString used_[kMaxSpares + kMaxDirectObjects];  // the held objects of the event
};

// Start tags with up to this many names and values build their list without
// a heap array.
constexpr int kLocalAttributeWords = 64;

// name, value, name, value: made whole in one step, so the list is allocated
// once at its final size.
Tcl_Obj *AttributeListObj(EventObjects *objects, const char **atts) {
  int n = 0;
  if (atts) {
    while (atts[n]) n += 2;
  }
  if (n == 0) return Tcl_NewListObj(0, nullptr);
  Tcl_Obj *local[kLocalAttributeWords];
  Tcl_Obj **items = n <= kLocalAttributeWords
                        ? local
                        : reinterpret_cast<Tcl_Obj **>(Tcl_Alloc(n * sizeof(Tcl_Obj *)));
  for (int i = 0; i < n; ++i) items[i] = objects->Item(atts[i]);
  Tcl_Obj *list = Tcl_NewListObj(n, items);
  if (items != local) Tcl_Free(reinterpret_cast<char *>(items));
  return list;
}

ParserInstance *Instance(void *ctx) { return static_cast<ParserInstance *>(ctx); }

void OnStartElement(void *ctx, const char *name, const char **atts) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_ELEMENT_START)) return;
  EventObjects objects(Instance(ctx));
  Tcl_Obj *nameObj = objects.Held(name);
  // Let go before its items, so that they are the module's alone again.
  HeldObjects<1> list{AttributeListObj(&objects, atts)};
  Vellox_ElementStartHandler(framework, nameObj, nullptr, list[0], nullptr);
}

void OnEndElement(void *ctx, const char *name) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_ELEMENT_END)) return;
  EventObjects objects(Instance(ctx));
  Vellox_ElementEndHandler(framework, objects.Held(name));
}

void OnCharacterData(void *ctx, const char *s, int len) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_CHARACTER_DATA)) return;
  EventObjects objects(Instance(ctx));
  Vellox_CharacterDataHandler(framework, objects.Held(s, len));
}

void OnProcessingInstruction(void *ctx, const char *target, const char *data) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_PROCESSING_INSTRUCTION)) return;
  EventObjects objects(Instance(ctx));
  Tcl_Obj *targetObj = objects.Held(target);
  Vellox_ProcessingInstructionHandler(framework, targetObj, objects.Held(data));
}

void OnDefault(void *ctx, const char *s, int len) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_DEFAULT)) return;
  EventObjects objects(Instance(ctx));
  Vellox_DefaultHandler(framework, objects.Held(s, len));
}

void OnComment(void *ctx, const char *text) {
  VelloxParser *framework = Framework(ctx);
  if (Unwanted(framework, VELLOX_EVENT_COMMENT)) return;
  EventObjects objects(Instance(ctx));
  Vellox_CommentHandler(framework, objects.Held(text));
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
int OnExternalEntityRef(Parser *parser, const char *context, const char *base,
                        const char *systemId, const char *publicId) {
  VelloxParser *framework = Framework(parser->userContext);
  if (Unwanted(framework, VELLOX_EVENT_EXTERNAL_ENTITY_REF)) return 1;
  HeldObjects<4> objs{StringObj(context), StringObj(base), StringObj(systemId),
                      StringObj(publicId)};
  Vellox_ExternalEntityRefHandler(framework, objs[0], objs[1], objs[2], objs[3]);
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

}  // namespace

void InitSpares(ParserInstance *instance) {
  instance->spares =
      reinterpret_cast<SpareString *>(Tcl_AttemptAlloc(kMaxSpares * sizeof(SpareString)));
  instance->spareCount = 0;
}

void FreeSpares(ParserInstance *instance) {
  for (int i = 0; i < instance->spareCount; ++i) Tcl_DecrRefCount(instance->spares[i].obj);
  if (instance->spares) Tcl_Free(reinterpret_cast<char *>(instance->spares));
  instance->spares = nullptr;
  instance->spareCount = 0;
}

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
