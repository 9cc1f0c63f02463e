// Registration of the eight feature states, in their fixed order, and of the
// save dialog's grants (core/save_grants.h).
#pragma once

#include "core/states.h"

namespace lib {

void register_states(core::States& states);

}  // namespace lib
