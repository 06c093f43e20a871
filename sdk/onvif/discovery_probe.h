#pragma once
// The WS-Discovery Probe for network video transmitters.
#include <cstddef>

// The Probe and the receive buffer of a search are this large.
constexpr size_t WSD_BUFFER_SIZE = 61440;
// The formatted SOAP header of a Probe.
constexpr size_t WSD_HEADER_SIZE = 1024;

// Appends <soap:Header> with a new wsa:MessageID, wsa:To and the Probe
// wsa:Action (bounded as soap_append). 0 or -1.
int soap_append_probe_header(char* text, size_t size);
// The whole Probe into `buffer` (cleared first): its length, or -1 when it
// does not fit.
int wsd_build_probe_nvt(char* buffer, size_t size);
