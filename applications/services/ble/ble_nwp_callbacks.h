/*
 * The functions the network processor's Bluetooth LE host calls, on its
 * own event thread: most copy their record to the worker's queue, two
 * signal the transmitter at once, the rest only say they are not served.
 */
#pragma once

#include "ble_nwp_event_processor.h"
#include "ble_transmitter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers every callback, once per run; both targets must be non-null. */
void ble_nwp_core_config_callbacks(BleIncomingNwpEventProcessor* event_processor_instance,
                                   BleTransmitter* transport_instance);

#ifdef __cplusplus
}
#endif
