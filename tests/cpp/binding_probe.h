// The interpreter of a binding test: the framework and the module loaded,
// and beside the module's class one of the test's own, which is the module's
// in all but the create and parse operations the test puts in their place.
//
//   ASSERT_NO_FATAL_FAILURE(test::RegisterProbeClass(interp, "probe", Create, Parse));
#ifndef SPRAX_TESTS_BINDING_PROBE_H
#define SPRAX_TESTS_BINDING_PROBE_H

#include <gtest/gtest.h>

#include <tcl.h>

#include <cstring>
#include <string>

#include "binding/binding.h"

namespace sprax::test {

inline void RegisterProbeClass(Tcl_Interp *interp, const char *name, VelloxCreateParserProc *create,
                               VelloxParseTextProc *parse) {
  ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  std::string setup = "lappend auto_path {" SPRAX_BINARY_DIR "}; package require vellox";
  ASSERT_EQ(Tcl_Eval(interp, setup.c_str()), TCL_OK) << Tcl_GetStringResult(interp);
  ASSERT_EQ(Tclsprax_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  // Handed to the framework for good, as the module's own record is.
  auto *record = reinterpret_cast<ParserClassRecord *>(Tcl_Alloc(sizeof(ParserClassRecord)));
  std::memset(record, 0, sizeof *record);
  record->name = Tcl_NewStringObj(name, -1);
  record->createParser = create;
  record->createEntityParser = CreateEntityParser;
  record->parseText = parse;
  record->configureParser = ConfigureParser;
  record->getParserValue = GetParserValue;
  record->destroyParser = DestroyParser;
  ASSERT_EQ(Vellox_RegisterXMLParser(interp, record), 0);
}

}  // namespace sprax::test

#endif
