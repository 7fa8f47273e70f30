// vellox::tree: one document parsed by a parser record of its own, without
// a command, whose builder keeps the document element's node.

#include "vellox/tree.h"

#include <string.h>

namespace {

// The options of vellox::tree: where the document comes from, then the
// parser options that are not callbacks for content.
const char *const kTreeCmdOptions[] = {"-baseurl",
                                       "-binary",
                                       "-channel",
                                       "-defaultexpandinternalentities",
                                       "-edition",
                                       "-entityrefcommand",
                                       "-file",
                                       "-ignorewhitespace",
                                       "-keepcomments",
                                       "-namespaces",
                                       "-paramentityparsing",
                                       "-parser",
                                       "-standalonecommand",
                                       nullptr};
enum { OptBinary = 1, OptChannel = 2, OptFile = 6 };

int Usage(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    Tcl_WrongNumArgs(interp, 1, objv, "?-option value ...? ?data?");
    return TCL_ERROR;
}

}  // namespace

int TreeCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    VelloxInterp *state = static_cast<VelloxInterp *>(clientData);
    int pairsEnd = objc - ((objc - 1) % 2);
    Tcl_Obj *data = pairsEnd < objc ? objv[objc - 1] : nullptr;
    // No document starts with "-": a lone option is one without its value.
    // Its string is not asked of a pure byte array, which would stop being one.
    if (data && data->typePtr != state->byteArrayType) {
        const char *s = Tcl_GetString(data);
        for (int i = 0; s[0] == '-' && kTreeCmdOptions[i]; i++) {
            if (strcmp(s, kTreeCmdOptions[i]) == 0) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("value for \"%s\" missing", s));
                Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
                return TCL_ERROR;
            }
        }
    }
    Tcl_Obj *file = nullptr, *channel = nullptr, *binary = nullptr;
    // At most every parser option, each as a full name and a value.
    Tcl_Obj *pairs[2 * (sizeof kTreeCmdOptions / sizeof kTreeCmdOptions[0])];
    int pairCount = 0;
    for (int i = 1; i < pairsEnd; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], kTreeCmdOptions, "option", 0, &index) != TCL_OK)
            return TCL_ERROR;
        Tcl_Obj *value = objv[i + 1];
        switch (index) {
            case OptBinary: binary = value; break;
            case OptChannel: channel = value; break;
            case OptFile: file = value; break;
            default: {
                // Full names, since an abbreviation unique here need not be
                // unique among the parser's options; a repeated option takes
                // its last value.
                int at = 0;
                while (at < pairCount && strcmp(Tcl_GetString(pairs[at]), kTreeCmdOptions[index]))
                    at += 2;
                if (at == pairCount) {
                    pairs[pairCount++] = Tcl_NewStringObj(kTreeCmdOptions[index], -1);
                    pairCount++;
                }
                pairs[at + 1] = value;
            }
        }
    }
    if ((data != nullptr) + (file != nullptr) + (channel != nullptr) != 1) {
        if (!data && !file && !channel) return Usage(interp, objv);
        Tcl_SetObjResult(
            interp, Tcl_NewStringObj("give the document once: as data, -file or -channel", -1));
        Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
        return TCL_ERROR;
    }
    if (binary && !data) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("-binary applies to data only", -1));
        Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
        return TCL_ERROR;
    }
    int asBytes;
    if (binary && Tcl_GetBooleanFromObj(interp, binary, &asBytes) != TCL_OK) return TCL_ERROR;
    for (int i = 0; i < pairCount; i++) Tcl_IncrRefCount(pairs[i]);
    FrameworkParser *p = NewParserRecord(state, pairCount, pairs);
    for (int i = 0; i < pairCount; i++) Tcl_DecrRefCount(pairs[i]);
    if (!p) return TCL_ERROR;
    TreeWholeDocument(p);

    Tcl_Obj *words[5];
    int wordCount = 0;
    words[wordCount++] = objv[0];
    if (data) {
        // parse's own rules for bytes and characters, -binary included.
        words[wordCount++] = Tcl_NewStringObj("parse", -1);
        if (binary) {
            words[wordCount++] = Tcl_NewStringObj("-binary", -1);
            words[wordCount++] = binary;
        }
        words[wordCount++] = data;
    } else {
        words[wordCount++] = Tcl_NewStringObj(file ? "parsefile" : "parsechannel", -1);
        words[wordCount++] = file ? file : channel;
    }
    for (int i = 0; i < wordCount; i++) Tcl_IncrRefCount(words[i]);
    int code = ParserSubcommand(p, wordCount, words);
    for (int i = 0; i < wordCount; i++) Tcl_DecrRefCount(words[i]);
    if (code == TCL_OK) {
        Tcl_Obj *root = TreeRoot(p);
        if (p->status == StatusFinished && root) {
            Tcl_SetObjResult(interp, root);
        } else {
            // Only -entityrefcommand or -standalonecommand can end the
            // document early, by break.
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("the document was broken off before its end", -1));
            Tcl_SetErrorCode(interp, "VELLOX", "BREAK", nullptr);
            code = TCL_ERROR;
        }
    }
    DropParserRecord(p);
    return code;
}
