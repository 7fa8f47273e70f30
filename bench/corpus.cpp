// Generators of the benchmark documents. Every choice comes from one
// fixed-seed generator, so the corpus is the same everywhere; nothing is
// downloaded and nothing depends on the clock or the locale.
#include "bench/corpus.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace bench {

// Writes synthetic XML of six kinds, plus documents built round one very long token, and hands the
// bytes in blocks to a sink chosen by the caller. Generate seeds the random generator, builds an
// Emitter on the sink and calls the routine for the kind. That routine draws choices, puts markup
// and text, and compares the emitter's byte count with the target to know when to stop. The
// emitter also keeps the statistics that come back to the caller. The generator and the emitter
// are passed by reference, so the order of draws and puts decides the document.
const DocInfo kDocs[6] = {
    {DocKind::TextHeavy, "text-heavy", "text.xml"},
    {DocKind::MarkupHeavy, "markup-heavy", "markup.xml"},
    {DocKind::Auction, "auction", "auction.xml"},
    {DocKind::MarkupUtf16, "markup-utf16", "markup16.xml"},
    {DocKind::Dtd, "dtd-entities", "dtd.xml"},
    {DocKind::Atom, "atom-feed", "atom.xml"},
};

namespace {

// splitmix64: small, fast, and the same on every platform.
struct Rng {
  // The only state: each draw moves it on by one fixed step, wrapping modulo 2^64. Adding,
  // removing or moving a single draw therefore changes every choice made after it.
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, since it is the divisor. Callers add the lower bound
  // themselves: 3 + Below(5) gives 3 to 7.
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
  // True about once in n draws. It uses up a draw whatever the answer.
  bool OneIn(unsigned n) { return Below(n) == 0; }
  template <size_t N>
  const char *Pick(const char *const (&list)[N]) {
    // N is deduced from the array, so a list can grow or shrink without a count to keep in step. A
    // pick costs one draw whatever the length.
    return list[Below(N)];
  }
};

// Buffers output in blocks and hands whole blocks to the sink; in UTF-16
// mode every string put is transcoded first. Strings put are always whole
// characters, so transcoding never sees half of one.
class Emitter {
 public:
  // The sink's context must outlive the emitter, because the destructor may still write to it.
  Emitter(Sink sink, bool utf16) : sink_(sink), utf16_(utf16) {}
  ~Emitter() { Flush(); }

  // Passes bytes through with no transcoding and no character count; they still count towards the
  // size. The byte order mark needs this path.
  void Raw(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(s[i]);
  }
  void Put(const char *s, size_t n) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    // Walks the UTF-8 input one character at a time, the lead byte giving the length. The step is
    // taken in UTF-8 mode too, because the character counts depend on it.
    for (size_t i = 0; i < n;) {
      unsigned c = u[i];
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (len > n - i) len = 1;  // cut short: pass the byte on as it is
      // Counts code points, not output units: a character that becomes a surrogate pair in UTF-16
      // still counts once.
      ++stats_.characters;
      if (c >= 0x80) ++stats_.nonAsciiChars;
      if (!utf16_) {
        Raw(s + i, len);
      } else {
        // Joins the payload bits of the UTF-8 bytes. For C3 A9 that is (0x03 << 6) | 0x29 = 0xE9,
        // which goes out as the bytes E9 00.
        uint32_t cp = len == 1   ? c
                      : len == 2 ? ((c & 0x1F) << 6) | (u[i + 1] & 0x3F)
                      : len == 3 ? ((c & 0x0F) << 12) | ((u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F)
                                 : ((c & 0x07) << 18) | ((u[i + 1] & 0x3F) << 12) |
                                       ((u[i + 2] & 0x3F) << 6) | (u[i + 3] & 0x3F);
        if (cp >= 0x10000) {
          // Characters beyond the basic plane need two units. For F0 9F 99 82, cp is 0x1F642; less
          // 0x10000 it is 0xF642, whose upper bits give 0xD83D and whose lower ten bits give
          // 0xDE42.
          cp -= 0x10000;
          Unit(0xD800 + (cp >> 10));
          Unit(0xDC00 + (cp & 0x3FF));
        } else {
          Unit(cp);
        }
      }
      i += len;
    }
  }
  void Put(const char *s) { Put(s, strlen(s)); }
  void Put(const std::string &s) { Put(s.data(), s.size()); }
  void Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // Includes what still waits in the block, so the size tests in the generators see every byte at
  // once and not in steps of 64 KiB. In UTF-16 mode these are the transcoded bytes.
  uint64_t Bytes() const { return stats_.bytes + used_; }
  GenStats Stats() const {
    GenStats s = stats_;
    // Adds the waiting bytes to a copy, so asking for the statistics does not disturb the count
    // that Flush keeps.
    s.bytes += used_;
    return s;
  }

