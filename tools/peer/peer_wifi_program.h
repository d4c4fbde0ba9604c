// `peer wifi`: the Wi-Fi service's requests from the command line, run in
// order over one connection.
#pragma once

namespace peer {

int wifi_main(int argc, char** argv);

}  // namespace peer
