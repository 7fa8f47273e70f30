// The tokenizer's face to the rest of the system: token codes, byte classes,
// the Encoding record and the operations on encodings.
//
// Every tokenizer works on the document's own bytes; nothing is converted
// before it is tokenized. Whatever depends on the encoding is reached through
// one Encoding record, so the engine never has to know which encoding it reads.
#ifndef SPRAX_TOKENIZER_TOKENIZER_H
#define SPRAX_TOKENIZER_TOKENIZER_H

#include <cstddef>
#include <cstdint>

#include "tokenizer/name_edition.h"

namespace sprax {

// Token codes. Zero and -1..-5 are conditions; positive codes are tokens; a
// negated token code means "the token runs to the end of the input and would
// be complete if the document ended here".
enum TokenCode : int {
  TokTrailingBracket = -5,  // content ends in "]" or "]]": maybe the start of "]]>"
  TokNone = -4,             // no input at all
  TokTrailingCr = -3,       // a CR ends the input: an LF may follow
  TokPartialChar = -2,      // the input ends inside a multi-unit character
  TokPartial = -1,          // the input ends inside a token
  TokInvalid = 0,           // malformed input; out-position marks the unit
  TokStartTagWithAttributes = 1,
  TokStartTagNoAttributes = 2,
  TokEmptyElementWithAttributes = 3,
  TokEmptyElementNoAttributes = 4,
  TokEndTag = 5,
  TokDataChars = 6,      // a run of character data
  TokDataNewline = 7,    // LF, CR or CR LF
  TokCdataSectOpen = 8,  // "<![CDATA["
  TokEntityRef = 9,      // "&name;"
  TokCharRef = 10,       // "&#...;" or "&#x...;"
  TokPi = 11,
  TokXmlDecl = 12,  // a PI whose target is exactly "xml"
  TokComment = 13,
  TokBom = 14,  // byte-order mark (detection only)
  TokPrologSpace = 15,
  TokDeclOpen = 16,   // "<!" and a keyword
  TokDeclClose = 17,  // ">" in the prolog
  TokName = 18,
  TokNmtoken = 19,   // a name token not starting with a name start
  TokHashName = 20,  // "#PCDATA" and the like
  TokBar = 21,
  TokPercent = 22,  // "%" then white space or "%"
  TokOpenParen = 23,
  TokCloseParen = 24,
  TokOpenBracket = 25,
  TokCloseBracket = 26,
  TokLiteral = 27,         // quoted, quotes included
  TokParamEntityRef = 28,  // "%name;"
  TokRootStart = 29,       // "<" and a name start in the prolog; empty token
  TokNameQuestion = 30,
  TokNameStar = 31,
  TokNamePlus = 32,
  TokCondSectOpen = 33,   // "<![" in the prolog
  TokCondSectClose = 34,  // "]]>" in the prolog
  TokCloseParenQuestion = 35,
  TokCloseParenStar = 36,
  TokCloseParenPlus = 37,
  TokComma = 38,
  TokAttributeSpace = 39,  // one space or tab in an attribute value
  TokCdataSectClose = 40,  // "]]>" in a CDATA section
};

// Byte classes: sets of characters with one syntactic role. 23 is unused.
enum ByteClass : unsigned char {
  BtIllegal = 0,    // not allowed in a document
  BtMalformed = 1,  // can never begin a character
  BtLess = 2,
  BtAmpersand = 3,
  BtCloseBracket = 4,
  BtMultiByte2 = 5,  // first unit of a 2-unit character
  BtMultiByte3 = 6,
  BtMultiByte4 = 7,    // in UTF-16: a high surrogate
  BtContinuation = 8,  // UTF-8 continuation byte, UTF-16 low surrogate
  BtCr = 9,
  BtLf = 10,
  BtGreater = 11,
  BtQuote = 12,
  BtApos = 13,
  BtEquals = 14,
  BtQuestion = 15,
  BtExclamation = 16,
  BtSlash = 17,
  BtSemicolon = 18,
  BtHash = 19,
  BtOpenBracket = 20,
  BtSpace = 21,      // space, tab (and CR in the internal encoding)
  BtNameStart = 22,  // letters other than a-f/A-F, "_", ":"
  BtHexLetter = 24,  // a-f, A-F
  BtDigit = 25,
  BtNameChar = 26,  // may continue but not start a name
  BtMinus = 27,
  BtOther = 28,     // any other allowed character
  BtNonAscii = 29,  // UTF-16 unit above 0xFF: the name tests decide
  BtPercent = 30,
  BtOpenParen = 31,
  BtCloseParen = 32,
  BtAsterisk = 33,
  BtPlus = 34,
  BtComma = 35,
  BtBar = 36,
};

struct Encoding;

// One attribute of a start tag, as positions in the encoded text.
struct AttributeSpan {
  const char *name;        // first unit of the name
  const char *nameEnd;     // just after the name's last unit
  const char *valueStart;  // just after the opening quote
  const char *valueEnd;    // at the closing quote
  char normalized;         // 1: the value may be taken unchanged
};

// Zero-based line and column, advanced by advancePosition.
struct TextPosition {
  uint32_t line;
  uint32_t column;
};

// A tokenizer: one token from [start, end); *out is set for positive codes
// and for TokInvalid (the offending unit), left alone otherwise.
using ScanFn = int (*)(const Encoding *enc, const char *start, const char *end, const char **out);
// How far a scan that ran out of input got inside its token. Handed to the
// next scan of the same token, once more text follows the same bytes, it
// lets that scan go on where the last one stopped instead of at the token's
// start, with exactly the answer a scan from the start would give. Only the
// bodies that a long token keeps busy leave one: comments, processing
// instructions, literals and the attributes of a start tag.
struct ScanResume {
  const char *token;  // start of the token it belongs to
  const char *at;     // the unit where the scan goes on
  int state;          // the scanner's place there (scan.h); 0: nothing to resume
};

// What the record of a comment's body tells beyond the tokenizer: its state
// is kScanResumeComment, with kScanResumeSawCr added once the body scanned so
// far (the units before `at`) held a CR.
constexpr int kScanResumeComment = 1;
constexpr int kScanResumeSawCr = 1 << 8;

// A tokenizer that reads and leaves a ScanResume: when resume->token is start
// and resume->state is set, the bytes up to resume->at are those scanned
// before; when the token is cut off by end, *resume is written if the scan
// can go on later. resume may be null.
using ResumableScanFn = int (*)(const Encoding *enc, const char *start, const char *end,
                                const char **out, ScanResume *resume);

// Where the content tokenizer puts the attributes of a start tag while it
// reads the tag, so that they need not be picked out of it again. The spans
// are those extractAttributes would give. A tag read in pieces (resumed from
// a ScanResume) leaves none.
struct AttributeSink {
  AttributeSpan *spans;  // room for `capacity` spans, or null
  int capacity;          // spans there is room for
  int count;             // attributes of `tag`, also those with no room
  const char *tag;       // the "<" of the start tag they belong to, or null
  const char *nameTag;   // the "<" of the last start or end tag whose name was read
  const char *nameEnd;   // where that tag's element name ends
};

// The content tokenizer with a ScanResume and an AttributeSink, either null.
using ContentScanFn = int (*)(const Encoding *enc, const char *start, const char *end,
                              const char **out, ScanResume *resume, AttributeSink *sink);
// A multi-byte character test on the character whose first unit is at p.
using CharTestFn = int (*)(const Encoding *enc, const char *p);

// The byte orders of UTF-16 (Encoding::utf16Order), which lets a caller that
// knows one compare ASCII units as bytes.
constexpr int kUtf16Le = 1;
constexpr int kUtf16Be = 2;

// Everything that depends on one encoding. Built-in records are constants;
// user-mapped ones are built at run time (UserMappedEncoding).
struct Encoding {
  ScanFn scanProlog;             // prolog and internal subset
  ScanFn scanContent;            // element content
  ScanFn scanCdataSection;       // inside a CDATA section
  ScanFn scanAttributeValue;     // a complete attribute value
  ScanFn scanEntityValue;        // a complete entity value
  ResumableScanFn resumeProlog;  // scanProlog going on from a ScanResume; may be null
  ContentScanFn resumeContent;   // scanContent going on from a ScanResume; may be null
  // resumeContent where the caller knows that no earlier scan left a place
  // in the token at start, without looking; null where resumeContent is.
  ContentScanFn continueContent;
  // Where the plain run of character data from start ends: every unit
  // before it is one that the content tokenizer passes inside a run of
  // text, and it is a character boundary; start itself where the unit
  // there is none. Where the unit it gives is one that ends a run whatever
  // follows ("<", "&", a line break, a unit that begins no allowed
  // character) or it is end, the content tokenizer's TokDataChars from
  // start ends there too. Null where nothing may call it.
  const char *(*textRun)(const Encoding *enc, const char *start, const char *end);
  // continueContent for a token whose "<" lies just before start, where the
  // unit at start (before end) is none of "/", "?" and "!": a start tag,
  // or what the tokenizer makes of a "<" that begins none. The text up to
  // end must be whole units. Null where continueContent is.
  ContentScanFn scanStartTag;
  // 1 when the names starting at a and b are equal.
  int (*namesMatch)(const Encoding *enc, const char *a, const char *b);
  // 1 when [start, end) holds exactly the ASCII keyword.
  int (*nameEqualsAscii)(const Encoding *enc, const char *start, const char *end,
                         const char *keyword);
  // Length in bytes of the name starting at p.
  int (*measureName)(const Encoding *enc, const char *p);
  // First unit at or after p that is not white space.
  const char *(*skipWhitespace)(const Encoding *enc, const char *p);
  // Attributes of the complete tag whose "<" is at tag; returns their number,
  // writing at most capacity spans.
  int (*extractAttributes)(const Encoding *enc, const char *tag, int capacity,
                           AttributeSpan *spans);
  // Code point of the character reference whose "&" is at p, or -1.
  int (*charRefValue)(const Encoding *enc, const char *p);
  // The character a predefined entity name [start, end) stands for, or 0.
  int (*predefinedEntityChar)(const Encoding *enc, const char *start, const char *end);
  // Moves pos over the text [start, end).
  void (*advancePosition)(const Encoding *enc, const char *start, const char *end,
                          TextPosition *pos);
  // 1 when the literal [start, end) (quotes included) is a valid public id;
  // else 0 with *bad at the first offending unit.
  int (*checkPublicId)(const Encoding *enc, const char *start, const char *end, const char **bad);
  // Converts whole characters from *in to UTF-8 at *out while both last;
  // stops before a character that does not fit.
  void (*convertToUtf8)(const Encoding *enc, const char **in, const char *inEnd, char **out,
                        const char *outEnd);
  // All of [in, inEnd) to UTF-8 at out, for callers that want it whole:
  // where the UTF-8 ends when it fits before outEnd, else null with some of
  // it written (convertToUtf8 tells how much). No pointer goes through
  // memory, which makes the many short calls cheaper.
  char *(*convertAllToUtf8)(const Encoding *enc, const char *in, const char *inEnd, char *out,
                            const char *outEnd);
  int unitSize;                    // bytes per code unit: 1 or 2
  int textIsUtf8;                  // 1: text may be passed on unconverted
  int utf16Order;                  // kUtf16Le or kUtf16Be for UTF-16, else 0
  unsigned char byteClasses[256];  // ByteClass of each byte (UTF-16: low byte)
  CharTestFn isNameChar2, isNameChar3, isNameChar4;
  CharTestFn isNameStart2, isNameStart3, isNameStart4;
  CharTestFn isInvalid2, isInvalid3, isInvalid4;
  // The name rules its tokenizers and helpers follow. Each edition has a
  // record of its own for every encoding, so the choice is made once, when a
  // parser picks its records, and never tested while text is read.
  NameEdition nameEdition;
};

// Stands in for the real encoding until the first bytes are seen. Only
// scanProlog, scanContent, their resumable forms, advancePosition and
// nameEdition of `base` are filled; nothing may call any other slot of it.
// The record it chooses is one of the edition's.
struct DetectingEncoding {
  Encoding base;                 // must stay first: tokenizers get &base
  const Encoding **currentSlot;  // the caller's current-encoding variable
  int fixedIndex;                // -1, or the BuiltInEncodingIndex the text is known to be in
};

// Indexes into BuiltInEncodings / EncodingNames.
enum BuiltInEncodingIndex : int {
  EncIso8859_1 = 0,
  EncUsAscii = 1,
  EncUtf8 = 2,
  EncUtf16 = 3,  // big-endian unless a mark or the first bytes say otherwise
  EncUtf16Be = 4,
  EncUtf16Le = 5,
  BuiltInEncodingCount = 6,
};

// The records of the form of the block scans that the process runs on
// (block_forms.h), chosen on first use; every lookup of one encoding gives
// the same record.
struct BuiltInEncodingTable {
  const Encoding *operator[](int index) const;
};
inline constexpr BuiltInEncodingTable BuiltInEncodings{};
// The form's name: "reference", "portable", "sse2", "avx2" or "avx512".
const char *BlockFormName();
// Whether this build and processor have the form of that name.
bool BlockFormSupported(const char *name);
extern const char *const EncodingNames[BuiltInEncodingCount];
const Encoding *const *BuiltInEncodingsFor(NameEdition edition);

// Fills the detecting record and makes it the caller's current encoding.
void StartEncodingDetection(DetectingEncoding *det, const Encoding **currentSlot,
                            NameEdition edition = FourthEdition);
// The same for text whose encoding is known beforehand, a BuiltInEncodingIndex:
// the first bytes only decide whether it begins with that encoding's form of
// U+FEFF, which is then given as TokBom ("UTF-16" takes its byte order from
// such a mark, big-endian without one).
void StartFixedEncoding(DetectingEncoding *det, const Encoding **currentSlot, int index,
                        NameEdition edition = FourthEdition);
// UTF-8 in which CR is white space: the engine's own replacement texts.
const Encoding *GetInternalEncoding(NameEdition edition = FourthEdition);
// Index of a built-in encoding name (ASCII case ignored), or -1.
int LookUpEncodingName(const char *name);
// Equal after folding a-z to A-Z only.
bool AsciiCaseEqual(const char *a, const char *b);

// The number itself when it is an allowed XML character, else -1.
int ValidateCharNumber(long long number);

// Name tests over U+0000..U+FFFF (XML 1.0 fourth edition, Appendix B).
extern const unsigned char NameStartPages[256];
extern const unsigned char NameCharPages[256];
extern const uint32_t NamingBitmap[40 * 8];
inline bool IsNameStartCodePoint(uint32_t c) {
  return c <= 0xFFFF &&
         (NamingBitmap[(NameStartPages[c >> 8] << 3) + ((c & 0xFF) >> 5)] >> (c & 31)) & 1;
}
inline bool IsNameCharCodePoint(uint32_t c) {
  return c <= 0xFFFF &&
         (NamingBitmap[(NameCharPages[c >> 8] << 3) + ((c & 0xFF) >> 5)] >> (c & 31)) & 1;
}

// Name tests of the fifth edition over every code point: the ranges of its
// NameStartChar, and those with the few that may only continue a name.
inline bool IsFifthEditionNameStart(uint32_t c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == ':' || c == '_';
  if (c < 0x300) return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  if (c < 0x2000) return c >= 0x370 && c != 0x37E;
  if (c < 0x3001)
    return c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF);
  if (c <= 0xD7FF) return true;
  if (c < 0xF900) return false;
  if (c <= 0xFFFD) return c <= 0xFDCF || c >= 0xFDF0;
  return c >= 0x10000 && c <= 0xEFFFF;
}
inline bool IsFifthEditionNameChar(uint32_t c) {
  return IsFifthEditionNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') ||
         c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}
