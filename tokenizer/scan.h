// The tokenizers, written once over a unit family (unit_families.h): the
// token bodies. They are made of the character and name steps of
// scan_steps.h, pass plain runs through a policy (plain_runs.h), and leave
// start tags of the common form to the block reader of tag_blocks.h.
//
// Every scanner reads only inside [start, end): a position is compared with
// end before its unit is looked at, and a multi-unit character is checked to
// be complete before any of its later units is read. None keeps state: what
// it needs is in the input, so a caller that gets a condition simply calls
// again with more text from the same start.
//
// A token longer than the text at hand would be scanned from its start again
// with every new piece. So the long bodies (comments, PI data, literals, the
// attributes of a start tag) leave a ScanResume when they run out of input:
// a place at the top of their loop together with the little the loop knows
// there (which quote is open, which PI code it will give). A scan that starts
// from that place walks the same path from there on as a scan from the
// token's start would, so it gives the same token, error and place.
#ifndef SPRAX_TOKENIZER_SCAN_H
#define SPRAX_TOKENIZER_SCAN_H

#include <cstdint>

#include "tokenizer/plain_runs.h"
#include "tokenizer/scan_steps.h"
#include "tokenizer/tag_blocks.h"
#include "tokenizer/tokenizer.h"
#include "tokenizer/unit_families.h"

namespace sprax {

// Runs is the plain-run policy (plain_runs.h); NoPlainRuns gives the loops
// that read every unit, which the fast policies are tested against.
template <class F, class Runs = typename PlainRunsOf<F>::Type>
struct Scan : ScanSteps<F, Runs> {
  using Steps = ScanSteps<F, Runs>;
  using Blocks = TagBlocks<F, Runs>;
  using Steps::Bit;
  using Steps::ClassAt;
  using Steps::In;
  using Steps::Is;
  using Steps::IsSpace;
  using Steps::kAtEnd;
  using Steps::kBodyStop;
  using Steps::kIncomplete;
  using Steps::kMultiByte;
  using Steps::kNameStartUnits;
  using Steps::kNotText;
  using Steps::NameCharLen;
  using Steps::NameRest;
  using Steps::NameStartLen;
  using Steps::Refused;
  using Steps::RequireNameStart;
  using Steps::TagNameRest;
  using Steps::TextChar;
  using Steps::TextStep;
  using Steps::U;
  using typename Steps::P;

  // The longest run from p of units that a body stopping at the ASCII
  // characters given passes over without a look.
  template <char A, char B = A, char C = A, char D = A, char E = A>
  static P SkipPlain(P p, P end) {
    return Runs::template Skip<A, B, C, D, E>(p, end);
  }
  // The same for runs that are mostly short, such as attribute values.
  template <char A, char B = A, char C = A, char D = A, char E = A>
  static P SkipShortPlain(P p, P end) {
    return Runs::template SkipShort<A, B, C, D, E>(p, end);
  }

  // Classes that stop or need a closer look in a content data run.
  static constexpr uint64_t kContentStop = kMultiByte | kNotText | Bit(BtLess) | Bit(BtAmpersand) |
                                           Bit(BtCr) | Bit(BtLf) | Bit(BtCloseBracket);
  static constexpr uint64_t kCdataStop =
      kMultiByte | kNotText | Bit(BtCloseBracket) | Bit(BtCr) | Bit(BtLf);

  // ---- resuming ----

  // Loops that a ScanResume can name; the state is the loop in the low byte
  // and what it knows (a quote class, a PI code) above it.
  enum : int {
    kResumeComment = kScanResumeComment,  // a comment's body; above: kScanResumeSawCr
    kResumePi = 2,                        // a PI's data; above: TokPi or TokXmlDecl
    kResumeLiteral = 3,                   // a prolog literal; above: its quote class
    kResumeAttrName = 4,                  // an attribute name in a start tag, "=" included
    kResumeAttrValue = 5,                 // an attribute value; above: its quote class
  };

  // Where a body that runs out of input leaves its ScanResume, if anywhere.
  struct Rec {
    ScanResume *resume;   // null: the caller keeps none
    P token;              // start of the token being scanned
    AttributeSink *sink;  // where a start tag read whole puts its attributes, or null
  };

  // Notes in the sink where the element name of the tag being read ends.
  static void NameRead(Rec rec, P nameEnd) {
    if (rec.sink) {
      rec.sink->nameTag = rec.token;
      rec.sink->nameEnd = nameEnd;
    }
  }

  // Gives code for a start tag read whole, whose attributes are in the sink.
  static int TagDone(Rec rec, int code) {
    if (rec.sink && code > 0) rec.sink->tag = rec.token;
    return code;
  }

  // Gives code after noting that the scan may go on at `at` in `state`.
  static int Hold(Rec rec, int state, P at, int code) {
    if (rec.resume) {
      rec.resume->token = rec.token;
      rec.resume->at = at;
      rec.resume->state = state;
    }
    return code;
  }

  // Refused for a body that can go on from p in `state`: a character that
  // runs past end holds the place.
  static int HeldOrRefused(Rec rec, int state, int n, P p, P *out) {
    if (n == kIncomplete) return Hold(rec, state, p, TokPartialChar);
    return Refused(n, p, out);
  }

  // The place to go on from, or null for a scan from the start. `end` has
  // been rounded to whole units from the token's start, and so was every
  // place a scan left.
  static P ResumePlace(const ScanResume *r, P ptr, P end) {
    if (!r->state || r->at <= ptr || r->at > end) return nullptr;
    return r->at;
  }

