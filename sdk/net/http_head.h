#pragma once
// Line functions for HTTP-style reply heads (also used by the RTSP parser).
#include <cstdint>

// Ends the line that starts at `text` (at CR, LF or CR LF, replaced by NUL)
// and returns the start of the next line; null when the text ends first.
char* http_next_line(char* text);
// "HTTP/<version> <status>": the status, or -1 when the line is not one.
int http_parse_status(const char* line);
// A reply with this status has no body, whatever its head announces
// (1xx, 204, 304).
bool http_status_has_body(int status);
// An interim reply (1xx other than 101): the final reply follows on the
// same connection.
bool http_status_is_interim(int status);
// A line beginning exactly with "Content-Length:" (case-sensitive) followed by
// a decimal number: 1 and the value in *length (saturated to the int64 range);
// 0 for any other line.
int http_parse_content_length(const char* line, int64_t* length);

// Position just after the first "\r\n\r\n" that starts at or after `from`
// within text[0, length), or 0 when there is none.
uint32_t http_find_blank_line(const char* text, uint32_t length, uint32_t from);
