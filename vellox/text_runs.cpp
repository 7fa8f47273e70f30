// Whole text runs for -coalescetext and -ignorewhitespace: the text of one
// run of character data, between two pieces of markup, is held as it comes
// and handed on when the run ends, at the next markup event or at the end
// of the document.
//
// With -coalescetext the run goes to -textcommand in one call, whatever line
// breaks, references, entity boundaries, CDATA sections and piece boundaries
// lay inside it. With -ignorewhitespace alone, a run is held only while it is
// white space: its first other character sends the held text and what
// follows straight on, as today; a run that ends as white space is dropped.
#include "vellox/internal.h"

namespace {

// Space, tab, carriage return and line feed: the white space of XML.
bool OnlyWhiteSpace(Tcl_Obj *text) {
    int length;
    const char *s = Tcl_GetStringFromObj(text, &length);
    for (int i = 0; i < length; i++) {
        char c = s[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Adds text to the held run; a run keeps the settings it began with.
void Append(FrameworkParser *p, TextRun *run, Tcl_Obj *text) {
    if (!run->text) {
        run->coalesce = p->coalesceText;
        run->ignore = p->ignoreWhitespace;
        run->text = text;
        Tcl_IncrRefCount(text);
        return;
    }
    if (Tcl_IsShared(run->text)) {
        Tcl_Obj *copy = Tcl_DuplicateObj(run->text);
        Tcl_IncrRefCount(copy);
        Tcl_DecrRefCount(run->text);
        run->text = copy;
    }
    Tcl_AppendObjToObj(run->text, text);
}

// Gives up the held text to the caller, who releases it.
Tcl_Obj *Take(TextRun *run) {
    Tcl_Obj *text = run->text;
    run->text = nullptr;
    return text;
}

}  // namespace

void TakeText(FrameworkParser *p, Tcl_Obj *text, TextDelivery deliver) {
    TextRun *run = &p->textRun;
    if (run->text ? run->coalesce : p->coalesceText) {
        Append(p, run, text);
        return;
    }
    // White space ignored, runs not joined.
    if (run->passing) {
        deliver(p, text);
        return;
    }
    if (OnlyWhiteSpace(text)) {
        Append(p, run, text);
        return;
    }
    run->passing = 1;
    if (!run->text) {
        deliver(p, text);
        return;
    }
    Append(p, run, text);
    Tcl_Obj *held = Take(run);
    deliver(p, held);
    Tcl_DecrRefCount(held);
}

void EndTextRun(FrameworkParser *p, TextDelivery deliver) {
    TextRun *run = &p->textRun;
    run->passing = 0;
    Tcl_Obj *held = Take(run);
    if (!held) return;
    // Held text without -coalescetext is white space only.
    if (run->coalesce && !(run->ignore && OnlyWhiteSpace(held))) deliver(p, held);
    Tcl_DecrRefCount(held);
}

void DropTextRun(FrameworkParser *p) {
    TextRun *run = &p->textRun;
    run->passing = 0;
    if (Tcl_Obj *held = Take(run)) Tcl_DecrRefCount(held);
}
