// The prolog grammar, fed token by token as the prolog stage would feed it.
//
// Each case is a run of (token code, token text, expected role) steps from a
// fresh grammar; some steps also give the content-model depth expected after
// them. Every case runs in UTF-8 and in both UTF-16 byte orders, so keyword
// offsets that counted bytes instead of units would fail the UTF-16 runs.
// Each token sits in a buffer of its own exact size, so a keyword test that
// read beyond its token would be caught by the address sanitizer.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "grammar/grammar.h"

namespace sprax {
namespace {

// No depth a case expects can equal INT_MIN, so 0 stays free as a real expectation, as after the
// last ")" of a model.
constexpr int kAnyDepth = INT_MIN;

// The steps are written as brace lists, and one that leaves out the fourth value gets kAnyDepth.
// So {TokName, "d", RoleDoctypeName} checks the answer alone, while {TokOpenParen, "(",
// RoleGroupOpen, 1} also checks that the depth is 1 once the token has been taken.
struct Step {
  int tok;                // token code handed to the grammar
  // Kept as a bare pointer, so it has to outlive the step; the tables use string literals, which
  // last for the whole run.
  const char *text;       // the token as written (ASCII)
  Role role;              // the answer expected
  int depth = kAnyDepth;  // depth expected afterwards, unless kAnyDepth
};

// A step that expects RoleError belongs at the end of the list. RunCases looks at the last step
// alone to decide whether to check the silence after an error, and steps written after a rejection
// would be answered RoleNone.
struct Case {
  const char *name;
  std::vector<Step> steps;
};

struct Family {
  const char *name;
  // Picks the entry of BuiltInEncodings that both Encode and Feed use, so the bytes and the
  // encoding handed to the grammar agree.
  BuiltInEncodingIndex index;
  int highByteFirst;  // UTF-16 byte order; unused for one-byte encodings
};

// The two UTF-16 orders catch different slips. For 'S' the low-order form is the bytes 53 00 and
// the high-order form 00 53, so a keyword test that looked at the first byte of a unit could pass
// the one and would fail the other.
const Family kFamilies[] = {
    {"UTF-8", EncUtf8, 0},
    {"UTF-16LE", EncUtf16Le, 0},
    {"UTF-16BE", EncUtf16Be, 1},
};

// Widens each byte of the text to one unit, which is right for ASCII: "<!DOCTYPE" is 9 bytes in
// UTF-8 and 18 in UTF-16. The three bytes of a byte order mark step become three separate units in
// the UTF-16 runs, so such a step checks the answer to the token code and not the decoding of the
// mark. An empty text gives an empty vector.
std::vector<char> Encode(const Family &family, const char *text) {
  const Encoding *enc = BuiltInEncodings[family.index];
  std::vector<char> out;
  // The loop stops at the terminating zero, which is not part of the token and is not put in the
  // buffer.
  for (const char *p = text; *p; ++p) {
    // The width comes from the encoding itself, and the family's flag matters just for two-byte
    // units.
    if (enc->unitSize == 1) {
      out.push_back(*p);
    } else if (family.highByteFirst) {
      out.push_back(0);
      out.push_back(*p);
    } else {
      out.push_back(*p);
      out.push_back(0);
    }
  }
  return out;
}

// Hands one token to the grammar as a start and end pointer. The buffer is freed on return, so the
// grammar can carry over from token to token only what it keeps in the state; a pointer into the
// token would be dangling by the next call.
Role Feed(PrologState *state, const Family &family, int tok, const char *text) {
  std::vector<char> bytes = Encode(family, text);
  return AdvanceProlog(state, tok, bytes.data(), bytes.data() + bytes.size(),
                       BuiltInEncodings[family.index]);
}

// A fresh grammar, as the engine sets one up.
PrologState Fresh() {
  PrologState state;
  PrologStateInit(&state);
  // PrologStateInit leaves the depth as it finds it, which a test below checks, so without this
  // line a local state would start with an undefined depth and every depth expectation would be
  // meaningless.
  state.depth = 0;
  return state;
}

// The state every rejected token leaves the grammar in, found by rejecting
// one: the states themselves are the grammar's own.
PrologStateFn DeadState() {
  PrologState state = Fresh();
  // A ">" with no declaration open is refused by the start state, so one token is enough to get
  // there. The encoding makes no difference to which state that is, and the UTF-8 family is used.
  EXPECT_EQ(Feed(&state, kFamilies[0], TokDeclClose, ">"), RoleError);
  // States are functions, so the pointer itself is the identity that callers compare with.
  return state.current;
}

// After an error the grammar must stay silent, whatever follows.
const Step kAfterError[] = {
    {TokPrologSpace, " ", RoleNone},      {TokXmlDecl, "<?xml version='1.0'?>", RoleNone},
    {TokDeclOpen, "<!DOCTYPE", RoleNone}, {TokName, "d", RoleNone},
    {TokParamEntityRef, "%p;", RoleNone}, {TokRootStart, "", RoleNone},
};

// White space between two tokens means nothing: wherever the grammar is,
// apart from the very start, it answers RoleNone and leaves the grammar as
// it was.
void ExpectSpaceChangesNothing(const PrologState &state, const Family &family) {
  // The start state is the exception because white space there does change something: it rules out
  // a later XML declaration, as the case "space then xml declaration" shows. The state is
  // recognised by comparing its function with that of a fresh grammar.
  if (state.current == Fresh().current) return;
  // The extra space goes to a copy, so the run being tested sees exactly the tokens its case
  // lists. The cases therefore need no second version with more space between their tokens.
  PrologState copy = state;
  EXPECT_EQ(Feed(&copy, family, TokPrologSpace, " "), RoleNone);
  EXPECT_EQ(copy.current, state.current);
  // Checked apart from the state function, since inside a content model the same function could
  // stay current while the counter moved.
  EXPECT_EQ(copy.depth, state.depth);
}

// Feeds the steps in order, checking each answer and depth.
void FeedSteps(PrologState *state, const Family &family, const std::vector<Step> &steps) {
  // An index loop, because the step number goes into the trace. The number counts the steps that
  // InSubset, InElementDecl and InAttlist put in front as well.
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step &step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " \"" + step.text + "\"");
    // Probed before the step is fed, so each state a case passes through is covered, inside groups
    // and between keyword and literal too. The state after the last step is not probed.
    ExpectSpaceChangesNothing(*state, family);
    // A wrong answer does not stop the run, so the later steps of that case may fail as a
    // consequence; the first reported step is the one to look at.
    EXPECT_EQ(Feed(state, family, step.tok, step.text), step.role);
    // Most steps carry no expected depth, and kAnyDepth must not be compared as if it were one.
    if (step.depth != kAnyDepth) {
      EXPECT_EQ(state->depth, step.depth);
    }
  }
}

// Runs the whole list once for each encoding family, so a table of 20 cases makes 60 runs. The
// outer trace names family and case, and FeedSteps adds the step.
void RunCases(const std::vector<Case> &cases) {
  for (const Family &family : kFamilies) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(family.name) + ": " + c.name);
      // Each run gets its own state, so a case cannot depend on what the one before it left
      // behind, and an error in one does not silence the next.
      PrologState state = Fresh();
      FeedSteps(&state, family, c.steps);
      // The check for an empty list comes first because back() on an empty vector is undefined.
      if (!c.steps.empty() && c.steps.back().role == RoleError) {
        // The tokens fed here are ones the grammar accepts at some other place, such as
        // "<!DOCTYPE" or "%p;". They must get RoleNone and not a second RoleError, so that one
        // mistake is reported once and nothing after it is taken for a declaration.
        for (const Step &step : kAfterError) {
          SCOPED_TRACE(std::string("after the error: \"") + step.text + "\"");
          EXPECT_EQ(Feed(&state, family, step.tok, step.text), RoleNone);
        }
        // Silent answers alone could also come from a state that goes on parsing, so the state
        // function is compared too.
        EXPECT_EQ(state.current, DeadState());
      }
    }
  }
}

