// Tokens far longer than a piece: comments, PIs, CDATA sections, attribute
// values, start tags with many attributes, text runs and literals in the
// DTD. Fed in pieces they must give the events, result and error place of
// the whole document, errors found late inside them included; and the work
// must stay linear: a held token is scanned on from where the last piece
// left it, and the store that holds it grows by doubling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/parser_record.h"
#include "tests/support/support.h"

namespace sprax {
namespace {

using sprax_test::EventLog;

// Every handler logs, and every line carries the place of its event.
struct PlacedLog : EventLog {
  Parser *Install(Parser *p) {
    placed = true;
    return Attach(p);
  }
  std::string Trace() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Long texts are compared by size and ends, to keep failures readable.
      const std::string &l = lines[i];
      out += l.size() > 80 ? l.substr(0, 30) + "..(" + std::to_string(l.size()) + ").." +
                                 l.substr(l.size() - 30)
                           : l;
      if (i < places.size() && places[i].noted) out += " @" + sprax_test::Describe(places[i]);
      out += "\n";
    }
    return out;
  }
};

// ASCII with a few characters beyond it, in UTF-8 or as UTF-16LE.
std::string Encode(const std::string &utf8, bool utf16) {
  if (!utf16) return utf8;
  std::string out;
  EXPECT_TRUE(sprax_test::Reencode(sprax_test::EncodeUtf16LeChar, "\xEF\xBB\xBF" + utf8, &out));
  return out;
}

// How a document is handed over.
enum class Feed { Whole, Pieces, Buffered };

struct Outcome {
  std::string trace;
  // Held tokens that a scan left no record for, or one far behind the held
  // end: each would be scanned again from its start with the next piece.
  int rescans = 0;
};

Outcome Parse(const std::string &doc, Feed feed, size_t step) {
  PlacedLog log;
  Parser *p = log.Install(NewParser());
  int ok = 1;
  Outcome outcome;
  if (feed == Feed::Whole) {
    ok = ParsePiece(p, doc.data(), int(doc.size()), 1);
  } else {
    for (size_t at = 0; ok && at < doc.size(); at += step) {
      int n = int(std::min(step, doc.size() - at));
      if (feed == Feed::Pieces) {
        ok = ParsePiece(p, doc.data() + at, n, 0);
      } else {
        char *room = ReserveInput(p, n);
        ok = room != nullptr;
        if (ok) {
          memcpy(room, doc.data() + at, size_t(n));
          ok = ParseBufferedPiece(p, n, 0);
        }
      }
      // A short tail (a name, a reference, "]]" or a CR) is cheap to scan
      // again; a long one must be gone on with near its end.
      size_t held = size_t(p->input.pendingEnd - p->input.pendingStart);
      if (ok && held > 64 &&
          (p->input.heldScan.token != p->input.pendingStart ||
           p->input.pendingEnd - p->input.heldScan.at > 64))
        ++outcome.rescans;
    }
    if (ok) ok = ParsePiece(p, nullptr, 0, 1);
  }
  outcome.trace = log.Trace();
  if (!ok)
    outcome.trace += "error " + std::to_string(LastError(p)) + " @" +
                     std::to_string(CurrentByteIndex(p)) + ":" + std::to_string(CurrentLine(p)) +
                     ":" + std::to_string(CurrentColumn(p)) + "\n";
  FreeParser(p);
  return outcome;
}

// A body of about n bytes with line breaks of every kind, markup characters
// that the token at hand lets pass, and characters beyond ASCII.
std::string Body(size_t n) {
  static const char kLine[] =
      "lorem ipsum > \" ' - ? ] dolor \xC3\xA9t \xE2\x82\xAC amet\r\n"
      "sed do\r eiusmod\n";
  std::string s;
  while (s.size() < n) s += kLine;
  return s;
}

std::string Attributes(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += "\n  a" + std::to_string(i) + "='v" + std::to_string(i) + "&amp;w'";
  return s;
}

struct Case {
  const char *name;
  std::string doc;  // UTF-8; ASCII and two- and three-byte characters only
};

