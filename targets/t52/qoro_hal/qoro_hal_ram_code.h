/* Code that must run from RAM: copied from flash with the initialised data. */
#pragma once

#if QORO_HOST
#define QORO_RAM_CODE /* the host image runs from RAM anyway */
#else
#define QORO_RAM_CODE __attribute__((section(".ram_code"), long_call, noinline))
#endif
