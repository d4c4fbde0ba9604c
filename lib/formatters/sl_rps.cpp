/*
 * Prints the version in the processor's dotted order, where security comes before patch, unlike
 * the order of the struct's fields.
 */
#include "sl_rps.h"

#include "qoro/core/qoro_check.h"

extern "C" void sl_rps_format_nwp_version(QoroString* string, const SlRpsNwpVersion* data) {
    qoro_check(string != nullptr);
    qoro_check(data != nullptr);
    qoro_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", data->chip_id, data->rom_id, data->major,
                       data->minor, data->security, data->patch, data->customer_id, data->build);
}
