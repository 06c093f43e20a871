#pragma once
// XML escaping of every outside text put into a SOAP body.
#include <string>

// & < > " ' as entities; other bytes unchanged. Null gives "".
std::string xml_escape(const char* text);