  static int ResumeProlog(const Encoding *enc, P ptr, P end, P *out, ScanResume *r) {
    if (r && r->token == ptr && ptr != end) [[unlikely]] {
      P whole = F::WholeUnits(ptr, end);
      if (P at = ResumePlace(r, ptr, whole)) {
        Rec rec{r, ptr, nullptr};
        int arg = r->state >> 8;
        switch (r->state & 0xFF) {
          case kResumeComment:
            return CommentBody(enc, at, whole, out, rec, r->state & kScanResumeSawCr);
          case kResumePi: return PiBody(enc, at, whole, out, arg, rec);
          case kResumeLiteral: return LiteralBody(enc, arg, at, whole, out, rec);
          default: break;
        }
      }
    }
    return PrologScan(enc, ptr, end, out, Rec{r, ptr, nullptr});
  }

  static int ResumeContent(const Encoding *enc, P ptr, P end, P *out, ScanResume *r,
                           AttributeSink *sink) {
    if (r && r->token == ptr && ptr != end) [[unlikely]]
      return ContentFromPlace(enc, ptr, end, out, r, sink);
    return ContentScan(enc, ptr, end, out, Rec{r, ptr, sink});
  }

  // ResumeContent for a token the caller knows to be no held one.
  static int ContinueContent(const Encoding *enc, P ptr, P end, P *out, ScanResume *r,
                             AttributeSink *sink) {
    return ContentScan(enc, ptr, end, out, Rec{r, ptr, sink});
  }

  // ResumeContent for a token that an earlier scan left a place in
  // (PERFORMANCE.md).
  [[gnu::noinline, gnu::cold]] static int ContentFromPlace(const Encoding *enc, P ptr, P end,
                                                           P *out, ScanResume *r,
                                                           AttributeSink *sink) {
    P whole = F::WholeUnits(ptr, end);
    if (P at = ResumePlace(r, ptr, whole)) {
      // A tag read in pieces leaves its attributes to be picked out.
      if (sink) sink->tag = sink->nameTag = nullptr;
      Rec rec{r, ptr, nullptr};
      int arg = r->state >> 8;
      switch (r->state & 0xFF) {
        case kResumeComment:
          return CommentBody(enc, at, whole, out, rec, r->state & kScanResumeSawCr);
        case kResumePi: return PiBody(enc, at, whole, out, arg, rec);
        case kResumeAttrName: return Attributes(enc, at, whole, out, rec, 0, nullptr, false);
        case kResumeAttrValue: return Attributes(enc, at, whole, out, rec, arg, nullptr, false);
        default: break;
      }
    }
    return ContentScan(enc, ptr, end, out, Rec{r, ptr, sink});
  }

  // ---- prolog ----

  static int Prolog(const Encoding *enc, P ptr, P end, P *out) {
    return PrologScan(enc, ptr, end, out, Rec{nullptr, ptr, nullptr});
  }

  static int PrologScan(const Encoding *enc, P ptr, P end, P *out, Rec rec) {
    if (ptr == end) return TokNone;
    end = F::WholeUnits(ptr, end);
    if (ptr == end) return TokPartial;
    int tok;
    P p;
    int c = ClassAt(enc, ptr);
    switch (c) {
      case BtLess:
        p = ptr + U;
        if (p == end) return TokPartial;
        switch (ClassAt(enc, p)) {
          case BtExclamation: return Declaration(enc, p + U, end, out, rec);
          case BtQuestion: return Pi(enc, p + U, end, out, rec);
          case BtNameStart:
          case BtHexLetter:
            // The "<" is left for the content tokenizer.
            *out = ptr;
            return TokRootStart;
          case BtMultiByte2:
          case BtMultiByte3:
          case BtMultiByte4:
          case BtNonAscii: {
            // Whether a character beyond ASCII starts a name is known only
            // from the name tables: it is decided here as the one-byte
            // tables decide it for theirs, so that a document gets the same
            // error in every encoding.
            int n = NameStartLen(enc, p, end, ClassAt(enc, p));
            if (n == kIncomplete) return TokPartialChar;
            if (n > 0) {
              *out = ptr;
              return TokRootStart;
            }
            *out = p;
            return TokInvalid;
          }
          default: *out = p; return TokInvalid;
        }
      case BtCloseBracket:
        p = ptr + U;
        if (p == end) return -TokCloseBracket;
        if (Is(p, ']')) {
          if (p + U == end) return TokPartial;
          if (Is(p + U, '>')) {
            *out = p + 2 * U;
            return TokCondSectClose;
          }
        }
        *out = p;
        return TokCloseBracket;
      case BtCr:
        if (ptr + U == end) return -TokPrologSpace;
        [[fallthrough]];
      case BtLf:
      case BtSpace:
        // A CR that ends the input is left: an LF may follow it.
        for (p = ptr + U; p != end; p += U) {
          int k = ClassAt(enc, p);
          if (k == BtSpace || k == BtLf) continue;
          if (k == BtCr && p + U != end) continue;
          break;
        }
        *out = p;
        return TokPrologSpace;
      case BtGreater: *out = ptr + U; return TokDeclClose;
      case BtQuote:
      case BtApos: return LiteralBody(enc, c, ptr + U, end, out, rec);
      case BtHash: return HashName(enc, ptr + U, end, out);
      case BtOpenBracket: *out = ptr + U; return TokOpenBracket;
      case BtNameStart:
      case BtHexLetter:
        tok = TokName;
        p = ptr + U;
        break;
      case BtDigit:
      case BtNameChar:
      case BtMinus:
        tok = TokNmtoken;
        p = ptr + U;
        break;
      case BtMultiByte2:
      case BtMultiByte3:
      case BtMultiByte4:
      case BtNonAscii: {
        int n = NameStartLen(enc, ptr, end, c);
        if (n == kIncomplete) return TokPartialChar;
        if (n > 0) {
          tok = TokName;
        } else {
          n = NameCharLen(enc, ptr, end, c);
          if (n <= 0) {
            *out = ptr;
            return TokInvalid;
          }
          tok = TokNmtoken;
        }
        p = ptr + n;
        break;
      }
      case BtPercent: return Percent(enc, ptr + U, end, out);
      case BtOpenParen: *out = ptr + U; return TokOpenParen;
      case BtCloseParen: return CloseParen(enc, ptr + U, end, out);
      case BtComma: *out = ptr + U; return TokComma;
      case BtBar: *out = ptr + U; return TokBar;
      default: *out = ptr; return TokInvalid;
    }
    // A name or name token, and what directly follows it.
    c = NameRest(enc, &p, end);
    if (c == kAtEnd) return -tok;
    if (c == kIncomplete) return TokPartialChar;
    switch (c) {
      case BtCr:
      case BtLf:
      case BtGreater:
      case BtOpenBracket:
      case BtSpace:
      case BtPercent:
      case BtCloseParen:
      case BtComma:
      case BtBar: *out = p; return tok;
      case BtQuestion:
      case BtAsterisk:
      case BtPlus:
        if (tok == TokNmtoken) break;
        *out = p + U;
        return c == BtQuestion ? TokNameQuestion : c == BtAsterisk ? TokNameStar : TokNamePlus;
      default: break;
    }
    *out = p;
    return TokInvalid;
  }

