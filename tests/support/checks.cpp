// The checks of the document, split and encodings fuzz targets, and the
// table of all the targets.
#include <algorithm>

#include "tests/support/support.h"

namespace sprax_test {

std::string CheckDocument(const uint8_t *data, size_t size, const CheckSettings &) {
  ParseConfig readingDtd;
  readingDtd.paramEntities = 2;
  ParseConfig namespaceAware;
  namespaceAware.namespaces = true;
  const ParseConfig configs[5] = {{false, 1, {}, false},
                                  {true, 0, {}, false},
                                  {true, 1, {}, false},
                                  readingDtd,
                                  namespaceAware};
  for (const ParseConfig &config : configs) {
    RunResult run = ParseDocument(data, size, config);
    if (!run.violation.empty()) return run.violation;
  }
  return "";
}

std::string CheckSplit(const uint8_t *data, size_t size, const CheckSettings &) {
  if (size < 2) return "";
  uint8_t flags = data[0];
  size_t n = data[1] % 33;
  if (size < 2 + n) return "";
  ParseConfig whole;
  whole.withDefault = flags & 1;
  whole.expand = (flags & 2) ? 1 : 0;
  if (flags & 8) whole.fixed = (flags & 16) ? "UTF-16" : "UTF-8";
  whole.namespaces = flags & 32;
  ParseConfig split = whole;
  split.plan = PlanFrom(data + 2, n);
  split.finalEmpty = flags & 4;
  const uint8_t *doc = data + 2 + n;
  size_t docSize = size - 2 - n;
  RunResult a = ParseDocument(doc, docSize, whole);
  if (!a.violation.empty()) return "whole: " + a.violation;
  RunResult b = ParseDocument(doc, docSize, split);
  if (!b.violation.empty()) return "split: " + b.violation;
  std::string differs = CompareRuns("split against whole", a, b);
  if (!differs.empty()) return differs;
  // Suspended after every event and resumed: the same again.
  split.suspend = true;
  RunResult c = ParseDocument(doc, docSize, split);
  if (!c.violation.empty()) return "suspended: " + c.violation;
  return CompareRuns("suspended against whole", a, c);
}

namespace {

// Events of a variant in another encoding, with byte indices turned into
// character indices counted from the end of the header (the declaration
// line), and no positions for events inside the header. The declaration
// itself, always the first default text, is dropped.
std::string Normalise(RunResult *run, const std::vector<size_t> &offsets, size_t headerChars) {
  std::vector<Event> out;
  bool first = true;
  auto toChar = [&](int64_t index, int64_t *rel) {
    auto it = std::lower_bound(offsets.begin(), offsets.end(), size_t(index));
    if (index < 0 || it == offsets.end() || *it != size_t(index)) return false;
    *rel = int64_t(it - offsets.begin()) - int64_t(headerChars);
    return true;
  };
  // A place inside the header has none; any other is counted from the end
  // of the header. Left as it is when not at a character boundary.
  auto relocate = [&](int64_t *index, int *line, int *column) {
    int64_t rel;
    if (!toChar(*index, &rel)) return false;
    if (rel < 0) {
      *index = -1;
      *line = *column = 0;
    } else {
      *index = rel;
      *line -= 1;
    }
    return true;
  };
  static const std::string kDeclaration = "default \"<?xml";
  static const size_t kTextStart = std::string("default \"").size();
  for (Event &e : run->events) {
    if (first && e.text.compare(0, kDeclaration.size(), kDeclaration) == 0) {
      // Merged with what followed it: keep that part.
      size_t close = e.text.find("?>");
      if (close == std::string::npos) return "declaration event without its end";
      e.text.erase(kTextStart, close + 2 - kTextStart);
      first = false;
      if (e.text.size() == kTextStart + 1) continue;  // only the closing quote is left
      e.index = -1;  // its own place is the declaration's; not comparable
      e.line = e.column = 0;
      out.push_back(e);
      continue;
    }
    first = false;
    if (!relocate(&e.index, &e.line, &e.column))
      return "event " + Describe(e) + " not at a character boundary";
    out.push_back(e);
  }
  run->events = std::move(out);
  Outcome &o = run->outcome;
  if (o.index >= 0 && !relocate(&o.index, &o.line, &o.column))
    return "error place " + std::to_string(o.index) + " not at a character boundary";
  return "";
}

// Open: "<![" in content followed by fewer units than "CDATA[" has is an
// unclosed token even where the units present already differ.
bool IsOpenFault(const Outcome &reference, const Outcome &run, const std::vector<uint32_t> &chars) {
  return !reference.ok && !run.ok && reference.error == sprax::ErrNotWellFormed &&
         run.error == sprax::ErrUnclosedToken && run.index >= 0 &&
         size_t(run.index) + 3 <= chars.size() && chars[size_t(run.index)] == '<' &&
         chars[size_t(run.index) + 1] == '!' && chars[size_t(run.index) + 2] == '[';
}

}  // namespace

std::string CheckEncodings(const uint8_t *data, size_t size, const CheckSettings &settings) {
  std::vector<uint32_t> chars;
  if (!DecodeAll(data, size, &chars)) return "";
  // The one-byte ISO-8859-1 table and the UTF-16 tables make these three
  // name start characters; the UTF-8 name tables do not. That difference is
  // part of the tables, so documents using them cannot be compared.
  for (uint32_t c : chars)
    if (c == 0xAA || c == 0xB5 || c == 0xBA) return "";
  struct Variant {
    const char *name;  // for messages
    const char *decl;  // the declaration line
    const char *bom;   // byte order mark, in the variant's bytes
    Encoder encode;
    bool alsoSplit;  // parse in 7-byte pieces too
  };
  static const Variant variants[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "", EncodeUtf8Char, false},
      {"UTF-16LE", "<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>\n", "", EncodeUtf16LeChar, true},
      {"UTF-16BE", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n", "\xFE\xFF", EncodeUtf16BeChar,
       false},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "", EncodeLatin1Char,
       false},
      {"x-fuzz-1252", "<?xml version=\"1.0\" encoding=\"x-fuzz-1252\"?>\n", "", Encode1252Char,
       false},
      {"x-fuzz-lead", "<?xml version=\"1.0\" encoding=\"x-fuzz-lead\"?>\n", "", EncodeLeadChar,
       true},
  };
  RunResult reference;
  bool haveReference = false;
  for (const Variant &v : variants) {
    std::vector<uint32_t> all;
    std::string bom = v.bom;
    if (!bom.empty()) all.push_back(0xFEFF);
    for (const char *c = v.decl; *c; ++c) all.push_back(uint32_t(static_cast<unsigned char>(*c)));
    size_t headerChars = all.size();
    all.insert(all.end(), chars.begin(), chars.end());
    std::string bytes;
    std::vector<size_t> offsets;
    if (!EncodeAll(v.encode, all, &bytes, &offsets)) continue;
    ParseConfig config;
    for (int pass = 0; pass < (v.alsoSplit ? 2 : 1); ++pass) {
      if (pass == 1) config.plan = {{7, false}, {7, true}};
      RunResult run =
          ParseDocument(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), config);
      std::string label = std::string(v.name) + (pass ? " in pieces" : "");
      if (!run.violation.empty()) return label + ": " + run.violation;
      std::string bad = Normalise(&run, offsets, headerChars);
      if (!bad.empty()) return label + ": " + bad;
      if (!haveReference) {
        reference = std::move(run);
        haveReference = true;
        continue;
      }
      if (settings.tolerateOpenFaults && IsOpenFault(reference.outcome, run.outcome, chars))
        run.outcome = reference.outcome;
      bad = CompareRuns((label + " against UTF-8").c_str(), reference, run);
      if (!bad.empty()) return bad;
    }
  }
  return "";
}

const Target *Targets() {
  static const Target targets[] = {{"document", CheckDocument},   {"split", CheckSplit},
                                   {"encodings", CheckEncodings}, {"entity", CheckEntity},
                                   {"delivery", CheckDelivery},   {nullptr, nullptr}};
  return targets;
}

}  // namespace sprax_test
