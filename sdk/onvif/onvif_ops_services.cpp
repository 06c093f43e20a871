// Device-service operations: GetServices, GetServiceCapabilities and
// GetCapabilities learn the service addresses and the device capabilities.
#include <cstddef>
#include <cstring>
#include <string>

#include "sdk/onvif/onvif_ns.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ops_common.h"
#include "sdk/onvif/onvif_reply.h"
#include "sdk/onvif/soap.h"

namespace {

// Prefixes passed to soap_build_request for the device-service requests below.
const char kDevicePrefixes[] = "soap tds";

// Copies a reported address, rewritten, into a service field. A refused
// address leaves the field as it was.
bool store_address(const onvif_devctx* ctx, const char* reported, char* field) {
  // Writes at most ONVIF_ADDRESS_SIZE bytes, so every field passed must be at least that large. A
  // rewritten address that would not fit is refused.
  return onvif_rewrite_service_address(ctx, reported, field, ONVIF_ADDRESS_SIZE) == 0;
}

// The address field that a service namespace selects, in the order the
// namespaces are tried; null when none matches.
char* address_for_namespace(onvif_devctx* ctx, const char* ns) {
  struct Row {
    const char* prefix;
    char* field;
  };
  // The first row whose namespace URI occurs anywhere in ns wins. A reported namespace that
  // contains a listed URI as a substring therefore also matches that row.
  const Row rows[] = {
      {"tds", ctx->device_service.address},  {"trt", ctx->media_service.address},
      {"tev", ctx->events_service.address},  {"tptz", ctx->ptz_service.address},
      {"timg", ctx->imaging_service.address}, {"tmd", ctx->deviceio_address},
      {"tan", ctx->analytics_service.address},
  };
  for (const Row& row : rows) {
    // A prefix for which onvif_ns_uri returns null is skipped rather than matched.
    const char* uri = onvif_ns_uri(row.prefix);
    if (uri && std::strstr(ns, uri)) return row.field;
  }
  return nullptr;
}

// A null node and a node with empty content both count as no text, since xmlNodeGetContent returns
// null for a null node.
bool has_text(xmlNodePtr node) {
  XmlText text(xmlNodeGetContent(node));
  return text && text.get()[0];
}

// Returns a copy, so the caller holds no libxml2 buffer. Empty when the node has no content.
std::string text_of(xmlNodePtr node) {
  XmlText text(xmlNodeGetContent(node));
  return text ? reinterpret_cast<const char*>(text.get()) : "";
}

// Pairs a name appended to an XPath base with the onvif_device_caps member that receives the
// value, so one table drives both the query and the store.
struct BoolField {
  const char* name;
  uint8_t onvif_device_caps::*field;
};
struct IntField {
  const char* name;
  int onvif_device_caps::*field;
};

// Builds each expression as base + name: "//tds:Capabilities/tds:Network/@" + "IPFilter" gives
// "//tds:Capabilities/tds:Network/@IPFilter". read then writes through the member pointer into
// ctx->caps.
template <typename Field, typename Reader>
void read_fields(onvif_devctx* ctx, xmlXPathContextPtr xpath, const std::string& base,
                 const Field* fields, size_t count, Reader read) {
  for (size_t i = 0; i < count; ++i) {
    std::string expr = base + fields[i].name;
    read(xpath, expr.c_str(), &(ctx->caps.*(fields[i].field)));
  }
}

// N is deduced from the table, so adding a row needs no count change.
template <size_t N>
void read_bools(onvif_devctx* ctx, xmlXPathContextPtr xpath, const std::string& base,
                const BoolField (&fields)[N]) {
  read_fields(ctx, xpath, base, fields, N, xpath_bool);
}

template <size_t N>
void read_ints(onvif_devctx* ctx, xmlXPathContextPtr xpath, const std::string& base,
               const IntField (&fields)[N]) {
  read_fields(ctx, xpath, base, fields, N, xpath_int);
}

using Caps = onvif_device_caps;

}  // namespace

// ---- GetServices ----------------------------------------------------------

