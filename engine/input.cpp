// Feeding text to the current stage, holding the tail that a stage cannot
// use yet, and working out positions lazily.
//
// A piece is processed where it lies in the caller's memory; only the tail
// that no stage could use yet is copied into the parser's own store, so a
// document fed in large pieces is hardly copied at all.
#include <cassert>
#include <climits>
#include <cstring>

#include "engine/dtd_entities.h"
#include "engine/internal.h"

namespace sprax {

namespace {

// The first store ReserveInput makes, before its one doubling.
constexpr size_t kInitialStoreSize = 1024;

// Stops the parser for good with an error placed at `place` (null: at no
// place in the text).
void Stop(Parser *parser, ErrorCode error, const char *place) {
  parser->progress.eventStart = parser->progress.eventEnd = place;
  parser->progress.lastError = error;
  parser->progress.stage = StageFailed;
}

// Records the outcome of a stage call; ParseOk when the parser may go on.
ParseStatus FinishStageCall(Parser *parser, ErrorCode error, int isFinal) {
  parser->progress.lastError = error;
  if (error == ErrAborted) {
    // Positions stay those of the event whose handler stopped the parse,
    // counted now, while its text is still there.
    if (parser->progress.eventStart) AdvancePositionTo(parser, parser->progress.eventStart);
    parser->progress.stage = StageFailed;
    return ParseAborted;
  }
  if (error != ErrNone) {
    parser->progress.eventEnd = parser->progress.eventStart;
    if (parser->progress.eventStart) AdvancePositionTo(parser, parser->progress.eventStart);
    parser->progress.stage = StageFailed;
    return ParseError;
  }
  if (isFinal && parser->progress.eventStart)
    AdvancePositionTo(parser, parser->progress.eventStart);
  return ParseOk;
}

// Where the text of a stage call lies: the caller's piece (its tail may
// have to be held), the held text of the store (pendingStart follows the
// stage), or the last text of the input.
enum TextPlace : int { PlacePiece, PlaceStore, PlaceFinal };

// A handler asked to stop during a call that then ended at the end of its
// text: the stop is honoured there.
ParseStatus LateStop(Parser *parser) {
  if (parser->progress.stopRequest == StopNone) return ParseOk;
  if (parser->progress.stopRequest == StopAbort) return FinishStageCall(parser, ErrAborted, 0);
  parser->progress.stopRequest = StopNone;
  Suspension *sus = &parser->progress.suspension;
  sus->active = true;
  sus->at = nullptr;
  sus->bridgeRest = nullptr;
  return ParseSuspended;
}

bool HoldTail(Parser *parser, const char *from, const char *to, size_t pieceLength);

// Runs the stage over [at, end), which lies at `place`, and finishes the
// call; a suspension is noted for ResumeParser.
ParseStatus RunStage(Parser *parser, const char *at, const char *end, int place,
                     size_t pieceLength) {
  const char *consumed = at;
  const char **endOut = place == PlacePiece   ? &consumed
                        : place == PlaceStore ? &parser->input.pendingStart
                                              : nullptr;
  parser->progress.refused = ErrNone;
  parser->progress.parsing = true;
  ErrorCode error = parser->progress.stage(parser, at, end, endOut);
  parser->progress.parsing = false;
  if (error == kStageSuspended) {
    parser->progress.stopRequest = StopNone;
    Suspension *sus = &parser->progress.suspension;
    sus->active = true;
    sus->end = end;
    sus->place = place;
    sus->pieceLength = pieceLength;
    sus->bridgeRest = nullptr;
    return ParseSuspended;
  }
  ParseStatus status = FinishStageCall(parser, error, place == PlaceFinal);
  if (status != ParseOk) return status;
  if (place == PlaceStore) {
    // A record for a token that is no longer held is of no use.
    if (parser->input.heldScan.token != parser->input.pendingStart)
      parser->input.heldScan.token = nullptr;
    AdvancePositionTo(parser, parser->input.pendingStart);
  } else if (place == PlacePiece) {
    AdvancePositionTo(parser, consumed);
    if (consumed == end) parser->input.heldScan.token = nullptr;
    else if (!HoldTail(parser, consumed, end, pieceLength)) return ParseError;
  }
  return LateStop(parser);
}

// Refuses a call made out of turn, leaving the parser as it was.
ParseStatus Refuse(Parser *parser, ErrorCode why) {
  parser->progress.refused = why;
  return ParseError;
}

ParseStatus FailedStatus(const Parser *parser) {
  return parser->progress.lastError == ErrAborted ? ParseAborted : ParseError;
}

// The held bytes that began at `from` now begin at `to`: the scan record of
// the held token moves with them, and any other record is forgotten.
void MoveHeldScan(Parser *parser, const char *from, const char *to) {
  ScanResume *r = &parser->input.heldScan;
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
  size_t storeSize = size_t(parser->input.storeLimit - parser->input.inputStore);
  if (!parser->input.inputStore || tail > storeSize) {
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
    SpraxFree(parser->allocator, parser->input.inputStore);
    parser->input.inputStore = store;
    parser->input.storeLimit = store + size;
  }
  memcpy(parser->input.inputStore, from, tail);
  MoveHeldScan(parser, from, parser->input.inputStore);
  parser->input.pendingStart = parser->input.inputStore;
  parser->input.pendingEnd = parser->input.inputStore + tail;
  return true;
}

// Bytes of a new piece that are copied after a held token to complete it.
constexpr int kBridgeLength = 1024;

// A held token is almost always short: rather than copy the whole piece
// after it, only its first bytes are, enough to complete the token, and the
// rest of the piece is processed where it lies. A held token that they do
// not complete (a long comment, say) gets the rest of the piece copied too,
// and its scan goes on where it stopped.
ParseStatus FinishBridge(Parser *parser, const char *bytes, int length);

ParseStatus BridgeHeldToken(Parser *parser, const char *bytes, int length) {
  char *room = ReserveInput(parser, kBridgeLength);
  if (!room) return FailedStatus(parser);
  memcpy(room, bytes, size_t(kBridgeLength));
  ParseStatus status = ParseBufferedPiece(parser, kBridgeLength, 0);
  if (status == ParseSuspended) {
    // The rest of the piece is read once the copied bytes are done with.
    parser->progress.suspension.bridgeRest = bytes;
    parser->progress.suspension.bridgeLength = length;
  }
  if (status != ParseOk) return status;
  return FinishBridge(parser, bytes, length);
}

// After the bridge's copied bytes, which end the held text, have been read.
ParseStatus FinishBridge(Parser *parser, const char *bytes, int length) {
  const char *room = parser->input.pendingEnd - kBridgeLength;
  const char *consumed = parser->input.pendingStart;
  if (consumed < room) {
    // Held bytes alone complete no token, so the stage took nothing: the
    // token needs more of the piece.
    char *more = ReserveInput(parser, length - kBridgeLength);
    if (!more) return FailedStatus(parser);
    memcpy(more, bytes + kBridgeLength, size_t(length - kBridgeLength));
    return ParseBufferedPiece(parser, length - kBridgeLength, 0);
  }
  // The copied bytes after the consumed end are given back: they are read
  // again where they lie in the piece.
  size_t used = size_t(consumed - room);
  size_t unused = size_t(parser->input.pendingEnd - consumed);
  parser->input.bytesTaken -= int64_t(unused);
  if (parser->progress.inputIsExpansion) parser->progress.budget->expandedBytes -= uint64_t(unused);
  else parser->progress.budget->documentBytes -= uint64_t(unused);
  parser->input.takenEnd = consumed;
  parser->input.pendingStart = parser->input.pendingEnd = parser->input.inputStore;
  parser->input.heldScan.token = nullptr;
  return ParsePiece(parser, bytes + used, length - int(used), 0);
}

// Counts bytes handed in. The document's own bytes are the only input that
// raises the expansion allowance: an external entity's text is charged as
// expansion, or a chain of small entities each referring many times to the
// next would grow the allowance as fast as the text it produces.
bool TakeInput(Parser *parser, int length) {
  parser->input.bytesTaken += length;
  if (!parser->progress.inputIsExpansion) {
    parser->progress.budget->documentBytes += uint64_t(length);
    return true;
  }
  ErrorCode error = CountEntityExpansion(parser, uint64_t(length));
  if (error == ErrNone) return true;
  Stop(parser, error, nullptr);
  return false;
}

}  // namespace

void AdvancePositionTo(Parser *parser, const char *p) {
  // The mark only ever moves forward over text the parser still holds.
  if (p > parser->progress.positionMark && parser->progress.positionMark) {
    parser->encoding.currentEncoding->advancePosition(parser->encoding.currentEncoding,
                                                      parser->progress.positionMark, p,
                                                      &parser->progress.position);
  }
  parser->progress.positionMark = p;
}

ParseStatus ParsePiece(Parser *parser, const char *bytes, int length, int isFinal) {
  if (parser->progress.stage == StageFailed) return FailedStatus(parser);
  if (parser->progress.suspension.active) return Refuse(parser, ErrParserSuspended);
  if (length < 0) length = 0;
  if (length == 0) {
    if (!isFinal) return ParseOk;
    const char *start = parser->input.pendingStart;
    const char *stop = parser->input.pendingEnd;
    if (start == stop) {
      // Nothing held: the document ended where the last piece did, and an
      // error found now is placed there. The range is empty, so nothing of
      // the released piece is read.
      start = stop = parser->input.takenEnd;
    } else {
      parser->progress.positionMark = start;
      parser->input.takenEnd = stop;
    }
    return RunStage(parser, start, stop, PlaceFinal, 0);
  }
  if (parser->input.pendingStart != parser->input.pendingEnd) {
    if (!isFinal && length > kBridgeLength) return BridgeHeldToken(parser, bytes, length);
    char *room = ReserveInput(parser, length);
    if (!room) return FailedStatus(parser);
    memcpy(room, bytes, size_t(length));
    return ParseBufferedPiece(parser, length, isFinal);
  }
  if (!TakeInput(parser, length)) return ParseError;
  parser->progress.positionMark = bytes;
  parser->input.takenEnd = bytes + length;
  // Nothing is held, so no earlier scan can be gone on with.
  parser->input.heldScan.token = nullptr;
  return RunStage(parser, bytes, bytes + length, isFinal ? PlaceFinal : PlacePiece, size_t(length));
}

char *ReserveInput(Parser *parser, int length) {
  if (parser->progress.stage == StageFailed) return nullptr;
  if (parser->progress.suspension.active) {
    // The held text is still being read where it lies.
    parser->progress.refused = ErrParserSuspended;
    return nullptr;
  }
  if (length < 0) length = 0;
  if (parser->input.inputStore && parser->input.storeLimit - parser->input.pendingEnd >= length)
    return const_cast<char *>(parser->input.pendingEnd);
  size_t held = size_t(parser->input.pendingEnd - parser->input.pendingStart);
  size_t needed;
  if (!SizeAdd(held, size_t(length), &needed)) {
    Stop(parser, ErrOutOfMemory, nullptr);
    return nullptr;
  }
  if (parser->input.inputStore &&
      needed <= size_t(parser->input.storeLimit - parser->input.inputStore)) {
    MoveHeldScan(parser, parser->input.pendingStart, parser->input.inputStore);
    memmove(parser->input.inputStore, parser->input.pendingStart, held);
    parser->input.pendingStart = parser->input.inputStore;
    parser->input.pendingEnd = parser->input.inputStore + held;
    return parser->input.inputStore + held;
  }
  size_t size = size_t(parser->input.storeLimit - parser->input.pendingStart);
  if (size == 0) size = kInitialStoreSize;
  do {
    if (!SizeMul(size, 2, &size)) {
      size = 0;
      break;
    }
  } while (size < needed);
  // Held bytes at the very start are a token that keeps growing: the heap
  // may then enlarge the block where it lies instead of copying it.
  bool inPlace = parser->input.inputStore && parser->input.pendingStart == parser->input.inputStore;
  ScanResume *scan = &parser->input.heldScan;
  bool keepScan = scan->token && scan->token == parser->input.pendingStart;
  ptrdiff_t scanAt = keepScan ? scan->at - scan->token : 0;
  char *store = nullptr;
  if (size)
    store = static_cast<char *>(
        inPlace ? SpraxRealloc(parser->allocator, parser->input.inputStore, size)
                : SpraxMalloc(parser->allocator, size));
  if (!store) {
    // Dropping the piece and going on would splice the next piece onto the
    // held bytes and accept a different document, so the parser stops.
    Stop(parser, ErrOutOfMemory, nullptr);
    return nullptr;
  }
  if (!inPlace) {
    if (held) memcpy(store, parser->input.pendingStart, held);
    SpraxFree(parser->allocator, parser->input.inputStore);
  }
  // The scan record of the held token moves with it; any other is of no use.
  scan->token = keepScan ? store : nullptr;
  scan->at = store + scanAt;
  parser->input.inputStore = store;
  parser->input.pendingStart = store;
  parser->input.pendingEnd = store + held;
  parser->input.storeLimit = store + size;
  return store + held;
}

ParseStatus ParseBufferedPiece(Parser *parser, int length, int isFinal) {
  if (parser->progress.stage == StageFailed) return FailedStatus(parser);
  if (parser->progress.suspension.active) return Refuse(parser, ErrParserSuspended);
  if (length < 0) length = 0;
  if (length > 0 &&
      (!parser->input.inputStore || parser->input.storeLimit - parser->input.pendingEnd < length)) {
    // More bytes than ReserveInput made room for: they were written past the
    // store, and nothing after that can be trusted.
    Stop(parser, ErrOutOfMemory, nullptr);
    return ParseError;
  }
  if (!TakeInput(parser, length)) return ParseError;
  parser->input.pendingEnd += length;
  parser->input.takenEnd = parser->input.pendingEnd;
  parser->progress.positionMark = parser->input.pendingStart;
  return RunStage(parser, parser->input.pendingStart, parser->input.pendingEnd,
                  isFinal ? PlaceFinal : PlaceStore, 0);
}

ErrorCode Stopped(Parser *parser, const char *at) {
  if (parser->progress.stopRequest == StopAbort) return ErrAborted;
  parser->progress.suspension.at = at;
  return kStageSuspended;
}

bool SuspendParser(Parser *parser) {
  if (!parser->progress.parsing || parser->progress.stopRequest == StopAbort) return false;
  parser->progress.stopRequest = StopSuspend;
  return true;
}

void AbortParser(Parser *parser) {
  if (parser->progress.stage == StageFailed) return;
  parser->progress.stopRequest = StopAbort;
  if (parser->progress.parsing) return;
  // Between calls, and so also while suspended: the parser stops now. The
  // position is counted while the suspended text is still there.
  if (parser->progress.eventStart && parser->progress.suspension.active)
    AdvancePositionTo(parser, parser->progress.eventStart);
  parser->progress.suspension.active = false;
  parser->progress.lastError = ErrAborted;
  parser->progress.stage = StageFailed;
}

bool IsSuspended(const Parser *parser) { return parser->progress.suspension.active; }

ParseStatus ResumeParser(Parser *parser) {
  if (parser->progress.stage == StageFailed) return FailedStatus(parser);
  Suspension *sus = &parser->progress.suspension;
  if (!sus->active || parser->progress.parsing) return Refuse(parser, ErrNotSuspended);
  parser->progress.refused = ErrNone;
  parser->progress.parsing = true;
  ErrorCode error = FinishSuspendedEvent(parser);
  parser->progress.parsing = false;
  if (error == kStageSuspended) {
    parser->progress.stopRequest = StopNone;
    return ParseSuspended;
  }
  sus->active = false;
  if (error != ErrNone) return FinishStageCall(parser, error, sus->place == PlaceFinal);
  const char *bridgeRest = sus->bridgeRest;
  int bridgeLength = sus->bridgeLength;
  ParseStatus status = ParseOk;
  if (sus->at) status = RunStage(parser, sus->at, sus->end, sus->place, sus->pieceLength);
  if (!bridgeRest) return status;
  if (status == ParseSuspended) {
    sus->bridgeRest = bridgeRest;
    sus->bridgeLength = bridgeLength;
    return status;
  }
  if (status != ParseOk) return status;
  return FinishBridge(parser, bridgeRest, bridgeLength);
}

int64_t CurrentByteIndex(const Parser *parser) {
  if (!parser->progress.eventStart) return -1;
  return parser->input.bytesTaken - (parser->input.takenEnd - parser->progress.eventStart);
}

int CurrentByteCount(const Parser *parser) {
  if (parser->progress.eventStart && parser->progress.eventEnd)
    return int(parser->progress.eventEnd - parser->progress.eventStart);
  return 0;
}

int CurrentLine(Parser *parser) {
  if (parser->progress.eventStart) AdvancePositionTo(parser, parser->progress.eventStart);
  uint32_t line = parser->progress.position.line;
  return line >= uint32_t(INT_MAX) ? INT_MAX : int(line + 1);
}

int CurrentColumn(Parser *parser) {
  if (parser->progress.eventStart) AdvancePositionTo(parser, parser->progress.eventStart);
  uint32_t column = parser->progress.position.column;
  return column > uint32_t(INT_MAX) ? INT_MAX : int(column);
}

ErrorCode StageFailed(Parser *parser, const char *, const char *, const char **) {
  return parser->progress.lastError;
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

ErrorCode StageEntityStart(Parser *parser, const char *start, const char *end,
                           const char **endOut) {
  ErrorCode error = SelectInitialEncoding(parser);
  if (error != ErrNone) return error;
  parser->progress.stage = StageEntityBom;
  return StageEntityBom(parser, start, end, endOut);
}

ErrorCode StageEntityBom(Parser *parser, const char *start, const char *end, const char **endOut) {
  const char *next = nullptr;
  const Encoding *enc = parser->encoding.currentEncoding;
  int tok = ScanContentToken(parser, enc, start, end, &next);
  ErrorCode held;
  if (HeldOrFailed(parser, tok, start, endOut, &held)) return held;
  if (tok == TokBom) {
    parser->encoding.sawByteOrderMark = 1;
    // The mark is no character of the text: columns count from after it.
    if (parser->progress.positionMark == start) parser->progress.positionMark = next;
    start = next;
  }
  parser->progress.stage = StageEntityTextDecl;
  return StageEntityTextDecl(parser, start, end, endOut);
}

ErrorCode StageEntityTextDecl(Parser *parser, const char *start, const char *end,
                              const char **endOut) {
  const char *next = nullptr;
  const Encoding *enc = parser->encoding.currentEncoding;
  int tok = ScanContentToken(parser, enc, start, end, &next);
  ErrorCode held;
  if (HeldOrFailed(parser, tok, start, endOut, &held)) return held;
  if (tok == TokXmlDecl) {
    parser->progress.eventStart = start;
    parser->progress.eventEnd = next;
    ErrorCode error = ApplyXmlDeclaration(parser, 1, start, next);
    if (error != ErrNone) return error;
    start = next;
  }
  if (parser->dtdEntity.isDtdEntity) {
    parser->progress.stage = StageExternalDeclarations;
    return StageExternalDeclarations(parser, start, end, endOut);
  }
  parser->progress.stage = StageEntityContent;
  parser->content.elementDepth = 1;
  // The default handler may have had the text declaration, and asked to stop.
  if (parser->progress.stopRequest) [[unlikely]]
    return Stopped(parser, start);
  return StageEntityContent(parser, start, end, endOut);
}

void InputInit(InputRecord *input) { *input = InputRecord{}; }

void InputFree(InputRecord *input, const Allocator *alloc) {
  assert(input->inputStore ? input->inputStore <= input->pendingStart &&
                                 input->pendingStart <= input->pendingEnd &&
                                 input->pendingEnd <= input->storeLimit
                           : input->pendingStart == input->pendingEnd);
  SpraxFree(alloc, input->inputStore);
  input->inputStore = nullptr;
}

bool ProgressInit(ProgressRecord *progress, const Allocator *alloc) {
  progress->stage = StageDocumentStart;
  progress->budget = static_cast<ExpansionBudget *>(SpraxCalloc(alloc, 1, sizeof(ExpansionBudget)));
  if (!progress->budget) return false;
  progress->budget->users = 1;
  return true;
}

void ProgressFree(ProgressRecord *progress, const Allocator *alloc) {
  // A part whose init never ran (an earlier part's failed) is all zero.
  assert(progress->lastError == ErrNone || progress->stage == StageFailed);
  ExpansionBudget *budget = progress->budget;
  progress->budget = nullptr;
  if (!budget) return;
  assert(budget->users > 0);
  if (--budget->users == 0) SpraxFree(alloc, budget);
}

void ShareBudget(ProgressRecord *progress, ExpansionBudget *budget, const Allocator *alloc) {
  assert(budget && budget->users > 0 && budget != progress->budget);
  ProgressFree(progress, alloc);
  progress->budget = budget;
  ++budget->users;
}

}  // namespace sprax
