// `nvm3_list FILE`: the NVM3 objects kept in a board's flash file.
#include <cstdio>
#include <string>

#include "nvm3_sim.h"

// Prints one line for each object and then a count to stdout, while usage mistakes and read errors
// go to stderr. The exit status is 0 for a listing or for --help, 1 when the file cannot be listed
// and 2 for a wrong argument count.
int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        // With argc at 2 the only way in here is --help, which is an answer and not a mistake.
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: nvm3_list FILE\n"
                     "Lists the NVM3 objects in a flash file of the `firmware` program\n"
                     "(--flash FILE): key, kind and size, one a line, in key order.\n");
        return argc == 2 ? 0 : 2;
    }
    std::vector<Nvm3SimObject> objects;
    std::string error;
    if (!nvm3_sim_list_file(argv[1], &objects, &error)) {
        std::fprintf(stderr, "nvm3_list: %s\n", error.c_str());
        return 1;
    }
    for (const Nvm3SimObject& object : objects) {
        std::printf("0x%05X %-7s %u\n", object.key, object.counter ? "counter" : "data",
                    object.size);
    }
    std::printf("%zu objects\n", objects.size());
    return 0;
}
