#pragma once
// The cloud media handler as the host's schemes and media server call it:
// the sign-in context from the program's state, and one body budget shared by
// every in-flight answer.

#include <memory>

#include "commands/app_state.h"
#include "host/scheme_answer.h"

namespace pw {

SchemeHandler cloudasset_scheme_handler(std::shared_ptr<const AppState> app);

}  // namespace pw
