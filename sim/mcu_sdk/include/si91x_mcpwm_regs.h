/* Register blocks of the chip's mcpwm peripheral, host build (filled as the hardware layer programs them). */
#pragma once

#include <stdint.h>

#include "sim_reg.h"
