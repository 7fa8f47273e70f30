// What documents built to be costly cost: work that must stay linear in the
// document's size, measured as the ratio of the time at 4N to the time at N
// within one run (the best of several tries each, so a busy machine only
// slows both), never as absolute times. A linear path gives about 4, a
// quadratic one 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "engine/parser.h"

namespace sprax {
namespace {

void OnStart(void *, const char *, const char **) {}
void OnEnd(void *, const char *) {}

// The best of `tries` wall times of parsing doc whole, in seconds, with
// element handlers as every application has them; the parse must succeed.
double BestParseSeconds(const std::string &doc, int tries = 5) {
  double best = 1e9;
  for (int t = 0; t < tries; ++t) {
    Parser *p = NewParser();
    InstallElementHandlers(p, OnStart, OnEnd);
    auto start = std::chrono::steady_clock::now();
    int ok = ParsePiece(p, doc.data(), int(doc.size()), 1);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ok, 1) << ErrorMessage(LastError(p));
    FreeParser(p);
    best = std::min(best, seconds);
  }
  return best;
}

// How much longer a document of 4N parts takes than one of N.
double GrowthAt4N(const std::function<std::string(int)> &build, int n) {
  double small = BestParseSeconds(build(n));
  double large = BestParseSeconds(build(4 * n));
  return large / std::max(small, 1e-6);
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
    EXPECT_LT(growth, 5.0) << c.what;
    std::printf("%s: time at 4N / time at N = %.2f\n", c.what, growth);
  }
}

}  // namespace
}  // namespace sprax
