/*
 * Holds the fixed table of 31 prefix-to-URI pairs used in ONVIF SOAP requests and XPath contexts.
 * The tnsn URI is read from the ONVIF_TNSN_NAMESPACE setting when the table is first built.
 * onvif_namespaces builds the table on its first call and hands out its rows. onvif_ns_uri
 * searches those rows by exact prefix, and onvif_ns_append_attribute turns a prefix into xmlns
 * attribute text appended through soap_append.
 */
#include "sdk/onvif/onvif_ns.h"

#include <cstring>
#include <string>

#include "sdk/onvif/soap.h"
#include "platform/settings/zronvif_settings.h"
#include "platform/win32/never_destroyed.h"

namespace {

// vendor_topics_uri is declared before rows, so it is initialized first. The tnsn row points into
// that string's buffer, so the string must stay declared ahead of rows and live as long as the
// table.
struct Table {
  // The vendor's event-topics namespace; a deployment sets its own.
  const std::string vendor_topics_uri = zr_setting("ONVIF_TNSN_NAMESPACE");
  // The initializer must supply all ONVIF_NAMESPACE_COUNT rows, because onvif_ns_uri calls strcmp
  // on the prefix of every row it reaches.
  onvif_namespace rows[ONVIF_NAMESPACE_COUNT];
  Table()
      : rows{
            {"soap", "http://www.w3.org/2003/05/soap-envelope"},
            {"soapenc", "http://www.w3.org/2003/05/soap-encoding"},
            {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
            {"xsd", "http://www.w3.org/2001/XMLSchema"},
            {"tt", "http://www.onvif.org/ver10/schema"},
            {"tds", "http://www.onvif.org/ver10/device/wsdl"},
            {"trt", "http://www.onvif.org/ver10/media/wsdl"},
            {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
            {"tev", "http://www.onvif.org/ver10/events/wsdl"},
            {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
            {"tan", "http://www.onvif.org/ver20/analytics/wsdl"},
            {"tst", "http://www.onvif.org/ver10/storage/wsdl"},
            {"ter", "http://www.onvif.org/ver10/error"},
            {"dn", "http://www.onvif.org/ver10/network/wsdl"},
            {"tns1", "http://www.onvif.org/ver10/topics"},
            {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl"},
            {"wsdl", "http://schemas.xmlsoap.org/wsdl/"},
            {"wsoap12", "http://schemas.xmlsoap.org/wsdl/soap12/"},
            {"http", "http://schemas.xmlsoap.org/wsdl/http/"},
            {"d", "http://schemas.xmlsoap.org/ws/2005/04/discovery"},
            {"wsadis", "http://schemas.xmlsoap.org/ws/2004/08/addressing"},
            {"xop", "http://www.w3.org/2004/08/xop/include"},
            {"wsnt", "http://docs.oasis-open.org/wsn/b-2"},
            {"wsa", "http://www.w3.org/2005/08/addressing"},
            {"wstop", "http://docs.oasis-open.org/wsn/t-1"},
            {"wsrf-bf", "http://docs.oasis-open.org/wsrf/bf-2"},
            {"wsntw", "http://docs.oasis-open.org/wsn/bw-2"},
            {"wsrf-rw", "http://docs.oasis-open.org/wsrf/rw-2"},
            {"wsaw", "http://www.w3.org/2006/05/addressing/wsdl"},
            {"wsrf-r", "http://docs.oasis-open.org/wsrf/r-2"},
            {"tnsn", vendor_topics_uri.c_str()},
        } {}
};

}  // namespace

const onvif_namespace* onvif_namespaces() {
  // Read by the ONVIF threads, also while the process exits.
  static DestroyedUnlessInUse<const Table> table;
  return table->rows;
}

// The match is exact and case-sensitive, and the first matching row wins. A null or unknown prefix
// gives null.
const char* onvif_ns_uri(const char* prefix) {
  if (!prefix) return nullptr;
  const onvif_namespace* rows = onvif_namespaces();
  for (int i = 0; i < ONVIF_NAMESPACE_COUNT; ++i)
    if (std::strcmp(rows[i].prefix, prefix) == 0) return rows[i].uri;
  return nullptr;
}

int onvif_ns_append_attribute(char* text, size_t size, const char* prefix) {
  const char* uri = onvif_ns_uri(prefix);
  if (!uri) return -1;
  std::string attribute = std::string("xmlns:") + prefix + "=\"" + uri + "\" ";
  return soap_append(text, size, attribute.c_str());
}
