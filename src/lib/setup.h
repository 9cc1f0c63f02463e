// Registration of the eight feature states, in their fixed order.
#pragma once

#include "core/states.h"

namespace lib {

void register_states(core::States& states);

}  // namespace lib
