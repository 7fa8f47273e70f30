// The check of the delivery fuzz target: what a document makes the engine
// hand to its handlers must stay within the expansion allowance, whatever
// the document. Every handler is installed and counts the bytes it
// receives; external entities are read from the input itself, each by a
// parser of its own, and their deliveries count with the document's.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/support.h"

namespace sprax_test {

namespace {

struct DeliveryCount {
  std::string documentText;  // the three texts of the input
  std::string entityA;
  std::string entityOther;
  uint64_t delivered = 0;  // bytes handed to handlers, every parser together
  uint64_t read = 0;       // bytes handed to parsers, entities each time read
  int depth = 0;           // external entities open now

  static DeliveryCount *Of(void *ctx) { return static_cast<DeliveryCount *>(ctx); }
  void Add(const char *s) {
    if (s) delivered += std::strlen(s);
  }
  void AddList(const char *const *items, int count) {
    for (int i = 0; i < count; ++i) Add(items[i]);
  }
};

namespace delivery {

void Start(void *ctx, const char *name, const char **atts) {
  DeliveryCount *c = DeliveryCount::Of(ctx);
  c->Add(name);
  for (; *atts; ++atts) c->Add(*atts);
}
void End(void *ctx, const char *name) { DeliveryCount::Of(ctx)->Add(name); }
void Text(void *ctx, const char *, int len) { DeliveryCount::Of(ctx)->delivered += uint64_t(len); }
void Pi(void *ctx, const char *target, const char *data) {
  DeliveryCount::Of(ctx)->Add(target);
  DeliveryCount::Of(ctx)->Add(data);
}
void Comment(void *ctx, const char *data) { DeliveryCount::Of(ctx)->Add(data); }
void Default(void *ctx, const char *, int len) {
  DeliveryCount::Of(ctx)->delivered += uint64_t(len);
}
void DoctypeStart(void *ctx, const char *name) { DeliveryCount::Of(ctx)->Add(name); }
void DoctypeEnd(void *) {}
void Unparsed(void *ctx, const char *name, const char *base, const char *systemId,
              const char *publicId, const char *notation) {
  DeliveryCount *c = DeliveryCount::Of(ctx);
  c->Add(name);
  c->Add(base);
  c->Add(systemId);
  c->Add(publicId);
  c->Add(notation);
}
void Notation(void *ctx, const char *name, const char *base, const char *systemId,
              const char *publicId) {
  DeliveryCount *c = DeliveryCount::Of(ctx);
  c->Add(name);
  c->Add(base);
  c->Add(systemId);
  c->Add(publicId);
}
int NotStandalone(void *) { return 1; }
void ElementDecl(void *ctx, const char *name, sprax::StringList *model) {
  DeliveryCount::Of(ctx)->Add(name);
  DeliveryCount::Of(ctx)->AddList(model->items, model->count);
}
void AttlistDecl(void *ctx, const char *name, sprax::StringList *names) {
  DeliveryCount::Of(ctx)->Add(name);
  DeliveryCount::Of(ctx)->AddList(names->items, names->count);
}

// Entities nest at most this deep here, as the framework bounds them.
constexpr int kMaxDepth = 16;

int External(sprax::Parser *parser, const char *context, const char *base, const char *systemId,
             const char *publicId) {
  DeliveryCount *c = DeliveryCount::Of(sprax::UserContext(parser));
  c->Add(context);
  c->Add(base);
  c->Add(systemId);
  c->Add(publicId);
  if (c->depth >= kMaxDepth) return 1;
  const std::string &text = systemId && systemId[0] == 'a' ? c->entityA : c->entityOther;
  sprax::Parser *child = sprax::NewEntityParser(parser, context);
  if (!child) return 0;
  ++c->depth;
  c->read += text.size();
  bool ok = sprax::ParsePiece(child, text.data(), int(text.size()), 1);
  --c->depth;
  sprax::FreeParser(child);
  return ok;
}

}  // namespace delivery

}  // namespace

// Whether the bytes delivered stayed within bounds. Everything handed out
// beyond the document's own bytes is charged before it is handed out, so
// it stays within the allowance (the larger of the threshold and the ratio
// times the document's own bytes); no byte, charged or the document's own,
// reaches the handlers more than twice (an element's name comes with its
// start and its end).
std::string CheckDelivery(const uint8_t *data, size_t size, const CheckSettings &) {
  DeliveryCount count;
  bool expand = true;
  if (size > 0 && (data[0] & 1)) expand = false;
  const char *s = reinterpret_cast<const char *>(data);
  const char *end = s + size;
  const char *nul = static_cast<const char *>(std::memchr(s, 0, size));
  count.documentText.assign(s, nul ? nul : end);
  if (nul) {
    const char *second = static_cast<const char *>(std::memchr(nul + 1, 0, size_t(end - nul - 1)));
    count.entityA.assign(nul + 1, second ? second : end);
    if (second) count.entityOther.assign(second + 1, end);
  }
  sprax::Parser *p = sprax::NewParser();
  if (!p) return "NewParser failed";
  sprax::Handlers h{};
  h.startElementHandler = delivery::Start;
  h.endElementHandler = delivery::End;
  h.characterDataHandler = delivery::Text;
  h.processingInstructionHandler = delivery::Pi;
  h.commentHandler = delivery::Comment;
  if (!expand) h.defaultHandler = delivery::Default;
  h.startDoctypeDeclHandler = delivery::DoctypeStart;
  h.endDoctypeDeclHandler = delivery::DoctypeEnd;
  h.unparsedEntityDeclHandler = delivery::Unparsed;
  h.notationDeclHandler = delivery::Notation;
  h.notStandaloneHandler = delivery::NotStandalone;
  h.externalEntityRefHandler = delivery::External;
  h.elementDeclHandler = delivery::ElementDecl;
  h.attlistDeclHandler = delivery::AttlistDecl;
  sprax::SetHandlers(p, h);
  sprax::SetEntityExpansion(p, expand ? 1 : 0);
  sprax::SetUserContext(p, &count);
  count.read += count.documentText.size();
  // Whatever the outcome, what reached the handlers is counted.
  (void)sprax::ParsePiece(p, count.documentText.data(), int(count.documentText.size()), 1);
  sprax::FreeParser(p);
  const uint64_t threshold = 8u << 20, ratio = 100;
  uint64_t allowance = std::max<uint64_t>(threshold, ratio * count.documentText.size());
  uint64_t bound = 2 * (allowance + count.documentText.size()) + 4096;
  if (count.delivered > bound) {
    return "handlers received " + std::to_string(count.delivered) + " bytes from a document of " +
           std::to_string(count.documentText.size()) + " bytes (" + std::to_string(count.read) +
           " read in all); the bound is " + std::to_string(bound);
  }
  return "";
}

}  // namespace sprax_test