// Frequent steps.
const Step kSpace{TokPrologSpace, " ", RoleNone};
// The close of an entity or notation declaration that has no more to tell. The ends of the
// doctype, an attribute list, an element declaration and a notation without a system literal have
// roles of their own and are written out where they occur.
const Step kClose{TokDeclClose, ">", RoleNone};
// The text is empty because the token code alone says that the document element begins. Feed then
// passes a range whose start and end are equal, so the grammar must not read a character for it.
const Step kRoot{TokRootStart, "", RoleRootElementStart};
// Comments and processing instructions answer RoleNone both around the doctype and inside the
// subset. As the first token of a document they still have an effect, since an XML declaration can
// no longer follow.
const Step kComment{TokComment, "<!--c-->", RoleNone};
const Step kPi{TokPi, "<?p x?>", RoleNone};

// "<!DOCTYPE d [" then the body: the internal subset cases.
std::vector<Step> InSubset(std::vector<Step> body) {
  // These five steps take indexes 0 to 4 in a failure trace, so the first step of the body is
  // number 5. The subset is left open: a case that wants it closed brings its own "]" and, if
  // needed, the ">" of the doctype.
  std::vector<Step> steps = {
      {TokDeclOpen, "<!DOCTYPE", RoleNone}, kSpace, {TokName, "d", RoleDoctypeName}, kSpace,
      {TokOpenBracket, "[", RoleNone},
  };
  // The body is copied behind the opening, so callers may pass shared steps without losing them.
  steps.insert(steps.end(), body.begin(), body.end());
  return steps;
}

// "<!DOCTYPE d [<!ELEMENT e " then what the element may contain.
std::vector<Step> InElementDecl(std::vector<Step> contentSpec) {
  // The opening ends with a space, so contentSpec starts directly with EMPTY, ANY or "(". Together
  // with the five steps of InSubset these four put the first step of contentSpec at index 9.
  std::vector<Step> body = {
      {TokDeclOpen, "<!ELEMENT", RoleNone},
      kSpace,
      {TokName, "e", RoleElementDeclName},
      kSpace,
  };
  body.insert(body.end(), contentSpec.begin(), contentSpec.end());
  // Going through InSubset means that the declaration is reached by the normal route from the
  // document start, not by setting a state by hand.
  return InSubset(body);
}

// "<!DOCTYPE d [<!ATTLIST e " then the attribute definitions.
std::vector<Step> InAttlist(std::vector<Step> defs) {
  // No space follows the element name here, unlike in InElementDecl, because an attribute list may
  // end right after it. Definitions therefore bring their own leading space, and the first step of
  // defs has index 8.
  std::vector<Step> body = {
      {TokDeclOpen, "<!ATTLIST", RoleNone},
      kSpace,
      {TokName, "e", RoleAttlistElementName},
  };
  body.insert(body.end(), defs.begin(), defs.end());
  return InSubset(body);
}

// Only the start of a document takes an XML declaration.
TEST(PrologGrammar, InitStartsADocumentAndLeavesDepth) {
  PrologState state = Fresh();
  // A literal cannot start a document, so this puts the grammar in its dead state. Without that,
  // the answer to the XML declaration below would not show that PrologStateInit had done anything.
  EXPECT_EQ(Feed(&state, kFamilies[0], TokLiteral, "'x'"), RoleError);
  // The number is arbitrary, as long as it differs from the 0 that Fresh sets, so that a reset of
  // the depth would be noticed.
  state.depth = 7;
  PrologStateInit(&state);
  EXPECT_EQ(state.depth, 7);
  // From the dead state this token would get RoleNone, and from a place later in the prolog
  // RoleError. RoleXmlDeclaration thus proves a return to the very start.
  EXPECT_EQ(Feed(&state, kFamilies[0], TokXmlDecl, "<?xml version='1.0'?>"), RoleXmlDeclaration);
}

// An XML declaration is taken while nothing but a byte order mark has come before it. A space,
// comment or processing instruction closes that chance, and so does a first XML declaration. After
// the doctype the choice narrows again: white space, comments, processing instructions and the
// root remain, while a byte order mark or a second doctype is refused.
TEST(PrologGrammar, AroundTheDoctype) {
  // The misspelt keywords test both sides of the length: "<!DOCTYP" is one letter short,
  // "<!DOCTYPEX" one too long. The opener "<" is shorter than the "<!" in front of a keyword, so
  // code that skipped two units without checking would start beyond the token's end.
  RunCases({
      {"root alone", {kRoot}},
      {"xml declaration first",
       {{TokXmlDecl, "<?xml version='1.0'?>", RoleXmlDeclaration}, kSpace, kRoot}},
      {"byte order mark then xml declaration",
       {{TokBom, "\xEF\xBB\xBF", RoleNone},
        {TokXmlDecl, "<?xml version='1.0'?>", RoleXmlDeclaration},
        kRoot}},
      {"space then xml declaration", {kSpace, {TokXmlDecl, "<?xml version='1.0'?>", RoleError}}},
      {"comment then xml declaration",
       {kComment, {TokXmlDecl, "<?xml version='1.0'?>", RoleError}}},
      {"pi then xml declaration", {kPi, {TokXmlDecl, "<?xml version='1.0'?>", RoleError}}},
      {"two xml declarations",
       {{TokXmlDecl, "<?xml version='1.0'?>", RoleXmlDeclaration},
        {TokXmlDecl, "<?xml version='1.0'?>", RoleError}}},
      {"misc before and after the doctype",
       {{TokBom, "\xEF\xBB\xBF", RoleNone},
        {TokXmlDecl, "<?xml version='1.0'?>", RoleXmlDeclaration},
        kSpace,
        kComment,
        kPi,
        {TokBom, "\xEF\xBB\xBF", RoleNone},
        kSpace,
        {TokDeclOpen, "<!DOCTYPE", RoleNone},
        kSpace,
        {TokName, "d", RoleDoctypeName},
        {TokDeclClose, ">", RoleDoctypeEnd},
        kSpace,
        kComment,
        kPi,
        kSpace,
        kRoot}},
      {"misc without xml declaration", {kComment, kSpace, kPi, kRoot}},
      {"byte order mark after the doctype",
       {{TokDeclOpen, "<!DOCTYPE", RoleNone},
        kSpace,
        {TokName, "d", RoleDoctypeName},
        {TokDeclClose, ">", RoleDoctypeEnd},
        {TokBom, "\xEF\xBB\xBF", RoleError}}},
      {"xml declaration after the doctype",
       {{TokDeclOpen, "<!DOCTYPE", RoleNone},
        kSpace,
        {TokName, "d", RoleDoctypeName},
        {TokDeclClose, ">", RoleDoctypeEnd},
        {TokXmlDecl, "<?xml version='1.0'?>", RoleError}}},
      {"second doctype",
       {{TokDeclOpen, "<!DOCTYPE", RoleNone},
        kSpace,
        {TokName, "d", RoleDoctypeName},
        {TokDeclClose, ">", RoleDoctypeEnd},
        kSpace,
        {TokDeclOpen, "<!DOCTYPE", RoleError}}},
      // Once the document element has begun the prolog stage has moved on;
      // a second root is the epilog's business, not the grammar's.
      {"silent after the root",
       {kRoot,
        {TokRootStart, "", RoleNone},
        {TokXmlDecl, "<?xml version='1.0'?>", RoleNone},
        {TokName, "junk", RoleNone}}},
      {"declaration other than doctype at top level", {{TokDeclOpen, "<!ELEMENT", RoleError}}},
      {"lower-case doctype", {{TokDeclOpen, "<!doctype", RoleError}}},
      {"doctype with trailing letter", {{TokDeclOpen, "<!DOCTYPEX", RoleError}}},
      {"doctype cut short", {{TokDeclOpen, "<!DOCTYP", RoleError}}},
      {"bare declaration opener", {{TokDeclOpen, "<", RoleError}}},
      {"name at top level", {kSpace, {TokName, "x", RoleError}}},
      {"literal first", {{TokLiteral, "'x'", RoleError}}},
      {"close first", {{TokDeclClose, ">", RoleError}}},
      {"parameter entity reference at top level", {{TokParamEntityRef, "%p;", RoleError}}},
      {"conditional section at top level", {kSpace, {TokCondSectOpen, "<![", RoleError}}},
  });
}