int onvif_build_GetServices(onvif_devctx* ctx, char* text, size_t size) {
  // Sent without a UsernameToken, and asks for addresses only, not capabilities.
  return onvif_ops_build(ctx, text, size, kDevicePrefixes, false,
                         "<tds:GetServices>\r\n<tds:IncludeCapability>false</tds:IncludeCapability>"
                         "\r\n</tds:GetServices>\r\n");
}

// Stores the addresses of the services it recognises. Other services and refused addresses leave
// their fields unchanged.
int onvif_read_GetServices(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  XPathResult nodes(xpath_eval(xpath, "//tds:Namespace | //tds:XAddr | //tt:Major | //tt:Minor"));
  if (!nodes) return -1;
  // Groups of four in document order: namespace, address, major, minor. A
  // service without its version shifts the groups after it; that is how
  // devices have always been read here.
  int groups = xpath_node_count(nodes.get()) / 4;
  // Integer division drops a trailing incomplete group: 10 nodes give 2 groups, and nodes 8 and 9
  // are ignored.
  for (int g = 0; g < groups; ++g) {
    xmlNodePtr ns = xpath_node_at(nodes.get(), g * 4);
    xmlNodePtr address = xpath_node_at(nodes.get(), g * 4 + 1);
    // A group with any empty member is skipped whole, including its address.
    if (!has_text(ns) || !has_text(address) || !has_text(xpath_node_at(nodes.get(), g * 4 + 2)) ||
        !has_text(xpath_node_at(nodes.get(), g * 4 + 3))) {
      continue;
    }
    // The std::string from text_of lives until the end of the full expression, so c_str stays
    // valid for the call.
    char* field = address_for_namespace(ctx, text_of(ns).c_str());
    if (!field) continue;
    // The result is not checked. A refused address leaves the field unchanged and the loop goes
    // on.
    store_address(ctx, text_of(address).c_str(), field);
  }
  return 0;
}

int onvif_parse_GetServices(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_SERVICES);
}

int onvif_send_GetServices(onvif_devctx* ctx) {
  // Sent to the device service address, which this reply can itself replace.
  return onvif_ops_send(ctx, ctx->device_service.address, onvif_build_GetServices,
                        onvif_parse_GetServices);
}

int zronvif_dm_GetServices_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetServices);
}

// ---- GetServiceCapabilities -----------------------------------------------

int onvif_build_GetServiceCapabilities(onvif_devctx* ctx, char* text, size_t size) {
  // Also unsecured, with an empty request element.
  return onvif_ops_build(ctx, text, size, kDevicePrefixes, false, "<tds:GetServiceCapabilities />");
}