  // An empty block is not passed on, so a second call, such as the destructor's after an explicit
  // flush, does nothing. The sink returns no result here; one that can fail has to remember it in
  // its own context.
  void Flush() {
    if (used_ == 0) return;
    sink_.write(sink_.ctx, block_, used_);
    stats_.bytes += used_;
    used_ = 0;
  }

 private:
  void Unit(uint32_t u) {
    // Low byte first: UTF-16 little-endian, which has to agree with the byte order mark that
    // MarkupHeavy writes.
    Byte(static_cast<char>(u & 0xFF));
    Byte(static_cast<char>(u >> 8));
  }
  void Byte(char b) {
    block_[used_++] = b;
    // Flushing as soon as the block is full keeps used_ below the block size between calls, so the
    // store above needs no check of its own.
    if (used_ == sizeof block_) Flush();
  }

  Sink sink_;
  bool utf16_;
  char block_[1 << 16];
  // Bytes waiting in block_. stats_.bytes holds only those already handed over, and the two
  // together are the size so far.
  size_t used_ = 0;
  GenStats stats_ = {0, 0, 0};
};

void Emitter::Printf(const char *format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // vsnprintf returns the length the whole result would have had, which may exceed the buffer. The
  // text is then cut to 1023 bytes, so a format and its arguments must stay within that or the
  // markup loses its end. A negative result, an error, puts nothing.
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  if (n > 0) Put(buf, static_cast<size_t>(n));
}

// ---- Word lists ----------------------------------------------------------------

const char *const kEnglish[] = {
    "the",      "of",      "and",      "to",        "in",        "a",        "is",       "that",
    "for",      "it",      "as",       "was",       "with",      "be",       "by",       "on",
    "not",      "he",      "this",     "are",       "or",        "his",      "from",     "at",
    "which",    "but",     "have",     "an",        "had",       "they",     "you",      "were",
    "their",    "one",     "all",      "we",        "can",       "her",      "has",      "there",
    "been",     "if",      "more",     "when",      "will",      "would",    "who",      "so",
    "no",       "river",   "harbour",  "morning",   "letters",   "merchant", "quietly",  "window",
    "question", "history", "mountain", "evening",   "travelled", "answered", "document", "stream",
    "village",  "station", "promised", "carefully", "northern",  "library",
};
// Latin words with one or two accented letters.
const char *const kAccented[] = {
    "caf\xC3\xA9",
    "na\xC3\xAFve",
    "\xC3\xBC"
    "ber",
    "se\xC3\xB1or",
    "fa\xC3\xA7"
    "ade",
    "d\xC3\xA9j\xC3\xA0",
    "sm\xC3\xB6rg\xC3\xA5sbord",
    "\xC3\x86r\xC3\xB8",
    "cr\xC3\xA8me",
    "M\xC3\xBCller",
    "Z\xC3\xBCrich",
    "\xC3\xA9t\xC3\xA9",
    "r\xC3\xA9sum\xC3\xA9",
    "ni\xC3\xB1o",
    "co\xC3\xB6perate",
    "\xC5\x81\xC3\xB3"
    "d\xC5\xBA",
};
// Words written wholly beyond ASCII: Greek, Cyrillic, CJK, and a rare
// character outside the basic plane.
const char *const kForeign[] = {
    "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",                  // Greek
    "\xCE\xB8\xCE\xAC\xCE\xBB\xCE\xB1\xCF\x83\xCF\x83\xCE\xB1",  // Greek
    "\xD0\xB1\xD1\x8B\xD1\x81\xD1\x82\xD1\x80\xD0\xBE",          // Cyrillic
    "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82",                  // Cyrillic
    "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0",                  // Cyrillic
    "\xE8\xA7\xA3\xE6\x9E\x90",                                  // CJK
    "\xE6\x96\x87\xE6\x9B\xB8",                                  // CJK
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",                      // CJK
    "\xF0\x9F\x99\x82",                                          // beyond the BMP
};
// The last name is split into two literals because a hex escape takes in every hex digit that
// follows: without the split, the final e would be read as part of \xA9. The same holds for names
// ending in a or d after an escape.
const char *const kFirstNames[] = {"Anna",
                                   "Jonas",
                                   "Maria",
                                   "Kenji",
                                   "Olga",
                                   "Pierre",
                                   "Fatima",
                                   "Lars",
                                   "Chen",
                                   "Sofia",
                                   "Jos\xC3\xA9",
                                   "Ren\xC3\xA9"
                                   "e"};
const char *const kLastNames[] = {"Smith",
                                  "M\xC3\xBCller",
                                  "Rossi",
                                  "Tanaka",
                                  "Ivanova",
                                  "Dubois",
                                  "Haddad",
                                  "Nilsson",
                                  "Wang",
                                  "Garc\xC3\xAD"
                                  "a",
                                  "Kowalski",
                                  "Okafor"};
const char *const kCountries[] = {"DE", "FR", "US", "JP", "BR", "IN", "SE", "IT", "NG", "CN"};
const char *const kCurrencies[] = {"EUR", "USD", "JPY", "SEK", "BRL", "INR"};
const char *const kProducts[] = {"Widget",  "Gadget", "Sprocket", "Bracket", "Valve",
                                 "Bearing", "Cable",  "Adapter",  "Sensor",  "Switch"};
const char *const kColours[] = {"blue", "red", "steel", "black", "green", "white", "amber"};
const char *const kStatuses[] = {"open", "paid", "shipped", "returned", "cancelled"};

void Words(Emitter &out, Rng &rng, int count) {
  // Writes count words with single spaces between them and none at the ends; a count of 0 writes
  // nothing. Of a hundred draws, 0 to 11 give a foreign word, 12 to 21 an accented one and the
  // other 78 an English one.
  for (int i = 0; i < count; ++i) {
    if (i) out.Put(" ", 1);
    unsigned r = rng.Below(100);
    out.Put(r < 12 ? rng.Pick(kForeign) : r < 22 ? rng.Pick(kAccented) : rng.Pick(kEnglish));
  }
}

// ---- Text-heavy: a long book -----------------------------------------------------

void TextHeavy(Emitter &out, Rng &rng, uint64_t target) {
  out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<book lang=\"mul\">\n");
  int chapter = 0;
  // The target is tested only between chapters and paragraphs, so no element is left open and the
  // document runs past the target by at most about one paragraph and the closing tags.
  while (out.Bytes() < target) {
    out.Printf("<chapter number=\"%d\">\n<title>", ++chapter);
    Words(out, rng, 3 + rng.Below(5));
    out.Put("</title>\n");
    int paragraphs = 8 + rng.Below(12);
    for (int p = 0; p < paragraphs && out.Bytes() < target; ++p) {
      out.Put("<p>");
      int words = 300 + rng.Below(1200);
      // Starts at 3 for the <p> already on the line.
      int column = 3;
      for (int w = 0; w < words; ++w) {
        // Shares in a thousand: 165 foreign words, 110 accented ones, 13 references (8, 3 and 2 of
        // the three sorts) and 712 English words. The references break up the character data, and
        // the parser must replace them.
        unsigned r = rng.Below(1000);
        const char *word;
        if (r < 165) {
          word = rng.Pick(kForeign);
        } else if (r < 275) {
          word = rng.Pick(kAccented);
        } else if (r < 283) {
          word = "&amp;";
        } else if (r < 286) {
          word = "&#x2014;";
        } else if (r < 288) {
          word = "&lt;";
        } else {
          word = rng.Pick(kEnglish);
        }
        // The first test keeps emphasis to English words, about one in 90 of them. As it comes
        // first, the other words do not use up a draw here.
        if (r >= 288 && rng.OneIn(90)) {
          out.Put("<em>");
          out.Put(word);
          out.Put("</em>");
        } else {
          out.Put(word);
        }
        // Counts bytes, not characters, and leaves out the em tags, so the column is only a rough
        // width: a Greek word of five letters adds 11.
        column += static_cast<int>(strlen(word)) + 1;
        // The line break takes the place of the space, or of the full stop if it falls after the
        // last word, so exactly one character follows each word.
        if (column > 72) {
          out.Put("\n", 1);
          column = 0;
        } else {
          out.Put(w + 1 == words ? "." : " ", 1);
        }
      }
      out.Put("</p>\n");
    }
    out.Put("</chapter>\n");
  }
  out.Put("</book>\n");
}

