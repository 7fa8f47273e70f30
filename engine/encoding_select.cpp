// Which encoding the parser reads its text in: found from the first bytes,
// then possibly replaced once by the encoding that an XML or text declaration
// names, built in or described by the application.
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
    if (current->unitSize == 1) return declared != BuiltInEncodings[EncUtf8];
    if (declared != current) return true;
  }
  // An encoding described by the application always has one-byte units, so
  // it can never be the encoding of text read in two-byte units.
  if (!declared) return current->unitSize != 1;
  return declared->unitSize != current->unitSize;
}

}  // namespace

ErrorCode SelectInitialEncoding(Parser *parser) {
  StartEncodingDetection(&parser->encoding.detection, &parser->encoding.currentEncoding);
  return ErrNone;
}

ErrorCode ApplyXmlDeclaration(Parser *parser, int isTextDecl, const char *start, const char *end) {
  const Encoding *enc = parser->encoding.currentEncoding;
  const char *bad = start;
  const char *name = nullptr;
  const Encoding *declared = nullptr;
  int standalone = -1;
  if (!ParseXmlDeclaration(isTextDecl, enc, start, end, &bad, nullptr, &name, &declared,
                           &standalone)) {
    return FailAt(parser, bad, ErrSyntax);
  }
  if (!isTextDecl && standalone == 1) parser->dtd.isStandalone = 1;
  if (parser->handlers.defaultHandler) ReportDefault(parser, enc, start, end);
  if (!name) return ErrNone;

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
        BuildUserMappedEncoding(parser->encoding.encodingMemory, info.map, info.convert, info.data);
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

void EncodingInit(EncodingRecord *encoding) {
  *encoding = EncodingRecord{};
  StartEncodingDetection(&encoding->detection, &encoding->currentEncoding);
  encoding->internalEncoding = GetInternalEncoding();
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