int onvif_read_GetServiceCapabilities(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  // Returns -1 when the reply has no tds:Capabilities element; ctx->caps is then untouched.
  if (!xpath_node_has_nodes(nullptr, xpath, "//tds:Capabilities")) return -1;
  // The tables are static and built once. Each name is an attribute of the section it is read
  // under.
  static const BoolField network[] = {
      {"IPFilter", &Caps::ip_filter},
      {"ZeroConfiguration", &Caps::zero_configuration},
      {"IPVersion6", &Caps::ip_version6},
      {"DynDNS", &Caps::dyn_dns},
      {"Dot11Configuration", &Caps::dot11_configuration},
      {"HostnameFromDHCP", &Caps::hostname_from_dhcp},
      {"DHCPv6", &Caps::dhcp_v6},
  };
  static const IntField network_ints[] = {
      {"Dot1XConfigurations", &Caps::dot1x_configurations},
      {"NTP", &Caps::ntp},
  };
  static const BoolField security[] = {
      {"TLS1.0", &Caps::tls1_0},
      {"TLS1.1", &Caps::tls1_1},
      {"TLS1.2", &Caps::tls1_2},
      {"OnboardKeyGeneration", &Caps::onboard_key_generation},
      {"AccessPolicyConfig", &Caps::access_policy_config},
      {"DefaultAccessPolicy", &Caps::default_access_policy},
      {"Dot1X", &Caps::dot1x},
      {"RemoteUserHandling", &Caps::remote_user_handling},
      {"X.509Token", &Caps::x509_token},
      {"SAMLToken", &Caps::saml_token},
      {"KerberosToken", &Caps::kerberos_token},
      {"UsernameToken", &Caps::username_token},
      {"HttpDigest", &Caps::http_digest},
      {"RELToken", &Caps::rel_token},
  };
  static const IntField security_ints[] = {
      {"SupportedEAPMethods", &Caps::supported_eap_methods},
  };
  static const BoolField system[] = {
      {"DiscoveryResolve", &Caps::discovery_resolve},
      {"DiscoveryBye", &Caps::discovery_bye},
      {"RemoteDiscovery", &Caps::remote_discovery},
      {"SystemBackup", &Caps::system_backup},
      {"SystemLogging", &Caps::system_logging},
      {"FirmwareUpgrade", &Caps::firmware_upgrade},
      {"HttpFirmwareUpgrade", &Caps::http_firmware_upgrade},
      {"HttpSystemBackup", &Caps::http_system_backup},
      {"HttpSystemLogging", &Caps::http_system_logging},
      {"HttpSupportInformation", &Caps::http_support_information},
      {"StorageConfiguration", &Caps::storage_configuration},
  };
  // These capabilities are attributes of the Network, Security and System elements, so each base
  // ends in "/@".
  read_bools(ctx, xpath, "//tds:Capabilities/tds:Network/@", network);
  read_ints(ctx, xpath, "//tds:Capabilities/tds:Network/@", network_ints);
  read_bools(ctx, xpath, "//tds:Capabilities/tds:Security/@", security);
  read_ints(ctx, xpath, "//tds:Capabilities/tds:Security/@", security_ints);
  read_bools(ctx, xpath, "//tds:Capabilities/tds:System/@", system);
  return 0;
}

int onvif_parse_GetServiceCapabilities(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_SERVICE_CAPABILITIES);
}

int onvif_send_GetServiceCapabilities(onvif_devctx* ctx) {
  return onvif_ops_send(ctx, ctx->device_service.address, onvif_build_GetServiceCapabilities,
                        onvif_parse_GetServiceCapabilities);
}

int zronvif_dm_GetServiceCapabilities_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetServiceCapabilities);
}

// ---- GetCapabilities ------------------------------------------------------

int onvif_build_GetCapabilities(onvif_devctx* ctx, char* text, size_t size) {
  // Asks for every category; the reply is read by onvif_read_GetCapabilities.
  return onvif_ops_build(ctx, text, size, kDevicePrefixes, false,
                         "<tds:GetCapabilities><tds:Category>All</tds:Category>"
                         "</tds:GetCapabilities>");
}

