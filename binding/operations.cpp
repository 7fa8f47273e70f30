// Parsing a piece, setting an option, reporting a position or count.
#include <cstdio>

#include "binding/binding.h"

namespace sprax {

namespace {

ParserInstance *Instance(void *data) { return static_cast<ParserInstance *>(data); }

// The engine chooses namespace awareness and the edition when a parser is
// made, so a change before the first piece makes a fresh one with the same
// handlers; the framework hands the other options again after it.
int RemakeEngineParser(ParserInstance *instance, bool namespaces, NameEdition edition,
                       const char *option) {
  Tcl_Interp *interp = instance->interp;
  // Setting the value already in force succeeds at any time, even after the document has started,
  // and keeps the present engine parser.
  if (namespaces == (instance->namespaces != 0) &&
      edition == ParserNameEdition(instance->engineParser))
    return TCL_OK;
  if (instance->started) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot change %s once a document has started", option));
    Tcl_SetErrorCode(interp, "SPRAX", "READONLY", option, nullptr);
    return TCL_ERROR;
  }
  // The old engine parser is kept until the new one exists, so a failure here leaves the instance
  // usable and unchanged.
  Parser *fresh = namespaces ? NewNamespaceParser(nullptr, kNameSeparator, edition)
                             : NewParserForEdition(nullptr, edition);
  if (!fresh) {
    Tcl_SetResult(interp, const_cast<char *>("unable to create sprax parser"), TCL_STATIC);
    Tcl_SetErrorCode(interp, "SPRAX", "NOMEM", nullptr);
    return TCL_ERROR;
  }
  // The handlers have to be copied before the old parser is freed. The user context is set
  // separately, so that events still find this instance.
  SetHandlers(fresh, GetHandlers(instance->engineParser));
  SetUserContext(fresh, instance);
  FreeParser(instance->engineParser);
  instance->engineParser = fresh;
  // This must change together with the engine parser: NameObj splits names at kNameSeparator only
  // when it is set.
  instance->namespaces = namespaces;
  return TCL_OK;
}

// The present edition is passed along, so only the namespace mode can change; SetEdition does the
// reverse.
int ChooseNamespaces(ParserInstance *instance, bool on) {
  return RemakeEngineParser(instance, on, ParserNameEdition(instance->engineParser), "-namespaces");
}

int SetEdition(ParserInstance *instance, Tcl_Obj *value) {
  Tcl_Interp *interp = instance->interp;
  int number;
  if (Tcl_GetIntFromObj(interp, value, &number) != TCL_OK) return TCL_ERROR;
  // The range is checked before the cast below, so RemakeEngineParser sees only the two named
  // editions.
  if (number != FourthEdition && number != FifthEdition) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("bad edition \"%s\": must be 4 or 5", Tcl_GetString(value)));
    Tcl_SetErrorCode(interp, "SPRAX", "VALUE", "-edition", nullptr);
    return TCL_ERROR;
  }
  return RemakeEngineParser(instance, instance->namespaces != 0, static_cast<NameEdition>(number),
                            "-edition");
}

// The framework's code for the outcome of a feeding call or a resumption.
int Outcome(ParserInstance *instance, ParseStatus status) {
  Parser *parser = instance->engineParser;
  // Aborted only when the framework asked for it, and then it has its reason.
  if (status == ParseOk || status == ParseAborted) return TCL_OK;
  if (status == ParseSuspended) return VELLOX_SUSPENDED;
  const char *message = ErrorMessage(LastError(parser));
  char line[24], column[24];
  // The line is asked before the column: asking moves the position forward.
  snprintf(line, sizeof line, "%d", CurrentLine(parser));
  snprintf(column, sizeof column, "%d", CurrentColumn(parser));
  Tcl_ResetResult(instance->interp);
  Tcl_AppendResult(instance->interp, "error \"", message ? message : "unknown error", "\" at line ",
                   line, " character ", column, nullptr);
  return TCL_ERROR;
}

}  // namespace

namespace {

// Names in a namespace are lists, which the builder's strings do not carry.
int OffersToTrees(const ParserInstance *instance) {
  // With namespaces on, the framework is not asked at all and the answer is 0, so elements and
  // text go straight to the Report functions.
  return !instance->namespaces && Vellox_TreeEvents(instance->frameworkParser);
}

}  // namespace

int ParseText(void *data, const char *bytes, int length, int isFinal) {
  ParserInstance *instance = Instance(data);
  // Set before parsing, not after: a callback that changes -namespaces or -edition during the
  // first piece is then refused, instead of freeing the engine parser that is still running. A
  // piece that fails also counts as a start.
  instance->started = 1;
  // Events fire inside ParsePiece and test this field, so it has to be current before the call.
  instance->treeEvents = OffersToTrees(instance);
  return Outcome(instance, ParsePiece(instance->engineParser, bytes, length, isFinal));
}

// The parse call that this interrupts ends with ParseAborted, which Outcome turns into TCL_OK.
void StopParser(void *data) { AbortParser(Instance(data)->engineParser); }

// The argument's type selects the engine's function of the same name; passing the void pointer on
// would make this call itself. The result is 1 or 0, not a Tcl completion code.
int SuspendParser(void *data) { return SuspendParser(Instance(data)->engineParser) ? 1 : 0; }

