// Every document of the XML conformance suite, fed to the engine one byte at
// a time, or suspended after every event and resumed, gives the same events
// (with the position of each), the same result and the same error position
// as fed whole. External entities that the
// documents refer to are read from the suite and fed the same way by child
// parsers; the suite's external entity files are also parsed as external
// entities on their own. Each is read by the name rules of both editions.
//
// The suite is unpacked into the build tree by the ctest fixture; without it
// the test is skipped. SPRAX_CONFORMANCE_DIR overrides where it is looked for
// (the directory that holds xmlconf/).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tokenizer/tokenizer.h"

#include "tests/support/support.h"

namespace sprax {
namespace {

namespace fs = std::filesystem;
using sprax_test::EventLog;

fs::path SuiteRoot() {
  if (const char *dir = std::getenv("SPRAX_CONFORMANCE_DIR")) return fs::path(dir);
  return fs::path(SPRAX_BINARY_DIR);
}

bool ReadFile(const fs::path &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// An event log whose lines carry the byte index, line and column at which
// each event was reported, and which reads external entities from the suite.
// Its parser is the one reporting now (document or entity).
struct SuiteLog : EventLog {
  size_t step = 0;      // piece size; 0 feeds each text whole
  fs::path root;        // entities are read only from inside this tree
  int entityDepth = 0;  // external entities open around the current one
  // Suspending after every event (suspendEach): each parser, the
  // document's and every entity's, is suspended by its own events and
  // resumed by its feeder; what went wrong follows the trace.
  std::string problems;

  static std::string Place(Parser *p) {
    return std::to_string(CurrentByteIndex(p)) + ":" + std::to_string(CurrentLine(p)) + ":" +
           std::to_string(CurrentColumn(p));
  }

  // Text merged into the line before keeps that line's place.
  std::string PlacedTrace() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i < places.size() && places[i].noted) out += " @" + sprax_test::Describe(places[i]);
      out += "\n";
    }
    return out;
  }

  // Reads a relative system id next to the declaring document and parses it
  // with a child parser, fed like the document. Whatever cannot be read (an
  // absolute or network id, a missing file) is only logged.
  static int ReadEntity(EventLog *base, Parser *parser, const char *context, const char *baseUri,
                        const char *systemId, const char *) {
    SuiteLog *log = static_cast<SuiteLog *>(base);
    std::string id = systemId ? systemId : "";
    if (id.empty() || id.find(':') != std::string::npos || id[0] == '/' || !baseUri ||
        log->entityDepth >= 16) {
      log->Add("entity not read");
      return 1;
    }
    fs::path file = (fs::path(baseUri).parent_path() / id).lexically_normal();
    std::string text;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) ||
        file.string().compare(0, log->root.string().size(), log->root.string()) != 0 ||
        !ReadFile(file, &text)) {
      log->Add("entity not found");
      return 1;
    }
    Parser *child = NewEntityParser(parser, context);
    if (!child) {
      log->Add("no entity parser");
      return 0;
    }
    Parser *outer = log->parser;
    log->parser = child;
    ++log->entityDepth;
    int ok = log->Feed(child, text);
    --log->entityDepth;
    log->parser = outer;
    FreeParser(child);
    return ok;
  }

  // Feeds text to p whole or in pieces; on failure logs the error with its
  // place. Gives the parse result.
  int Feed(Parser *p, const std::string &text) {
    int ok = 1;
    if (step == 0) {
      ok = Call(p, text.data(), int(text.size()), 1);
    } else {
      for (size_t at = 0; ok && at < text.size(); at += step)
        ok = Call(p, text.data() + at, int(std::min(step, text.size() - at)), 0);
      if (ok) ok = Call(p, nullptr, 0, 1);
    }
    if (!ok) Add("error " + std::to_string(LastError(p)) + " @" + Place(p));
    return ok;
  }

  int Call(Parser *p, const char *bytes, int length, int isFinal) {
    if (!suspendEach) return ParsePiece(p, bytes, length, isFinal);
    return sprax_test::FeedSuspending(this, p, bytes, length, isFinal, true, &problems);
  }

  void Install(Parser *p, bool withDefault) {
    placed = true;
    Attach(p);
    externalHook = ReadEntity;
    if (withDefault) AttachDefault(p);
  }
};

enum class Mode { Document, DocumentWithDefault, Entity };