std::vector<Case> Cases() {
  const size_t n = 200000;
  std::string body = Body(n);
  std::string noQuote = body;
  for (char &c : noQuote)
    if (c == '"') c = '.';
  std::string noQuestionMark = body;
  for (char &c : noQuestionMark)
    if (c == '?' || c == '-') c = '.';
  std::string text = body;
  for (char &c : text)
    if (c == ']' || c == '>') c = '.';
  // Without a CR, a comment or PI gathered in the parser's store is handed
  // over where it lies.
  std::string noCr = body;
  for (char &c : noCr)
    if (c == '\r') c = ' ';
  std::string noCrNoQuestionMark = noQuestionMark;
  for (char &c : noCrNoQuestionMark)
    if (c == '\r') c = ' ';
  std::string atts = Attributes(n);
  std::string dtdHead = "<!DOCTYPE d [<!ATTLIST d x CDATA \"" + noQuote + "\">\n";
  return {
      {"comment in content", "<d><!--" + body + "--></d>"},
      {"comment with a late '--'", "<d><!--" + body + " -- x --></d>"},
      {"comment with a late control character", "<d><!--" + body + "\x01--></d>"},
      {"PI in content", "<d><?pi " + body + "?></d>"},
      {"PI with a late control character", "<d><?pi " + body + "\x02?></d>"},
      {"CDATA section", "<d><![CDATA[" + body + "]]></d>"},
      {"CDATA section with a late control character", "<d><![CDATA[" + body + "\x03]]></d>"},
      {"unclosed CDATA section", "<d><![CDATA[" + body},
      {"text run", "<d>" + text + "</d>"},
      {"text run with a late ']]>'", "<d>" + text + "]]></d>"},
      {"attribute value", "<d x=\"" + noQuote + "\"/>"},
      {"attribute value with a late '<'", "<d x=\"" + noQuote + "<\"/>"},
      {"attribute value then a duplicate", "<d x=\"" + noQuote + "\" x='1'/>"},
      {"many attributes", "<d" + atts + "></d>"},
      {"many attributes and a late duplicate", "<d" + atts + " a7='x'></d>"},
      {"many attributes and a late stray name", "<d" + atts + " b></d>"},
      {"unclosed start tag", "<d" + atts},
      {"comment without a CR", "<d><!--" + noCr + "-->x</d>"},
      {"comment without a CR, then an error", "<d><!--" + noCr + "-->\n\x01</d>"},
      // A CR that an earlier piece passed, or one in the piece that ends it.
      {"comment with one CR near its start", "<d><!--x\r\ny" + noCr + "--></d>"},
      {"comment with one CR near its end", "<d><!--" + noCr + "x\ry--></d>"},
      {"PI without a CR", "<d><?pi " + noCrNoQuestionMark + "?>x</d>"},
      {"comment without a CR after the root", "<d/><!--" + noCr + "-->"},
      {"comment before the root", "<!--" + body + "--><d/>"},
      {"PI before the root", "<?pi " + noQuestionMark + "?><d/>"},
      {"comment after the root", "<d/><!--" + body + "-->"},
      {"comment after the root with a late error", "<d/><!--" + body + "\x04-->"},
      {"entity value", "<!DOCTYPE d [<!ENTITY e \"" + noQuote + "\">]><d>&e;</d>"},
      {"entity value with a late error", "<!DOCTYPE d [<!ENTITY e \"" + noQuote + "\x05\">]><d/>"},
      {"attribute default", dtdHead + "]><d/>"},
      {"attribute default, then the root", dtdHead + "]><d x='given'/>"},
      {"public id with a late bad character",
       "<!DOCTYPE d PUBLIC \"" + std::string(n, 'p') + "{\" \"s\"><d/>"},
  };
}

TEST(LongTokens, PiecesGiveTheWholeDocumentsEvents) {
  for (const Case &c : Cases()) {
    for (bool utf16 : {false, true}) {
      std::string doc = Encode(c.doc, utf16);
      std::string whole = Parse(doc, Feed::Whole, 0).trace;
      for (Feed feed : {Feed::Pieces, Feed::Buffered}) {
        for (size_t step : {size_t(1000), size_t(4093), size_t(65536)}) {
          Outcome split = Parse(doc, feed, step);
          EXPECT_EQ(split.trace, whole) << c.name << (utf16 ? " in UTF-16" : "") << ", pieces of "
                                        << step << (feed == Feed::Buffered ? ", buffered" : "");
          EXPECT_EQ(split.rescans, 0) << c.name << (utf16 ? " in UTF-16" : "")
                                      << ": a long held token was scanned again from its start";
        }
      }
    }
  }
}