// The external identifier decides how many literals follow. SYSTEM takes one, reported as the
// system literal. PUBLIC takes two, the first reported as the public and the second as the system
// literal, and here it may not stop after the first. A subset in brackets may follow either of
// them or the bare name.
TEST(PrologGrammar, DoctypeDeclaration) {
  // Opening the doctype reports nothing yet; the first role worth acting on comes with its name.
  const Step open{TokDeclOpen, "<!DOCTYPE", RoleNone};
  // The role depends on the place and not on the text: in "<!DOCTYPE SYSTEM>" the word is the
  // doctype's name, while after a name the same word is the keyword that announces a literal.
  const Step name{TokName, "d", RoleDoctypeName};
  // After "]" the grammar waits for ">" and lets nothing but space come between. That is why a
  // second "]" and the start of the root are both errors there, although the root would be welcome
  // one token later.
  RunCases({
      {"name only", {open, kSpace, name, {TokDeclClose, ">", RoleDoctypeEnd}, kRoot}},
      {"system id and empty subset",
       {open,
        kSpace,
        name,
        kSpace,
        {TokName, "SYSTEM", RoleNone},
        kSpace,
        {TokLiteral, "'s'", RoleDoctypeSystemLiteral},
        kSpace,
        {TokOpenBracket, "[", RoleNone},
        kSpace,
        {TokCloseBracket, "]", RoleNone},
        {TokDeclClose, ">", RoleDoctypeEnd},
        kRoot}},
      {"public id",
       {open,
        kSpace,
        name,
        kSpace,
        {TokName, "PUBLIC", RoleNone},
        kSpace,
        {TokLiteral, "'p'", RoleDoctypePublicLiteral},
        kSpace,
        {TokLiteral, "'s'", RoleDoctypeSystemLiteral},
        kSpace,
        {TokDeclClose, ">", RoleDoctypeEnd}}},
      {"subset without external id",
       {open,
        kSpace,
        name,
        {TokOpenBracket, "[", RoleNone},
        {TokCloseBracket, "]", RoleNone},
        kSpace,
        {TokDeclClose, ">", RoleDoctypeEnd}}},
      {"keyword as the doctype name",
       {open, kSpace, {TokName, "SYSTEM", RoleDoctypeName}, {TokDeclClose, ">", RoleDoctypeEnd}}},
      {"public id without system literal",
       {open,
        kSpace,
        name,
        kSpace,
        {TokName, "PUBLIC", RoleNone},
        kSpace,
        {TokLiteral, "'p'", RoleDoctypePublicLiteral},
        {TokDeclClose, ">", RoleError}}},
      {"system keyword without literal",
       {open, kSpace, name, kSpace, {TokName, "SYSTEM", RoleNone}, {TokDeclClose, ">", RoleError}}},
      {"two system literals",
       {open,
        kSpace,
        name,
        kSpace,
        {TokName, "SYSTEM", RoleNone},
        kSpace,
        {TokLiteral, "'s'", RoleDoctypeSystemLiteral},
        kSpace,
        {TokLiteral, "'t'", RoleError}}},
      {"lower-case system", {open, kSpace, name, kSpace, {TokName, "system", RoleError}}},
      {"system with trailing letter",
       {open, kSpace, name, kSpace, {TokName, "SYSTEMS", RoleError}}},
      {"system cut short", {open, kSpace, name, kSpace, {TokName, "SYS", RoleError}}},
      {"literal without keyword", {open, kSpace, name, kSpace, {TokLiteral, "'s'", RoleError}}},
      {"no name", {open, {TokDeclClose, ">", RoleError}}},
      {"name token as name", {open, kSpace, {TokNmtoken, "1d", RoleError}}},
      {"second closing bracket",
       {open,
        kSpace,
        name,
        {TokOpenBracket, "[", RoleNone},
        {TokCloseBracket, "]", RoleNone},
        {TokCloseBracket, "]", RoleError}}},
      {"subset not closed before the root",
       {open,
        kSpace,
        name,
        {TokOpenBracket, "[", RoleNone},
        {TokCloseBracket, "]", RoleNone},
        {TokRootStart, "", RoleError}}},
  });
}

// Between declarations the grammar keeps returning to one place. In the first case two references,
// comments and an entity declaration follow one another, and the "]" at the end is accepted
// because the ">" of the entity has led back there.
TEST(PrologGrammar, InternalSubsetBetweenDeclarations) {
  // A parameter entity reference is allowed at this level and has its own role,
  // RoleSubsetParamEntityRef. Conditional sections are refused in the same place, because a subset
  // inside the document is not external text; ExternalText below covers the other setting.
  RunCases({
      {"comments, pis, space and references",
       InSubset({kSpace,
                 kComment,
                 kPi,
                 {TokParamEntityRef, "%pe;", RoleSubsetParamEntityRef},
                 kSpace,
                 {TokParamEntityRef, "%pe;", RoleSubsetParamEntityRef},
                 {TokDeclOpen, "<!ENTITY", RoleNone},
                 kSpace,
                 {TokName, "e", RoleGeneralEntityName},
                 kSpace,
                 {TokLiteral, "'v'", RoleEntityValue},
                 kClose,
                 {TokCloseBracket, "]", RoleNone},
                 {TokDeclClose, ">", RoleDoctypeEnd},
                 kRoot})},
      {"conditional section", InSubset({{TokCondSectOpen, "<![", RoleError}})},
      {"conditional section close", InSubset({{TokCondSectClose, "]]>", RoleError}})},
      {"unknown declaration", InSubset({{TokDeclOpen, "<!FOO", RoleError}})},
      {"doctype inside the subset", InSubset({{TokDeclOpen, "<!DOCTYPE", RoleError}})},
      {"lower-case entity", InSubset({{TokDeclOpen, "<!entity", RoleError}})},
      {"xml declaration in the subset",
       InSubset({{TokXmlDecl, "<?xml version='1.0'?>", RoleError}})},
      {"root in the subset", InSubset({{TokRootStart, "", RoleError}})},
      {"byte order mark in the subset", InSubset({{TokBom, "\xEF\xBB\xBF", RoleError}})},
      {"stray name", InSubset({{TokName, "x", RoleError}})},
      {"stray close", InSubset({{TokDeclClose, ">", RoleError}})},
  });
}