  // At the unit after ")".
  static int CloseParen(const Encoding *enc, P p, P end, P *out) {
    if (p == end) return -TokCloseParen;
    switch (ClassAt(enc, p)) {
      case BtCr:
      case BtLf:
      case BtGreater:
      case BtSpace:
      case BtCloseParen:
      case BtComma:
      case BtBar: *out = p; return TokCloseParen;
      case BtQuestion: *out = p + U; return TokCloseParenQuestion;
      case BtAsterisk: *out = p + U; return TokCloseParenStar;
      case BtPlus: *out = p + U; return TokCloseParenPlus;
      default: *out = p; return TokInvalid;
    }
  }

  // At the unit after "<!".
  static int Declaration(const Encoding *enc, P p, P end, P *out, Rec rec) {
    if (p == end) return TokPartial;
    switch (ClassAt(enc, p)) {
      case BtMinus: return Comment(enc, p + U, end, out, rec);
      case BtOpenBracket: *out = p + U; return TokCondSectOpen;
      case BtNameStart:
      case BtHexLetter:
        // Keywords are ASCII letters: a letter above ASCII, which some
        // tables class as a name start, breaks it as it does in UTF-8.
        if (F::AsciiOf(p) < 0x80) break;
        [[fallthrough]];
      default: *out = p; return TokInvalid;
    }
    for (p += U; p != end; p += U) {
      switch (ClassAt(enc, p)) {
        case BtNameStart:
        case BtHexLetter:
          if (F::AsciiOf(p) < 0x80) continue;
          *out = p;
          return TokInvalid;
        case BtCr:
        case BtLf:
        case BtSpace: *out = p; return TokDeclOpen;
        case BtPercent:
          // "<!ENTITY%" may be followed by a name, never by "% ".
          if (p + U == end) return TokPartial;
          switch (ClassAt(enc, p + U)) {
            case BtCr:
            case BtLf:
            case BtSpace:
            case BtPercent: *out = p; return TokInvalid;
            default: *out = p; return TokDeclOpen;
          }
        default: *out = p; return TokInvalid;
      }
    }
    return TokPartial;
  }

  // At the unit after "<!-".
  static int Comment(const Encoding *enc, P p, P end, P *out, Rec rec) {
    if (p == end) return TokPartial;
    if (!Is(p, '-')) {
      *out = p;
      return TokInvalid;
    }
    return CommentBody(enc, p + U, end, out, rec);
  }

  // Inside a comment, after "<!--"; every p at the top of the loop is a
  // place to go on from.
  // The record also says whether a CR was passed (kScanResumeSawCr), for the
  // engine, which hands a comment without one over where it lies.
  // Out of line: inlined into the content scans (as GCC does in some
  // units), it gives them a frame that every token pays for.
  [[gnu::noinline]] static int CommentBody(const Encoding *enc, P p, P end, P *out, Rec rec,
                                           int sawCr = 0) {
    while ((p = SkipPlain<'-'>(p, end)) != end) {
      int c = ClassAt(enc, p);
      if (In(kBodyStop, c)) {
        int n = TextStep(enc, p, end, c);
        if (n <= 0) return HeldOrRefused(rec, kResumeComment | sawCr, n, p, out);
        p += n;
        continue;
      }
      if (c == BtMinus) {
        if (p + U == end) return Hold(rec, kResumeComment | sawCr, p, TokPartial);
        if (Is(p + U, '-')) {
          P q = p + 2 * U;
          if (q == end) return Hold(rec, kResumeComment | sawCr, p, TokPartial);
          if (Is(q, '>')) {
            *out = q + U;
            return TokComment;
          }
          *out = q;
          return TokInvalid;
        }
      } else if (c == BtCr) {
        sawCr = kScanResumeSawCr;
      }
      p += U;
    }
    return Hold(rec, kResumeComment | sawCr, p, TokPartial);
  }

  // "xml" is the declaration; any other case mix of it is reserved.
  // Gives 0 for a reserved target, else 1 with the code in *tok.
  static int ClassifyTarget(P start, P end, int *tok) {
    *tok = TokPi;
    if (end - start != 3 * U) return 1;
    bool upper = false;
    static const char kLower[] = "xml";
    for (int i = 0; i < 3; ++i) {
      P u = start + i * U;
      if (Is(u, kLower[i])) continue;
      if (Is(u, static_cast<char>(kLower[i] - 'a' + 'A'))) {
        upper = true;
        continue;
      }
      return 1;
    }
    if (upper) return 0;
    *tok = TokXmlDecl;
    return 1;
  }