// ---- Markup-heavy: a data export --------------------------------------------------

void MarkupHeavy(Emitter &out, Rng &rng, uint64_t target, bool utf16) {
  if (utf16) {
    // Must go out raw and first: Put would transcode each of the two bytes as if it were a
    // character of its own. The declaration after it goes through Put and so comes out in UTF-16.
    out.Raw("\xFF\xFE", 2);
    out.Put("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
  } else {
    out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  }
  out.Put("<export generated=\"2024-01-31T23:59:59Z\" source=\"ledger\" version=\"3\">\n");
  // Tested once per record, so a record is always whole and the overshoot is at most one record
  // and the end tag.
  for (unsigned id = 1; out.Bytes() < target; ++id) {
    // Drawn once per record, so that the lines and the total name the same currency.
    const char *currency = rng.Pick(kCurrencies);
    out.Printf(" <record id=\"r%u\" type=\"%s\" status=\"%s\">\n", id,
               rng.OneIn(4) ? "refund" : "order", rng.Pick(kStatuses));
    out.Printf("  <customer id=\"c%u\" country=\"%s\" tier=\"%s\">%s %s</customer>\n",
               rng.Below(100000), rng.Pick(kCountries), rng.OneIn(5) ? "gold" : "standard",
               rng.Pick(kFirstNames), rng.Pick(kLastNames));
    out.Printf("  <date value=\"2023-%02u-%02u\" tz=\"UTC\"/>\n", 1 + rng.Below(12),
               1 + rng.Below(28));
    unsigned lines = 1 + rng.Below(4), cents = 0;
    for (unsigned l = 0; l < lines; ++l) {
      unsigned qty = 1 + rng.Below(9), price = 100 + rng.Below(99900);
      // Amounts are kept in whole cents, so the total is exactly the sum of the lines. The largest
      // is 4 lines of 9 at 99999 cents, 3599964, well within an unsigned.
      cents += qty * price;
      out.Printf(
          "  <line sku=\"SKU-%05u\" qty=\"%u\" price=\"%u.%02u\" currency=\"%s\">%s %s</line>\n",
          rng.Below(100000), qty, price / 100, price % 100, currency, rng.Pick(kProducts),
          rng.Pick(kColours));
    }
    // The tax is a fifth of the total, worked in cents: for cents = 12345 the amount is 123.45,
    // and 12345 / 500 = 24 with (12345 / 5) % 100 = 69 gives a tax of 24.69.
    out.Printf(
        "  <total amount=\"%u.%02u\" currency=\"%s\" tax=\"%u.%02u\" rounding=\"half-up\">"
        "%u.%02u</total>\n",
        cents / 100, cents % 100, currency, cents / 500, (cents / 5) % 100, cents / 100,
        cents % 100);
    if (rng.OneIn(3)) {
      out.Put("  <note lang=\"en\" kind=\"free\">");
      Words(out, rng, 2 + rng.Below(6));
      out.Put("</note>\n");
    }
    out.Put(" </record>\n");
  }
  out.Put("</export>\n");
}

// ---- Auction site: nested records with mixed content --------------------------------

void MixedText(Emitter &out, Rng &rng, int words) {
  out.Put("<text>");
  // About one word in ten is wrapped in an element, each of the three tags having one chance in
  // 30. The element closes right after its word, so these never nest.
  for (int w = 0; w < words; ++w) {
    if (w) out.Put(" ", 1);
    unsigned r = rng.Below(30);
    const char *tag = r == 0 ? "bold" : r == 1 ? "keyword" : r == 2 ? "emph" : nullptr;
    if (tag) out.Printf("<%s>", tag);
    out.Put(rng.Below(100) < 10 ? rng.Pick(kAccented) : rng.Pick(kEnglish));
    if (tag) out.Printf("</%s>", tag);
  }
  out.Put("</text>\n");
}

void Date(Emitter &out, Rng &rng, const char *tag) {
  // Days stop at 28, so every month and year drawn gives a real date. Years run from 2000 to 2024.
  // The tag is used at both ends, so it must be a bare name without attributes.
  out.Printf("<%s>%02u/%02u/20%02u</%s>\n", tag, 1 + rng.Below(12), 1 + rng.Below(28),
             rng.Below(25), tag);
}

void Auction(Emitter &out, Rng &rng, uint64_t target) {
  // Each section gets its share of the document, in this order.
  const double shares[] = {0.45, 0.05, 0.22, 0.18, 0.10};
  const char *const regions[] = {"africa", "asia", "australia", "europe", "namerica", "samerica"};
  // The running sum of the shares. Sections end at absolute positions in the document, so one that
  // overshoots shortens the next and the error does not add up: at 45, 50, 72 and 90 per cent of
  // the target.
  double done = 0;
  out.Put("<?xml version=\"1.0\" standalone=\"yes\"?>\n<site>\n");
  // The next id of each sort. Ids start at 0, and the auctions come last because they draw their
  // references from the final counts of items and people.
  unsigned items = 0, people = 0, opens = 0, categories = 0;

  done += shares[0];
  out.Put("<regions>\n");
  for (size_t r = 0; r < 6; ++r) {
    out.Printf("<%s>\n", regions[r]);
    // The six regions split the first share evenly: for a target of 1000000 bytes they end at
    // 75000, 150000 and so on to 450000. With a tiny target a region may hold no item, but its
    // tags are still written.
    uint64_t regionEnd = static_cast<uint64_t>(target * (shares[0] * (r + 1) / 6));
    while (out.Bytes() < regionEnd) {
      out.Printf("<item id=\"item%u\"%s>\n<location>%s</location>\n<quantity>%u</quantity>\n",
                 items++, rng.OneIn(10) ? " featured=\"yes\"" : "", rng.Pick(kCountries),
                 1 + rng.Below(3));
      out.Put("<name>");
      Words(out, rng, 2 + rng.Below(3));
      out.Put("</name>\n<payment>Creditcard, Personal Check, Cash</payment>\n<description>\n");
      if (rng.OneIn(2)) {
        MixedText(out, rng, 20 + rng.Below(80));
      } else {
        out.Put("<parlist>\n");
        // The count is drawn once, in the initialiser. In the loop condition it would be drawn
        // again at each pass, changing both the number of items and all later choices. The other
        // loops of this shape do the same.
        for (unsigned i = 0, n = 2 + rng.Below(3); i < n; ++i) {
          out.Put("<listitem>\n");
          MixedText(out, rng, 10 + rng.Below(40));
          out.Put("</listitem>\n");
        }
        out.Put("</parlist>\n");
      }
      out.Put("</description>\n<shipping>Will ship internationally</shipping>\n");
      for (unsigned i = 0, n = 1 + rng.Below(4); i < n; ++i)
        out.Printf("<incategory category=\"category%u\"/>\n", rng.Below(1000));
      out.Put("<mailbox>\n");
      // May draw 0, which leaves an empty mailbox element; people's watches and an auction's
      // bidders can be missing in the same way.
      for (unsigned i = 0, n = rng.Below(3); i < n; ++i) {
        out.Printf("<mail>\n<from>%s %s mailto:%s@example.org</from>\n<to>%s %s</to>\n",
                   rng.Pick(kFirstNames), rng.Pick(kLastNames), rng.Pick(kEnglish),
                   rng.Pick(kFirstNames), rng.Pick(kLastNames));
        Date(out, rng, "date");
        MixedText(out, rng, 15 + rng.Below(60));
        out.Put("</mail>\n");
      }
      out.Put("</mailbox>\n</item>\n");
    }
    out.Printf("</%s>\n", regions[r]);
  }
  out.Put("</regions>\n");

  done += shares[1];
  out.Put("<categories>\n");
  while (out.Bytes() < target * done) {
    out.Printf("<category id=\"category%u\">\n<name>", categories++);
    Words(out, rng, 1 + rng.Below(3));
    out.Put("</name>\n<description>\n");
    MixedText(out, rng, 10 + rng.Below(50));
    out.Put("</description>\n</category>\n");
  }
  out.Put("</categories>\n");

  done += shares[2];
  out.Put("<people>\n");
  while (out.Bytes() < target * done) {
    const char *first = rng.Pick(kFirstNames), *last = rng.Pick(kLastNames);
    out.Printf(
        "<person id=\"person%u\">\n<name>%s %s</name>\n"
        "<emailaddress>mailto:%s.%u@example.com</emailaddress>\n",
        people++, first, last, rng.Pick(kEnglish), rng.Below(10000));
    if (rng.OneIn(2))
      out.Printf("<phone>+%u (%u) %u</phone>\n", rng.Below(99), rng.Below(999), rng.Below(9999999));
    if (rng.OneIn(2)) {
      out.Printf(
          "<address>\n<street>%u %s St</street>\n<city>%s</city>\n<country>%s</country>\n"
          "<zipcode>%u</zipcode>\n</address>\n",
          1 + rng.Below(99), rng.Pick(kEnglish), rng.Pick(kAccented), rng.Pick(kCountries),
          rng.Below(99999));
    }
    // The padding keeps each group at four digits: a draw of 42 is written as 0042.
    if (rng.OneIn(3))
      out.Printf("<creditcard>%04u %04u %04u %04u</creditcard>\n", rng.Below(10000),
                 rng.Below(10000), rng.Below(10000), rng.Below(10000));
    if (rng.OneIn(2)) {
      out.Printf("<profile income=\"%u.%02u\">\n", 10000 + rng.Below(90000), rng.Below(100));
      for (unsigned i = 0, n = rng.Below(5); i < n; ++i)
        out.Printf("<interest category=\"category%u\"/>\n", rng.Below(1000));
      out.Printf(
          "<education>%s</education>\n<gender>%s</gender>\n<business>%s</business>\n"
          "<age>%u</age>\n</profile>\n",
          rng.OneIn(2) ? "Graduate School" : "College", rng.OneIn(2) ? "female" : "male",
          rng.OneIn(2) ? "Yes" : "No", 18 + rng.Below(60));
    }
    out.Put("<watches>\n");
    for (unsigned i = 0, n = rng.Below(4); i < n; ++i)
      out.Printf("<watch open_auction=\"open_auction%u\"/>\n", rng.Below(10000));
    out.Put("</watches>\n</person>\n");
  }
  out.Put("</people>\n");

  done += shares[3];
  out.Put("<open_auctions>\n");
  while (out.Bytes() < target * done) {
    // In cents, from 1.00 to 200.99.
    unsigned price = 100 + rng.Below(20000);
    out.Printf("<open_auction id=\"open_auction%u\">\n<initial>%u.%02u</initial>\n", opens++,
               price / 100, price % 100);
    for (unsigned i = 0, n = rng.Below(6); i < n; ++i) {
      out.Put("<bidder>\n");
      Date(out, rng, "date");
      // The + 1 in the reference draws keeps the divisor above 0 even if no person or item was
      // written, as can happen with a very small target.
      out.Printf(
          "<time>%02u:%02u:%02u</time>\n<personref person=\"person%u\"/>\n"
          "<increase>%u.%02u</increase>\n</bidder>\n",
          rng.Below(24), rng.Below(60), rng.Below(60), rng.Below(people + 1), 1 + rng.Below(50),
          rng.Below(100));
    }
    // Dividing by 90 instead of 100 keeps the current price from falling below the initial one:
    // 5000 gives 50.00 at first and 55.00 now.
    out.Printf(
        "<current>%u.%02u</current>\n<itemref item=\"item%u\"/>\n<seller person=\"person%u\"/>\n",
        price / 90, price % 100, rng.Below(items + 1), rng.Below(people + 1));
    out.Printf("<annotation>\n<author person=\"person%u\"/>\n<description>\n",
               rng.Below(people + 1));
    MixedText(out, rng, 10 + rng.Below(40));
    out.Printf(
        "</description>\n<happiness>%u</happiness>\n</annotation>\n<quantity>1</quantity>\n"
        "<type>Regular</type>\n<interval>\n",
        1 + rng.Below(10));
    Date(out, rng, "start");
    Date(out, rng, "end");
    out.Put("</interval>\n</open_auction>\n");
  }
  out.Put("</open_auctions>\n");

  out.Put("<closed_auctions>\n");
  // The last section runs to the full target and not to a sum of shares, so rounding in the sum
  // cannot end the document early.
  while (out.Bytes() < target) {
    out.Printf(
        "<closed_auction>\n<seller person=\"person%u\"/>\n<buyer person=\"person%u\"/>\n"
        "<itemref item=\"item%u\"/>\n<price>%u.%02u</price>\n",
        rng.Below(people + 1), rng.Below(people + 1), rng.Below(items + 1), 1 + rng.Below(500),
        rng.Below(100));
    Date(out, rng, "date");
    out.Put("<quantity>1</quantity>\n<type>Featured</type>\n<annotation>\n<description>\n");
    MixedText(out, rng, 10 + rng.Below(30));
    out.Put("</description>\n</annotation>\n</closed_auction>\n");
  }
  out.Put("</closed_auctions>\n</site>\n");
}

// ---- A catalogue leaning on its internal subset ----------------------------------------

void DtdHeavy(Emitter &out, Rng &rng, uint64_t target) {
  // The defaults and entities here make the parser do work the body does not show. An entry
  // written with an id alone is reported with five attributes. &rights; refers to two further
  // entities and becomes "All rights reserved, © 2024 Northwind Publishing House.", while &sig;
  // and &bestseller; bring in elements. The entries below must keep to the order of the content
  // model: title, authors, publisher, price, blurb, signature.
  out.Put(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE catalog [\n"
      "<!ELEMENT catalog (entry*)>\n"
      "<!ELEMENT entry (title, author+, publisher, price, blurb?, signature?)>\n"
      "<!ELEMENT title (#PCDATA)>\n"
      "<!ELEMENT author (#PCDATA)>\n"
      "<!ELEMENT publisher (#PCDATA)>\n"
      "<!ELEMENT price (#PCDATA)>\n"
      "<!ELEMENT blurb (#PCDATA|em)*>\n"
      "<!ELEMENT em (#PCDATA)>\n"
      "<!ELEMENT signature (#PCDATA)>\n"
      "<!ATTLIST entry id ID #REQUIRED\n"
      "                status (active|sold|withdrawn) \"active\"\n"
      "                lang CDATA \"en\"\n"
      "                rev CDATA \"1.0\"\n"
      "                kind (book|ebook|audio) \"book\">\n"
      "<!ATTLIST price currency CDATA \"EUR\" taxed (yes|no) \"yes\">\n"
      "<!ATTLIST author role CDATA \"writer\">\n"
      "<!ATTLIST em style CDATA \"italic\">\n"
      "<!ENTITY pub \"Northwind Publishing House\">\n"
      "<!ENTITY city \"Z&#252;rich\">\n"
      "<!ENTITY copyright \"&#169; 2024\">\n"
      "<!ENTITY rights \"All rights reserved, &copyright; &pub;.\">\n"
      "<!ENTITY vat \"Prices include VAT where applicable; availability may vary.\">\n"
      "<!ENTITY sig \"<signature>&pub;, &city;</signature>\">\n"
      "<!ENTITY bestseller \"one of the <em>best-selling</em> titles of &pub;\">\n"
      "]>\n<catalog>\n");
  for (unsigned id = 1; out.Bytes() < target; ++id) {
    out.Printf("<entry id=\"e%u\"", id);
    if (rng.OneIn(5)) out.Put(" status=\"sold\"");
    if (rng.OneIn(8)) out.Put(" kind=\"ebook\"");
    out.Put(">\n<title>");
    Words(out, rng, 2 + rng.Below(5));
    out.Put("</title>\n");
    // One or two authors, since the content model asks for at least one. Those without a role get
    // the default "writer".
    for (unsigned a = 0, n = 1 + rng.Below(2); a < n; ++a) {
      if (rng.OneIn(4))
        out.Printf("<author role=\"editor\">%s %s</author>\n", rng.Pick(kFirstNames),
                   rng.Pick(kLastNames));
      else out.Printf("<author>%s %s</author>\n", rng.Pick(kFirstNames), rng.Pick(kLastNames));
    }
    out.Put(rng.OneIn(3) ? "<publisher>&pub;, &city;</publisher>\n"
                         : "<publisher>&pub;</publisher>\n");
    unsigned price = 500 + rng.Below(9500);
    // About one price in six overrides the default currency; the rest leave it to the attribute
    // declaration, as all do with taxed.
    if (rng.OneIn(6))
      out.Printf("<price currency=\"USD\">%u.%02u</price>\n", price / 100, price % 100);
    else out.Printf("<price>%u.%02u</price>\n", price / 100, price % 100);
    if (!rng.OneIn(3)) {
      out.Put("<blurb>");
      Words(out, rng, 8 + rng.Below(20));
      // The entity carries an em element, which is allowed here because the blurb is declared with
      // mixed content.
      out.Put(rng.OneIn(3) ? "; &bestseller;. " : ". ");
      out.Put("&vat; &rights;</blurb>\n");
    }
    // Stands directly inside the entry, outside any text element: its replacement is a whole
    // signature element, the last child the content model allows.
    if (rng.OneIn(4)) out.Put("&sig;\n");
    out.Put("</entry>\n");
  }
  out.Put("</catalog>\n");
}

// ---- Atom-like feed: names in namespaces throughout ---------------------------------

// Entries of a feed in the default namespace, with media thumbnails and
// thread counts in two prefixed namespaces, prefixed attributes among plain
// ones, and now and then an entry that declares a namespace of its own.
void AtomFeed(Emitter &out, Rng &rng, uint64_t target) {
  out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  // The default namespace covers the unprefixed elements but not unprefixed attributes. The xml
  // prefix is bound by the standard itself, so xml:lang needs no declaration.
  out.Put(
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\"\n"
      "      xmlns:thr=\"http://purl.org/syndication/thread/1.0\" xml:lang=\"en\">\n"
      " <title type=\"text\">Ledger of widgets</title>\n"
      " <id>urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6</id>\n"
      " <updated>2024-01-31T23:59:59Z</updated>\n");
  for (unsigned id = 1; out.Bytes() < target; ++id) {
    // Kept for the whole entry: the ext prefix is in scope only where the start tag declares it,
    // so the ext:rank element further down must depend on the same draw, or its prefix would be
    // unbound.
    bool extended = rng.OneIn(8);
    out.Put(extended ? " <entry xmlns:ext=\"https://example.org/ns/ext\">\n" : " <entry>\n");
    out.Printf("  <id>tag:example.org,2024:entry-%u</id>\n", id);
    out.Put("  <title type=\"text\">");
    Words(out, rng, 3 + rng.Below(5));
    out.Put("</title>\n");
    out.Printf("  <updated>2023-%02u-%02uT%02u:%02u:00Z</updated>\n", 1 + rng.Below(12),
               1 + rng.Below(28), rng.Below(24), rng.Below(60));
    out.Printf("  <author><name>%s %s</name><uri>https://example.org/~u%u</uri></author>\n",
               rng.Pick(kFirstNames), rng.Pick(kLastNames), rng.Below(10000));
    out.Printf(
        "  <link rel=\"alternate\" type=\"text/html\" href=\"https://example.org/posts/%u\"/>\n",
        id);
    // Plain and prefixed attributes share one tag, so a namespace-aware parser has to resolve thr
    // for some of them and leave the others without a namespace.
    out.Printf(
        "  <link rel=\"replies\" type=\"application/atom+xml\" href=\"https://example.org/posts/%u/"
        "comments\" thr:count=\"%u\" thr:updated=\"2024-01-%02uT10:00:00Z\"/>\n",
        id, rng.Below(50), 1 + rng.Below(28));
    out.Printf("  <category term=\"%s\" scheme=\"https://example.org/tags\"/>\n",
               rng.Pick(kProducts));
    out.Printf(
        "  <media:thumbnail url=\"https://img.example.org/%u.jpg\" width=\"120\" height=\"90\"/>\n",
        id);
    out.Printf(
        "  <media:content url=\"https://img.example.org/%u-full.jpg\" medium=\"image\" "
        "type=\"image/jpeg\"><media:title>%s %s</media:title></media:content>\n",
        id, rng.Pick(kColours), rng.Pick(kProducts));
    // 1 + Below(id) gives 1 to id, so a reply points to this entry or an earlier one. Ids start at
    // 1, which also keeps the divisor above 0.
    if (rng.OneIn(3))
      out.Printf(
          "  <thr:in-reply-to ref=\"tag:example.org,2024:entry-%u\" "
          "href=\"https://example.org/posts/%u\"/>\n",
          1 + rng.Below(id), 1 + rng.Below(id));
    if (extended) out.Printf("  <ext:rank ext:scale=\"10\">%u</ext:rank>\n", rng.Below(10));
    out.Put("  <summary type=\"text\">");
    Words(out, rng, 8 + rng.Below(20));
    out.Put("</summary>\n </entry>\n");
  }
  out.Put("</feed>\n");
}

void WriteToString(void *ctx, const char *bytes, size_t length) {
  static_cast<std::string *>(ctx)->append(bytes, length);
}

// The context of WriteToFile. As a sink's write has no result, a failure is kept here and read
// once the document is done.
struct FileSink {
  FILE *file;
  bool failed;
};

void WriteToFile(void *ctx, const char *bytes, size_t length) {
  FileSink *f = static_cast<FileSink *>(ctx);
  // A short write sets the flag, and nothing clears it. Later blocks are still tried, so the
  // generator runs to its end either way.
  if (fwrite(bytes, 1, length, f->file) != length) f->failed = true;
}

}  // namespace

// The target is a lower bound: each generator stops at the first test that finds it reached and
// then closes its elements. Even a target of 0 gives a document with its root element.
GenStats Generate(DocKind kind, uint64_t targetBytes, Sink sink, uint64_t seed) {
  Rng rng{seed};
  Emitter out(sink, kind == DocKind::MarkupUtf16);
  switch (kind) {
    case DocKind::TextHeavy: TextHeavy(out, rng, targetBytes); break;
    case DocKind::MarkupHeavy: MarkupHeavy(out, rng, targetBytes, false); break;
    // The same generator as the UTF-8 export. Its ASCII characters take two bytes each here, so
    // the same target is reached with about half the records.
    case DocKind::MarkupUtf16: MarkupHeavy(out, rng, targetBytes, true); break;
    case DocKind::Auction: Auction(out, rng, targetBytes); break;
    case DocKind::Dtd: DtdHeavy(out, rng, targetBytes); break;
    case DocKind::Atom: AtomFeed(out, rng, targetBytes); break;
  }
  // Hands over the last, partly filled block, so the sink has the whole document before the
  // statistics are returned.
  out.Flush();
  return out.Stats();
}

// Writes a root element d holding a single token; tokenBytes counts its content alone, without the
// delimiters. With 0 the token is empty.
GenStats GenerateLongToken(LongToken shape, uint64_t tokenBytes, Sink sink) {
  Emitter out(sink, false);
  // Holds no markup character, quote, hyphen or bracket, so it cannot end any of the four shapes
  // early. It is all ASCII, so it can be cut anywhere without splitting a character.
  static const char kFill[] = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
  const size_t fillLength = sizeof kFill - 1;
  switch (shape) {
    case LongToken::Comment: out.Put("<d><!--"); break;
    case LongToken::TextRun: out.Put("<d>"); break;
    case LongToken::AttributeValue: out.Put("<d a=\""); break;
    case LongToken::Cdata: out.Put("<d><![CDATA["); break;
  }
  for (uint64_t n = 0; n < tokenBytes;) {
    // Whole copies of the 62-byte filler, then the rest: 100 bytes are put as 62 and 38.
    size_t take = tokenBytes - n < fillLength ? static_cast<size_t>(tokenBytes - n) : fillLength;
    out.Put(kFill, take);
    n += take;
  }
  // Must mirror the opening switch. The attribute shape closes its own tag as an empty element, so
  // it has no </d>.
  switch (shape) {
    case LongToken::Comment: out.Put("--></d>"); break;
    case LongToken::TextRun: out.Put("</d>"); break;
    case LongToken::AttributeValue: out.Put("\"/>"); break;
    case LongToken::Cdata: out.Put("]]></d>"); break;
  }
  out.Flush();
  return out.Stats();
}

// Appends to whatever the string already holds. The string is not copied, so it must live as long
// as the sink is used.
Sink StringSink(std::string *out) { return Sink{WriteToString, out}; }

bool GenerateFile(DocKind kind, uint64_t targetBytes, const std::string &path, GenStats *stats,
                  uint64_t seed) {
  FileSink f{fopen(path.c_str(), "wb"), false};
  // On this path *stats is left untouched.
  if (!f.file) return false;
  *stats = Generate(kind, targetBytes, Sink{WriteToFile, &f}, seed);
  // Generate has flushed the emitter by now, but stdio may still hold bytes that reach the file
  // only on closing, so a full disk may show up only here. On failure the partial file stays, and
  // *stats counts the bytes handed over, not those stored.
  if (fclose(f.file) != 0) f.failed = true;
  return !f.failed;
}

}  // namespace bench
