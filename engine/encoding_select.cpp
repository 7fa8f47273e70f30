// Which encoding the parser reads its text in: found from the first bytes,
// then possibly replaced once by the encoding that an XML or text declaration
// names, built in or described by the application; or fixed by the
// application beforehand, for text it has already decoded itself.
#include <cassert>

#include "engine/internal.h"

namespace sprax {

namespace {

// A declaration that names an encoding the text plainly is not in. A mark
// fixes the encoding beyond doubt, so after a UTF-8 mark only UTF-8 may be
// declared, and after a UTF-16 mark only the byte order it showed (the name
// "UTF-16" already resolves to that). Without a mark only the width of the
// units can be checked.
bool ContradictsText(const Parser *parser, const Encoding *current, const Encoding *declared) {
  if (parser->encoding.sawByteOrderMark) {
    if (current->unitSize == 1)
      return declared != BuiltInEncodingsFor(parser->encoding.nameEdition)[EncUtf8];
    if (declared != current) return true;
  }
  // An encoding described by the application always has one-byte units, so
  // it can never be the encoding of text read in two-byte units.
  if (!declared) return current->unitSize != 1;
  return declared->unitSize != current->unitSize;
}

// The version value at v, which the declaration reader has already found to
// be "1." and digits before its closing quote, is "1.1".
bool IsVersion11(const Encoding *enc, const char *v) {
  const char *end = v + 4 * enc->unitSize;
  return enc->nameEqualsAscii(enc, v, end, "1.1\"") || enc->nameEqualsAscii(enc, v, end, "1.1'");
}

}  // namespace

bool FixEncoding(Parser *parser, const char *name) {
  Processor stage = parser->progress.stage;
  if (stage != StageDocumentStart && stage != StageEntityStart) return false;
  if (!name) {
    parser->encoding.fixedEncoding = 0;
    return true;
  }
  int index = LookUpEncodingName(name);
  if (index < 0) return false;
  parser->encoding.fixedEncoding = index + 1;
  return true;
}

ErrorCode SelectInitialEncoding(Parser *parser) {
  EncodingRecord *e = &parser->encoding;
  if (e->fixedEncoding)
    StartFixedEncoding(&e->detection, &e->currentEncoding, e->fixedEncoding - 1, e->nameEdition);
  else StartEncodingDetection(&e->detection, &e->currentEncoding, e->nameEdition);
  return ErrNone;
}

ErrorCode ApplyXmlDeclaration(Parser *parser, int isTextDecl, const char *start, const char *end) {
  const Encoding *enc = parser->encoding.currentEncoding;
  const char *bad = start;
  const char *version = nullptr;
  const char *name = nullptr;
  const Encoding *declared = nullptr;
  int standalone = -1;
  if (!ParseXmlDeclaration(isTextDecl, enc, start, end, &bad, &version, &name, &declared,
                           &standalone)) {
    return FailAt(parser, bad, ErrSyntax);
  }
  // A 1.1 entity may hold names and characters that XML 1.0 refuses, so it
  // cannot be part of a 1.0 document; other 1.x versions are read as 1.0.
  bool is11 = version && IsVersion11(enc, version);
  if (!isTextDecl) {
    parser->encoding.documentIsXml11 = is11;
  } else if (is11 && !parser->encoding.documentIsXml11) {
    return FailAt(parser, version, ErrEntityVersion);
  }
  if (!isTextDecl && standalone == 1) parser->dtd.isStandalone = 1;
  if (parser->handlers.defaultHandler) ReportDefault(parser, enc, start, end);
  // Text the application decoded itself is in its fixed encoding, whatever
  // it was in before.
  if (!name || parser->encoding.fixedEncoding) return ErrNone;

  if (ContradictsText(parser, enc, declared)) {
    return FailAt(parser, name, ErrIncorrectEncoding);
  }
  if (declared) {
    parser->encoding.currentEncoding = declared;
    return ErrNone;
  }

  char *copy = PoolStoreText(&parser->scratchPool, enc, name, name + enc->measureName(enc, name));
  if (!copy) return ErrOutOfMemory;
  ErrorCode error = AskUnknownEncodingHandler(parser, copy);
  PoolDrop(&parser->scratchPool);
  if (error == ErrUnknownEncoding) return FailAt(parser, name, error);
  return error;
}

ErrorCode AskUnknownEncodingHandler(Parser *parser, const char *name) {
  if (!parser->handlers.unknownEncodingHandler) return ErrUnknownEncoding;
  EncodingDescription info;
  for (int &entry : info.map) entry = -1;
  info.data = nullptr;
  info.convert = nullptr;
  info.release = nullptr;

  if (parser->handlers.unknownEncodingHandler(parser->handlers.encodingHandlerData, name, &info)) {
    // A parser declares its encoding once; a block left by a refused map is
    // reused rather than lost.
    if (!parser->encoding.encodingMemory)
      parser->encoding.encodingMemory = SpraxMalloc(parser->allocator, UserMappedEncodingSize());
    if (!parser->encoding.encodingMemory) {
      if (info.release) info.release(info.data);
      return ErrOutOfMemory;
    }
    const Encoding *mapped =
        BuildUserMappedEncoding(parser->encoding.encodingMemory, info.map, info.convert, info.data,
                                parser->encoding.nameEdition);
    if (mapped) {
      // From here on the parser owns data and gives it back when it is freed.
      parser->encoding.encodingConvertData = info.data;
      parser->encoding.encodingRelease = info.release;
      parser->encoding.currentEncoding = mapped;
      return ErrNone;
    }
  }
  if (info.release) info.release(info.data);
  return ErrUnknownEncoding;
}

void EncodingInit(EncodingRecord *encoding, NameEdition edition) {
  *encoding = EncodingRecord{};
  encoding->nameEdition = edition;
  StartEncodingDetection(&encoding->detection, &encoding->currentEncoding, edition);
  encoding->internalEncoding = GetInternalEncoding(edition);
}

void EncodingFree(EncodingRecord *encoding, const Allocator *alloc) {
  // A release is taken over only with the map built in encodingMemory.
  assert(!encoding->encodingRelease || encoding->encodingMemory);
  SpraxFree(alloc, encoding->encodingMemory);
  encoding->encodingMemory = nullptr;
  // The data belongs to the application until a map built from it is taken.
  if (encoding->encodingRelease) encoding->encodingRelease(encoding->encodingConvertData);
  encoding->encodingRelease = nullptr;
}

}  // namespace sprax