inline bool IsNameStartCodePoint(NameEdition edition, uint32_t c) {
  return edition == FifthEdition ? IsFifthEditionNameStart(c) : IsNameStartCodePoint(c);
}
inline bool IsNameCharCodePoint(NameEdition edition, uint32_t c) {
  return edition == FifthEdition ? IsFifthEditionNameChar(c) : IsNameCharCodePoint(c);
}

// Standard UTF-8 form of c into buf; 0 bytes for c < 0 or c > 0x10FFFF.
int EncodeUtf8(long long c, char buf[4]);

// The application's decoder for a multi-byte sequence starting at p.
using ConvertFn = int (*)(void *data, const char *p);

// An Encoding built from an application's byte map.
struct UserMappedEncoding {
  Encoding base;                 // first, so the block works as an Encoding
  ConvertFn convert;             // decodes multi-byte sequences, or null
  void *callbackData;            // passed back to convert
  unsigned char utf8Of[256][4];  // length (0..3) then UTF-8 of single bytes
};

// Bytes to allocate for a UserMappedEncoding.
size_t UserMappedEncodingSize();
// Builds the record at the start of memory, or gives null when the map is
// refused (then memory is partly written and must not be used). Its names
// follow `edition`.
Encoding *BuildUserMappedEncoding(void *memory, const int map[256], ConvertFn convert,
                                  void *callbackData, NameEdition edition = FourthEdition);

// Reads an XML declaration (isTextDecl 0) or text declaration (1) spanning
// [start, end). Gives 1 when well formed; else 0 with *bad at the error.
// Each of the last four outs may be null and is written only when its
// pseudo-attribute is present and accepted.
int ParseXmlDeclaration(int isTextDecl, const Encoding *enc, const char *start, const char *end,
                        const char **bad, const char **versionOut, const char **encodingNameOut,
                        const Encoding **encodingOut, int *standaloneOut);
// The built-in record a declared encoding name [start, end) stands for, of
// the same edition as current, or null.
const Encoding *EncodingForDeclaredName(const Encoding *current, const char *start,
                                        const char *end);

}  // namespace sprax

#endif
