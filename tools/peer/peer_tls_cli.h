// `peer tls`: certificate and signature requests on channel 7 of a running
// `firmware --intercom`, in one connection.
#pragma once

namespace peer {

int tls_main(int argc, char** argv);

}  // namespace peer
