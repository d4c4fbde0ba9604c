// The server's side of the simulated controller: while the server runs, its
// requests are taken every 50 ms of board time and carried out on the Matter
// thread, as a controller's messages would be.
#pragma once

namespace chip::SimController {

void Start();
void Stop();

}  // namespace chip::SimController