const char *ModeName(Mode mode) {
  switch (mode) {
    case Mode::Document: return "document";
    case Mode::DocumentWithDefault: return "document with default handler";
    case Mode::Entity: return "external entity";
  }
  return "";
}

// The trace of one parse of the file at `path`; with suspending, every
// event suspends its parser, and what went wrong follows the trace.
std::string Parse(const fs::path &root, const fs::path &path, const std::string &text, Mode mode,
                  NameEdition edition, size_t step, bool suspending = false) {
  SuiteLog log;
  log.suspendEach = suspending;
  log.step = step;
  log.root = root;
  Parser *doc = NewParserForEdition(nullptr, edition);
  if (!doc) return "no parser";
  log.Install(doc, mode == Mode::DocumentWithDefault);
  std::string base = path.string();
  if (!SetBaseUri(doc, base.c_str())) {
    FreeParser(doc);
    return "no base";
  }
  if (mode == Mode::Entity) {
    Parser *entity = NewEntityParser(doc, "");
    if (!entity) {
      FreeParser(doc);
      return "no entity parser";
    }
    log.parser = entity;
    log.Feed(entity, text);
    FreeParser(entity);
  } else {
    log.Feed(doc, text);
  }
  FreeParser(doc);
  return log.PlacedTrace() + log.problems;
}

// Where two traces part: a few lines of each from the first difference.
std::string FirstDifference(const std::string &a, const std::string &b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  size_t lineStart = at == 0 ? std::string::npos : a.rfind('\n', at - 1);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  auto linesFrom = [lineStart](const std::string &s) {
    size_t end = lineStart;
    for (int n = 0; n < 4 && end < s.size(); ++n) {
      end = s.find('\n', end);
      end = end == std::string::npos ? s.size() : end + 1;
    }
    std::string part = lineStart < s.size() ? s.substr(lineStart, end - lineStart) : "(end)\n";
    std::string out;
    for (char c : part) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
    return out;
  };
  return "whole:\n    " + linesFrom(a) + "split:\n    " + linesFrom(b);
}

TEST(EngineConformance, SplitFeedingChangesNothing) {
  fs::path root = SuiteRoot() / "xmlconf";
  std::error_code ec;
  if (!fs::is_regular_file(root / "xmlconf.xml", ec)) {
    std::string why;
    ReadFile(SuiteRoot() / "xmlconf.unavailable", &why);
    GTEST_SKIP() << "the conformance suite is not unpacked at " << root
                 << (why.empty() ? std::string() : ": " + why);
  }
  root = fs::canonical(root);

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    if (ext == ".xml" || ext == ".ent") files.push_back(it->path());
  }
  ASSERT_FALSE(ec) << ec.message();
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  for (const fs::path &path : files) {
    std::string text;
    ASSERT_TRUE(ReadFile(path, &text)) << path;
    std::vector<Mode> modes;
    if (path.extension() == ".ent") {
      modes = {Mode::Entity};
    } else {
      modes = {Mode::Document, Mode::DocumentWithDefault};
    }
    for (Mode mode : modes) {
      for (NameEdition edition : {FourthEdition, FifthEdition}) {
        std::string whole = Parse(root, path, text, mode, edition, 0);
        std::string split = Parse(root, path, text, mode, edition, 1);
        std::string relative = fs::relative(path, root).string();
        if (whole != split) {
          ADD_FAILURE() << relative << " as " << ModeName(mode) << ", edition " << edition
                        << ", fed one byte at a time:\n  " << FirstDifference(whole, split);
        }
        // Suspended after every event, in the document and in every entity,
        // fed whole and in pieces of seven bytes.
        for (size_t step : {size_t(0), size_t(7)}) {
          std::string suspended = Parse(root, path, text, mode, edition, step, true);
          if (whole != suspended) {
            ADD_FAILURE() << relative << " as " << ModeName(mode) << ", edition " << edition
                          << ", suspended after every event, step " << step << ":\n  "
                          << FirstDifference(whole, suspended);
          }
        }
      }
    }
  }
}

// Each form of the block scans (tokenizer/block_forms.h) that the processor
// has gives every document, whole and fed one byte at a time, the trace of
// the unit-by-unit reference. The form is fixed once per process, so each
// is run in a child of this test (SPRAX_ISA names it) that writes a digest
// of every trace to a file; the parent compares the files. Every form has
// records of both editions, so both are compared.
uint64_t Digest(const std::string &s) {
  uint64_t h = 1469598103934665603u;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211u;
  return h;
}

