// What documents built to be costly cost: work that must stay linear in the
// document's size, measured as the ratio of the time at 4N to the time at N
// within one run (the best of several tries each, so a busy machine only
// slows both), never as absolute times. A linear path gives about 4 (up to
// 6 on a busy machine, and as tables outgrow the caches), a quadratic one
// 16; the bound of 8 lies between.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "engine/parser_record.h"

namespace sprax {
namespace {

void OnStart(void *, const char *, const char **) {}
void OnEnd(void *, const char *) {}

// Seconds one parse of doc takes, with element handlers as every
// application has them (and `external` for external entities, when given),
// whole or in pieces of `piece` bytes; the parse must succeed.
double ParseSeconds(const std::string &doc, ExternalEntityRefHandler external = nullptr,
                    size_t piece = 0) {
  Parser *p = NewParser();
  InstallElementHandlers(p, OnStart, OnEnd);
  if (external) InstallExternalEntityRefHandler(p, external);
  auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (size_t at = 0; piece && ok && at < doc.size(); at += piece)
    ok = ParsePiece(p, doc.data() + at, int(std::min(piece, doc.size() - at)), 0);
  if (ok) ok = piece ? ParsePiece(p, nullptr, 0, 1) : ParsePiece(p, doc.data(), int(doc.size()), 1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(ok) << ErrorMessage(LastError(p));
  FreeParser(p);
  return seconds;
}

// How much longer a document of 4N parts takes than one of N: the best of
// seven parses of each, taken in turn so that a load on the machine weighs
// on both alike, and measured again up to four times while the ratio looks
// quadratic, since a burst of load can still fall on the larger ones. A
// quadratic path gives 16 every time.
double GrowthAt4N(const std::function<std::string(int)> &build, int n,
                  ExternalEntityRefHandler external = nullptr, size_t piece = 0) {
  std::string small = build(n), large = build(4 * n);
  double growth = 1e9;
  for (int round = 0; round < 5 && growth >= 8.0; ++round) {
    double bestSmall = 1e9, bestLarge = 1e9;
    for (int t = 0; t < 7; ++t) {
      bestSmall = std::min(bestSmall, ParseSeconds(small, external, piece));
      bestLarge = std::min(bestLarge, ParseSeconds(large, external, piece));
    }
    growth = std::min(growth, bestLarge / std::max(bestSmall, 1e-6));
  }
  return growth;
}

// Distinct names that h * 33 + byte sends to one sum: sixteen blocks of "Ab"
// or "BA", which add the same to any sum.
std::string FloodName(int k) {
  std::string n;
  for (int b = 0; b < 16; ++b) n += (k >> b & 1) ? "Ab" : "BA";
  return n;
}

TEST(Costs, NamesBuiltToCollideCostLinearTime) {
  struct Case {
    const char *what;
    std::function<std::string(int)> build;
  } cases[] = {
      // A declared attribute makes every start tag look up its type.
      {"element names",
       [](int n) {
         std::string d = "<!DOCTYPE r [<!ATTLIST z a CDATA 'v'>]><r>";
         for (int k = 0; k < n; ++k) d += "<" + FloodName(k) + "/>";
         return d + "</r>";
       }},
      {"attribute names of one tag",
       [](int n) {
         std::string d = "<r";
         for (int k = 0; k < n; ++k) d += " " + FloodName(k) + "=''";
         return d + "/>";
       }},
      {"entity names",
       [](int n) {
         std::string d = "<!DOCTYPE r [";
         for (int k = 0; k < n; ++k) d += "<!ENTITY " + FloodName(k) + " 'x'>";
         d += "]><r>";
         for (int k = 0; k < n; ++k) d += "&" + FloodName(k) + ";";
         return d + "</r>";
       }},
  };
  for (const Case &c : cases) {
    double growth = GrowthAt4N(c.build, 4000);
    EXPECT_LT(growth, 8.0) << c.what;
    std::printf("%s: time at 4N / time at N = %.2f\n", c.what, growth);
  }
}

// A start tag far longer than a piece is held from piece to piece: each
// goes on where the scan of the last one stopped, not from the tag's "<",
// though the content loop takes other start tags past the tokenizer.
TEST(Costs, StartTagsHeldOverManyPiecesCostLinearTime) {
  auto build = [](int n) {
    std::string d = "<r><t";
    for (int k = 0; k < n; ++k) d += " a" + std::to_string(k) + "='v'";
    return d + "/></r>";
  };
  double growth = GrowthAt4N(build, 4000, nullptr, 512);
  EXPECT_LT(growth, 8.0);
  std::printf("time at 4N / time at N = %.2f\n", growth);
}

std::string Repeat(const std::string &s, int n);

// An application's resolver that finds every external entity empty: the
// entity still gets its parser, with the reference's context.
int EmptyEntity(Parser *parser, const char *context, const char *, const char *, const char *) {
  Parser *child = NewEntityParser(parser, context);
  if (!child) return 0;
  bool ok = ParsePiece(child, "", 0, 1);
  FreeParser(child);
  return ok;
}

TEST(Costs, ReferencesToExternalEntitiesCostLinearTimeInTheDtd) {
  // N declarations of entities and of attribute defaults, and N references
  // to an external entity: each reference's parser must reach the DTD
  // without copying it, and its context must not walk the tables.
  auto build = [](int n) {
    std::string d = "<!DOCTYPE d [<!ENTITY x SYSTEM 'x.xml'>";
    for (int k = 0; k < n; ++k) {
      std::string i = std::to_string(k);
      d += "<!ENTITY e" + i + " 'v'><!ATTLIST t" + i + " a" + i + " CDATA 'v'>";
    }
    return d + "]><d>" + Repeat("&x;", n) + "</d>";
  };
  double growth = GrowthAt4N(build, 2000, EmptyEntity);
  EXPECT_LT(growth, 8.0);
  std::printf("time at 4N / time at N = %.2f\n", growth);
}

// ---- amplification: what handlers receive is charged, not only what is
// expanded ----

// Counts the bytes handed to handlers, and reads external entities from a
// table, each with a parser of its own, as an application would.
struct Delivery {
  std::map<std::string, std::string> entities;  // system id -> text
  uint64_t bytes = 0;                           // delivered so far
  int entityError = ErrNone;                    // first error of an entity's parser

  static Delivery *Of(void *ctx) { return static_cast<Delivery *>(ctx); }
  static void Start(void *ctx, const char *name, const char **atts) {
    Delivery *d = Of(ctx);
    d->bytes += std::strlen(name);
    for (; *atts; ++atts) d->bytes += std::strlen(*atts);
  }
  static void End(void *, const char *) {}
  static void Text(void *ctx, const char *, int len) { Of(ctx)->bytes += uint64_t(len); }
  static void Attlist(void *ctx, const char *name, StringList *names) {
    Delivery *d = Of(ctx);
    d->bytes += std::strlen(name);
    for (int i = 0; i < names->count; ++i) d->bytes += std::strlen(names->items[i]);
  }
  static int External(Parser *parser, const char *context, const char *base, const char *systemId,
                      const char *publicId) {
    Delivery *d = Of(UserContext(parser));
    for (const char *s : {context, base, systemId, publicId})
      if (s) d->bytes += std::strlen(s);
    const std::string &text = d->entities.at(systemId);
    Parser *child = NewEntityParser(parser, context);
    if (!child) return 0;
    bool ok = ParsePiece(child, text.data(), int(text.size()), 1);
    if (!ok && d->entityError == ErrNone) d->entityError = LastError(child);
    FreeParser(child);
    return ok;
  }
  // Parses doc; gives the error that stopped it, the entity's own first.
  int Run(const std::string &doc) {
    Parser *p = NewParser();
    SetUserContext(p, this);
    InstallElementHandlers(p, Start, End);
    InstallCharacterDataHandler(p, Text);
    InstallAttlistDeclHandler(p, Attlist);
    InstallExternalEntityRefHandler(p, External);
    (void)ParsePiece(p, doc.data(), int(doc.size()), 1);
    int error = entityError != ErrNone ? entityError : LastError(p);
    FreeParser(p);
    return error;
  }
};

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Internal entities l0 (ten bytes, or `innermost`) to l<levels>, each but
// the first ten references to the one before.
std::string Ladder(int levels, const std::string &innermost = "xxxxxxxxxx") {
  std::string d = "<!ENTITY l0 '" + innermost + "'>";
  for (int k = 1; k <= levels; ++k)
    d += "<!ENTITY l" + std::to_string(k) + " '" + Repeat("&l" + std::to_string(k - 1) + ";", 10) +
         "'>";
  return d;
}

TEST(Costs, WhatHandlersReceiveIsChargedToTheExpansionBudget) {
  struct Case {
    const char *what;
    std::string doc;
    std::map<std::string, std::string> entities;
  } cases[] = {
      {"a 3 MB default built from entities, on every tag of its type",
       "<!DOCTYPE d [" + Ladder(5) + "<!ATTLIST e a CDATA '&l5;&l5;&l5;'>]><d>" +
           Repeat("<e/>", 30) + "</d>",
       {}},
      {"a 200 KB literal default on every tag",
       "<!DOCTYPE d [<!ATTLIST e a CDATA '" + std::string(200000, 'v') + "'>]><d>" +
           Repeat("<e/>", 1000) + "</d>",
       {}},
      {"a thousand defaults on each of 20,000 tags",
       "<!DOCTYPE d [<!ATTLIST e" +
           [] {
             std::string a;
             for (int i = 0; i < 1000; ++i) a += " a" + std::to_string(i) + " CDATA 'v'";
             return a;
           }() +
           ">]><d>" + Repeat("<e/>", 20000) + "</d>",
       {}},
      {"attribute-list reports of all the names so far, 4,000 times",
       "<!DOCTYPE d [" +
           [] {
             std::string a;
             for (int i = 0; i < 4000; ++i)
               a += "<!ATTLIST e a" + std::to_string(i) + " CDATA #IMPLIED>";
             return a;
           }() +
           "]><d/>",
       {}},
      {"external entities that each refer ten times to the next, six deep",
       "<!DOCTYPE d [" +
           [] {
             std::string a;
             for (int k = 1; k <= 6; ++k)
               a += "<!ENTITY e" + std::to_string(k) + " SYSTEM 'e" + std::to_string(k) + "'>";
             return a;
           }() +
           "]><d>&e1;</d>",
       [] {
         std::map<std::string, std::string> m;
         for (int k = 1; k < 6; ++k)
           m["e" + std::to_string(k)] = Repeat("&e" + std::to_string(k + 1) + ";", 10);
         m["e6"] = std::string(100, 'x');
         return m;
       }()},
      {"a nested bomb whose innermost entity is an external one",
       "<!DOCTYPE d [<!ENTITY x SYSTEM 'x'>" + Ladder(5, "&x;") + "]><d>&l5;</d>",
       {{"x", std::string(1000, 'x')}}},
      {"a 100 KB system id handed with each of a thousand references",
       "<!DOCTYPE d [<!ENTITY x SYSTEM '" + std::string(100000, 's') + "'>]><d>" +
           Repeat("&x;", 1000) + "</d>",
       {{std::string(100000, 's'), ""}}},
      {"contexts naming 800 open entities, handed with 10,000 references",
       "<!DOCTYPE d [<!ENTITY x SYSTEM 'x'><!ENTITY l1 '" + Repeat("&x;", 100) + "'>" +
           [] {
             std::string a;
             for (int k = 2; k <= 800; ++k)
               a += "<!ENTITY l" + std::to_string(k) + " '&l" + std::to_string(k - 1) + ";'>";
             return a;
           }() +
           "]><d>" + Repeat("&l800;", 100) + "</d>",
       {{"x", ""}}},
      {"one 1 MB external entity referred to a hundred times",
       "<!DOCTYPE d [<!ENTITY x SYSTEM 'x'>]><d>" + Repeat("&x;", 100) + "</d>",
       {{"x", std::string(1 << 20, 'x')}}},
  };
  for (const Case &c : cases) {
    Delivery d;
    d.entities = c.entities;
    EXPECT_EQ(d.Run(c.doc), ErrEntityExpansionLimit) << c.what;
    // Stopped before handing over more than the allowance, and one unit.
    uint64_t allowance = std::max<uint64_t>(kExpansionBytesThreshold, 100 * c.doc.size());
    EXPECT_LT(d.bytes, allowance + (2u << 20)) << c.what;
  }
}

}  // namespace
}  // namespace sprax
