/*
 * Holds the device information record open for the length of one query and prints each property as
 * it arrives, ignoring the last-property flag.
 */
#include "device_info_cli.h"

#include <stdio.h>

#include "device_info.h"
#include "qoro/core/qoro_record.h"

namespace {

void print_property(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

}  // namespace

extern "C" void cli_command_device_info(PipeSide*, QoroString*, void*) {
    auto* dev_info = static_cast<DeviceInfo*>(qoro_record_open("device_info"));
    device_info_query(dev_info, print_property, '_', nullptr);
    qoro_record_close("device_info");
}
