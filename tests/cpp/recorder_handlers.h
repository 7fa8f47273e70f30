// Installs a recorder's handler for every event that reaches the user
// context. The engine tests' event log and the fuzz harness's checking
// recorder share this one list, so that a handler the engine gains is
// recorded by both. The recorder names its handlers OnStart, OnEnd, OnChars,
// OnPi, OnComment, OnStartDoctype, OnEndDoctype, OnUnparsed, OnNotation,
// OnNotStandalone, OnExternal, OnElementDecl and OnAttlistDecl, as static
// members; the default and unknown-encoding handlers are each caller's own
// choice.
#ifndef SPRAX_TESTS_RECORDER_HANDLERS_H
#define SPRAX_TESTS_RECORDER_HANDLERS_H

#include "engine/parser.h"

namespace sprax_test {

template <class Recorder>
void InstallRecorderHandlers(sprax::Parser *p, Recorder *recorder) {
  using namespace sprax;
  SetUserContext(p, recorder);
  InstallElementHandlers(p, Recorder::OnStart, Recorder::OnEnd);
  InstallCharacterDataHandler(p, Recorder::OnChars);
  InstallProcessingInstructionHandler(p, Recorder::OnPi);
  InstallCommentHandler(p, Recorder::OnComment);
  InstallDoctypeDeclHandlers(p, Recorder::OnStartDoctype, Recorder::OnEndDoctype);
  InstallUnparsedEntityDeclHandler(p, Recorder::OnUnparsed);
  InstallNotationDeclHandler(p, Recorder::OnNotation);
  InstallNotStandaloneHandler(p, Recorder::OnNotStandalone);
  InstallExternalEntityRefHandler(p, Recorder::OnExternal);
  InstallElementDeclHandler(p, Recorder::OnElementDecl);
  InstallAttlistDeclHandler(p, Recorder::OnAttlistDecl);
}

}  // namespace sprax_test

#endif
