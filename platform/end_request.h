// A request from outside the program to end the run: Ctrl+C, a request to
// terminate, the terminal hanging up; on Windows Ctrl+C, Ctrl+Break and the
// console closing. The first asks the run to end as after Escape; each
// platform's handler ends the process at once at the second.
#pragma once

namespace quenda::platform {

// Whether such a request has come.
bool EndRequested();

// Records a request; answers whether one had come before. Safe in a signal
// handler and on any thread.
bool RequestEnd();

// Whether a run is under way that ends orderly at a request (the copy run);
// outside it, a request ends the process at once. Set by the program frame.
void HearEndRequests(bool heard);
bool EndRequestsHeard();

}  // namespace quenda::platform
