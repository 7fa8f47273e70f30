// Feeding text to the current stage, holding the tail that a stage cannot
// use yet, and working out positions lazily.
//
// A piece is processed where it lies in the caller's memory; only the tail
// that no stage could use yet is copied into the parser's own store, so a
// document fed in large pieces is hardly copied at all.
#include <climits>
#include <cstring>

#include "engine/internal.h"

namespace sprax {

namespace {

// The first store ReserveInput makes, before its one doubling.
constexpr size_t InitialStoreSize = 1024;

// Stops the parser for good with an error placed at `place` (null: at no
// place in the text).
void Stop(Parser *parser, ErrorCode error, const char *place) {
  parser->eventStart = parser->eventEnd = place;
  parser->lastError = error;
  parser->stage = StageFailed;
}

// Records the outcome of a stage call; true when the parser may go on.
bool FinishStageCall(Parser *parser, ErrorCode error, int isFinal) {
  parser->lastError = error;
  if (error != ErrNone) {
    parser->eventEnd = parser->eventStart;
    if (parser->eventStart) AdvancePositionTo(parser, parser->eventStart);
    parser->stage = StageFailed;
    return false;
  }
  if (isFinal && parser->eventStart) AdvancePositionTo(parser, parser->eventStart);
  return true;
}

// The held bytes that began at `from` now begin at `to`: the scan record of
// the held token moves with them, and any other record is forgotten.
void MoveHeldScan(Parser *parser, const char *from, const char *to) {
  ScanResume *r = &parser->heldScan;
  if (r->token && r->token == from) {
    r->at = to + (r->at - from);
    r->token = to;
  } else {
    r->token = nullptr;
  }
}

// Keeps the tail [from, to) of a piece of `pieceLength` bytes in the store;
// false when memory runs out and the parser has stopped.
bool HoldTail(Parser *parser, const char *from, const char *to, size_t pieceLength) {
  size_t tail = size_t(to - from);
  size_t storeSize = size_t(parser->storeLimit - parser->inputStore);
  if (!parser->inputStore || tail > storeSize) {
    size_t size;
    if (!SizeMul(pieceLength, 2, &size)) {
      Stop(parser, ErrOutOfMemory, nullptr);
      return false;
    }
    // The store holds nothing at this point, so nothing needs to move.
    char *store = static_cast<char *>(SpraxMalloc(parser->allocator, size));
    if (!store) {
      Stop(parser, ErrOutOfMemory, nullptr);
      return false;
    }
    SpraxFree(parser->allocator, parser->inputStore);
    parser->inputStore = store;
    parser->storeLimit = store + size;
  }
  memcpy(parser->inputStore, from, tail);
  MoveHeldScan(parser, from, parser->inputStore);
  parser->pendingStart = parser->inputStore;
  parser->pendingEnd = parser->inputStore + tail;
  return true;
}

// Bytes of a new piece that are copied after a held token to complete it.
constexpr int BridgeLength = 1024;

// A held token is almost always short: rather than copy the whole piece
// after it, only its first bytes are, enough to complete the token, and the
// rest of the piece is processed where it lies. A held token that they do
// not complete (a long comment, say) gets the rest of the piece copied too,
// and its scan goes on where it stopped.
bool BridgeHeldToken(Parser *parser, const char *bytes, int length) {
  char *room = ReserveInput(parser, BridgeLength);
  if (!room) return false;
  memcpy(room, bytes, size_t(BridgeLength));
  if (!ParseBufferedPiece(parser, BridgeLength, 0)) return false;
  const char *consumed = parser->pendingStart;
  if (consumed < room) {
    // Held bytes alone complete no token, so the stage took nothing: the
    // token needs more of the piece.
    char *more = ReserveInput(parser, length - BridgeLength);
    if (!more) return false;
    memcpy(more, bytes + BridgeLength, size_t(length - BridgeLength));
    return ParseBufferedPiece(parser, length - BridgeLength, 0);
  }
  // The copied bytes after the consumed end are given back: they are read
  // again where they lie in the piece.
  size_t used = size_t(consumed - room);
  size_t unused = size_t(parser->pendingEnd - consumed);
  parser->bytesTaken -= int64_t(unused);
  parser->budget->documentBytes -= uint64_t(unused);
  parser->takenEnd = consumed;
  parser->pendingStart = parser->pendingEnd = parser->inputStore;
  parser->heldScan.token = nullptr;
  return ParsePiece(parser, bytes + used, length - int(used), 0);
}

}  // namespace

void AdvancePositionTo(Parser *parser, const char *p) {
  // The mark only ever moves forward over text the parser still holds.
  if (p > parser->positionMark && parser->positionMark) {
    parser->currentEncoding->advancePosition(parser->currentEncoding, parser->positionMark, p,
                                             &parser->position);
  }
  parser->positionMark = p;
}

bool ParsePiece(Parser *parser, const char *bytes, int length, int isFinal) {
  if (parser->stage == StageFailed) return false;
  if (length < 0) length = 0;
  if (length == 0) {
    if (!isFinal) return true;
    const char *start = parser->pendingStart;
    const char *stop = parser->pendingEnd;
    if (start == stop) {
      // Nothing held: the document ended where the last piece did, and an
      // error found now is placed there. The range is empty, so nothing of
      // the released piece is read.
      start = stop = parser->takenEnd;
    } else {
      parser->positionMark = start;
      parser->takenEnd = stop;
    }
    ErrorCode error = parser->stage(parser, start, stop, nullptr);
    return FinishStageCall(parser, error, 1);
  }
  if (parser->pendingStart != parser->pendingEnd) {
    if (!isFinal && length > BridgeLength) return BridgeHeldToken(parser, bytes, length);
    char *room = ReserveInput(parser, length);
    if (!room) return false;
    memcpy(room, bytes, size_t(length));
    return ParseBufferedPiece(parser, length, isFinal);
  }
  parser->bytesTaken += length;
  parser->budget->documentBytes += uint64_t(length);
  parser->positionMark = bytes;
  parser->takenEnd = bytes + length;
  // Nothing is held, so no earlier scan can be gone on with.
  parser->heldScan.token = nullptr;
  const char *consumed = bytes;
  ErrorCode error = parser->stage(parser, bytes, bytes + length, isFinal ? nullptr : &consumed);
  if (!FinishStageCall(parser, error, isFinal)) return false;
  if (isFinal) return true;
  AdvancePositionTo(parser, consumed);
  if (consumed == bytes + length) {
    parser->heldScan.token = nullptr;
    return true;
  }
  return HoldTail(parser, consumed, bytes + length, size_t(length));
}

char *ReserveInput(Parser *parser, int length) {
  if (parser->stage == StageFailed) return nullptr;
  if (length < 0) length = 0;
  if (parser->inputStore && parser->storeLimit - parser->pendingEnd >= length)
    return const_cast<char *>(parser->pendingEnd);
  size_t held = size_t(parser->pendingEnd - parser->pendingStart);
  size_t needed;
  if (!SizeAdd(held, size_t(length), &needed)) {
    Stop(parser, ErrOutOfMemory, nullptr);
    return nullptr;
  }
  if (parser->inputStore && needed <= size_t(parser->storeLimit - parser->inputStore)) {
    MoveHeldScan(parser, parser->pendingStart, parser->inputStore);
    memmove(parser->inputStore, parser->pendingStart, held);
    parser->pendingStart = parser->inputStore;
    parser->pendingEnd = parser->inputStore + held;
    return parser->inputStore + held;
  }
  size_t size = size_t(parser->storeLimit - parser->pendingStart);
  if (size == 0) size = InitialStoreSize;
  do {
    if (!SizeMul(size, 2, &size)) {
      size = 0;
      break;
    }
  } while (size < needed);
  // Held bytes at the very start are a token that keeps growing: the heap
  // may then enlarge the block where it lies instead of copying it.
  bool inPlace = parser->inputStore && parser->pendingStart == parser->inputStore;
  ScanResume *scan = &parser->heldScan;
  bool keepScan = scan->token && scan->token == parser->pendingStart;
  ptrdiff_t scanAt = keepScan ? scan->at - scan->token : 0;
  char *store = nullptr;
  if (size)
    store = static_cast<char *>(inPlace ? SpraxRealloc(parser->allocator, parser->inputStore, size)
                                        : SpraxMalloc(parser->allocator, size));
  if (!store) {
    // Dropping the piece and going on would splice the next piece onto the
    // held bytes and accept a different document, so the parser stops.
    Stop(parser, ErrOutOfMemory, nullptr);
    return nullptr;
  }
  if (!inPlace) {
    if (held) memcpy(store, parser->pendingStart, held);
    SpraxFree(parser->allocator, parser->inputStore);
  }
  // The scan record of the held token moves with it; any other is of no use.
  scan->token = keepScan ? store : nullptr;
  scan->at = store + scanAt;
  parser->inputStore = store;
  parser->pendingStart = store;
  parser->pendingEnd = store + held;
  parser->storeLimit = store + size;
  return store + held;
}

bool ParseBufferedPiece(Parser *parser, int length, int isFinal) {
  if (parser->stage == StageFailed) return false;
  if (length < 0) length = 0;
  if (length > 0 && (!parser->inputStore || parser->storeLimit - parser->pendingEnd < length)) {
    // More bytes than ReserveInput made room for: they were written past the
    // store, and nothing after that can be trusted.
    Stop(parser, ErrOutOfMemory, nullptr);
    return false;
  }
  parser->bytesTaken += length;
  parser->budget->documentBytes += uint64_t(length);
  parser->pendingEnd += length;
  parser->takenEnd = parser->pendingEnd;
  parser->positionMark = parser->pendingStart;
  ErrorCode error = parser->stage(parser, parser->pendingStart, parser->pendingEnd,
                            isFinal ? nullptr : &parser->pendingStart);
  if (!FinishStageCall(parser, error, isFinal)) return false;
  if (isFinal) return true;
  // A record for a token that is no longer held is of no use.
  if (parser->heldScan.token != parser->pendingStart) parser->heldScan.token = nullptr;
  AdvancePositionTo(parser, parser->pendingStart);
  return true;
}

int64_t CurrentByteIndex(const Parser *parser) {
  if (!parser->eventStart) return -1;
  return parser->bytesTaken - (parser->takenEnd - parser->eventStart);
}

int CurrentByteCount(const Parser *parser) {
  if (parser->eventStart && parser->eventEnd) return int(parser->eventEnd - parser->eventStart);
  return 0;
}

int CurrentLine(Parser *parser) {
  if (parser->eventStart) AdvancePositionTo(parser, parser->eventStart);
  uint32_t line = parser->position.line;
  return line >= uint32_t(INT_MAX) ? INT_MAX : int(line + 1);
}

int CurrentColumn(Parser *parser) {
  if (parser->eventStart) AdvancePositionTo(parser, parser->eventStart);
  uint32_t column = parser->position.column;
  return column > uint32_t(INT_MAX) ? INT_MAX : int(column);
}

ErrorCode StageFailed(Parser *parser, const char *, const char *, const char **) {
  return parser->lastError;
}

namespace {

// The first tokens of an external entity: an incomplete token waits for more
// text, or is an error in the last piece. True when the stage ends here and
// gives *result; false to go on with `tok`.
bool HeldOrFailed(Parser *parser, int tok, const char *start, const char **endOut,
                  ErrorCode *result) {
  if (tok != TokPartial && tok != TokPartialChar && !(tok == TokNone && endOut)) return false;
  if (endOut) {
    // Nothing decided yet: an empty piece must not skip the text declaration.
    *endOut = start;
    *result = FailAt(parser, start, ErrNone);
  } else {
    *result = FailAt(parser, start, tok == TokPartial ? ErrUnclosedToken : ErrPartialChar);
  }
  return true;
}

}  // namespace

ErrorCode StageEntityStart(Parser *parser, const char *start, const char *end, const char **endOut) {
  ErrorCode error = SelectInitialEncoding(parser);
  if (error != ErrNone) return error;
  parser->stage = StageEntityBom;
  return StageEntityBom(parser, start, end, endOut);
}

ErrorCode StageEntityBom(Parser *parser, const char *start, const char *end, const char **endOut) {
  const char *next = nullptr;
  const Encoding *enc = parser->currentEncoding;
  int tok = ScanContentToken(parser, enc, start, end, &next);
  ErrorCode held;
  if (HeldOrFailed(parser, tok, start, endOut, &held)) return held;
  if (tok == TokBom) {
    parser->sawByteOrderMark = 1;
    // The mark is no character of the text: columns count from after it.
    if (parser->positionMark == start) parser->positionMark = next;
    start = next;
  }
  parser->stage = StageEntityTextDecl;
  return StageEntityTextDecl(parser, start, end, endOut);
}

ErrorCode StageEntityTextDecl(Parser *parser, const char *start, const char *end, const char **endOut) {
  const char *next = nullptr;
  const Encoding *enc = parser->currentEncoding;
  int tok = ScanContentToken(parser, enc, start, end, &next);
  ErrorCode held;
  if (HeldOrFailed(parser, tok, start, endOut, &held)) return held;
  if (tok == TokXmlDecl) {
    parser->eventStart = start;
    parser->eventEnd = next;
    ErrorCode error = ApplyXmlDeclaration(parser, 1, start, next);
    if (error != ErrNone) return error;
    start = next;
  }
  parser->stage = StageEntityContent;
  parser->elementDepth = 1;
  return StageEntityContent(parser, start, end, endOut);
}

}  // namespace sprax
