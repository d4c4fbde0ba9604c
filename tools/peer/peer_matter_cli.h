// `peer matter`: the other side of the Matter service on channel 8, and
// `peer matter provision`, which stores the node's setup records.
#pragma once

namespace peer {

// argv[0] is "matter".
int matter_main(int argc, char** argv);

}  // namespace peer