// A resumed parse can end in the same ways as a piece, including another suspension, so it goes
// through Outcome too. As in ParseText, treeEvents is refreshed before any event can fire.
int ResumeParser(void *data) {
  ParserInstance *instance = Instance(data);
  instance->treeEvents = OffersToTrees(instance);
  return Outcome(instance, ResumeParser(instance->engineParser));
}

int ConfigureParser(void *data, Tcl_Obj *option, Tcl_Obj *value) {
  // Tcl may cache a pointer to this table in the option object, so it must be static. Its order
  // must match the enum below, since the index found here selects the case.
  static const char *const options[] = {"-baseurl",
                                        "-defaultexpandinternalentities",
                                        "-paramentityparsing",
                                        "-encoding",
                                        "-namespaces",
                                        "-edition",
                                        nullptr};
  enum {
    OptBaseUrl,
    OptExpandInternal,
    OptParamEntityParsing,
    OptEncoding,
    OptNamespaces,
    OptEdition
  };
  static const char *const modes[] = {"always", "never", "notstandalone", nullptr};
  // Parallel to modes: "always" is index 0 and gives 2, "never" gives 0, "notstandalone" gives 1.
  // An entry added to one array needs its partner in the other.
  static const int modeValues[] = {2, 0, 1};

  ParserInstance *instance = Instance(data);
  Tcl_Interp *interp = instance->interp;
  int index;
  // Flags of 0 allow unique abbreviations, so "-enc" selects -encoding. "-e" fits both -encoding
  // and -edition, fails the lookup and is passed over like a foreign option.
  if (Tcl_GetIndexFromObj(interp, option, options, "switch", 0, &index) != TCL_OK) {
    // Options of other classes pass through the framework: not ours, not an error.
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  switch (index) {
    case OptBaseUrl:
      if (!SetBaseUri(instance->engineParser, Tcl_GetString(value))) {
        Tcl_SetResult(interp, const_cast<char *>("unable to set base URL"), TCL_STATIC);
        Tcl_SetErrorCode(interp, "VELLOX", "NOMEM", nullptr);
        return TCL_ERROR;
      }
      break;
    case OptExpandInternal: {
      int flag;
      // Any Tcl boolean will do, such as 1, yes or off; for anything else Tcl has already left the
      // message.
      if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
      SetEntityExpansion(instance->engineParser, flag);
      break;
    }
    case OptParamEntityParsing: {
      int mode;
      // Unlike an unknown option, an unknown value is an error, and Tcl's message listing the
      // choices is kept.
      if (Tcl_GetIndexFromObj(interp, value, modes, "value", 0, &mode) != TCL_OK) return TCL_ERROR;
      SetParamEntityMode(instance->engineParser, modeValues[mode]);
      break;
    }
    case OptEncoding:
      // Text that is already characters: the framework says so before the
      // first piece, so that what the document declares is not applied again.
      if (!FixEncoding(instance->engineParser, Tcl_GetString(value))) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot read the text as \"%s\": not a built-in "
                                               "encoding, or parsing has begun",
                                               Tcl_GetString(value)));
        Tcl_SetErrorCode(interp, "VELLOX", "ENCODING", Tcl_GetString(value), nullptr);
        return TCL_ERROR;
      }
      break;
    case OptNamespaces: {
      int flag;
      if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
      // Returned directly, because remaking the engine parser can fail and has then set its own
      // message and error code.
      return ChooseNamespaces(instance, flag != 0);
    }
    case OptEdition: return SetEdition(instance, value);
  }
  return TCL_OK;
}

// Takes exactly one name; both wrong counts are turned away before objv[0] is read. The value is
// left as the interpreter's result.
int GetParserValue(void *data, int objc, Tcl_Obj *const objv[]) {
  static const char *const names[] = {"-specifiedattributecount", "-currentbytecount",
                                      "-currentlinenumber",       "-currentcolumnnumber",
                                      "-currentbyteindex",        nullptr};
  // Same order as names, whose index selects the case below.
  enum { ValAttributeCount, ValByteCount, ValLine, ValColumn, ValByteIndex };

  ParserInstance *instance = Instance(data);
  Tcl_Interp *interp = instance->interp;
  Parser *parser = instance->engineParser;
  if (objc > 1) {
    Tcl_SetResult(interp, const_cast<char *>("Only one value may be requested at a time"),
                  TCL_STATIC);
    Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
    return TCL_ERROR;
  }
  if (objc < 1) {
    Tcl_SetResult(interp, const_cast<char *>("a value name is required"), TCL_STATIC);
    Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
    return TCL_ERROR;
  }
  int index;
  // An unknown name is an error here, whereas ConfigureParser lets unknown options pass.
  if (Tcl_GetIndexFromObj(interp, objv[0], names, "switch", 0, &index) != TCL_OK) return TCL_ERROR;
  Tcl_Obj *result = nullptr;
  // The cases cover every index the lookup can return, so result is set by the time it is handed
  // to Tcl.
  switch (index) {
    case ValAttributeCount: result = Tcl_NewIntObj(SpecifiedAttributeCount(parser)); break;
    case ValByteCount: result = Tcl_NewIntObj(CurrentByteCount(parser)); break;
    case ValLine: result = Tcl_NewIntObj(CurrentLine(parser)); break;
    case ValColumn: result = Tcl_NewIntObj(CurrentColumn(parser)); break;
    // A wide integer, so that an offset above 2147483647 is not cut down on its way into the Tcl
    // object.
    case ValByteIndex: result = Tcl_NewWideIntObj(CurrentByteIndex(parser)); break;
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

}  // namespace sprax
