// A Unix stream socket listening on a path, for the program's sockets.
#pragma once

#include <string>

// Replaces whatever stands at `path`; returns the listening descriptor
// (close-on-exec), or -1 after telling standard error why.
int unix_listen(const std::string& path, int backlog);
