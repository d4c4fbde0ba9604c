/*
 * The chip vendor's vector table, as the link needs it: its start-up code is
 * a platform that is not here, but its table decides which handlers the
 * image keeps. Same layout as on the chip (16 core exceptions, then IRQ 0 to
 * 74), same handler names. Every entry is a weak reference: a handler that
 * neither the firmware nor the kernel port defines is the vendor's default
 * handler on the chip and reads 0 here.
 */
#include <stdint.h>

/* The table holds plain code addresses. The hardware passes no arguments to a handler, so this
   type takes none; entry 0 is cast to it although it holds a stack address. */
typedef void (*QoroVector)(void);

/* A linker symbol: its address is the value wanted, and no memory is read through it. Declared as
   an array, the bare name already gives that address. */
extern uint32_t __StackTop[];

/* Entry 1, where a Cortex-M core starts after loading its stack pointer from entry 0. Weak here
   means that a missing definition does not fail the link. A weak reference also does not pull an
   object out of a static library by itself, so a handler kept in one must be linked in for another
   reason. */
void Reset_Handler(void) __attribute__((weak));
void NMI_Handler(void) __attribute__((weak));
/* Entry 3. The three configurable faults after it, entries 4 to 6, escalate to this one on a
   Cortex-M while they are not enabled. */
void HardFault_Handler(void) __attribute__((weak));
void MemManage_Handler(void) __attribute__((weak));
void BusFault_Handler(void) __attribute__((weak));
void UsageFault_Handler(void) __attribute__((weak));
/* Entry 11, after the four reserved zeros at entries 7 to 10. Dropping one of those zeros would
   move this handler and the ones behind it to the wrong exception. */
void SVC_Handler(void) __attribute__((weak));
void DebugMon_Handler(void) __attribute__((weak));
/* Entry 14, after the reserved zero at 13. FreeRTOS ports for Cortex-M switch tasks in this
   exception. */
void PendSV_Handler(void) __attribute__((weak));
/* Entry 15, the last core exception and the source of the kernel's tick. */
void SysTick_Handler(void) __attribute__((weak));
/* Interrupt n sits at entry 16 + n, so this one is entry 16, at byte offset 64 with 4-byte
   addresses. The position alone ties a handler to its interrupt; the name only has to match the
   definition. */
void IRQ000_Handler(void) __attribute__((weak));
void IRQ001_Handler(void) __attribute__((weak));
void IRQ002_Handler(void) __attribute__((weak));
void IRQ003_Handler(void) __attribute__((weak));
void IRQ004_Handler(void) __attribute__((weak));
void IRQ005_Handler(void) __attribute__((weak));
void IRQ006_Handler(void) __attribute__((weak));
void IRQ007_Handler(void) __attribute__((weak));
void IRQ008_Handler(void) __attribute__((weak));
void IRQ009_Handler(void) __attribute__((weak));
void IRQ010_Handler(void) __attribute__((weak));
void IRQ011_Handler(void) __attribute__((weak));
void IRQ012_Handler(void) __attribute__((weak));
void IRQ013_Handler(void) __attribute__((weak));
void IRQ014_Handler(void) __attribute__((weak));
void IRQ015_Handler(void) __attribute__((weak));
void IRQ016_Handler(void) __attribute__((weak));
void IRQ017_Handler(void) __attribute__((weak));
void IRQ018_Handler(void) __attribute__((weak));
void IRQ019_Handler(void) __attribute__((weak));
void IRQ020_Handler(void) __attribute__((weak));
void IRQ021_Handler(void) __attribute__((weak));
void IRQ022_Handler(void) __attribute__((weak));
void IRQ023_Handler(void) __attribute__((weak));
void IRQ024_Handler(void) __attribute__((weak));
void IRQ025_Handler(void) __attribute__((weak));
void IRQ026_Handler(void) __attribute__((weak));
void IRQ027_Handler(void) __attribute__((weak));
void IRQ028_Handler(void) __attribute__((weak));
void IRQ029_Handler(void) __attribute__((weak));
void IRQ030_Handler(void) __attribute__((weak));
void IRQ031_Handler(void) __attribute__((weak));
/* Entry 48, byte offset 192. The NVIC keeps 32 interrupts to a register, so this is bit 0 of the
   second enable register. */
