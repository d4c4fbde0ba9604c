/*
 * Ends the program through abort, so chipDie never returns.
 */
#include "lib/support/CodeUtils.h"

#include <stdlib.h>

namespace chip {

void chipDie() { abort(); }

}  // namespace chip
