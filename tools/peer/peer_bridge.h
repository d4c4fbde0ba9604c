// `peer bridge`: the other side's IP stack on a TAP interface, joined to the
// firmware's Wi-Fi bridge over channel 2, in one connection.
#pragma once

namespace peer {

int bridge_main(int argc, char** argv);

}  // namespace peer
