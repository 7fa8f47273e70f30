// Refusing every engine allocation in turn, seen from a script: a parse
// ends in success, or the script sees "out of memory" or "unable to
// create ...", never a crash, and freeing the parser gives every engine
// block back. The module's own create operation always takes the C heap,
// so the class here is the module's in all but the allocator of the
// engine parser it makes; entity parsers, parsing, events and destruction
// are the module's own.
#include <gtest/gtest.h>

#include <tcl.h>

#include <cstdio>
#include <string>

#include "binding/binding.h"
#include "tests/cpp/binding_probe.h"

namespace sprax {
namespace {

// The heap of the parsers the class makes; set by the test.
const Allocator *heap;

void *LimitedCreate(Tcl_Interp *interp, void *frameworkParserData) {
  auto *instance = reinterpret_cast<ParserInstance *>(Tcl_AttemptAlloc(sizeof(ParserInstance)));
  if (!instance) {
    Tcl_SetResult(interp, const_cast<char *>("unable to create parser"), TCL_STATIC);
    return nullptr;
  }
  instance->interp = interp;
  instance->frameworkParser = static_cast<VelloxParser *>(frameworkParserData);
  instance->started = 0;
  instance->engineParser = NewParserWithAllocator(heap);
  if (!instance->engineParser) {
    Tcl_Free(reinterpret_cast<char *>(instance));
    Tcl_SetResult(interp, const_cast<char *>("unable to create sprax parser"), TCL_STATIC);
    return nullptr;
  }
  InstallForwardingHandlers(instance->engineParser, instance->frameworkParser);
  SetUserContext(instance->engineParser, instance);
  return instance;
}

// A document with a DTD, defaults, entities and an external entity that the
// script's resolver supplies; every callback records what it gets.
const char kScript[] = R"(
proc rec {args} { lappend ::events $args; return }
proc resolve {base systemId publicId} {
  return "<?xml version='1.0' encoding='UTF-8'?><e a='2'>&in; child \u4e2d</e>"
}
set doc "<!DOCTYPE d \[
<!ELEMENT d ANY><!ATTLIST e a CDATA '1' b CDATA 'dflt'>
<!ENTITY in 'inner &amp; text'><!ENTITY ext SYSTEM 'ext.xml'>
<!ENTITY un SYSTEM 'u' NDATA n><!NOTATION n SYSTEM 'n'>
\]>
<d><e c='3'>&in; \u00e9\u4e2d &#x1F600;</e><!--c--><?p i?><!\[CDATA\[<x>\]\]>&ext;</d>"
proc attempt {} {
  set ::events {}
  if {[catch {vellox::parser -parser limited -startcommand {rec start} -endcommand {rec end} \
      -textcommand {rec text} -picommand {rec pi} -commentcommand {rec comment} \
      -doctypestartcommand {rec doctype} -doctypeendcommand {rec doctypeend} \
      -entitydeclcommand {rec entitydecl} -notationdeclcommand {rec notation} \
      -elementdeclcommand {rec elementdecl} -attlistdeclcommand {rec attlist} \
      -entityrefcommand resolve} p]} {
    return [list create $p]
  }
  set code [catch {$p parse $::doc} msg]
  $p free
  return [list $code $msg]
}
)";

TEST(BindingAllocFail, ScriptsSeeOutOfMemoryOrUnableToCreate) {
  Tcl_Interp *interp = Tcl_CreateInterp();
  ASSERT_NO_FATAL_FAILURE(test::RegisterProbeClass(interp, "limited", LimitedCreate, ParseText));
  ASSERT_EQ(Tcl_Eval(interp, kScript), TCL_OK) << Tcl_GetStringResult(interp);

  auto attempt = [&](uint64_t failFrom, AllocationLimit *limit) {
    *limit = AllocationLimit{nullptr, failFrom, 0, 0};
    Allocator allocator = LimitedAllocator(limit);
    heap = &allocator;
    int code = Tcl_Eval(interp, "attempt");
    heap = nullptr;
    std::string result = Tcl_GetStringResult(interp);
    return code == TCL_OK ? result : "script error: " + result;
  };

  AllocationLimit limit;
  std::string full = attempt(0, &limit);
  ASSERT_EQ(full, "0 {}");
  ASSERT_EQ(limit.live, 0);
  Tcl_Eval(interp, "set ::events");
  std::string fullEvents = Tcl_GetStringResult(interp);
  ASSERT_NE(fullEvents.find("child"), std::string::npos) << "the external entity was not read";
  uint64_t total = limit.requests;

  int refusedCreate = 0, outOfMemory = 0, entityRefused = 0;
  uint64_t n = 1;
  for (;; ++n) {
    ASSERT_LE(n, total + 1);
    std::string got = attempt(n, &limit);
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + ": " + got);
    EXPECT_EQ(limit.live, 0) << "engine blocks not given back";
    if (limit.requests < n) {
      EXPECT_EQ(got, "0 {}");
      break;
    }
    if (got.rfind("create ", 0) == 0) {
      EXPECT_NE(got.find("unable to create"), std::string::npos);
      ++refusedCreate;
    } else if (got.find("out of memory") != std::string::npos) {
      EXPECT_EQ(got.rfind("1 ", 0), 0u);
      ++outOfMemory;
    } else if (got.find("unable to create") != std::string::npos) {
      // The entity parser could not be made inside the resolver's call.
      EXPECT_EQ(got.rfind("1 ", 0), 0u);
      ++entityRefused;
    } else {
      ADD_FAILURE() << "unexpected outcome";
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf(
      "[ allocfail ] through the binding: %llu allocations refused: %d at creation, %d "
      "out of memory, %d entity parsers not made; all ended cleanly\n",
      static_cast<unsigned long long>(n - 1), refusedCreate, outOfMemory, entityRefused);
  Tcl_DeleteInterp(interp);
}

}  // namespace
}  // namespace sprax