  // At the unit after "<?".
  static int Pi(const Encoding *enc, P p, P end, P *out, Rec rec) {
    if (p == end) return TokPartial;
    P target = p;
    int code;
    int n = RequireNameStart(enc, p, end, out, &code);
    if (n == 0) return code;
    p += n;
    int c = NameRest(enc, &p, end);
    if (c == kAtEnd) return TokPartial;
    if (c == kIncomplete) return TokPartialChar;
    int tok;
    if (c >= 0 && IsSpace(c)) {
      if (!ClassifyTarget(target, p, &tok)) {
        *out = p;
        return TokInvalid;
      }
      return PiBody(enc, p + U, end, out, tok, rec);
    }
    if (c == BtQuestion) {
      if (!ClassifyTarget(target, p, &tok)) {
        *out = p;
        return TokInvalid;
      }
      if (p + U == end) return TokPartial;
      if (Is(p + U, '>')) {
        *out = p + 2 * U;
        return tok;
      }
      *out = p + U;
      return TokInvalid;
    }
    *out = p;
    return TokInvalid;
  }

  // A PI's data, after the white space that ends its target; it will give
  // tok. Every p at the top of the loop is a place to go on from.
  static int PiBody(const Encoding *enc, P p, P end, P *out, int tok, Rec rec) {
    const int state = kResumePi | tok << 8;
    while ((p = SkipPlain<'?'>(p, end)) != end) {
      int c = ClassAt(enc, p);
      if (In(kBodyStop, c)) {
        int n = TextStep(enc, p, end, c);
        if (n <= 0) return HeldOrRefused(rec, state, n, p, out);
        p += n;
        continue;
      }
      if (c == BtQuestion) {
        if (p + U == end) return Hold(rec, state, p, TokPartial);
        if (Is(p + U, '>')) {
          *out = p + 2 * U;
          return tok;
        }
      }
      p += U;
    }
    return Hold(rec, state, p, TokPartial);
  }

  // Inside a literal opened by a quote of class quote; every p at the top
  // of the loop is a place to go on from.
  static int LiteralBody(const Encoding *enc, int quote, P p, P end, P *out, Rec rec) {
    const int state = kResumeLiteral | quote << 8;
    while ((p = quote == BtQuote ? SkipPlain<'"'>(p, end) : SkipPlain<'\''>(p, end)) != end) {
      int c = ClassAt(enc, p);
      if (c == quote) {
        if (p + U == end) return Hold(rec, state, p, -TokLiteral);
        p += U;
        *out = p;
        switch (ClassAt(enc, p)) {
          case BtCr:
          case BtLf:
          case BtGreater:
          case BtOpenBracket:
          case BtSpace:
          case BtPercent: return TokLiteral;
          default: return TokInvalid;
        }
      }
      if (In(kBodyStop, c)) {
        int n = TextStep(enc, p, end, c);
        if (n <= 0) return HeldOrRefused(rec, state, n, p, out);
        p += n;
        continue;
      }
      p += U;
    }
    return Hold(rec, state, p, TokPartial);
  }

  // At the unit after "%".
  static int Percent(const Encoding *enc, P p, P end, P *out) {
    if (p == end) return TokPartial;
    switch (ClassAt(enc, p)) {
      case BtCr:
      case BtLf:
      case BtSpace:
      case BtPercent: *out = p; return TokPercent;
      default: break;
    }
    return NameAndSemicolon(enc, p, end, out, TokParamEntityRef);
  }

  // A name at p closed by ";", as in references: tok with the out-position
  // after the ";".
  [[gnu::noinline]] static int NameAndSemicolon(const Encoding *enc, P p, P end, P *out, int tok) {
    int code;
    int n = RequireNameStart(enc, p, end, out, &code);
    if (n == 0) return code;
    p += n;
    int c = NameRest(enc, &p, end);
    if (c == kAtEnd) return TokPartial;
    if (c == kIncomplete) return TokPartialChar;
    if (c == BtSemicolon) {
      *out = p + U;
      return tok;
    }
    *out = p;
    return TokInvalid;
  }

  // At the unit after "#".
  static int HashName(const Encoding *enc, P p, P end, P *out) {
    if (p == end) return TokPartial;
    int code;
    int n = RequireNameStart(enc, p, end, out, &code);
    if (n == 0) return code;
    p += n;
    int c = NameRest(enc, &p, end);
    if (c == kAtEnd) return -TokHashName;
    if (c == kIncomplete) return TokPartialChar;
    switch (c) {
      case BtCr:
      case BtLf:
      case BtGreater:
      case BtSpace:
      case BtPercent:
      case BtCloseParen:
      case BtBar: *out = p; return TokHashName;
      default: break;
    }
    *out = p;
    return TokInvalid;
  }

  // ---- content ----

  static int Content(const Encoding *enc, P ptr, P end, P *out) {
    return ContentScan(enc, ptr, end, out, Rec{nullptr, ptr, nullptr});
  }

  [[gnu::always_inline]] static int ContentScan(const Encoding *enc, P ptr, P end, P *out,
                                                Rec rec) {
    if (ptr == end) return TokNone;
    end = F::WholeUnits(ptr, end);
    if (ptr == end) return TokPartial;
    P p;
    int c = ClassAt(enc, ptr);
    // Plain text, tags and line feeds first: most tokens begin with one
    // of them. No class above BtLf has a case of its own below.
    if (c > BtLf) return ContentData(enc, ptr + U, end, out);
    if (c == BtLess) return Tag(enc, ptr + U, end, out, rec);
    if (c == BtLf) {
      *out = ptr + U;
      return TokDataNewline;
    }
    switch (c) {
      case BtAmpersand: return Reference(enc, ptr + U, end, out);
      case BtCr:
        p = ptr + U;
        if (p == end) return TokTrailingCr;
        if (ClassAt(enc, p) == BtLf) p += U;
        *out = p;
        return TokDataNewline;
      case BtLf: *out = ptr + U; return TokDataNewline;
      case BtCloseBracket:
        p = ptr + U;
        if (p == end) return TokTrailingBracket;
        if (Is(p, ']')) {
          if (p + U == end) return TokTrailingBracket;
          if (Is(p + U, '>')) {
            *out = p + U;
            return TokInvalid;
          }
        }
        break;
      case BtMultiByte2:
      case BtMultiByte3:
      case BtMultiByte4: {
        int n = TextChar(enc, ptr, end, c);
        if (n <= 0) return Refused(n, ptr, out);
        p = ptr + n;
        break;
      }
      case BtIllegal:
      case BtMalformed:
      case BtContinuation: *out = ptr; return TokInvalid;
      default: p = ptr + U; break;
    }
    return ContentData(enc, p, end, out);
  }