TEST(LongTokens, ShortTokensCutByLargePieces) {
  // Pieces longer than the bytes copied to complete a held token: the token
  // is completed in the store and the rest of each piece read where it lies.
  std::string unit =
      "<r a='1' b=\"two &amp; 2\" c='\xC3\xA9'>text &lt; \xE2\x82\xAC more\r\n"
      "<!-- c --><?p d?><![CDATA[x]]y]]><e/>&#65;&#x20AC;</r>\r";
  std::string body;
  while (body.size() < 300000) body += unit;
  const std::string docs[] = {
      "<!DOCTYPE d [<!ENTITY e 'v'><!ATTLIST r z CDATA 'dflt'>]><d>" + body + "&e;</d>",
      "<d>" + body + "</d>\r\n<!-- after -->",
      "<d>" + body + "<r a='1' a='2'/></d>",
      "<d>" + body + "]]></d>",
      "<d>" + body,
  };
  for (const std::string &doc : docs) {
    for (bool utf16 : {false, true}) {
      std::string text = Encode(doc, utf16);
      std::string whole = Parse(text, Feed::Whole, 0).trace;
      for (size_t step : {size_t(1025), size_t(1500), size_t(4093), size_t(65536), size_t(100000)})
        EXPECT_EQ(Parse(text, Feed::Pieces, step).trace, whole)
            << (utf16 ? "UTF-16, " : "") << "pieces of " << step << ", ends "
            << doc.substr(doc.size() - 20);
    }
  }
}

TEST(LongTokens, ByteAtATime) {
  // The smallest pieces: every cut inside the long bodies is a resume point.
  std::string body = Body(3000);
  const std::string docs[] = {
      "<d><!--" + body + "--><?pi " + body + "?><e x=\"" + body.substr(0, 5) + "\"" +
          Attributes(3000) + "/></d>",
      "<!DOCTYPE d [<!ENTITY e 'ab\xC3\xA9'>]><!--" + body + "--><d>&e;</d><!--" + body + "\x01-->",
  };
  for (const std::string &doc : docs) {
    for (bool utf16 : {false, true}) {
      std::string text = Encode(doc, utf16);
      Outcome split = Parse(text, Feed::Pieces, 1);
      EXPECT_EQ(split.trace, Parse(text, Feed::Whole, 0).trace);
      EXPECT_EQ(split.rescans, 0);
    }
  }
}

// Counts every byte asked of the heap, so that a store grown by a fixed step
// (and copied with every piece) shows up as many times the document's size.
struct ByteCounter {
  size_t requested = 0;
  Allocator allocator{Malloc, Realloc, Free, this};
  static void *Malloc(void *data, size_t n) {
    static_cast<ByteCounter *>(data)->requested += n;
    return malloc(n);
  }
  static void *Realloc(void *data, void *p, size_t n) {
    static_cast<ByteCounter *>(data)->requested += n;
    return realloc(p, n);
  }
  static void Free(void *, void *p) { free(p); }
};

TEST(LongTokens, HoldingALongTokenCostsLinearMemoryTraffic) {
  const size_t n = 8 << 20;
  const std::string docs[] = {
      "<d><!--" + Body(n) + "--></d>",
      "<d x='" + std::string(n, 'v') + "'/>",
  };
  for (const std::string &doc : docs) {
    ByteCounter heap;
    Parser *p = NewParserWithAllocator(&heap.allocator);
    const size_t step = 65536;
    int ok = 1;
    for (size_t at = 0; ok && at < doc.size(); at += step)
      ok = ParsePiece(p, doc.data() + at, int(std::min(step, doc.size() - at)), 0);
    EXPECT_TRUE(ok && ParsePiece(p, nullptr, 0, 1));
    FreeParser(p);
    // The store doubles (at most 4n in all) and the text is stored once for
    // the handler; 128 pieces of a store grown by one piece would be ~64n.
    EXPECT_LT(heap.requested, 8 * doc.size());
  }
}

}  // namespace
}  // namespace sprax
