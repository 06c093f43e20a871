#pragma once
// The local IPv4 addresses of this host (up interfaces, loopback excluded), one
// dotted address per line, each followed by "\n"; at most 1024 bytes. The text
// belongs to the calling thread and stays valid until it calls again. Null
// when the interfaces cannot be read.
const char* get_local_ip_list();
