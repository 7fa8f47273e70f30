// Every input a fuzz target once failed on, kept in tests/regress as
// <target>-<what>.bin and run through that target's checks again, and the
// hand-written fuzz seeds run through every target's checks, so that the
// properties the fuzzers look for hold in every build, sanitizer builds
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using sprax_test::Target;

// Goes through one directory without descending into subdirectories. The extension is compared
// with its dot, as in ".bin". A directory that cannot be opened sets ec and gives an empty list
// instead of an exception, so both tests assert that the list is not empty before they rely on it.
std::vector<fs::path> FilesIn(const fs::path &dir, const std::string &extension) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == extension) files.push_back(it->path());
  // Directory iteration has no fixed order; sorting makes runs and their failure output
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Read(const fs::path &file) {
  // Binary mode keeps line ends and other bytes as stored. A file that cannot be opened reads as
  // an empty string.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The target table ends with an entry whose name is null. An unknown name gives nullptr, which
// Check would dereference.
const Target *TargetNamed(const std::string &name) {
  for (const Target *t = sprax_test::Targets(); t->name; ++t)
    if (name == t->name) return t;
  return nullptr;
}

// Returns the target's complaint; an empty string means the input passed.
std::string Check(const Target *target, const std::string &input) {
  return target->check(reinterpret_cast<const uint8_t *>(input.data()), input.size(), {});
}

// File names listed in open.txt: faults reported and not fixed yet.
std::vector<std::string> OpenFaults(const fs::path &dir) {
  // A missing open.txt leaves the list empty, so every input must then pass. Lines are not trimmed
  // and must equal the file name, extension included.
  std::vector<std::string> names;
  std::ifstream in(dir / "open.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

TEST(EngineRegress, FailedFuzzInputsPassTheirTargetsChecks) {
  fs::path dir = fs::path(SPRAX_SOURCE_DIR) / "tests" / "regress";
  std::vector<std::string> open = OpenFaults(dir);
  std::vector<fs::path> files = FilesIn(dir, ".bin");
  ASSERT_FALSE(files.empty());
  for (const fs::path &file : files) {
    std::string stem = file.stem().string();
    // The target is the part before the first dash: "split-a-b.bin" gives "split". Without a dash,
    // find returns npos and the whole stem is the name.
    const Target *target = TargetNamed(stem.substr(0, stem.find('-')));
    ASSERT_NE(target, nullptr) << file << " names no fuzz target";
    std::string result = Check(target, Read(file));
    // A listed input must still fail, so an entry cannot outlive its fault.
    bool isOpen = std::find(open.begin(), open.end(), file.filename().string()) != open.end();
    if (isOpen) EXPECT_NE(result, "") << file << " passes now: remove it from open.txt";
    else EXPECT_EQ(result, "") << file;
  }
  for (const std::string &name : open)
    EXPECT_TRUE(fs::exists(dir / name)) << name << " in open.txt has no file";
}

// The control bytes that the split and entity targets read before the text.
const struct {
  const char *what;
  // Built with an explicit length, since a zero byte would end a plain C string: the header that
  // starts with \x00 would come out empty instead of 4 bytes long.
  std::string header;
} kSplitHeaders[] = {
    {"byte by byte, empty final piece", std::string("\x05\x01\x01", 3)},
    {"odd pieces, some buffered", std::string("\x03\x03\x07\x83\x00", 5)},
    {"buffered only, last piece final", std::string("\x00\x02\x81\x8D", 4)},
    {"byte by byte, the encoding fixed as UTF-8", std::string("\x0D\x01\x01", 3)},
    {"odd pieces, the encoding fixed as UTF-16", std::string("\x1B\x03\x07\x83\x00", 5)},
};
const struct {
  const char *what;
  // Lengths count zero bytes too: "\x0C=urn:d\fp=urn:p\fext\x00" is 1+6+1+7+1+3+1 = 20. Changing
  // the text means changing the number.
  std::string header;
} kEntityHeaders[] = {
    {"parent's context", std::string("\x01\x00", 2)},
    {"after the parent is freed, through an internal entity", std::string("\x13\x00", 2)},
    {"default namespace and prefix bound, default handler",
     std::string("\x0C=urn:d\fp=urn:p\fext\x00", 20)},
    {"unknown names and empty items", std::string("\x42\f\fnosuch\f=\x00", 12)},
};

TEST(EngineRegress, SeedsPassEveryTargetsChecks) {
  std::vector<fs::path> seeds = FilesIn(fs::path(SPRAX_SOURCE_DIR) / "fuzz" / "seeds", ".xml");
  ASSERT_FALSE(seeds.empty());
  for (const fs::path &file : seeds) {
    SCOPED_TRACE(file.string());
    std::string doc = Read(file);
    EXPECT_EQ(Check(TargetNamed("document"), doc), "");
    for (const auto &h : kSplitHeaders)
      EXPECT_EQ(Check(TargetNamed("split"), h.header + doc), "") << h.what;
    // "<?xml version='1.0'?><d/>" becomes "<d/>"; the other targets get the document whole.
    std::string body = doc.compare(0, 5, "<?xml") == 0 ? doc.substr(doc.find("?>") + 2) : doc;
    EXPECT_EQ(Check(TargetNamed("encodings"), body), "");
    for (const auto &h : kEntityHeaders)
      EXPECT_EQ(Check(TargetNamed("entity"), h.header + doc), "") << h.what;
  }
}

// The checks themselves must be able to fail, or the fuzzers would find
// nothing: a harness fed a broken stream of its own says so.
TEST(EngineRegress, ChecksNoticeBrokenEvents) {
  const struct {
    // Passed with a length so that "a\0b" is checked to its third byte.
    const char *text;
    size_t length;
    const char *expected;  // start of the complaint
  } rows[] = {
      {"ok\xC3\xA9", 4, ""},
      {"\xC3", 1, "malformed UTF-8"},
      {"\xC0\x80", 2, "malformed UTF-8"},
      {"\xED\xA0\x80", 3, "malformed UTF-8"},
      {"a\0b", 3, "NUL"},
      {"\x01", 1, "non-XML character"},
      {"\xEF\xBF\xBE", 3, "non-XML character"},
  };
  for (const auto &row : rows) {
    std::string got = sprax_test::CheckText(row.text, row.length, true);
    // Only the start is compared. An empty expectation would match any complaint, hence the second
    // check below.
    EXPECT_EQ(got.substr(0, std::strlen(row.expected)), row.expected) << row.text;
    if (!*row.expected) {
      EXPECT_EQ(got, "");
    }
  }

  // Equal outcomes and equal event text, so only the numbers 3 and 4 in the events can cause the
  // first complaint.
  sprax_test::RunResult a, b;
  a.outcome = b.outcome = sprax_test::Outcome{1, 0, 3, 1, 3};
  a.events.push_back(sprax_test::Event{"text \"x\"", 3, 1, 3});
  b.events.push_back(sprax_test::Event{"text \"x\"", 4, 1, 4});
  EXPECT_NE(sprax_test::CompareRuns("moved", a, b), "");
  b.events[0] = a.events[0];
  EXPECT_EQ(sprax_test::CompareRuns("same", a, b), "");
  // The events are equal by now, so this complaint can come only from the outcome.
  b.outcome.error = 4;
  EXPECT_NE(sprax_test::CompareRuns("outcome", a, b), "");
}

}  // namespace
