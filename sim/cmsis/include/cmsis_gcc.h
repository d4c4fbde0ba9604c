/*
 * Core register intrinsics of the Cortex-M4, host build: they act on the
 * virtual board's simulated core.
 */
#ifndef SIM_CMSIS_GCC_H
#define SIM_CMSIS_GCC_H

#include <stdint.h>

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
void sim_cpu_wfi(void);
void sim_cpu_bkpt(void);

#ifdef __cplusplus
}
#endif

#define __STATIC_INLINE static inline
#define __STATIC_FORCEINLINE static inline
#define __NO_RETURN __attribute__((noreturn))
#define __WEAK __attribute__((weak))
#define __ALIGNED(x) __attribute__((aligned(x)))
#define __PACKED __attribute__((packed))
#define __RAM_FUNC /* the whole host image is RAM */

__STATIC_FORCEINLINE void __enable_irq(void) { sim_cpu_set_primask(0); }
__STATIC_FORCEINLINE void __disable_irq(void) { sim_cpu_set_primask(1); }
__STATIC_FORCEINLINE uint32_t __get_PRIMASK(void) { return sim_cpu_get_primask(); }
__STATIC_FORCEINLINE void __set_PRIMASK(uint32_t value) { sim_cpu_set_primask(value); }
__STATIC_FORCEINLINE uint32_t __get_BASEPRI(void) { return sim_cpu_get_basepri(); }
__STATIC_FORCEINLINE void __set_BASEPRI(uint32_t value) { sim_cpu_set_basepri(value); }
__STATIC_FORCEINLINE void __set_BASEPRI_MAX(uint32_t value) { sim_cpu_set_basepri_max(value); }
__STATIC_FORCEINLINE uint32_t __get_IPSR(void) { return sim_cpu_get_ipsr(); }
__STATIC_FORCEINLINE void __DSB(void) { sim_cpu_barrier(); }
__STATIC_FORCEINLINE void __ISB(void) { sim_cpu_barrier(); }
__STATIC_FORCEINLINE void __DMB(void) { sim_cpu_barrier(); }
__STATIC_FORCEINLINE void __NOP(void) {}
__STATIC_FORCEINLINE void __WFI(void) { sim_cpu_wfi(); }
#define __BKPT(value) sim_cpu_bkpt()

#endif /* SIM_CMSIS_GCC_H */
