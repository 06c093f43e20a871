#pragma once
// The namespace table: every XPath context registers all of its prefixes, and
// requests declare the ones they use with their attribute text.
#include <cstddef>

constexpr int ONVIF_NAMESPACE_COUNT = 31;

struct onvif_namespace {
  const char* prefix;
  const char* uri;
};

// The table in order (the vendor topics URI of "tnsn" is the setting
// ONVIF_TNSN_NAMESPACE).
const onvif_namespace* onvif_namespaces();
// The URI of a prefix, or null.
const char* onvif_ns_uri(const char* prefix);
// Appends `xmlns:<prefix>="<uri>" ` to text (bounded as soap_append). 0 or -1
// (unknown prefix, no room).
int onvif_ns_append_attribute(char* text, size_t size, const char* prefix);
