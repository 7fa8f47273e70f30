// Feeding pieces, holding tails, stopping on errors and lazy positions,
// driven through a line-oriented test stage so that only the buffering and
// position machinery is under test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/internal.h"

namespace sprax {
namespace {

// Consumes whole lines; an "!" is an error at its place. With no place for
// the consumed end, the text is the last and is consumed to its end.
ErrorCode LineStage(Parser *parser, const char *start, const char *end, const char **endOut) {
  // Stays at start when the text has no line feed, so the whole range counts as an unfinished tail
  // and the parser has to hold it.
  const char *consumed = start;
  for (const char *p = start; p < end; ++p) {
    if (*p == '!') {
      // Marks the place of the error by eventStart alone; eventEnd and *endOut keep their old
      // values, so a caller can't rely on them after an error.
      parser->progress.eventStart = p;
      return ErrNotWellFormed;
    }
    if (*p == '\n') consumed = p + 1;
  }
  if (!endOut) consumed = end;
  // An empty event at the consumed end: positions asked for between pieces are worked out from
  // here, not from the end of the bytes fed.
  parser->progress.eventStart = parser->progress.eventEnd = consumed;
  if (endOut) *endOut = consumed;
  return ErrNone;
}

struct ParserDeleter {
  void operator()(Parser *p) const { FreeParser(p); }
};
using ParserPtr = std::unique_ptr<Parser, ParserDeleter>;

// Swaps in the line stage before any input is fed, so no markup is parsed. A failed creation comes
// back as null for the test to check.
ParserPtr LineParser(const Allocator *alloc = nullptr) {
  ParserPtr parser(NewParserWithAllocator(alloc));
  if (parser) parser->progress.stage = LineStage;
  return parser;
}

TEST(EngineInput, FreshParserAnswers) {
  ParserPtr parser(NewParser());
  ASSERT_TRUE(parser);
  EXPECT_EQ(CurrentByteIndex(parser.get()), -1);
  EXPECT_EQ(CurrentByteCount(parser.get()), 0);
  EXPECT_EQ(CurrentLine(parser.get()), 1);
  EXPECT_EQ(CurrentColumn(parser.get()), 0);
  EXPECT_EQ(LastError(parser.get()), ErrNone);
  EXPECT_EQ(SpecifiedAttributeCount(parser.get()), 0);
}

TEST(EngineInput, ErrorMessages) {
  EXPECT_EQ(ErrorMessage(0), nullptr);
  EXPECT_EQ(ErrorMessage(-1), nullptr);
  // Takes ErrNsColonInName as the highest code; a code added after it would need this bound moved.
  EXPECT_EQ(ErrorMessage(ErrNsColonInName + 1), nullptr);
  EXPECT_STREQ(ErrorMessage(ErrAborted), "parsing aborted");
  EXPECT_STREQ(ErrorMessage(ErrNotSuspended), "parser not suspended");
  EXPECT_STREQ(ErrorMessage(ErrUnclosedToken), "unclosed token");
  // Two codes share this text, so tests that must tell them apart have to compare codes, not
  // messages.
  EXPECT_STREQ(ErrorMessage(ErrPartialChar), "unclosed token");
  EXPECT_STREQ(ErrorMessage(ErrDuplicateElementDecl), "duplicate element declaration");
  EXPECT_STREQ(ErrorMessage(ErrEntityNestingTooDeep), "entity references nested too deeply");
  EXPECT_STREQ(ErrorMessage(ErrEntityExpansionLimit), "entity expansion limit exceeded");
  EXPECT_STREQ(ErrorMessage(ErrEntityVersion),
               "external entity declares XML 1.1 in an XML 1.0 document");
}

TEST(EngineInput, ReserveInputStartsWith2048Bytes) {
  ParserPtr parser = LineParser();
  char *room = ReserveInput(parser.get(), 100);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(parser->input.storeLimit - parser->input.inputStore, 2048);
  // No bytes were handed over since the first call, so the same room is given again.
  EXPECT_EQ(ReserveInput(parser.get(), 100), room);
  EXPECT_EQ(parser->input.bytesTaken, 0);
}

TEST(EngineInput, FirstHeldTailGetsTwiceThePiece) {
  ParserPtr parser = LineParser();
  const char piece[] = "line\ntail";
  ASSERT_EQ(ParsePiece(parser.get(), piece, 9, 0), 1);
  // Twice the 9 bytes of the piece, not of the 4 bytes held.
  EXPECT_EQ(parser->input.storeLimit - parser->input.inputStore, 18);
  EXPECT_EQ(std::string(parser->input.pendingStart, parser->input.pendingEnd), "tail");
}

// Without the final flag an empty piece must not allocate a store or set an event place, so the
// index stays at -1.
TEST(EngineInput, EmptyPieceThatIsNotLastChangesNothing) {
  ParserPtr parser = LineParser();
  EXPECT_EQ(ParsePiece(parser.get(), "", 0, 0), 1);
  EXPECT_EQ(parser->input.bytesTaken, 0);
  EXPECT_EQ(parser->input.inputStore, nullptr);
  EXPECT_EQ(CurrentByteIndex(parser.get()), -1);
}

TEST(EngineInput, PositionsBetweenPiecesAreAtTheConsumedEnd) {
  ParserPtr parser = LineParser();
  std::string first = "ab\ncd";
  ASSERT_EQ(ParsePiece(parser.get(), first.data(), int(first.size()), 0), 1);
  // The caller may reuse its buffer at once; nothing may be read from it.
  first.assign(first.size(), '?');
  // Positions are computed when asked for, so the second round checks that asking doesn't move
  // them.
  for (int ask = 0; ask < 2; ++ask) {
    EXPECT_EQ(CurrentLine(parser.get()), 2);
    EXPECT_EQ(CurrentColumn(parser.get()), 0);
    EXPECT_EQ(CurrentByteIndex(parser.get()), 3);
  }
  std::string second = "e\nfg";
  ASSERT_EQ(ParsePiece(parser.get(), second.data(), int(second.size()), 0), 1);
  second.assign(second.size(), '?');
  EXPECT_EQ(CurrentLine(parser.get()), 3);
  EXPECT_EQ(CurrentColumn(parser.get()), 0);
  // The held "cd" is joined with "e\nfg": 3 bytes were consumed before and "cde\n" adds 4, which
  // gives 7 and leaves "fg" held.
  EXPECT_EQ(CurrentByteIndex(parser.get()), 7);
  EXPECT_EQ(std::string(parser->input.pendingStart, parser->input.pendingEnd), "fg");
  // The final call consumes the held "fg" though no line feed ends it, moving the index from 7 to
  // 9 and the column to 2.
  ASSERT_EQ(ParsePiece(parser.get(), "", 0, 1), 1);
  EXPECT_EQ(CurrentLine(parser.get()), 3);
  EXPECT_EQ(CurrentColumn(parser.get()), 2);
  EXPECT_EQ(CurrentByteIndex(parser.get()), 9);
}

TEST(EngineInput, BufferedPiecesAreProcessedInTheStore) {
  ParserPtr parser = LineParser();
  const char *text = "one\ntwo\nthr";
  char *room = ReserveInput(parser.get(), 11);
  ASSERT_NE(room, nullptr);
  memcpy(room, text, 11);
  ASSERT_EQ(ParseBufferedPiece(parser.get(), 11, 0), 1);
  EXPECT_EQ(std::string(parser->input.pendingStart, parser->input.pendingEnd), "thr");
  EXPECT_EQ(CurrentLine(parser.get()), 3);
  // The room has to be asked for again, since the new bytes must land right behind the held "thr"
  // to complete the line; the index then reaches 11 + 3 = 14.
  room = ReserveInput(parser.get(), 3);
  memcpy(room, "ee\n", 3);
  ASSERT_EQ(ParseBufferedPiece(parser.get(), 3, 0), 1);
  EXPECT_EQ(parser->input.pendingStart, parser->input.pendingEnd);
  EXPECT_EQ(CurrentLine(parser.get()), 4);
  EXPECT_EQ(CurrentByteIndex(parser.get()), 14);
}

TEST(EngineInput, ErrorStopsTheParserAndKeepsItsPlace) {
  ParserPtr parser = LineParser();
  std::string first = "abc\nde";
  ASSERT_EQ(ParsePiece(parser.get(), first.data(), int(first.size()), 0), 1);
  std::string second = "f\nxy!z";
  ASSERT_EQ(ParsePiece(parser.get(), second.data(), int(second.size()), 0), 0);
  // Line feeds as filler would raise the line count if the error position were still read from the
  // caller's buffer.
  second.assign(second.size(), '\n');
  EXPECT_EQ(LastError(parser.get()), ErrNotWellFormed);
  for (int ask = 0; ask < 2; ++ask) {
    // The first piece is 6 bytes and "!" is at offset 4 of the second, hence 10; the "xy" before
    // it on the third line gives column 2.
    EXPECT_EQ(CurrentByteIndex(parser.get()), 10);
    EXPECT_EQ(CurrentByteCount(parser.get()), 0);
    EXPECT_EQ(CurrentLine(parser.get()), 3);
    EXPECT_EQ(CurrentColumn(parser.get()), 2);
  }
  // Each way of feeding input below must be refused without counting bytes or disturbing the first
  // error and its place.
  int64_t taken = parser->input.bytesTaken;
  EXPECT_EQ(ParsePiece(parser.get(), "more\n", 5, 0), 0);
  EXPECT_EQ(ParsePiece(parser.get(), "", 0, 1), 0);
  EXPECT_EQ(ReserveInput(parser.get(), 10), nullptr);
  EXPECT_EQ(ParseBufferedPiece(parser.get(), 0, 1), 0);
  EXPECT_EQ(parser->input.bytesTaken, taken);
  EXPECT_EQ(LastError(parser.get()), ErrNotWellFormed);
  EXPECT_EQ(CurrentLine(parser.get()), 3);
  EXPECT_EQ(CurrentColumn(parser.get()), 2);
}

TEST(EngineInput, LineBreaksAcrossPiecesCountOnce) {
  // A CR LF pair counts as one line end even when the count stops between
  // the two bytes.
  ParserPtr parser = LineParser();
  ASSERT_EQ(ParsePiece(parser.get(), "a\r\n", 3, 0), 1);
  EXPECT_EQ(CurrentLine(parser.get()), 2);
  ASSERT_EQ(ParsePiece(parser.get(), "b\rc\n", 4, 1), 1);
  EXPECT_EQ(CurrentLine(parser.get()), 4);
  EXPECT_EQ(CurrentColumn(parser.get()), 0);
}

TEST(EngineInput, OutOfMemoryForTheStoreStopsTheParser) {
  // Refuse every request after the parser's own: holding a tail, and making
  // room for a piece behind held bytes, must both stop the parser rather
  // than drop text.
  for (int viaReserve = 0; viaReserve < 2; ++viaReserve) {
    // Declared before the parser, as is the allocator, so both outlive it and can still serve its
    // frees.
    AllocationLimit limit{};
    Allocator alloc = LimitedAllocator(&limit);
    ParserPtr parser = LineParser(&alloc);
    ASSERT_TRUE(parser);
    if (viaReserve) {
      ASSERT_EQ(ParsePiece(parser.get(), "x\nab", 4, 0), 1);  // holds "ab": 8 bytes
      // Makes the very next request fail, whatever number the parser has made so far. The 2 held
      // bytes and 64 new ones can't fit in 8, so the store has to grow.
      limit.failFrom = limit.requests + 1;
      std::string big(64, 'c');
      EXPECT_EQ(ParsePiece(parser.get(), big.data(), int(big.size()), 0), 0);
    } else {
      limit.failFrom = limit.requests + 1;
      EXPECT_EQ(ParsePiece(parser.get(), "x\nab", 4, 0), 0);
    }
    EXPECT_EQ(LastError(parser.get()), ErrOutOfMemory);
    // Running out of memory leaves no event place, even in the pass where an earlier piece had
    // consumed a line.
    EXPECT_EQ(CurrentByteIndex(parser.get()), -1);
    EXPECT_EQ(ParsePiece(parser.get(), "\n", 1, 1), 0);
    EXPECT_EQ(LastError(parser.get()), ErrOutOfMemory);
    // The parser must be freed before the live count is read; zero then shows that the failed
    // request leaked nothing.
    parser.reset();
    EXPECT_EQ(limit.live, 0);
  }
}

TEST(EngineInput, BufferedPieceLargerThanTheRoomIsRefused) {
  ParserPtr parser = LineParser();
  ASSERT_NE(ReserveInput(parser.get(), 10), nullptr);
  // Asking for 10 bytes gives a store of 2048, so a claim of 4096 goes past what could have been
  // written.
  EXPECT_EQ(ParseBufferedPiece(parser.get(), 4096, 0), 0);
  EXPECT_EQ(LastError(parser.get()), ErrOutOfMemory);
}

TEST(EngineInput, ByteIndexIsSixtyFourBit) {
  // Feeding 2 GiB here would only count bytes: start the count just below
  // 2^31 instead and check that the index goes past it without wrapping.
  ParserPtr parser = LineParser();
  // Consuming "ab\n" adds 3 and lands exactly on 2^31, one more than a 32-bit int holds; the "!"
  // then follows the held "cd" at 2^31 + 2.
  parser->input.bytesTaken = (int64_t(1) << 31) - 3;
  ASSERT_EQ(ParsePiece(parser.get(), "ab\ncd", 5, 0), 1);
  EXPECT_EQ(CurrentByteIndex(parser.get()), int64_t(1) << 31);
  ASSERT_EQ(ParsePiece(parser.get(), "!", 1, 0), 0);
  EXPECT_EQ(CurrentByteIndex(parser.get()), (int64_t(1) << 31) + 2);
}

}  // namespace
}  // namespace sprax
