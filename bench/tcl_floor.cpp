// Test-only Tcl package spraxbench: the floor of the Tcl-level benchmark.
//
//   spraxbench::record NAME PATH ?PIECE?
//       parses PATH with the engine, the way the module sets it up (a default
//       handler, internal entities expanded), in pieces of PIECE bytes (0, the
//       default: as one piece, like `parse`), and keeps every start tag, end
//       tag and piece of character data; makes the command NAME.
//   NAME replay STARTCMD ENDCMD TEXTCMD
//       calls the three commands for the kept events, in order, with the
//       arguments the framework would pass (name and flat attribute list;
//       name; text), each built anew from the kept bytes as the module builds
//       them, through Tcl_EvalObjv at global level. Gives the number of calls.
//   NAME counts
//       gives {start N end N text N}.
//
// What the framework and the module spend beyond this loop is their own cost.
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/parser.h"

namespace {

enum : char { EvStart = 'S', EvEnd = 'E', EvText = 'T' };

// The events of one document, packed: a kind byte, then length-prefixed strings.
struct Recording {
  std::string events;
  uint64_t starts = 0, ends = 0, texts = 0;

  void Bytes(const char *s, size_t n) {
    uint32_t len = static_cast<uint32_t>(n);
    events.append(reinterpret_cast<const char *>(&len), sizeof len);
    events.append(s, n);
  }
  void Count(uint32_t n) { events.append(reinterpret_cast<const char *>(&n), sizeof n); }
};

Recording *Of(void *ctx) { return static_cast<Recording *>(ctx); }

void OnStart(void *ctx, const char *name, const char **atts) {
  Recording *r = Of(ctx);
  ++r->starts;
  r->events.push_back(EvStart);
  r->Bytes(name, std::strlen(name));
  uint32_t n = 0;
  for (const char **a = atts; *a; a += 2) ++n;
  r->Count(n);
  for (const char **a = atts; *a; a += 2) {
    r->Bytes(a[0], std::strlen(a[0]));
    r->Bytes(a[1] ? a[1] : "", a[1] ? std::strlen(a[1]) : 0);
  }
}

void OnEnd(void *ctx, const char *name) {
  Recording *r = Of(ctx);
  ++r->ends;
  r->events.push_back(EvEnd);
  r->Bytes(name, std::strlen(name));
}

void OnText(void *ctx, const char *s, int len) {
  Recording *r = Of(ctx);
  ++r->texts;
  r->events.push_back(EvText);
  r->Bytes(s, static_cast<size_t>(len));
}

void OnDefault(void *, const char *, int) {}

// Reads the next length-prefixed string at *p.
const char *Take(const char **p, int *length) {
  uint32_t len;
  std::memcpy(&len, *p, sizeof len);
  const char *s = *p + sizeof len;
  *p = s + len;
  *length = static_cast<int>(len);
  return s;
}

uint32_t TakeCount(const char **p) {
  uint32_t n;
  std::memcpy(&n, *p, sizeof n);
  *p += sizeof n;
  return n;
}

int Call(Tcl_Interp *interp, int objc, Tcl_Obj **objv) {
  for (int i = 1; i < objc; ++i) Tcl_IncrRefCount(objv[i]);
  int code = Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
  for (int i = 1; i < objc; ++i) Tcl_DecrRefCount(objv[i]);
  return code;
}

int Replay(Tcl_Interp *interp, const Recording *r, Tcl_Obj *start, Tcl_Obj *end, Tcl_Obj *text) {
  const char *p = r->events.data(), *stop = p + r->events.size();
  Tcl_WideInt calls = 0;
  while (p < stop) {
    char kind = *p++;
    Tcl_Obj *objv[3];
    int objc, len;
    if (kind == EvStart) {
      const char *name = Take(&p, &len);
      objv[0] = start;
      objv[1] = Tcl_NewStringObj(name, len);
      objv[2] = Tcl_NewListObj(0, nullptr);
      for (uint32_t n = TakeCount(&p); n > 0; --n) {
        for (int half = 0; half < 2; ++half) {
          const char *s = Take(&p, &len);
          Tcl_ListObjAppendElement(nullptr, objv[2], Tcl_NewStringObj(s, len));
        }
      }
      objc = 3;
    } else {
      const char *s = Take(&p, &len);
      objv[0] = kind == EvEnd ? end : text;
      objv[1] = Tcl_NewStringObj(s, len);
      objc = 2;
    }
    if (Call(interp, objc, objv) != TCL_OK) return TCL_ERROR;
    ++calls;
  }
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(calls));
  return TCL_OK;
}

int RecordingCmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Recording *r = static_cast<Recording *>(data);
  static const char *const subs[] = {"replay", "counts", nullptr};
  int which;
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "replay|counts ?args?");
    return TCL_ERROR;
  }
  if (Tcl_GetIndexFromObj(interp, objv[1], subs, "subcommand", 0, &which) != TCL_OK)
    return TCL_ERROR;
  if (which == 0) {
    if (objc != 5) {
      Tcl_WrongNumArgs(interp, 2, objv, "startCmd endCmd textCmd");
      return TCL_ERROR;
    }
    return Replay(interp, r, objv[2], objv[3], objv[4]);
  }
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("start", -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r->starts)));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("end", -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r->ends)));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("text", -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r->texts)));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

void DeleteRecording(ClientData data) { delete static_cast<Recording *>(data); }

int RecordCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int piece = 0;
  if (objc != 3 && objc != 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "name path ?piece?");
    return TCL_ERROR;
  }
  if (objc == 4 && (Tcl_GetIntFromObj(interp, objv[3], &piece) != TCL_OK || piece < 0)) {
    Tcl_SetResult(interp, const_cast<char *>("piece must be a size in bytes, 0 for one piece"),
                  TCL_STATIC);
    return TCL_ERROR;
  }
  const char *path = Tcl_GetString(objv[2]);
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    Tcl_AppendResult(interp, "cannot read ", path, nullptr);
    return TCL_ERROR;
  }
  std::string text;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);

  Recording *r = new Recording;
  sprax::Parser *parser = sprax::NewParser();
  sprax::SetUserContext(parser, r);
  sprax::InstallElementHandlers(parser, OnStart, OnEnd);
  sprax::InstallCharacterDataHandler(parser, OnText);
  sprax::InstallDefaultHandler(parser, OnDefault);
  sprax::SetEntityExpansion(parser, 1);
  // Character data is reported piece by piece, so the pieces must be the
  // ones the framework will feed for the calls to be the same.
  size_t step = piece > 0 ? static_cast<size_t>(piece) : text.size();
  bool ok = true;
  size_t at = 0;
  do {
    size_t n = text.size() - at < step ? text.size() - at : step;
    int isFinal = at + n == text.size();
    ok = sprax::ParsePiece(parser, text.data() + at, static_cast<int>(n), isFinal) != 0;
    at += n;
  } while (ok && at < text.size());
  if (!ok) {
    const char *message = sprax::ErrorMessage(sprax::LastError(parser));
    Tcl_AppendResult(interp, "parse failed: ", message ? message : "?", nullptr);
    sprax::FreeParser(parser);
    delete r;
    return TCL_ERROR;
  }
  sprax::FreeParser(parser);
  Tcl_CreateObjCommand(interp, Tcl_GetString(objv[1]), RecordingCmd, r, DeleteRecording);
  return TCL_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Spraxbench_Init(Tcl_Interp *interp) {
  if (!Tcl_InitStubs(interp, "8.6", 0)) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "spraxbench::record", RecordCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "spraxbench", "1.0");
}