std::vector<fs::path> SuiteFiles(const fs::path &root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    if (ext == ".xml" || ext == ".ent") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Child: "path mode" -> "whole split" digests, one line each.
void WriteDigests(const fs::path &root, const char *out) {
  std::ofstream file(out, std::ios::binary);
  for (const fs::path &path : SuiteFiles(root)) {
    std::string text;
    ASSERT_TRUE(ReadFile(path, &text)) << path;
    std::vector<Mode> modes = path.extension() == ".ent"
                                  ? std::vector<Mode>{Mode::Entity}
                                  : std::vector<Mode>{Mode::Document, Mode::DocumentWithDefault};
    for (Mode mode : modes)
      for (NameEdition edition : {FourthEdition, FifthEdition})
        file << fs::relative(path, root).string() << " " << ModeName(mode) << " " << edition << "\t"
             << Digest(Parse(root, path, text, mode, edition, 0)) << " "
             << Digest(Parse(root, path, text, mode, edition, 1)) << "\n";
  }
  ASSERT_TRUE(file.good()) << out;
}

std::map<std::string, std::string> ReadDigests(const fs::path &file) {
  std::map<std::string, std::string> digests;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) digests[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return digests;
}

TEST(EngineConformance, EveryBlockFormTracesAsTheReference) {
  fs::path root = SuiteRoot() / "xmlconf";
  std::error_code ec;
  if (!fs::is_regular_file(root / "xmlconf.xml", ec))
    GTEST_SKIP() << "the conformance suite is not unpacked at " << root;
  root = fs::canonical(root);
  if (const char *out = std::getenv("SPRAX_TRACE_DIGESTS")) {
    const char *asked = std::getenv("SPRAX_ISA");
    ASSERT_TRUE(asked && std::strcmp(BlockFormName(), asked) == 0)
        << "asked for " << (asked ? asked : "no form") << ", running " << BlockFormName();
    WriteDigests(root, out);
    return;
  }

  const char *const kForms[] = {"reference", "portable", "sse2", "avx2", "avx512"};
  fs::path dir = fs::path(SPRAX_BINARY_DIR) / "block-form-traces";
  fs::create_directories(dir, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  ASSERT_FALSE(ec) << ec.message();
  std::vector<std::string> ran;
  std::vector<pid_t> children;
  for (const char *form : kForms) {
    if (!BlockFormSupported(form)) continue;
    std::string out = (dir / (std::string(form) + ".txt")).string();
    fs::remove(out, ec);
    std::string isa = std::string("SPRAX_ISA=") + form, digests = "SPRAX_TRACE_DIGESTS=" + out;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      if (std::strncmp(*e, "SPRAX_ISA=", 10) != 0) env.push_back(*e);
    env.push_back(isa);
    env.push_back(digests);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=EngineConformance.EveryBlockFormTracesAsTheReference";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    children.push_back(pid);
    ran.push_back(form);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ran[i] << " run failed";
  }
  ASSERT_FALSE(ran.empty());
  ASSERT_EQ(std::string(ran[0]), "reference");
  std::map<std::string, std::string> reference = ReadDigests(dir / "reference.txt");
  ASSERT_GT(reference.size(), 1000u);
  for (size_t i = 1; i < ran.size(); ++i) {
    std::map<std::string, std::string> digests = ReadDigests(dir / (ran[i] + ".txt"));
    EXPECT_EQ(digests.size(), reference.size()) << ran[i];
    int bad = 0;
    for (const auto &[document, whole] : reference) {
      // The reference's own split trace must be its whole one, and each
      // form's both.
      std::string wholeOnly = whole.substr(0, whole.find(' '));
      auto it = digests.find(document);
      std::string expected = wholeOnly + " " + wholeOnly;
      if ((it == digests.end() || it->second != expected) && ++bad <= 5)
        ADD_FAILURE() << ran[i] << ": " << document << " traces differ from the reference";
    }
  }
  std::printf("forms held to the reference:");
  for (const std::string &f : ran) std::printf(" %s", f.c_str());
  std::printf("\n");
}

}  // namespace
}  // namespace sprax