  // The classes at which a run of character data simply ends, whatever
  // follows.
  static constexpr uint64_t kDataEnds = kContentStop & ~(kMultiByte | Bit(BtCloseBracket));

  // The hot loop: a run of character data. It never fails; it ends before
  // anything it cannot take. Before "]]>" too: the run is text however the
  // input was cut, and the error is the next token's. (PERFORMANCE.md says
  // why it is shaped as it is.)
  [[gnu::noinline]] static int ContentData(const Encoding *enc, P p, P end, P *out) {
    // Most runs between tags are short: one block shows where they end, and
    // the loop is needed only when that is not at a unit that simply ends them.
    if (P q = Runs::template FirstBlockStop<'<', '&', ']', '<', '<'>(p, end)) {
      if (q != end && In(kDataEnds, ClassAt(enc, q))) {
        *out = q;
        return TokDataChars;
      }
      return ContentDataLong(enc, q, end, out);
    }
    return ContentDataRest(enc, p, end, out);
  }

  // A run that the first block does not end, from q, where that block's
  // look stopped. It is passed here, and the loop is entered only where it
  // does not end at a unit that simply ends it: the loop's frame and its
  // own call of the policy cost every line of text more than this frame,
  // and ContentData keeps none for the runs that end in the first block.
  [[gnu::noinline]] static int ContentDataLong(const Encoding *enc, P q, P end, P *out) {
    q = SkipPlain<'<', '&', ']'>(q, end);
    if (q == end || In(kDataEnds, ClassAt(enc, q))) {
      *out = q;
      return TokDataChars;
    }
    return ContentDataRest(enc, q, end, out);
  }

  [[gnu::noinline]] static int ContentDataRest(const Encoding *enc, P p, P end, P *out) {
    while ((p = SkipPlain<'<', '&', ']'>(p, end)) != end) {
      // Without a fast policy, four plain units per round while they last:
      // this keeps the loop to a lookup and a branch per unit, the bounds
      // check shared by four.
      if (!Runs::kPasses && end - p >= 4 * U) {
        if (!In(kContentStop, ClassAt(enc, p)) && !In(kContentStop, ClassAt(enc, p + U)) &&
            !In(kContentStop, ClassAt(enc, p + 2 * U)) &&
            !In(kContentStop, ClassAt(enc, p + 3 * U))) {
          p += 4 * U;
          continue;
        }
        while (!In(kContentStop, ClassAt(enc, p))) p += U;
      }
      // The stops are the classes up to BtLf, the multi-unit leads among
      // them: compares need no masks kept in registers over SkipPlain.
      static_assert(kContentStop == Bit(BtLf + 1) - 1);
      static_assert(BtMultiByte3 == BtMultiByte2 + 1 && BtMultiByte4 == BtMultiByte2 + 2);
      int c = ClassAt(enc, p);
      if (c > BtLf) {
        p += U;
        continue;
      }
      if (c == BtCloseBracket) {
        if (p + U == end) break;
        if (Is(p + U, ']')) {
          if (p + 2 * U == end) break;
          if (Is(p + 2 * U, '>')) break;
        }
        p += U;
        continue;
      }
      if (unsigned(c - BtMultiByte2) <= 2) {
        int n = TextChar(enc, p, end, c);
        if (n <= 0) break;
        p += n;
        continue;
      }
      break;
    }
    *out = p;
    return TokDataChars;
  }

  // The record's textRun over the family's units: the policy's run, and
  // then the units it left one by one, as ContentDataRest takes them, up
  // to the first that stops a run of text ("]" too, which the caller
  // judges).
  static P TextRun(const Encoding *enc, P p, P end) {
    end = F::WholeUnits(p, end);
    for (;;) {
      p = SkipPlain<'<', '&', ']'>(p, end);
      if (p == end) return p;
      int c = ClassAt(enc, p);
      if (c > BtLf) {
        p += U;
        continue;
      }
      if (unsigned(c - BtMultiByte2) > 2) return p;
      int n = TextChar(enc, p, end, c);
      if (n <= 0) return p;
      p += n;
    }
  }

  // After "/" in a tag.
  static int EmptyTagEnd(P p, P end, P *out, int code) {
    if (p == end) return TokPartial;
    if (Is(p, '>')) {
      *out = p + U;
      return code;
    }
    *out = p;
    return TokInvalid;
  }

  // At the unit after "<" in content.
  [[gnu::always_inline]] static int Tag(const Encoding *enc, P p, P end, P *out, Rec rec) {
    if (p == end) return TokPartial;
    int c = ClassAt(enc, p);
    // End and start tags first: "?" and "!" are the two classes after
    // BtQuestion, and anything else goes to StartTag.
    static_assert(BtExclamation == BtQuestion + 1);
    if (c == BtSlash) return EndTag(enc, p + U, end, out, rec.sink);
    if (unsigned(c - BtQuestion) > 1) return StartTag(enc, p, end, out, rec.resume, rec.sink);
    switch (c) {
      case BtExclamation:
        p += U;
        if (p == end) return TokPartial;
        switch (ClassAt(enc, p)) {
          case BtOpenBracket: return CdataOpen(p + U, end, out);
          case BtMinus: return Comment(enc, p + U, end, out, rec);
          default: *out = p; return TokInvalid;
        }
      case BtQuestion: return Pi(enc, p + U, end, out, rec);
      default: return StartTag(enc, p, end, out, rec.resume, rec.sink);
    }
  }

