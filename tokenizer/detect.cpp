// Choosing the encoding of a document or external entity from its first
// bytes. The detecting record answers the first token request and then puts
// the chosen record in the caller's slot, so later requests go there directly.
#include <cstring>

#include "tokenizer/tokenizer.h"

namespace sprax {

namespace {

enum DetectMode { kProlog, kContent };

// The first token is read by the chosen record; a ScanResume it leaves lets
// the next piece go on with that token in the chosen record.
int Choose(const Encoding *enc, DetectMode mode, const Encoding *chosen, const char *start,
           const char *end, const char **out, ScanResume *resume) {
  *reinterpret_cast<const DetectingEncoding *>(enc)->currentSlot = chosen;
  if (mode == kProlog)
    return chosen->resumeProlog ? chosen->resumeProlog(chosen, start, end, out, resume)
                                : chosen->scanProlog(chosen, start, end, out);
  return chosen->resumeContent ? chosen->resumeContent(chosen, start, end, out, resume, nullptr)
                               : chosen->scanContent(chosen, start, end, out);
}

// Text in a known encoding: only its own mark is looked for. A piece that
// ends inside what may be the mark waits for more.
int StartFixed(const Encoding *enc, DetectMode mode, int index, const char *start, const char *end,
               const char **out, ScanResume *resume) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(start);
  const DetectingEncoding *det = reinterpret_cast<const DetectingEncoding *>(enc);
  const Encoding *const *records = BuiltInEncodingsFor(enc->nameEdition);
  const Encoding *chosen = records[index];
  static const unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
  static const unsigned char kBeMark[] = {0xFE, 0xFF};
  static const unsigned char kLeMark[] = {0xFF, 0xFE};
  const unsigned char *marks[2] = {nullptr, nullptr};
  size_t markLength = 0;
  if (index == EncUtf8) {
    marks[0] = kUtf8Mark;
    markLength = 3;
  } else if (chosen->unitSize == 2) {
    marks[0] = index == EncUtf16Le ? kLeMark : kBeMark;
    if (index == EncUtf16) marks[1] = kLeMark;
    markLength = 2;
  }
  if (start == end) return TokNone;
  size_t have = size_t(end - start);
  for (const unsigned char *mark : marks) {
    if (!mark) continue;
    size_t n = have < markLength ? have : markLength;
    if (std::memcmp(b, mark, n) != 0) continue;
    if (n < markLength) return TokPartial;
    *det->currentSlot = mark == kLeMark ? records[EncUtf16Le] : chosen;
    *out = start + markLength;
    return TokBom;
  }
  return Choose(enc, mode, chosen, start, end, out, resume);
}

int Detect(const Encoding *enc, DetectMode mode, const char *start, const char *end,
           const char **out, ScanResume *resume) {
  const Encoding *const *records = BuiltInEncodingsFor(enc->nameEdition);
  const Encoding *utf8 = records[EncUtf8];
  const Encoding *be = records[EncUtf16Be];
  const Encoding *le = records[EncUtf16Le];
  const DetectingEncoding *det = reinterpret_cast<const DetectingEncoding *>(enc);
  if (det->fixedIndex >= 0) return StartFixed(enc, mode, det->fixedIndex, start, end, out, resume);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(start);
  if (start == end) return TokNone;
  if (end - start == 1) {
    // One byte says too little in a document; in an entity it is enough
    // unless it could begin a mark or a UTF-16 "<".
    if (mode == kProlog) return TokPartial;
    switch (b[0]) {
      case 0x00:
      case 0x3C:
      case 0xEF:
      case 0xFE:
      case 0xFF: return TokPartial;
      default: return Choose(enc, mode, utf8, start, end, out, resume);
    }
  }
  switch ((b[0] << 8) | b[1]) {
    case 0xFEFF:
      *det->currentSlot = be;
      *out = start + 2;
      return TokBom;
    case 0xFFFE:
      *det->currentSlot = le;
      *out = start + 2;
      return TokBom;
    case 0x3C00: return Choose(enc, mode, le, start, end, out, resume);
    case 0xEFBB:
      if (end - start == 2) return TokPartial;
      if (b[2] == 0xBF) {
        *det->currentSlot = utf8;
        *out = start + 3;
        return TokBom;
      }
      return Choose(enc, mode, utf8, start, end, out, resume);
    default: break;
  }
  if (b[0] == 0) return Choose(enc, mode, be, start, end, out, resume);
  // A zero second byte means UTF-16LE in a document only; an entity with no
  // telling first bytes is read as UTF-8, whose tokenizer rejects the NUL.
  if (b[1] == 0) return Choose(enc, mode, mode == kContent ? utf8 : le, start, end, out, resume);
  return Choose(enc, mode, utf8, start, end, out, resume);
}

int DetectProlog(const Encoding *enc, const char *start, const char *end, const char **out) {
  return Detect(enc, kProlog, start, end, out, nullptr);
}

int DetectContent(const Encoding *enc, const char *start, const char *end, const char **out) {
  return Detect(enc, kContent, start, end, out, nullptr);
}

int DetectResumeProlog(const Encoding *enc, const char *start, const char *end, const char **out,
                       ScanResume *resume) {
  return Detect(enc, kProlog, start, end, out, resume);
}

int DetectResumeContent(const Encoding *enc, const char *start, const char *end, const char **out,
                        ScanResume *resume, AttributeSink *) {
  return Detect(enc, kContent, start, end, out, resume);
}

// Positions before the encoding is known are counted as UTF-8, with the
// UTF-8 record's own table.
void DetectAdvancePosition(const Encoding *, const char *start, const char *end,
                           TextPosition *pos) {
  const Encoding *utf8 = BuiltInEncodings[EncUtf8];
  utf8->advancePosition(utf8, start, end, pos);
}

}  // namespace

void StartEncodingDetection(DetectingEncoding *det, const Encoding **currentSlot,
                            NameEdition edition) {
  std::memset(det, 0, sizeof *det);
  det->base.nameEdition = edition;
  det->base.scanProlog = &DetectProlog;
  det->base.scanContent = &DetectContent;
  det->base.resumeProlog = &DetectResumeProlog;
  det->base.resumeContent = &DetectResumeContent;
  det->base.advancePosition = &DetectAdvancePosition;
  det->currentSlot = currentSlot;
  det->fixedIndex = -1;
  *currentSlot = &det->base;
}

void StartFixedEncoding(DetectingEncoding *det, const Encoding **currentSlot, int index,
                        NameEdition edition) {
  StartEncodingDetection(det, currentSlot, edition);
  det->fixedIndex = index;
}

}  // namespace sprax
