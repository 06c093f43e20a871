#pragma once
// The LAN device search of the cloud layer run for one handle at a time:
// every camera's answer becomes event 1 of that handle.
namespace p2ptandu {

// Starts a search for the handle, ending one that runs (for any handle).
void StartLanSearch(int handle);
// Ends the search when it runs for the handle (0: whichever runs); returns
// once no answer of it can come any more.
void StopLanSearch(int handle);

}  // namespace p2ptandu
