/*
 * Core register intrinsics of the Cortex-M4: on the chip the core's own
 * instructions; in the host build they act on the virtual board's simulated
 * core.
 */
#ifndef SIM_CMSIS_GCC_H
#define SIM_CMSIS_GCC_H

#include <stdint.h>

#define __STATIC_INLINE static inline
/* Only a hint here: nothing forces the compiler to inline. */
#define __STATIC_FORCEINLINE static inline
#define __NO_RETURN __attribute__((noreturn))
#define __WEAK __attribute__((weak))
#define __ALIGNED(x) __attribute__((aligned(x)))
#define __PACKED __attribute__((packed))

#if defined(__arm__)
/* On the chip: the core's own instructions. */
#define __RAM_FUNC __attribute__((section(".ram_code"), long_call, noinline))

__STATIC_FORCEINLINE void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
/* The memory clobber keeps the compiler from moving loads and stores out of the masked section.
   These calls do not nest: the first __enable_irq ends the masking, so nested code saves PRIMASK
   first and restores it with __set_PRIMASK. */
__STATIC_FORCEINLINE void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
__STATIC_FORCEINLINE uint32_t __get_PRIMASK(void) {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value)::"memory");
    return value;
}
__STATIC_FORCEINLINE void __set_PRIMASK(uint32_t value) {
    __asm volatile("msr primask, %0" ::"r"(value) : "memory");
}
__STATIC_FORCEINLINE uint32_t __get_BASEPRI(void) {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value)::"memory");
    return value;
}
/* Takes the register encoding, with the priority in the top bits: with six priority bits, priority
   5 is written as 5 << 2 = 20. Zero turns the masking off. */
__STATIC_FORCEINLINE void __set_BASEPRI(uint32_t value) {
    __asm volatile("msr basepri, %0" ::"r"(value) : "memory");
}
/* The core accepts this write only if it masks more. With BASEPRI at 0x40, writing 0x20 takes
   effect, while 0x80 or 0 changes nothing. */
__STATIC_FORCEINLINE void __set_BASEPRI_MAX(uint32_t value) {
    __asm volatile("msr basepri_max, %0" ::"r"(value) : "memory");
}
/* Zero in thread mode, otherwise the number of the active exception. */
__STATIC_FORCEINLINE uint32_t __get_IPSR(void) {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}
__STATIC_FORCEINLINE void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
__STATIC_FORCEINLINE void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
__STATIC_FORCEINLINE void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }
__STATIC_FORCEINLINE void __NOP(void) { __asm volatile("nop"); }
__STATIC_FORCEINLINE void __WFI(void) { __asm volatile("wfi"); }
/* The argument is pasted into the instruction text, so it must be a literal number. */
#define __BKPT(value) __asm volatile("bkpt " #value)

#else

#ifdef __cplusplus
extern "C" {
#endif

uint32_t sim_cpu_get_primask(void);
void sim_cpu_set_primask(uint32_t value);
uint32_t sim_cpu_get_basepri(void);
void sim_cpu_set_basepri(uint32_t value);
void sim_cpu_set_basepri_max(uint32_t value);
uint32_t sim_cpu_get_ipsr(void);
void sim_cpu_barrier(void);
/* With PRIMASK set this halts the board for good. Otherwise the board idles, and pending
   interrupts are taken before the call returns. */
void sim_cpu_wfi(void);
void sim_cpu_bkpt(void);

#ifdef __cplusplus
}
#endif

#define __RAM_FUNC /* the whole host image is RAM */

__STATIC_FORCEINLINE void __enable_irq(void) { sim_cpu_set_primask(0); }
__STATIC_FORCEINLINE void __disable_irq(void) { sim_cpu_set_primask(1); }
__STATIC_FORCEINLINE uint32_t __get_PRIMASK(void) { return sim_cpu_get_primask(); }
__STATIC_FORCEINLINE void __set_PRIMASK(uint32_t value) { sim_cpu_set_primask(value); }
__STATIC_FORCEINLINE uint32_t __get_BASEPRI(void) { return sim_cpu_get_basepri(); }
__STATIC_FORCEINLINE void __set_BASEPRI(uint32_t value) { sim_cpu_set_basepri(value); }
__STATIC_FORCEINLINE void __set_BASEPRI_MAX(uint32_t value) { sim_cpu_set_basepri_max(value); }
__STATIC_FORCEINLINE uint32_t __get_IPSR(void) { return sim_cpu_get_ipsr(); }
/* The host build makes no difference between the three barriers: all go to one call. */
__STATIC_FORCEINLINE void __DSB(void) { sim_cpu_barrier(); }
__STATIC_FORCEINLINE void __ISB(void) { sim_cpu_barrier(); }
__STATIC_FORCEINLINE void __DMB(void) { sim_cpu_barrier(); }
__STATIC_FORCEINLINE void __NOP(void) {}
__STATIC_FORCEINLINE void __WFI(void) { sim_cpu_wfi(); }
/* The value is dropped, and the board halts with the reason "breakpoint". */
#define __BKPT(value) sim_cpu_bkpt()

#endif /* __arm__ */

#endif /* SIM_CMSIS_GCC_H */