void IRQ032_Handler(void) __attribute__((weak));
void IRQ033_Handler(void) __attribute__((weak));
void IRQ034_Handler(void) __attribute__((weak));
void IRQ035_Handler(void) __attribute__((weak));
void IRQ036_Handler(void) __attribute__((weak));
void IRQ037_Handler(void) __attribute__((weak));
void IRQ038_Handler(void) __attribute__((weak));
void IRQ039_Handler(void) __attribute__((weak));
void IRQ040_Handler(void) __attribute__((weak));
void IRQ041_Handler(void) __attribute__((weak));
void IRQ042_Handler(void) __attribute__((weak));
void IRQ043_Handler(void) __attribute__((weak));
void IRQ044_Handler(void) __attribute__((weak));
void IRQ045_Handler(void) __attribute__((weak));
void IRQ046_Handler(void) __attribute__((weak));
void IRQ047_Handler(void) __attribute__((weak));
void IRQ048_Handler(void) __attribute__((weak));
void IRQ049_Handler(void) __attribute__((weak));
void IRQ050_Handler(void) __attribute__((weak));
void IRQ051_Handler(void) __attribute__((weak));
void IRQ052_Handler(void) __attribute__((weak));
void IRQ053_Handler(void) __attribute__((weak));
void IRQ054_Handler(void) __attribute__((weak));
void IRQ055_Handler(void) __attribute__((weak));
void IRQ056_Handler(void) __attribute__((weak));
void IRQ057_Handler(void) __attribute__((weak));
void IRQ058_Handler(void) __attribute__((weak));
void IRQ059_Handler(void) __attribute__((weak));
void IRQ060_Handler(void) __attribute__((weak));
void IRQ061_Handler(void) __attribute__((weak));
void IRQ062_Handler(void) __attribute__((weak));
void IRQ063_Handler(void) __attribute__((weak));
/* Entry 80, byte offset 320, and bit 0 of the third enable register. */
void IRQ064_Handler(void) __attribute__((weak));
void IRQ065_Handler(void) __attribute__((weak));
void IRQ066_Handler(void) __attribute__((weak));
void IRQ067_Handler(void) __attribute__((weak));
void IRQ068_Handler(void) __attribute__((weak));
void IRQ069_Handler(void) __attribute__((weak));
void IRQ070_Handler(void) __attribute__((weak));
void IRQ071_Handler(void) __attribute__((weak));
void IRQ072_Handler(void) __attribute__((weak));
void IRQ073_Handler(void) __attribute__((weak));
/* The last one: entry 90, byte offset 360. */
void IRQ074_Handler(void) __attribute__((weak));

/* 91 entries, 364 bytes with 4-byte addresses. Nothing in this file refers to the table, so `used`
   keeps the compiler from dropping it, and the named section lets the linker script place it. The
   fixed size rejects an extra entry, but a forgotten one would shift those after it and leave a 0
   at the end without an error. */
__attribute__((section(".isr_vector"), used)) const QoroVector __Vectors[16 + 75] = {
    (QoroVector)__StackTop,
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    0,
    0,
    0,
    0,
    SVC_Handler,
    DebugMon_Handler,
    0,
    PendSV_Handler,
    SysTick_Handler,
    IRQ000_Handler,
    IRQ001_Handler,
    IRQ002_Handler,
    IRQ003_Handler,
    IRQ004_Handler,
    IRQ005_Handler,
    IRQ006_Handler,
    IRQ007_Handler,
    IRQ008_Handler,
    IRQ009_Handler,
    IRQ010_Handler,
    IRQ011_Handler,
    IRQ012_Handler,
    IRQ013_Handler,
    IRQ014_Handler,
    IRQ015_Handler,
    IRQ016_Handler,
    IRQ017_Handler,
    IRQ018_Handler,
    IRQ019_Handler,
    IRQ020_Handler,
    IRQ021_Handler,
    IRQ022_Handler,
    IRQ023_Handler,
    IRQ024_Handler,
    IRQ025_Handler,
    IRQ026_Handler,
    IRQ027_Handler,
    IRQ028_Handler,
    IRQ029_Handler,
    IRQ030_Handler,
    IRQ031_Handler,
    IRQ032_Handler,
    IRQ033_Handler,
    IRQ034_Handler,
    IRQ035_Handler,
    IRQ036_Handler,
    IRQ037_Handler,
    IRQ038_Handler,
    IRQ039_Handler,
    IRQ040_Handler,
    IRQ041_Handler,
    IRQ042_Handler,
    IRQ043_Handler,
    IRQ044_Handler,
    IRQ045_Handler,
    IRQ046_Handler,
    IRQ047_Handler,
    IRQ048_Handler,
    IRQ049_Handler,
    IRQ050_Handler,
    IRQ051_Handler,
    IRQ052_Handler,
    IRQ053_Handler,
    IRQ054_Handler,
    IRQ055_Handler,
    IRQ056_Handler,
    IRQ057_Handler,
    IRQ058_Handler,
    IRQ059_Handler,
    IRQ060_Handler,
    IRQ061_Handler,
    IRQ062_Handler,
    IRQ063_Handler,
    IRQ064_Handler,
    IRQ065_Handler,
    IRQ066_Handler,
    IRQ067_Handler,
    IRQ068_Handler,
    IRQ069_Handler,
    IRQ070_Handler,
    IRQ071_Handler,
    IRQ072_Handler,
    IRQ073_Handler,
    IRQ074_Handler,
};
