/*
 * Peripheral clock gates. Enabling a gate that is on, or disabling one that
 * is off, is a programming error (fatal check).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Indices into the gate table; the comment gives the bit in its register. */
typedef enum : uint8_t {
    /* M4 clock-enable register 1 */
    QoroHalBusUSART1_PCLK = 0,                  /* bit 0 */
    QoroHalBusUSART1_SCLK = 1,                  /* bit 1 */
    QoroHalBusUSART2_PCLK = 2,                  /* bit 2 */
    QoroHalBusUSART2_SCLK = 3,                  /* bit 3 */
    QoroHalBusQSPI_2_CLK = 4,                   /* bit 4 */
    QoroHalBusQSPI_2_HCLK = 5,                  /* bit 5 */
    QoroHalBusQSPI_2_M4_SOC_SYNC = 6,           /* bit 6 */
    QoroHalBusQSPI_2_CLK_ONEHOT = 7,            /* bit 7 */
    QoroHalBusCT_CLK = 8,                       /* bit 9 */
    QoroHalBusCT_PCLK = 9,                      /* bit 10 */
    QoroHalBusICACHE_CLK = 10,                  /* bit 11 */
    QoroHalBusICACHE_CLK_2X = 11,               /* bit 12 */
    QoroHalBusRPDMA_HCLK = 12,                  /* bit 13 */
    QoroHalBusSOC_PLL_SPI_CLK = 13,             /* bit 14 */
    QoroHalBusIID_CLK = 14,                     /* bit 16 */
    QoroHalBusSDIO_SYS_HCLK = 15,               /* bit 17 */
    QoroHalBusCRC_CLK_M4 = 16,                  /* bit 18 */
    QoroHalBusM4SS_UM_CLK_STATIC_EN = 17,       /* bit 19 */
    QoroHalBusETH_HCLK = 18,                    /* bit 21 */
    QoroHalBusHWRNG_PCLK = 19,                  /* bit 22 */
    QoroHalBusGNSS_MEM_CLK = 20,                /* bit 23 */
    QoroHalBusCCI_PCLK = 21,                    /* bit 24 */
    QoroHalBusCCI_HCLK = 22,                    /* bit 25 */
    QoroHalBusCCI_CLK = 23,                     /* bit 26 */
    QoroHalBusMASK_HOST_CLK_WAIT_FIX = 24,      /* bit 27 */
    QoroHalBusMASK31_HOST_CLK_CNT = 25,         /* bit 28 */
    QoroHalBusSD_MEM_INTF_CLK = 26,             /* bit 29 */
    QoroHalBusMASK_HOST_CLK_AVAILABLE_FIX = 27, /* bit 30 */
    QoroHalBusULPSS_CLK = 28,                   /* bit 31 */

    /* M4 clock-enable register 2 */
    QoroHalBusGEN_SPI_MST1_HCLK = 29, /* bit 0 */
    QoroHalBusCAN1_PCLK = 30,         /* bit 2 */
    QoroHalBusCAN1_CLK = 31,          /* bit 3 */
    QoroHalBusUDMA_HCLK = 32,         /* bit 6 */
    QoroHalBusI2C_BUS_CLK = 33,       /* bit 7 */
    QoroHalBusI2C_2_BUS_CLK = 34,     /* bit 8 */
    QoroHalBusSSI_SLV_PCLK = 35,      /* bit 9 */
    QoroHalBusSSI_SLV_SCLK = 36,      /* bit 10 */
    QoroHalBusQSPI_CLK = 37,          /* bit 11 */
    QoroHalBusQSPI_HCLK = 38,         /* bit 12 */
    QoroHalBusI2SM_SCLK = 39,         /* bit 13 */
    QoroHalBusI2SM_INTF_SCLK = 40,    /* bit 14 */
    QoroHalBusI2SM_PCLK = 41,         /* bit 15 */
    QoroHalBusQEI_PCLK = 42,          /* bit 17 */
    QoroHalBusMCPWM_PCLK = 43,        /* bit 18 */
    QoroHalBusSGPIO_PCLK = 44,        /* bit 20 */
    QoroHalBusEGPIO_PCLK = 45,        /* bit 21 */
    QoroHalBusARM_CLK = 46,           /* bit 22 */
    QoroHalBusSSI_MST_PCLK = 47,      /* bit 23 */
    QoroHalBusSSI_MST_SCLK = 48,      /* bit 24 */
    QoroHalBusMEM2_CLK = 49,          /* bit 25 */
    QoroHalBusMEM_CLK_ULP = 50,       /* bit 26 */
    QoroHalBusROM_CLK = 51,           /* bit 27 */
    QoroHalBusPLL_INTF_CLK = 52,      /* bit 28 */
    QoroHalBusSEMAPHORE_CLK = 53,     /* bit 29 */
    QoroHalBusTOT_CLK = 54,           /* bit 30 */
    QoroHalBusRMII_SOFT_RESET = 55,   /* bit 31 */

    /* M4 clock-enable register 3 */
    QoroHalBusBUS_CLK = 56,                   /* bit 0 */
    QoroHalBusM4_CORE_CLK = 57,               /* bit 1 */
    QoroHalBusCM_BUS_CLK = 58,                /* bit 2 */
    QoroHalBusMISC_CONFIG_PCLK = 59,          /* bit 4 */
    QoroHalBusEFUSE_CLK = 60,                 /* bit 5 */
    QoroHalBusICM_CLK = 61,                   /* bit 6 */
    QoroHalBusMEM1_CLK = 62,                  /* bit 7 */
    QoroHalBusMEM3_CLK = 63,                  /* bit 8 */
    QoroHalBusUSB_PHY_CLK_IN = 64,            /* bit 12 */
    QoroHalBusQSPI_CLK_ONEHOT = 65,           /* bit 13 */
    QoroHalBusQSPI_M4_SOC_SYNC = 66,          /* bit 14 */
    QoroHalBusEGPIO_CLK = 67,                 /* bit 16 */
    QoroHalBusI2C_CLK = 68,                   /* bit 17 */
    QoroHalBusI2C_2_CLK = 69,                 /* bit 18 */
    QoroHalBusEFUSE_PCLK = 70,                /* bit 19 */
    QoroHalBusSGPIO_CLK = 71,                 /* bit 20 */
    QoroHalBusTASS_M4SS_64K_SWITCH_CLK = 72,  /* bit 21 */
    QoroHalBusTASS_M4SS_128K_SWITCH_CLK = 73, /* bit 22 */
    QoroHalBusTASS_M4SS_SDIO_SWITCH_CLK = 74, /* bit 23 */
    QoroHalBusTASS_M4SS_USB_SWITCH_CLK = 75,  /* bit 24 */
    QoroHalBusROM_MISC_STATIC = 76,           /* bit 25 */
    QoroHalBusM4_SOC_CLK_FOR_OTHER = 77,      /* bit 26 */
    QoroHalBusICACHE = 78,                    /* bit 27 */

    /* The ultra-low-power subsystem's clock-enable register */
    QoroHalBusUlpTOUCH_SENSOR_PCLK = 79,               /* bit 31 */
    QoroHalBusUlpFIM_AHB_CLK = 80,                     /* bit 30 */
    QoroHalBusUlpULPSS_TASS_QUASI_SYNC = 81,           /* bit 27 */
    QoroHalBusUlpULPSS_M4SS_SLV_SEL = 82,              /* bit 26 */
    QoroHalBusUlpAUX_SOC_EXT_TRIG_2_SEL = 83,          /* bit 25 */
    QoroHalBusUlpAUX_SOC_EXT_TRIG_1_SEL = 84,          /* bit 24 */
    QoroHalBusUlpAUX_ULP_EXT_TRIG_2_SEL = 85,          /* bit 23 */
    QoroHalBusUlpAUX_ULP_EXT_TRIG_1_SEL = 86,          /* bit 22 */
    QoroHalBusUlpTIMER_PCLK_EN = 87,                   /* bit 21 */
    QoroHalBusUlpEGPIO_PCLK_EN = 88,                   /* bit 20 */
    QoroHalBusUlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP = 89, /* bit 19 */
    QoroHalBusUlpCLK_ULP_MEMORIES = 90,                /* bit 18 */
    QoroHalBusUlpVAD_CLK_EN = 91,                      /* bit 17 */
    QoroHalBusUlpFIM_CLK_EN = 92,                      /* bit 16 */
    QoroHalBusUlpREG_ACCESS_SPI_CLK_EN = 93,           /* bit 15 */
    QoroHalBusUlpEGPIO_CLK_EN = 94,                    /* bit 14 */
    QoroHalBusUlpCLK_TIMER = 95,                       /* bit 13 */
    QoroHalBusUlpVAD_PCLK = 96,                        /* bit 12 */
    QoroHalBusUlpFIM_PCLK = 97,                        /* bit 11 */
    QoroHalBusUlpSCLK_UART = 98,                       /* bit 10 */
    QoroHalBusUlpPCLK_UART = 99,                       /* bit 9 */
    QoroHalBusUlpSCLK_SSI_MASTER = 100,                /* bit 8 */
    QoroHalBusUlpPCLK_SSI_MASTER = 101,                /* bit 7 */
    QoroHalBusUlpCLK_I2S = 102,                        /* bit 6 */
    QoroHalBusUlpPCLK_I2C = 103,                       /* bit 5 */
    QoroHalBusUlpIR_PCLK_EN = 104,                     /* bit 4 */
    QoroHalBusUlpPCM_FSYNC_START = 105,                /* bit 1 */
    QoroHalBusUlpPCM = 106,                            /* bit 0 */

    QoroHalBusMAX = 107,
} QoroHalBus;

/* Nothing to do on this target. */
void qoro_hal_bus_init_early(void);
void qoro_hal_bus_enable(QoroHalBus bus);
void qoro_hal_bus_disable(QoroHalBus bus);

#ifdef __cplusplus
}
#endif
