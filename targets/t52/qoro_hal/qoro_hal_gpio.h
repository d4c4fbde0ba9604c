/*
 * The three kinds of pins: configuration, levels and edge interrupts. There
 * is no write operation: outputs are driven by peripherals only.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    GpioTypeHp = 0,   /* high-power SoC pins 0 to 79 */
    GpioTypeUlp = 1,  /* ultra-low-power pins 0 to 11 */
    GpioTypeUulp = 2, /* the four always-on pins 0 to 3 of the power domain */
} GpioType;

/* Pins are constant objects, compared by address. */
typedef struct {
    GpioType type;
    uint8_t pin;
} GpioPin;

typedef enum : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
} GpioMode;

/* The pad's 2-bit pull field takes these values as they are. */
typedef enum : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

/* The pad's slew-rate bit. */
typedef enum : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

/* Pin multiplexer values. */
typedef enum : uint8_t {
    GpioAltFnUnused = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6 = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,

    GpioAltFn2USART0_CLK = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_CTS = 2,

    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,

    GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
    GpioAltFn6UART1_RX = 6,

    GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
    GpioAltFn9UART1_TX = 9,

    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
} GpioAltFn;

typedef enum : uint8_t {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

/* Called in interrupt context, at NVIC priority 5. */
typedef void (*GpioExtiCallback)(void* context);

/* The full configuration, in a critical section. A UULP pin takes no pull. */
void qoro_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
/* As a plain GPIO (multiplexer value 0). */
void qoro_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/* As a plain GPIO, no pull, low speed. */
void qoro_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
/* Multiplexer and direction of an HP or ULP pin (its pad is left alone). */
void qoro_hal_gpio_init_hp_ulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn);
/* Multiplexer and direction of a UULP pin. */
void qoro_hal_gpio_init_uulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn);
/* Lets a SoC peripheral reach a ULP pad: the ULP pin's SoC-side multiplexer. */
void qoro_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);

bool qoro_hal_gpio_read(const GpioPin* gpio);

/* Installs an edge interrupt for the life of the system (there is no removal).
 * HP and ULP pins take one of the eight units of their bank; a ninth is fatal. */
void qoro_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb,
                                    void* ctx);
/* The first free unit (0 to 7) of the pin's bank. */
uint32_t qoro_hal_gpio_get_free_interrupt_index_hp_ulp(const GpioPin* gpio);
void qoro_hal_gpio_add_int_callback_hp_ulp(const GpioPin* gpio, GpioCondition cond,
                                           GpioExtiCallback cb, void* ctx);
/* One slot per UULP pin: a second call for a pin replaces its callback. */
void qoro_hal_gpio_add_int_callback_uulp(const GpioPin* gpio, GpioCondition cond,
                                         GpioExtiCallback cb, void* ctx);

#ifdef __cplusplus
}

static_assert(sizeof(GpioPin) == 2, "pin layout");
#endif