  // At the unit after the "<" of a start tag, which starts just before p.
  // The common forms are read from a block; PERFORMANCE.md says why the
  // tag's record comes in parts. Out of line: StartTagOutOfLine, or the
  // entry point of a policy that reads tags in its own target
  // (kTargetedTagReader).
  [[gnu::always_inline]] static int StartTag(const Encoding *enc, P p, P end, P *out,
                                             ScanResume *resume, AttributeSink *sink) {
    if constexpr (requires { Runs::kTargetedTagReader; })
      return Runs::template StartTag<Scan>(enc, p, end, out, resume, sink);
    else return StartTagOutOfLine(enc, p, end, out, resume, sink);
  }
  [[gnu::noinline]] static int StartTagOutOfLine(const Encoding *enc, P p, P end, P *out,
                                                 ScanResume *resume, AttributeSink *sink) {
    return StartTagHere(enc, p, end, out, resume, sink);
  }
  template <bool kInTarget = false>
  [[gnu::always_inline]] static int StartTagHere(const Encoding *enc, P p, P end, P *out,
                                                 ScanResume *resume, AttributeSink *sink) {
    const Rec rec{resume, p - U, sink};
    if (P q = Blocks::template NameEndInBlock<kInTarget>(enc, p, end)) {
      int c = ClassAt(enc, q);
      if (c == BtGreater) {
        if (rec.sink) rec.sink->count = 0;
        NameRead(rec, q);
        *out = q + U;
        return TagDone(rec, TokStartTagNoAttributes);
      }
      if (IsSpace(c)) {
        if constexpr (requires { Runs::kTargetedTagReader; })
          return Runs::template StartTagAfterName<Scan>(enc, p, q, end, out, rec);
        else return StartTagAfterName(enc, p, q, end, out, rec);
      }
    }
    return StartTagUnits(enc, p, end, out, rec);
  }

  // A start tag at p whose ASCII name ends at q in white space.
  [[gnu::noinline]] static int StartTagAfterName(const Encoding *enc, P p, P q, P end, P *out,
                                                 const Rec &rec) {
    return StartTagAfterNameHere(enc, p, q, end, out, rec);
  }
  // Its body, which a policy that reads the window in its own target
  // (kTargetedTagReader) inlines into an entry point of that target.
  template <bool kInTarget = false>
  [[gnu::always_inline]] static int StartTagAfterNameHere(const Encoding *enc, P p, P q, P end,
                                                          P *out, const Rec &rec) {
    if (rec.sink) {
      rec.sink->tag = nullptr;
      rec.sink->count = 0;
    }
    NameRead(rec, q);
    int c;
    do {
      q += U;
      if (q == end) return StartTagUnits(enc, p, end, out, rec);
      c = ClassAt(enc, q);
    } while (IsSpace(c));
    if (c == BtGreater) {
      *out = q + U;
      return TagDone(rec, TokStartTagNoAttributes);
    }
    if (!In(kNameStartUnits, c)) return StartTagUnits(enc, p, end, out, rec);
    P at;
    if (int code = Blocks::template QuickAttributesHere<kInTarget>(enc, q, end, rec.sink, rec.token,
                                                                   &at, true)) {
      *out = at;
      return code;
    }
    return Attributes(enc, at + U, end, out, rec, 0, at, false);
  }

  // StartTag unit by unit.
  [[gnu::noinline]] static int StartTagUnits(const Encoding *enc, P p, P end, P *out, Rec rec) {
    int c;
    int code;
    int n = RequireNameStart(enc, p, end, out, &code);
    if (n == 0) return code;
    if (rec.sink) {
      rec.sink->tag = nullptr;
      rec.sink->count = 0;
    }
    p += n;
    c = TagNameRest(enc, &p, end);
    if (c == kAtEnd) return TokPartial;
    if (c == kIncomplete) return TokPartialChar;
    if (c >= 0) {
      NameRead(rec, p);
      if (IsSpace(c)) {
        do {
          p += U;
          if (p == end) return TokPartial;
          c = ClassAt(enc, p);
        } while (IsSpace(c));
        if (c == BtGreater) {
          *out = p + U;
          return TagDone(rec, TokStartTagNoAttributes);
        }
        if (c == BtSlash)
          return TagDone(rec, EmptyTagEnd(p + U, end, out, TokEmptyElementNoAttributes));
        n = RequireNameStart(enc, p, end, out, &code);
        if (n == 0) return code;
        return Attributes(enc, p + n, end, out, rec, 0, p, Runs::kTagBlocks && n == U);
      }
      if (c == BtGreater) {
        *out = p + U;
        return TagDone(rec, TokStartTagNoAttributes);
      }
      if (c == BtSlash)
        return TagDone(rec, EmptyTagEnd(p + U, end, out, TokEmptyElementNoAttributes));
    }
    *out = p;
    return TokInvalid;
  }

