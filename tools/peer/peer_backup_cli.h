// `peer backup read FILE | restore FILE | wipe`: the key area over channel
// 6. A read writes the 20480 bytes to FILE; a restore wipes the area, then
// writes FILE's 512-byte chunks that are not all erased, each waiting for
// its answer.
#pragma once

namespace peer {

int backup_main(int argc, char** argv);

}  // namespace peer