namespace {

void read_device_capabilities(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  // Here the same capabilities are child elements under tt:Device, some nested one or two
  // tt:Extension levels down, so each name is a relative element path.
  static const BoolField bools[] = {
      {"tt:Network/tt:IPFilter", &Caps::ip_filter},
      {"tt:Network/tt:ZeroConfiguration", &Caps::zero_configuration},
      {"tt:Network/tt:IPVersion6", &Caps::ip_version6},
      {"tt:Network/tt:DynDNS", &Caps::dyn_dns},
      {"tt:Network/tt:Extension/tt:Dot11Configuration", &Caps::dot11_configuration},
      {"tt:Network/tt:Extension/tt:Extension/tt:DHCPv6", &Caps::dhcp_v6},
      {"tt:System/tt:DiscoveryResolve", &Caps::discovery_resolve},
      {"tt:System/tt:DiscoveryBye", &Caps::discovery_bye},
      {"tt:System/tt:RemoteDiscovery", &Caps::remote_discovery},
      {"tt:System/tt:SystemBackup", &Caps::system_backup},
      {"tt:System/tt:SystemLogging", &Caps::system_logging},
      {"tt:System/tt:FirmwareUpgrade", &Caps::firmware_upgrade},
      {"tt:System/tt:Extension/tt:HttpFirmwareUpgrade", &Caps::http_firmware_upgrade},
      {"tt:System/tt:Extension/tt:HttpSystemBackup", &Caps::http_system_backup},
      {"tt:System/tt:Extension/tt:HttpSystemLogging", &Caps::http_system_logging},
      {"tt:System/tt:Extension/tt:HttpSupportInformation", &Caps::http_support_information},
      {"tt:Security/tt:TLS1.1", &Caps::tls1_1},
      {"tt:Security/tt:TLS1.2", &Caps::tls1_2},
      {"tt:Security/tt:OnboardKeyGeneration", &Caps::onboard_key_generation},
      {"tt:Security/tt:AccessPolicyConfig", &Caps::access_policy_config},
      {"tt:Security/tt:X.509Token", &Caps::x509_token},
      {"tt:Security/tt:SAMLToken", &Caps::saml_token},
      {"tt:Security/tt:KerberosToken", &Caps::kerberos_token},
      {"tt:Security/tt:RELToken", &Caps::rel_token},
      {"tt:Security/tt:Extension/tt:TLS1.0", &Caps::tls1_0},
      {"tt:Security/tt:Extension/tt:Extension/tt:Dot1X", &Caps::dot1x},
      {"tt:Security/tt:Extension/tt:Extension/tt:RemoteUserHandling",
       &Caps::remote_user_handling},
  };
  // Counts read from the same tt:Device section, including the input connector and relay output
  // counts that GetServiceCapabilities does not read.
  static const IntField ints[] = {
      {"tt:Network/tt:Extension/tt:Extension/tt:Dot1XConfigurations",
       &Caps::dot1x_configurations},
      {"tt:IO/tt:InputConnectors", &Caps::input_connectors},
      {"tt:IO/tt:RelayOutputs", &Caps::relay_outputs},
      {"tt:Security/tt:Extension/tt:Extension/tt:SupportedEAPMethod",
       &Caps::supported_eap_methods},
  };
  // Every path above is relative to this base.
  const std::string base = "//tds:Capabilities/tt:Device/";
  read_bools(ctx, xpath, base, bools);
  read_ints(ctx, xpath, base, ints);
}

}  // namespace

// Learns service addresses from each capability section and sets the flag of each service whose
// address was stored.
int onvif_read_GetCapabilities(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  struct Row {
    const char* element;
    onvif_service* service;  // its address and flag
  };
  // Rows are read in this order, and a section without a non-empty tt:XAddr is skipped.
  const Row rows[] = {
      {"tt:Analytics", &ctx->analytics_service}, {"tt:Device", &ctx->device_service},
      {"tt:Events", &ctx->events_service},       {"tt:Imaging", &ctx->imaging_service},
      {"tt:Media", &ctx->media_service},         {"tt:PTZ", &ctx->ptz_service},
  };
  // Tracked apart from any, because only the device section gates the capability read.
  bool device_found = false;
  bool any = false;
  for (const Row& row : rows) {
    // For example, the Media row gives "//tds:Capabilities/tt:Media/tt:XAddr".
    std::string expr = std::string("//tds:Capabilities/") + row.element + "/tt:XAddr";
    XmlText address(xpath_string(xpath, expr.c_str()));
    if (!address || !address.get()[0]) continue;
    // Counts a section as found even when its address is then refused.
    any = true;
    bool stored =
        store_address(ctx, reinterpret_cast<const char*>(address.get()), row.service->address);
    // The device service has no flag. Finding its address only allows the device capabilities to
    // be read.
    if (row.service == &ctx->device_service) {
      device_found = true;  // always present: no flag of its own
    } else if (stored) {
      // A refused address leaves the flag as it was.
      row.service->flag = 1;
    }
  }
  // Device capabilities are read only when the device section has an address, whether or not it
  // was stored.
  if (device_found) read_device_capabilities(ctx, xpath);
  // Returns -1 only when no section had a non-empty address.
  return any ? 0 : -1;
}

int onvif_parse_GetCapabilities(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_CAPABILITIES);
}

int onvif_send_GetCapabilities(onvif_devctx* ctx) {
  // Like the other device-service requests, sent to the device service address.
  return onvif_ops_send(ctx, ctx->device_service.address, onvif_build_GetCapabilities,
                        onvif_parse_GetCapabilities);
}

int zronvif_dm_GetCapabilities_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetCapabilities);
}
