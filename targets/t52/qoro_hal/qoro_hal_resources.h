/*
 * The board's pins: names, the input pins that the input service scans, the
 * unused pins, and the set-up that pulls them and enables the pin interrupts.
 */
#pragma once

#include <stdint.h>

#include "qoro_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What an input pin stands for; the input service shares these. */
typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

/* 1 shifted left by the InputButton value. */
typedef enum : uint8_t {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
} InputButtonMask;

typedef enum : uint8_t {
    InputSwitchPositionVelmo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
} InputSwitchPosition;

typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    union {
        InputButton button;                  /* InputDeviceButton */
        InputSwitchPosition switch_position; /* InputDeviceSwitch */
    };
} InputPin;

/* UULP pins: the buttons and one switch position. */
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;
/* ULP pins. */
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_status;
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_uart1_tx;
/* HP pins. */
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_sw_velmo;
extern const GpioPin gpio_sw_settings;
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_cts;
/* ULP pins 8 to 11 as seen from the SoC side. */
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
extern const GpioPin gpio_i_uart1_tx;
/* Unused HP pins. */
extern const GpioPin gpio_6;
extern const GpioPin gpio_12;
extern const GpioPin gpio_25;
extern const GpioPin gpio_26;
extern const GpioPin gpio_27;
extern const GpioPin gpio_28;
extern const GpioPin gpio_29;
extern const GpioPin gpio_46;
extern const GpioPin gpio_48;
extern const GpioPin gpio_49;
extern const GpioPin gpio_52;
extern const GpioPin gpio_57;

constexpr uint32_t input_pins_count = 8;
/* Buttons Ok, Back, Start, then the switch positions Velmo, Status, Off,
 * Apps, Settings. All are active low. */
extern const InputPin input_pins[input_pins_count];

constexpr uint32_t unused_pins_count = 12;
extern const GpioPin* const unused_pins[unused_pins_count];

/* Held at start-up, it asks for the firmware update. */
constexpr InputButton dfu_boot_button = InputButtonStart;
constexpr InputButtonMask dfu_boot_button_mask = InputButtonMaskStart;

/* Before the scheduler: GPIO clock gates, pad selection, unused pins pulled
 * up, input pins as inputs. */
void qoro_hal_resources_init_early(void);
void qoro_hal_resources_pull_unused_pins(void);
/* Pull-up for HP and ULP pins, no pull for UULP pins (they have none). */
void qoro_hal_resources_init_input_pins(GpioMode mode);
/* In "Init": the pin interrupts at NVIC priority 5, enabled. */
void qoro_hal_resources_init(void);

#ifdef __cplusplus
}
#endif