  // Inside a start tag: in an attribute name (after its first character)
  // when quote is 0, else in a value opened by a quote of that class. The
  // tops of the name loop, "=" included, and of the value loop, the closing
  // quote included, are places to go on from.
  //
  // With a sink in rec and `name`, the start of the first attribute's name,
  // each attribute is put in the sink as it closes; its `normalized` flag
  // says what extractAttributes says: clear for a reference, a line break,
  // white space other than a space, or white space at either end. With
  // `quick`, p is one unit after name and the attributes from there on are
  // first tried a block at a time (QuickAttributes).
  static int Attributes(const Encoding *enc, P p, P end, P *out, Rec rec, int quote, P name,
                        bool quick) {
    static constexpr uint64_t kValueStop =
        kMultiByte | kNotText | Bit(BtLess) | Bit(BtAmpersand) | Bit(BtQuote) | Bit(BtApos);
    AttributeSink *sink = name ? rec.sink : nullptr;
    // Where the attribute being read is written: the sink's next span, or
    // this one when there is no sink or no room in it.
    AttributeSpan scratch;
    int code;
    for (;;) {
      if (quick) {
        quick = false;
        P at;
        if (int t = Blocks::QuickAttributes(enc, name, end, sink, rec.token, &at)) {
          *out = at;
          return t;
        }
        name = at;
        p = at + U;
      }
      AttributeSpan *span =
          sink && sink->count < sink->capacity ? sink->spans + sink->count : &scratch;
      span->name = name;
      char normalized = 1;
      int inValue;
      {
        if (!quote) {
          // The name, up to "=".
          int c = TagNameRest(enc, &p, end);
          if (c == kAtEnd) return Hold(rec, kResumeAttrName, p, TokPartial);
          if (c == kIncomplete) return Hold(rec, kResumeAttrName, p, TokPartialChar);
          span->nameEnd = p;
          if (c < 0 || (c != BtEquals && !IsSpace(c))) {
            *out = p;
            return TokInvalid;
          }
          if (c != BtEquals) {
            P top = p;
            do {
              p += U;
              if (p == end) return Hold(rec, kResumeAttrName, top, TokPartial);
            } while (IsSpace(ClassAt(enc, p)));
            if (ClassAt(enc, p) != BtEquals) {
              *out = p;
              return TokInvalid;
            }
          }
          // White space, then the opening quote.
          P equals = p;
          for (p += U;; p += U) {
            if (p == end) return Hold(rec, kResumeAttrName, equals, TokPartial);
            quote = ClassAt(enc, p);
            if (!IsSpace(quote)) break;
          }
          if (quote != BtQuote && quote != BtApos) {
            *out = p;
            return TokInvalid;
          }
          p += U;
          span->valueStart = p;
          if (p != end && ClassAt(enc, p) == BtSpace) normalized = 0;
        }
        // The value. Tabs stop the plain runs too, as white space other than a
        // space changes the value; so does the other quote, which is passed.
        inValue = kResumeAttrValue | quote << 8;
        for (;;) {
          p = SkipShortPlain<'<', '&', '"', '\'', '\t'>(p, end);
          if (p == end) return Hold(rec, inValue, p, TokPartial);
          int c = ClassAt(enc, p);
          if (!In(kValueStop, c)) {
            if (IsSpace(c) && (c != BtSpace || !Is(p, ' '))) normalized = 0;
            p += U;
            continue;
          }
          if (c == quote) break;
          switch (c) {
            case BtQuote:
            case BtApos: p += U; continue;
            case BtAmpersand: {
              normalized = 0;
              P next;
              int t = Reference(enc, p + U, end, &next);
              if (t == TokInvalid) {
                *out = next;
                return t;
              }
              if (t < 0) return Hold(rec, inValue, p, t);
              p = next;
              continue;
            }
            case BtMultiByte2:
            case BtMultiByte3:
            case BtMultiByte4: {
              int n = TextChar(enc, p, end, c);
              if (n <= 0) return HeldOrRefused(rec, inValue, n, p, out);
              p += n;
              continue;
            }
            default: break;
          }
          *out = p;
          return TokInvalid;
        }
      }
      // After the closing quote, which stays the place to go on from until
      // the next attribute's name has begun.
      P closing = p;
      if (sink) {
        if (p != span->valueStart && ClassAt(enc, p - U) == BtSpace) normalized = 0;
        span->valueEnd = p;
        span->normalized = normalized;
        ++sink->count;
      }
      quote = 0;
      p += U;
      if (p == end) return Hold(rec, inValue, closing, TokPartial);
      int c = ClassAt(enc, p);
      if (IsSpace(c)) {
        do {
          p += U;
          if (p == end) return Hold(rec, inValue, closing, TokPartial);
          c = ClassAt(enc, p);
        } while (IsSpace(c));
        if (c != BtGreater && c != BtSlash) {
          int n = RequireNameStart(enc, p, end, out, &code);
          if (n == 0) return code == TokPartialChar ? Hold(rec, inValue, closing, code) : code;
          name = p;
          p += n;
          quick = Runs::kTagBlocks && n == U;
          continue;
        }
      }
      if (c == BtGreater) {
        *out = p + U;
        return sink ? TagDone(rec, TokStartTagWithAttributes) : TokStartTagWithAttributes;
      }
      if (c == BtSlash) {
        int t = EmptyTagEnd(p + U, end, out, TokEmptyElementWithAttributes);
        if (t == TokPartial) return Hold(rec, inValue, closing, t);
        return sink && t > 0 ? TagDone(rec, t) : t;
      }
      *out = p;
      return TokInvalid;
    }
  }

  // At the unit after "<![" in content.
  static int CdataOpen(P p, P end, P *out) {
    static const char kRest[] = "CDATA[";
    if (end - p < 6 * U) return TokPartial;
    for (int i = 0; i < 6; ++i, p += U) {
      if (!Is(p, kRest[i])) {
        *out = p;
        return TokInvalid;
      }
    }
    *out = p;
    return TokCdataSectOpen;
  }

  // At the unit after "</"; an end tag leaves nothing to resume.
  [[gnu::noinline]] static int EndTag(const Encoding *enc, P p, P end, P *out,
                                      AttributeSink *sink) {
    const Rec rec{nullptr, p - 2 * U, sink};
    // Most end tags are an ASCII name and ">" within one block.
    P q = Blocks::NameEndInBlock(enc, p, end);
    if (q && Is(q, '>')) {
      NameRead(rec, q);
      *out = q + U;
      return TokEndTag;
    }
    return EndTagUnits(enc, p, end, out, rec);
  }

  // EndTag unit by unit.
  [[gnu::noinline]] static int EndTagUnits(const Encoding *enc, P p, P end, P *out, Rec rec) {
    if (p == end) return TokPartial;
    int code;
    int n = RequireNameStart(enc, p, end, out, &code);
    if (n == 0) return code;
    p += n;
    int c = TagNameRest(enc, &p, end);
    if (c == kAtEnd) return TokPartial;
    if (c == kIncomplete) return TokPartialChar;
    if (c >= 0) NameRead(rec, p);
    if (c >= 0 && IsSpace(c)) {
      do {
        p += U;
        if (p == end) return TokPartial;
        c = ClassAt(enc, p);
      } while (IsSpace(c));
    }
    if (c == BtGreater) {
      *out = p + U;
      return TokEndTag;
    }
    *out = p;
    return TokInvalid;
  }

