#pragma once
// Calls of the shared window library are visible to the modules that link it
// (host, plug-in, P2P client library); everything else stays hidden.
#define W32_API __attribute__((visibility("default")))
