// Element and attribute-list declarations as the prolog stage collects them:
// the routines it calls across from prolog.cpp into declarations.cpp, beside
// the three that internal.h declares.
#ifndef SPRAX_ENGINE_DECLARATIONS_H
#define SPRAX_ENGINE_DECLARATIONS_H

#include "engine/parser_record.h"

namespace sprax {

// Acts on one content-model role (RoleContentAny to RoleChildNamePlus) of
// the element declaration being read: the token [start, end) in enc is
// added to currentElementType's content model, after checking that a group
// keeps to one kind of separator. Gives ErrNone, ErrSyntax or ErrOutOfMemory.
ErrorCode AddContentModelRole(Parser *parser, const Encoding *enc, int role, const char *start,
                              const char *end);

// Reports the declaration just closed to its handler, when one is installed.
void ReportElementDecl(Parser *parser);
ErrorCode ReportAttlistDecl(Parser *parser);

}  // namespace sprax

#endif