  // At the unit after "&".
  static int Reference(const Encoding *enc, P p, P end, P *out) {
    if (p == end) return TokPartial;
    if (ClassAt(enc, p) == BtHash) return CharRef(enc, p + U, end, out);
    return NameAndSemicolon(enc, p, end, out, TokEntityRef);
  }

  // At the unit after "&#". The value is checked by charRefValue.
  static int CharRef(const Encoding *enc, P p, P end, P *out) {
    if (p == end) return TokPartial;
    bool hex = Is(p, 'x');
    if (hex) {
      p += U;
      if (p == end) return TokPartial;
    }
    for (bool first = true; p != end; p += U, first = false) {
      int c = ClassAt(enc, p);
      if (c == BtDigit || (hex && c == BtHexLetter)) continue;
      if (c == BtSemicolon && !first) {
        *out = p + U;
        return TokCharRef;
      }
      *out = p;
      return TokInvalid;
    }
    return TokPartial;
  }

  // ---- CDATA sections ----

  static int Cdata(const Encoding *enc, P ptr, P end, P *out) {
    if (ptr == end) return TokNone;
    end = F::WholeUnits(ptr, end);
    if (ptr == end) return TokPartial;
    P p;
    int c = ClassAt(enc, ptr);
    switch (c) {
      case BtCloseBracket:
        p = ptr + U;
        if (p == end) return TokPartial;
        if (Is(p, ']')) {
          if (p + U == end) return TokPartial;
          if (Is(p + U, '>')) {
            *out = p + 2 * U;
            return TokCdataSectClose;
          }
        }
        break;
      case BtCr:
        p = ptr + U;
        if (p == end) return TokPartial;
        if (ClassAt(enc, p) == BtLf) p += U;
        *out = p;
        return TokDataNewline;
      case BtLf: *out = ptr + U; return TokDataNewline;
      case BtIllegal:
      case BtMalformed:
      case BtContinuation: *out = ptr; return TokInvalid;
      case BtMultiByte2:
      case BtMultiByte3:
      case BtMultiByte4: {
        int n = TextChar(enc, ptr, end, c);
        if (n <= 0) return Refused(n, ptr, out);
        p = ptr + n;
        break;
      }
      default: p = ptr + U; break;
    }
    while ((p = SkipPlain<']'>(p, end)) != end) {
      c = ClassAt(enc, p);
      if (!In(kCdataStop, c)) {
        p += U;
        continue;
      }
      if (In(kMultiByte, c)) {
        int n = TextChar(enc, p, end, c);
        if (n > 0) {
          p += n;
          continue;
        }
      }
      break;
    }
    *out = p;
    return TokDataChars;
  }

  // ---- complete values ----
  //
  // Their text was accepted by another tokenizer, so multi-unit characters
  // are passed over by their lead alone; they are still never read past end.

  static int AttributeValue(const Encoding *enc, P ptr, P end, P *out) {
    if (ptr == end) return TokNone;
    end = F::WholeUnits(ptr, end);
    if (ptr == end) return TokPartialChar;
    for (P p = ptr; p != end;) {
      int c = ClassAt(enc, p);
      switch (c) {
        case BtLess:
          // Not even through an entity's replacement text.
          *out = p;
          return TokInvalid;
        case BtAmpersand:
          if (p == ptr) return Reference(enc, p + U, end, out);
          *out = p;
          return TokDataChars;
        case BtLf:
        case BtCr:
        case BtSpace:
          if (p != ptr) {
            *out = p;
            return TokDataChars;
          }
          return ValueBreak(enc, c, p, end, out);
        case BtMultiByte2:
        case BtMultiByte3:
        case BtMultiByte4: {
          int n = F::CharBytes(c);
          if (end - p < n) {
            if (p == ptr) return TokPartialChar;
            *out = p;
            return TokDataChars;
          }
          p += n;
          break;
        }
        default: p += U; break;
      }
    }
    *out = end;
    return TokDataChars;
  }

  // A line break or (attribute values only) a white-space unit at p.
  static int ValueBreak(const Encoding *enc, int c, P p, P end, P *out) {
    if (c == BtSpace) {
      *out = p + U;
      return TokAttributeSpace;
    }
    P q = p + U;
    if (c == BtCr) {
      if (q == end) return TokTrailingCr;
      if (ClassAt(enc, q) == BtLf) q += U;
    }
    *out = q;
    return TokDataNewline;
  }

  static int EntityValue(const Encoding *enc, P ptr, P end, P *out) {
    if (ptr == end) return TokNone;
    end = F::WholeUnits(ptr, end);
    if (ptr == end) return TokPartialChar;
    for (P p = ptr; p != end;) {
      int c = ClassAt(enc, p);
      switch (c) {
        case BtAmpersand:
        case BtPercent:
        case BtLf:
        case BtCr:
          if (p != ptr) {
            *out = p;
            return TokDataChars;
          }
          if (c == BtAmpersand) return Reference(enc, p + U, end, out);
          if (c == BtPercent) return Percent(enc, p + U, end, out);
          return ValueBreak(enc, c, p, end, out);
        case BtMultiByte2:
        case BtMultiByte3:
        case BtMultiByte4: {
          int n = F::CharBytes(c);
          if (end - p < n) {
            if (p == ptr) return TokPartialChar;
            *out = p;
            return TokDataChars;
          }
          p += n;
          break;
        }
        default: p += U; break;
      }
    }
    *out = end;
    return TokDataChars;
  }
};

}  // namespace sprax

#endif