// A general entity has either a value or an external identifier, and just the second may be
// followed by NDATA and a notation name. A parameter entity takes the same two forms but no NDATA.
// The refused cases try that keyword after a parameter entity, after an internal value and
// directly after the name.
TEST(PrologGrammar, EntityDeclarations) {
  const Step open{TokDeclOpen, "<!ENTITY", RoleNone};
  // Reported as general because no "%" stood before the name; with one, the same kind of token
  // gets RoleParamEntityName.
  const Step general{TokName, "e", RoleGeneralEntityName};
  // The percent sign standing alone, a token of its own. A reference such as "%pe;" comes as
  // TokParamEntityRef and is refused in this declaration, both as the name and as the value.
  const Step percent{TokPercent, "%", RoleNone};
  const Step param{TokName, "p", RoleParamEntityName};
  // The keyword itself reports nothing. Which identifier was meant shows in the roles of the
  // literals after it.
  const Step system{TokName, "SYSTEM", RoleNone};
  const Step pub{TokName, "PUBLIC", RoleNone};
  // Gives no role either: that an entity is unparsed becomes known with the notation name,
  // RoleEntityNdataName.
  const Step ndata{TokName, "NDATA", RoleNone};
  // This is the "]" of the subset, not the end of the declaration. In the attribute list and
  // element tests a step of the same name is the ">" of the declaration.
  const Step end{TokCloseBracket, "]", RoleNone};
  // Used by some cases to show that the grammar is back outside the declaration and can still
  // finish the doctype.
  const Step doctypeEnd{TokDeclClose, ">", RoleDoctypeEnd};
  // For "<!ENTITY e PUBLIC 'p' 's' NDATA gif>" the answers that are not RoleNone come in this
  // order: RoleGeneralEntityName, RoleEntityPublicLiteral, RoleEntitySystemLiteral,
  // RoleEntityNdataName. The closing ">" adds nothing, so whoever uses these roles must have kept
  // what the earlier ones brought.
  RunCases({
      {"general internal", InSubset({open,
                                     kSpace,
                                     general,
                                     kSpace,
                                     {TokLiteral, "'v'", RoleEntityValue},
                                     kSpace,
                                     kClose,
                                     end,
                                     doctypeEnd})},
      {"general system", InSubset({open,
                                   kSpace,
                                   general,
                                   kSpace,
                                   system,
                                   kSpace,
                                   {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                   kClose,
                                   end,
                                   doctypeEnd})},
      {"general public", InSubset({open,
                                   kSpace,
                                   general,
                                   kSpace,
                                   pub,
                                   kSpace,
                                   {TokLiteral, "'p'", RoleEntityPublicLiteral},
                                   kSpace,
                                   {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                   kClose,
                                   end})},
      {"general system unparsed", InSubset({open,
                                            kSpace,
                                            general,
                                            kSpace,
                                            system,
                                            kSpace,
                                            {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                            kSpace,
                                            ndata,
                                            kSpace,
                                            {TokName, "gif", RoleEntityNdataName},
                                            kSpace,
                                            kClose,
                                            end})},
      {"general public unparsed", InSubset({open,
                                            kSpace,
                                            general,
                                            kSpace,
                                            pub,
                                            kSpace,
                                            {TokLiteral, "'p'", RoleEntityPublicLiteral},
                                            kSpace,
                                            {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                            kSpace,
                                            ndata,
                                            kSpace,
                                            {TokName, "gif", RoleEntityNdataName},
                                            kClose,
                                            end})},
      {"parameter internal", InSubset({open,
                                       kSpace,
                                       percent,
                                       kSpace,
                                       param,
                                       kSpace,
                                       {TokLiteral, "'v'", RoleEntityValue},
                                       kClose,
                                       end})},
      {"parameter system", InSubset({open,
                                     kSpace,
                                     percent,
                                     kSpace,
                                     param,
                                     kSpace,
                                     system,
                                     kSpace,
                                     {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                     kClose,
                                     end})},
      {"parameter public", InSubset({open,
                                     kSpace,
                                     percent,
                                     kSpace,
                                     param,
                                     kSpace,
                                     pub,
                                     kSpace,
                                     {TokLiteral, "'p'", RoleEntityPublicLiteral},
                                     kSpace,
                                     {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                     kClose,
                                     end})},
      {"keyword as an entity name", InSubset({open,
                                              kSpace,
                                              {TokName, "SYSTEM", RoleGeneralEntityName},
                                              kSpace,
                                              {TokLiteral, "'v'", RoleEntityValue},
                                              kClose})},
      {"parameter entity with a notation", InSubset({open,
                                                     kSpace,
                                                     percent,
                                                     kSpace,
                                                     param,
                                                     kSpace,
                                                     system,
                                                     kSpace,
                                                     {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                                     kSpace,
                                                     {TokName, "NDATA", RoleError}})},
      {"internal entity with a notation", InSubset({open,
                                                    kSpace,
                                                    general,
                                                    kSpace,
                                                    {TokLiteral, "'v'", RoleEntityValue},
                                                    kSpace,
                                                    {TokName, "NDATA", RoleError}})},
      {"notation without external id",
       InSubset({open, kSpace, general, kSpace, {TokName, "NDATA", RoleError}})},
      {"notation keyword without name", InSubset({open,
                                                  kSpace,
                                                  general,
                                                  kSpace,
                                                  system,
                                                  kSpace,
                                                  {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                                  kSpace,
                                                  ndata,
                                                  {TokDeclClose, ">", RoleError}})},
      {"lower-case ndata", InSubset({open,
                                     kSpace,
                                     general,
                                     kSpace,
                                     system,
                                     kSpace,
                                     {TokLiteral, "'s'", RoleEntitySystemLiteral},
                                     kSpace,
                                     {TokName, "ndata", RoleError}})},
      {"public id without system literal", InSubset({open,
                                                     kSpace,
                                                     general,
                                                     kSpace,
                                                     pub,
                                                     kSpace,
                                                     {TokLiteral, "'p'", RoleEntityPublicLiteral},
                                                     {TokDeclClose, ">", RoleError}})},
      {"two values", InSubset({open,
                               kSpace,
                               general,
                               kSpace,
                               {TokLiteral, "'v'", RoleEntityValue},
                               kSpace,
                               {TokLiteral, "'w'", RoleError}})},
      {"no value", InSubset({open, kSpace, general, {TokDeclClose, ">", RoleError}})},
      {"no name", InSubset({open, kSpace, {TokLiteral, "'v'", RoleError}})},
      {"reference as the value", InSubset({open,
                                           kSpace,
                                           {TokName, "x", RoleGeneralEntityName},
                                           kSpace,
                                           {TokParamEntityRef, "%pe;", RoleError}})},
      {"reference as the name", InSubset({open, kSpace, {TokParamEntityRef, "%pe;", RoleError}})},
  });
}

// A notation is the one declaration here that may have a public identifier without a system
// literal. The doctype and entity tests expect an error for the same shape.
TEST(PrologGrammar, NotationDeclarations) {
  const Step open{TokDeclOpen, "<!NOTATION", RoleNone};
  // The name is followed by a required identifier: closing at once, giving a literal without a
  // keyword, or using NDATA are all refused.
  const Step name{TokName, "n", RoleNotationName};
  const Step pub{TokName, "PUBLIC", RoleNone};
  // After this literal two ways stay open. A second literal is the system one and the declaration
  // then ends with a plain RoleNone; a ">" ends it at once.
  const Step pubLit{TokLiteral, "'p'", RoleNotationPublicLiteral};
  // The ">" after a lone public literal has a role of its own, RoleNotationEndWithoutSystem. No
  // system literal comes in that case, so without this role there would be no answer after the
  // public literal to mark that the notation is complete.
  RunCases({
      {"system", InSubset({open,
                           kSpace,
                           name,
                           kSpace,
                           {TokName, "SYSTEM", RoleNone},
                           kSpace,
                           {TokLiteral, "'s'", RoleNotationSystemLiteral},
                           kClose,
                           {TokCloseBracket, "]", RoleNone}})},
      {"public only", InSubset({open,
                                kSpace,
                                name,
                                kSpace,
                                pub,
                                kSpace,
                                pubLit,
                                kSpace,
                                {TokDeclClose, ">", RoleNotationEndWithoutSystem},
                                {TokCloseBracket, "]", RoleNone}})},
      {"public and system", InSubset({open,
                                      kSpace,
                                      name,
                                      kSpace,
                                      pub,
                                      kSpace,
                                      pubLit,
                                      kSpace,
                                      {TokLiteral, "'s'", RoleNotationSystemLiteral},
                                      kClose,
                                      {TokCloseBracket, "]", RoleNone}})},
      {"no external id", InSubset({open, kSpace, name, {TokDeclClose, ">", RoleError}})},
      {"literal without keyword",
       InSubset({open, kSpace, name, kSpace, {TokLiteral, "'s'", RoleError}})},
      {"three literals", InSubset({open,
                                   kSpace,
                                   name,
                                   kSpace,
                                   pub,
                                   kSpace,
                                   pubLit,
                                   kSpace,
                                   {TokLiteral, "'s'", RoleNotationSystemLiteral},
                                   kSpace,
                                   {TokLiteral, "'t'", RoleError}})},
      {"unparsed keyword", InSubset({open, kSpace, name, kSpace, {TokName, "NDATA", RoleError}})},
  });
}

// One declaration holds a run of definitions, each a name, a type and a default. After a default
// the grammar is ready for the next name or for ">", so the long case can chain eight definitions,
// one for each keyword type, without leaving the declaration.
TEST(PrologGrammar, AttributeListDeclarations) {
  // A default without a value is complete with this token. "#FIXED" on the other hand answers
  // RoleNone and the literal after it is reported as RoleAttDefaultFixedValue; a literal without
  // "#FIXED" is RoleAttDefaultValue.
  const Step implied{TokHashName, "#IMPLIED", RoleAttDefaultImplied};
  // Within a list of attribute values the bar separates and reports nothing. In an element's
  // content model the same token can answer RoleChoiceBar.
  const Step bar{TokBar, "|", RoleNone};
  // Closing a value list gives no role, and the definition is not finished yet: a default must
  // still follow.
  const Step closeParen{TokCloseParen, ")", RoleNone};
  // Has a role of its own, and it is expected even when the list defines no attribute at all, as
  // in the first case.
  const Step end{TokDeclClose, ">", RoleAttlistEnd};
  // The word is taken as a name because of its position, so even CDATA works here, as the case
  // "keyword as attribute name" shows; that case writes its step out in full.
  auto attr = [](const char *name) { return Step{TokName, name, RoleAttributeName}; };
  // Several type keywords are the beginning of others: ID of IDREF, IDREF of IDREFS, NMTOKEN of
  // NMTOKENS. A match must therefore compare the whole token; "I" and "NMTOKENSS" test it from
  // both ends. In a plain enumeration a name token such as "1.5" is a value, but after NOTATION
  // the values must be names, so "1x" is refused. Both lists need a value after each bar and at
  // least one value in all.
  RunCases({
      {"no attributes", InAttlist({end, {TokCloseBracket, "]", RoleNone}})},
      {"every keyword type and default",
       InAttlist({kSpace,
                  attr("a"),
                  kSpace,
                  {TokName, "CDATA", RoleAttTypeCdata},
                  kSpace,
                  implied,
                  kSpace,
                  attr("b"),
                  kSpace,
                  {TokName, "ID", RoleAttTypeId},
                  kSpace,
                  {TokHashName, "#REQUIRED", RoleAttDefaultRequired},
                  kSpace,
                  attr("c"),
                  kSpace,
                  {TokName, "IDREF", RoleAttTypeIdref},
                  kSpace,
                  {TokLiteral, "'v'", RoleAttDefaultValue},
                  kSpace,
                  attr("d"),
                  kSpace,
                  {TokName, "IDREFS", RoleAttTypeIdrefs},
                  kSpace,
                  {TokHashName, "#FIXED", RoleNone},
                  kSpace,
                  {TokLiteral, "'v'", RoleAttDefaultFixedValue},
                  kSpace,
                  attr("e"),
                  kSpace,
                  {TokName, "ENTITY", RoleAttTypeEntity},
                  kSpace,
                  implied,
                  kSpace,
                  attr("f"),
                  kSpace,
                  {TokName, "ENTITIES", RoleAttTypeEntities},
                  kSpace,
                  implied,
                  kSpace,
                  attr("g"),
                  kSpace,
                  {TokName, "NMTOKEN", RoleAttTypeNmtoken},
                  kSpace,
                  implied,
                  kSpace,
                  attr("h"),
                  kSpace,
                  {TokName, "NMTOKENS", RoleAttTypeNmtokens},
                  kSpace,
                  implied,
                  kSpace,
                  end,
                  {TokCloseBracket, "]", RoleNone}})},
      {"enumeration of names and name tokens", InAttlist({kSpace,
                                                          attr("a"),
                                                          kSpace,
                                                          {TokOpenParen, "(", RoleNone},
                                                          {TokName, "x", RoleAttEnumValue},
                                                          bar,
                                                          {TokNmtoken, "1.5", RoleAttEnumValue},
                                                          kSpace,
                                                          bar,
                                                          kSpace,
                                                          {TokName, "y", RoleAttEnumValue},
                                                          closeParen,
                                                          kSpace,
                                                          {TokLiteral, "'x'", RoleAttDefaultValue},
                                                          end})},
      {"notation type", InAttlist({kSpace,
                                   attr("a"),
                                   kSpace,
                                   {TokName, "NOTATION", RoleNone},
                                   kSpace,
                                   {TokOpenParen, "(", RoleNone},
                                   {TokName, "gif", RoleAttNotationValue},
                                   bar,
                                   {TokName, "png", RoleAttNotationValue},
                                   closeParen,
                                   kSpace,
                                   implied,
                                   end})},
      {"keyword as attribute name", InAttlist({kSpace,
                                               {TokName, "CDATA", RoleAttributeName},
                                               kSpace,
                                               {TokName, "CDATA", RoleAttTypeCdata},
                                               kSpace,
                                               implied,
                                               end})},
      {"notation value as name token", InAttlist({kSpace,
                                                  attr("a"),
                                                  kSpace,
                                                  {TokName, "NOTATION", RoleNone},
                                                  kSpace,
                                                  {TokOpenParen, "(", RoleNone},
                                                  {TokNmtoken, "1x", RoleError}})},
      {"notation without group", InAttlist({kSpace,
                                            attr("a"),
                                            kSpace,
                                            {TokName, "NOTATION", RoleNone},
                                            kSpace,
                                            {TokHashName, "#IMPLIED", RoleError}})},
      {"empty enumeration", InAttlist({kSpace,
                                       attr("a"),
                                       kSpace,
                                       {TokOpenParen, "(", RoleNone},
                                       {TokCloseParen, ")", RoleError}})},
      {"enumeration ending in a bar", InAttlist({kSpace,
                                                 attr("a"),
                                                 kSpace,
                                                 {TokOpenParen, "(", RoleNone},
                                                 {TokName, "x", RoleAttEnumValue},
                                                 bar,
                                                 {TokCloseParen, ")", RoleError}})},
      {"enumeration without bar", InAttlist({kSpace,
                                             attr("a"),
                                             kSpace,
                                             {TokOpenParen, "(", RoleNone},
                                             {TokName, "x", RoleAttEnumValue},
                                             kSpace,
                                             {TokName, "y", RoleError}})},
      {"enumeration with comma", InAttlist({kSpace,
                                            attr("a"),
                                            kSpace,
                                            {TokOpenParen, "(", RoleNone},
                                            {TokName, "x", RoleAttEnumValue},
                                            {TokComma, ",", RoleError}})},
      {"unknown type", InAttlist({kSpace, attr("a"), kSpace, {TokName, "STRING", RoleError}})},
      {"lower-case type", InAttlist({kSpace, attr("a"), kSpace, {TokName, "cdata", RoleError}})},
      {"type with trailing letter",
       InAttlist({kSpace, attr("a"), kSpace, {TokName, "NMTOKENSS", RoleError}})},
      {"type cut short", InAttlist({kSpace, attr("a"), kSpace, {TokName, "I", RoleError}})},
      {"unknown default", InAttlist({kSpace,
                                     attr("a"),
                                     kSpace,
                                     {TokName, "CDATA", RoleAttTypeCdata},
                                     kSpace,
                                     {TokHashName, "#DEFAULT", RoleError}})},
      {"lower-case default", InAttlist({kSpace,
                                        attr("a"),
                                        kSpace,
                                        {TokName, "CDATA", RoleAttTypeCdata},
                                        kSpace,
                                        {TokHashName, "#implied", RoleError}})},
      {"default with trailing letter", InAttlist({kSpace,
                                                  attr("a"),
                                                  kSpace,
                                                  {TokName, "CDATA", RoleAttTypeCdata},
                                                  kSpace,
                                                  {TokHashName, "#IMPLIEDX", RoleError}})},
      {"fixed without value", InAttlist({kSpace,
                                         attr("a"),
                                         kSpace,
                                         {TokName, "CDATA", RoleAttTypeCdata},
                                         kSpace,
                                         {TokHashName, "#FIXED", RoleNone},
                                         kSpace,
                                         {TokHashName, "#IMPLIED", RoleError}})},
      {"missing default", InAttlist({kSpace,
                                     attr("a"),
                                     kSpace,
                                     {TokName, "CDATA", RoleAttTypeCdata},
                                     {TokDeclClose, ">", RoleError}})},
      {"missing type", InAttlist({kSpace, attr("a"), {TokDeclClose, ">", RoleError}})},
      {"literal as attribute name", InAttlist({kSpace, {TokLiteral, "'a'", RoleError}})},
      {"bare declaration",
       InSubset({{TokDeclOpen, "<!ATTLIST", RoleNone}, {TokDeclClose, ">", RoleError}})},
      {"reference inside", InAttlist({kSpace, {TokParamEntityRef, "%atts;", RoleError}})},
  });
}

// Mixed content is fixed in shape: #PCDATA comes first in the outermost group, then names
// separated by bars. Without names the group may close with ")" or ")*"; as soon as one name is
// listed it must be ")*". Names here carry no suffix, and inner groups and commas are refused.
TEST(PrologGrammar, ElementDeclarationsEmptyAnyAndMixed) {
  // In this test and the next the name stands for the ">" of the declaration, which has the same
  // role whatever model came before it.
  const Step end{TokDeclClose, ">", RoleElementDeclEnd};
  // The depth starts at 0 in a fresh grammar, so the first "(" makes it 1. At this point it is
  // still open whether the group becomes mixed content or a list of children; the next token
  // decides.
  const Step open{TokOpenParen, "(", RoleGroupOpen, 1};
  // Its depth of 1 is that of the group it stands in. One level further in, at depth 2, the same
  // token is an error.
  const Step pcdata{TokHashName, "#PCDATA", RoleContentPcdata, 1};
  // Answers RoleNone, because in mixed content a bar is the sole separator and tells nothing new.
  // In a group of children it is reported as RoleChoiceBar.
  const Step bar{TokBar, "|", RoleNone, 1};
  // Names of mixed content get the same role as plain children. What tells the two models apart is
  // the RoleContentPcdata reported before them.
  auto child = [](const char *name) { return Step{TokName, name, RoleChildName, 1}; };
  // The closing steps expect a depth of 1 and not 0: the end of mixed content does not count the
  // group down, while the close of a children model does. A plain ")" after #PCDATA is also
  // reported as RoleGroupCloseStar, so "(#PCDATA)" and "(#PCDATA)*" give the same roles. Code that
  // relies on the depth must not expect it to return to 0 in both models.
  RunCases({
      {"empty",
       InElementDecl(
           {{TokName, "EMPTY", RoleContentEmpty}, kSpace, end, {TokCloseBracket, "]", RoleNone}})},
      {"any", InElementDecl({{TokName, "ANY", RoleContentAny}, end})},
      {"keyword as element name", InSubset({{TokDeclOpen, "<!ELEMENT", RoleNone},
                                            kSpace,
                                            {TokName, "EMPTY", RoleElementDeclName},
                                            kSpace,
                                            {TokName, "EMPTY", RoleContentEmpty},
                                            end})},
      {"pcdata alone",
       InElementDecl({open, pcdata, {TokCloseParen, ")", RoleGroupCloseStar, 1}, end})},
      {"pcdata alone starred",
       InElementDecl({open, pcdata, {TokCloseParenStar, ")*", RoleGroupCloseStar, 1}, end})},
      {"pcdata with names", InElementDecl({open,
                                           kSpace,
                                           pcdata,
                                           kSpace,
                                           bar,
                                           kSpace,
                                           child("a"),
                                           bar,
                                           child("b"),
                                           kSpace,
                                           {TokCloseParenStar, ")*", RoleGroupCloseStar, 1},
                                           kSpace,
                                           end})},
      {"names without star",
       InElementDecl({open, pcdata, bar, child("a"), {TokCloseParen, ")", RoleError}})},
      {"names with plus",
       InElementDecl({open, pcdata, bar, child("a"), {TokCloseParenPlus, ")+", RoleError}})},
      {"pcdata alone with plus",
       InElementDecl({open, pcdata, {TokCloseParenPlus, ")+", RoleError}})},
      {"pcdata alone with question",
       InElementDecl({open, pcdata, {TokCloseParenQuestion, ")?", RoleError}})},
      {"starred name in mixed", InElementDecl({open, pcdata, bar, {TokNameStar, "a*", RoleError}})},
      {"name with question in mixed",
       InElementDecl({open, pcdata, bar, {TokNameQuestion, "a?", RoleError}})},
      {"comma after pcdata", InElementDecl({open, pcdata, {TokComma, ",", RoleError}})},
      {"comma between mixed names",
       InElementDecl({open, pcdata, bar, child("a"), {TokComma, ",", RoleError}})},
      {"group in mixed", InElementDecl({open, pcdata, bar, {TokOpenParen, "(", RoleError}})},
      {"bar before close",
       InElementDecl({open, pcdata, bar, {TokCloseParenStar, ")*", RoleError}})},
      {"pcdata after a name",
       InElementDecl(
           {open, child("a"), {TokBar, "|", RoleChoiceBar}, {TokHashName, "#PCDATA", RoleError}})},
      {"pcdata in an inner group",
       InElementDecl(
           {open, {TokOpenParen, "(", RoleGroupOpen, 2}, {TokHashName, "#PCDATA", RoleError}})},
      {"other hash name", InElementDecl({open, {TokHashName, "#CDATA", RoleError}})},
      {"lower-case pcdata", InElementDecl({open, {TokHashName, "#pcdata", RoleError}})},
      {"lower-case empty", InElementDecl({{TokName, "empty", RoleError}})},
      {"empty with trailing letter", InElementDecl({{TokName, "EMPTYX", RoleError}})},
      {"nothing the element may contain", InElementDecl({{TokDeclClose, ">", RoleError}})},
      {"literal as content", InElementDecl({{TokLiteral, "'a'", RoleError}})},
      {"something after empty",
       InElementDecl({{TokName, "EMPTY", RoleContentEmpty}, kSpace, {TokName, "ANY", RoleError}})},
      {"reference as content", InElementDecl({{TokParamEntityRef, "%m;", RoleError}})},
  });
}

// The depth steers the grammar here. A close that leaves it above 0 goes back to the surrounding
// group, where a separator or another close may follow; the close that brings it to 0 ends the
// model, and then neither "(" nor ")" is accepted any more.
TEST(PrologGrammar, ElementDeclarationsChildren) {
  const Step end{TokDeclClose, ">", RoleElementDeclEnd};
  // Shared by the cases as the outermost "(". Inner ones are written out, since each expects a
  // depth of its own.
  const Step open{TokOpenParen, "(", RoleGroupOpen, 1};
  // Takes the step by value, so a shared step such as comma can be given a depth in one place and
  // stay unchecked in the others.
  auto at = [](Step s, int depth) {
    s.depth = depth;
    return s;
  };
  // Reported, unlike the bar of mixed content, because a group of children can be a sequence or a
  // choice and the separator is what shows which.
  const Step comma{TokComma, ",", RoleSequenceComma};
  const Step bar{TokBar, "|", RoleChoiceBar};
  // Leaves the depth unchecked, in contrast to the helper of the same name in the test before;
  // at() adds one where a case needs it.
  auto child = [](const char *name) { return Step{TokName, name, RoleChildName}; };
  // For "((a,b)|c)" the expected depths are 1 and 2 for the two opens, 2 for a, the comma and b, 1
  // after the inner close, 1 for the bar and c, and 0 after the last close. A name and its suffix
  // are one token, so "a*" gives the single role RoleChildNameStar, and a group's suffix likewise
  // belongs to the token that closes it. Suffixed names are also tried as the first item of a
  // group, where a different state receives them.
  RunCases({
      {"single child",
       InElementDecl({open, child("a"), {TokCloseParen, ")", RoleGroupClose, 0}, end})},
      {"suffixed names in a sequence",
       InElementDecl({open,
                      {TokNameStar, "a*", RoleChildNameStar},
                      comma,
                      kSpace,
                      {TokNameQuestion, "b?", RoleChildNameQuestion},
                      comma,
                      kSpace,
                      {TokNamePlus, "c+", RoleChildNamePlus},
                      {TokCloseParenPlus, ")+", RoleGroupClosePlus, 0},
                      end})},
      {"suffixed names first in inner groups",
       InElementDecl({open,
                      {TokOpenParen, "(", RoleGroupOpen, 2},
                      {TokNameQuestion, "a?", RoleChildNameQuestion, 2},
                      {TokCloseParen, ")", RoleGroupClose, 1},
                      comma,
                      {TokOpenParen, "(", RoleGroupOpen, 2},
                      {TokNamePlus, "b+", RoleChildNamePlus, 2},
                      {TokCloseParenQuestion, ")?", RoleGroupCloseQuestion, 1},
                      comma,
                      {TokNameStar, "c*", RoleChildNameStar, 1},
                      {TokCloseParenStar, ")*", RoleGroupCloseStar, 0},
                      end})},
      {"choice of a sequence and a name", InElementDecl({open,
                                                         {TokOpenParen, "(", RoleGroupOpen, 2},
                                                         at(child("a"), 2),
                                                         at(comma, 2),
                                                         at(child("b"), 2),
                                                         {TokCloseParen, ")", RoleGroupClose, 1},
                                                         at(bar, 1),
                                                         at(child("c"), 1),
                                                         {TokCloseParen, ")", RoleGroupClose, 0},
                                                         end})},
      {"three levels", InElementDecl({open,
                                      {TokOpenParen, "(", RoleGroupOpen, 2},
                                      {TokOpenParen, "(", RoleGroupOpen, 3},
                                      child("a"),
                                      {TokCloseParenStar, ")*", RoleGroupCloseStar, 2},
                                      {TokCloseParenQuestion, ")?", RoleGroupCloseQuestion, 1},
                                      {TokCloseParenPlus, ")+", RoleGroupClosePlus, 0},
                                      kSpace,
                                      end})},
      {"nested groups after separators",
       InElementDecl({open,
                      child("a"),
                      comma,
                      {TokOpenParen, "(", RoleGroupOpen, 2},
                      child("b"),
                      at(bar, 2),
                      child("c"),
                      {TokCloseParenStar, ")*", RoleGroupCloseStar, 1},
                      at(comma, 1),
                      {TokOpenParen, "(", RoleGroupOpen, 2},
                      {TokOpenParen, "(", RoleGroupOpen, 3},
                      child("d"),
                      {TokCloseParen, ")", RoleGroupClose, 2},
                      bar,
                      child("e"),
                      {TokCloseParenPlus, ")+", RoleGroupClosePlus, 1},
                      {TokCloseParen, ")", RoleGroupClose, 0},
                      end})},
      // The grammar lets "," and "|" meet in one group; the prolog stage,
      // which keeps each open group's separator, refuses the mixture.
      {"mixed separators pass the grammar", InElementDecl({open,
                                                           child("a"),
                                                           comma,
                                                           child("b"),
                                                           bar,
                                                           child("c"),
                                                           {TokCloseParen, ")", RoleGroupClose, 0},
                                                           end})},
      {"empty group", InElementDecl({open, {TokCloseParen, ")", RoleError}})},
      {"empty inner group",
       InElementDecl(
           {open, {TokOpenParen, "(", RoleGroupOpen, 2}, {TokCloseParen, ")", RoleError}})},
      {"separator first", InElementDecl({open, {TokComma, ",", RoleError}})},
      {"separator last", InElementDecl({open, child("a"), comma, {TokCloseParen, ")", RoleError}})},
      {"two separators", InElementDecl({open, child("a"), bar, {TokBar, "|", RoleError}})},
      {"names without separator",
       InElementDecl({open, child("a"), kSpace, {TokName, "b", RoleError}})},
      {"group right after a name",
       InElementDecl({open, child("a"), {TokOpenParen, "(", RoleError}})},
      {"name token as child", InElementDecl({open, {TokNmtoken, "1a", RoleError}})},
      {"one close too many", InElementDecl({open,
                                            child("a"),
                                            {TokCloseParen, ")", RoleGroupClose, 0},
                                            {TokCloseParen, ")", RoleError}})},
      {"second group after the model", InElementDecl({open,
                                                      child("a"),
                                                      {TokCloseParen, ")", RoleGroupClose, 0},
                                                      {TokOpenParen, "(", RoleError}})},
      {"model not closed", InElementDecl({open, child("a"), {TokDeclClose, ">", RoleError}})},
      {"reference inside the model", InElementDecl({open, {TokParamEntityRef, "%m;", RoleError}})},
  });
}

// Forty levels, as deep documents nest them: depth follows every "(" and
// ")", and only the outermost close ends the model.
TEST(PrologGrammar, DeepNestingCountsEveryLevel) {
  // Built in loops and handed to RunCases, so the deep model runs in each encoding too.
  std::vector<Step> model;
  // The depth expected after the d-th "(" is d itself, running from 1 to 40.
  for (int d = 1; d <= 40; ++d) model.push_back({TokOpenParen, "(", RoleGroupOpen, d});
  model.push_back({TokName, "a", RoleChildName, 40});
  // Each depth is the one after its close, so the forty closes run from 39 down to 0. Had the loop
  // begun at 40, it would have asked for one close too many.
  for (int d = 39; d >= 0; --d) model.push_back({TokCloseParen, ")", RoleGroupClose, d});
  // Accepted because the count has just reached 0; one level earlier the same ">" would be
  // refused, as in the case "model not closed".
  model.push_back({TokDeclClose, ">", RoleElementDeclEnd});
  // The model has 40 + 1 + 40 + 1 = 82 steps, and with the nine steps of the opening the run is 91
  // steps long.
  RunCases({{"forty levels", InElementDecl(model)}});
}

// Inside an inner group, with the counter one short of its limit: the next
// "(" still opens, the one after it is refused.
TEST(PrologGrammar, DepthNeverWraps) {
  // The limit belongs to the counter and not to the text, so a single encoding is used here.
  const Family &family = kFamilies[0];
  PrologState state = Fresh();
  // Two opens are fed so that the state is one that adds levels inside a group; the first "(" of a
  // model is taken in a different place of the grammar. The state function and the depth then fit
  // together before the counter is changed.
  FeedSteps(&state, family,
            InElementDecl(
                {{TokOpenParen, "(", RoleGroupOpen, 1}, {TokOpenParen, "(", RoleGroupOpen, 2}}));
  // Written straight into the state, as nesting this deep would take over two billion tokens. The
  // state function stays that of an open inner group, so the next "(" is handled as at depth 2.
  state.depth = INT32_MAX - 1;
  EXPECT_EQ(Feed(&state, family, TokOpenParen, "("), RoleGroupOpen);
  // The largest value, 2147483647, is itself a legal depth; the check must refuse the step beyond
  // it and not the step that reaches it.
  EXPECT_EQ(state.depth, INT32_MAX);
  // Adding one more would overflow a signed integer, which is undefined in C++, so the refusal has
  // to come before the addition.
  EXPECT_EQ(Feed(&state, family, TokOpenParen, "("), RoleError);
  // The limit ends the parse of the prolog like any other rejected token, with no separate state
  // for it.
  EXPECT_EQ(state.current, DeadState());
}

}  // namespace
}  // namespace sprax

namespace sprax {
namespace {

// External text: conditional sections and references inside declarations,
// from the state an external subset starts in; AtSubsetTop says where a
// text that must hold whole declarations may end.
struct ExternalStep {
  // Stepped through by a loop of its own and not by FeedSteps, so neither the extra white space
  // nor the silence after an error is checked here, and the tokens follow one another without
  // space steps.
  int tok;
  const char *text;
  Role role;
  // Given for every step, since the answer can change without any role to show it: closing a
  // section answers RoleNone both inside a subset and at its top.
  bool atTop;  // AtSubsetTop afterwards
};

TEST(PrologGrammar, ExternalText) {
  // In the first case INCLUDE opens a section, and within it a second one turns out to be IGNORE.
  // After RoleIgnoreSectOpen a single "]]>" already leads to the top, so the ignored section does
  // not count as open in the grammar: that "]]>" closes INCLUDE, and the next one is an error. In
  // the second case "%model;" is answered without moving the grammar on, so the "(" after it still
  // starts the content model.
  const std::vector<std::vector<ExternalStep>> cases = {
      {{TokCondSectOpen, "<![", RoleNone, false},
       {TokName, "INCLUDE", RoleNone, false},
       {TokOpenBracket, "[", RoleNone, false},
       {TokCondSectOpen, "<![", RoleNone, false},
       {TokParamEntityRef, "%kw;", RoleInnerParamEntityRef, false},
       {TokName, "IGNORE", RoleNone, false},
       {TokOpenBracket, "[", RoleIgnoreSectOpen, false},
       {TokCondSectClose, "]]>", RoleNone, true},
       {TokCondSectClose, "]]>", RoleError, false}},
      {{TokDeclOpen, "<!ELEMENT", RoleNone, false},
       {TokName, "e", RoleElementDeclName, false},
       {TokParamEntityRef, "%model;", RoleInnerParamEntityRef, false},
       {TokOpenParen, "(", RoleGroupOpen, false},
       {TokHashName, "#PCDATA", RoleContentPcdata, false},
       {TokCloseParen, ")", RoleGroupCloseStar, false},
       {TokDeclClose, ">", RoleElementDeclEnd, true},
       {TokParamEntityRef, "%more;", RoleSubsetParamEntityRef, true}},
      {{TokCloseBracket, "]", RoleError, false}},
      {{TokCondSectOpen, "<![", RoleNone, false}, {TokName, "MAYBE", RoleError, false}},
  };
  for (const Family &family : kFamilies) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(family.name) + ": external case " + std::to_string(i));
      PrologState state;
      // The argument 1 selects external text. The grammar starts between declarations, with no
      // doctype opened before, so a "]" has nothing to close and is refused in the third case.
      PrologStateInitSubset(&state, 1);
      for (const ExternalStep &step : cases[i]) {
        SCOPED_TRACE(step.text);
        EXPECT_EQ(Feed(&state, family, step.tok, step.text), step.role);
        // Asked after each token, not just at the end. It is false within a declaration and within
        // an open section, and also after an error, so a text that stops at any of these is not
        // taken for whole declarations.
        EXPECT_EQ(AtSubsetTop(&state), step.atTop);
      }
    }
  }
  // The internal subset has neither: a section is an error, and so is a
  // reference inside a declaration.
  for (const Family &family : kFamilies) {
    PrologState state;
    // With 0 the same starting point is set up under the rules of the internal subset.
    PrologStateInitSubset(&state, 0);
    EXPECT_EQ(Feed(&state, family, TokCondSectOpen, "<!["), RoleError);
    // The rejected section has left the state dead, and without this new start the declaration
    // opener would be answered RoleNone for the wrong reason and the name after it would fail.
    PrologStateInitSubset(&state, 0);
    EXPECT_EQ(Feed(&state, family, TokDeclOpen, "<!ELEMENT"), RoleNone);
    EXPECT_EQ(Feed(&state, family, TokName, "e"), RoleElementDeclName);
    // The same place, right after the element's name, answers RoleInnerParamEntityRef in external
    // text. The two results together show that the flag given at the start is remembered inside a
    // declaration.
    EXPECT_EQ(Feed(&state, family, TokParamEntityRef, "%m;"), RoleError);
  }
}

}  // namespace
}  // namespace sprax
