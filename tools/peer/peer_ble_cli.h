// `peer ble`: the side that owns the Bluetooth LE values, for a running
// `firmware --intercom`: Init, the six services with their first values,
// Enable; then status reports and a central's writes as they come, and
// commands from standard input.
#pragma once

namespace peer {

int ble_main(int argc, char** argv);

}  // namespace peer
