// XPath helpers over a reply document.
#include "sdk/onvif/xpath.h"

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/onvif/onvif_ns.h"
#include "sdk/runtime/bounded_copy.h"
#include "sdk/runtime/trace.h"

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Any result object, or null (printed) when the evaluation failed.
xmlXPathObjectPtr evaluate(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr) {
  if (!ctx || !expr) return nullptr;
  xmlXPathObjectPtr result =
      node ? xmlXPathNodeEval(node, X(expr), ctx) : xmlXPathEvalExpression(X(expr), ctx);
  if (!result) zr_trace("Error in xmlXPathEvalExpression\n");
  return result;
}

// The first node's text (xmlFree), or null.
xmlChar* first_text(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr) {
  XPathResult result(xpath_node_eval(node, ctx, expr));
  if (!result) return nullptr;
  return xmlNodeGetContent(result->nodesetval->nodeTab[0]);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number's text starts (after blanks) with what atoi or atof would
// read: an optional sign, then a digit (or, for decimals, a point and a
// digit, or the XML names INF and NaN).
bool holds_number(const char* text, bool decimal) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  if (*text == '+' || *text == '-') ++text;
  if (is_digit(text[0])) return true;
  if (!decimal) return false;
  if (text[0] == '.' && is_digit(text[1])) return true;
  return std::strncmp(text, "INF", 3) == 0 || std::strncmp(text, "NaN", 3) == 0;
}

// Counts, on the reply that owns the context, a number that is no number.
void check_number(xmlXPathContextPtr ctx, const xmlChar* text, bool decimal) {
  if (!ctx || !ctx->userData || holds_number(reinterpret_cast<const char*>(text), decimal)) return;
  ++*static_cast<int*>(ctx->userData);
}

}  // namespace

int xpath_register_namespaces(xmlXPathContextPtr ctx) {
  if (!ctx) return -1;
  const onvif_namespace* rows = onvif_namespaces();
  int rc = 0;
  for (int i = 0; i < ONVIF_NAMESPACE_COUNT; ++i)
    if (xmlXPathRegisterNs(ctx, X(rows[i].prefix), X(rows[i].uri)) != 0) rc = -1;
  return rc;
}

xmlXPathObjectPtr xpath_node_eval(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr) {
  XPathResult result(evaluate(node, ctx, expr));
  if (!result) return nullptr;
  if (result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval)) {
    zr_trace("No result\n");
    return nullptr;
  }
  return result.release();
}

xmlXPathObjectPtr xpath_eval(xmlXPathContextPtr ctx, const char* expr) {
  return xpath_node_eval(nullptr, ctx, expr);
}

int xpath_node_count(xmlXPathObjectPtr result) {
  if (!result || result->type != XPATH_NODESET || !result->nodesetval) return 0;
  return result->nodesetval->nodeNr;
}

xmlNodePtr xpath_node_at(xmlXPathObjectPtr result, int index) {
  if (index < 0 || index >= xpath_node_count(result)) return nullptr;
  return result->nodesetval->nodeTab[index];
}

xmlChar* xpath_string(xmlXPathContextPtr ctx, const char* expr) {
  return first_text(nullptr, ctx, expr);
}

xmlChar* xpath_node_string(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr) {
  return first_text(node, ctx, expr);
}

int xpath_node_exists(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr) {
  return XPathResult(evaluate(node, ctx, expr)) ? 1 : 0;
}

int xpath_node_has_nodes(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr) {
  return XPathResult(xpath_node_eval(node, ctx, expr)) ? 1 : 0;
}

int xpath_node_copy_string(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, char* dst,
                           size_t size) {
  if (!dst || size == 0) return -1;
  std::memset(dst, 0, size);
  XmlText text(first_text(node, ctx, expr));
  if (!text) return -1;
  // A longer text is cut: nothing is written past the destination.
  bounded_copy(dst, size, reinterpret_cast<const char*>(text.get()), CopyOverflow::kTruncate);
  return 0;
}

int xpath_copy_string(xmlXPathContextPtr ctx, const char* expr, char* dst, size_t size) {
  return xpath_node_copy_string(nullptr, ctx, expr, dst, size);
}

int xpath_node_int(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, int* out) {
  XmlText text(first_text(node, ctx, expr));
  int value = 0;
  if (text) {
    check_number(ctx, text.get(), false);
    // atoi's reading, clamped instead of undefined on overflow.
    long long v = std::strtoll(reinterpret_cast<const char*>(text.get()), nullptr, 10);
    value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
  }
  if (out) *out = value;
  return text ? 0 : -1;
}

int xpath_int(xmlXPathContextPtr ctx, const char* expr, int* out) {
  return xpath_node_int(nullptr, ctx, expr, out);
}

int xpath_node_bool(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, uint8_t* out) {
  XmlText text(first_text(node, ctx, expr));
  uint8_t value = 0;
  if (text) value = std::strncmp(reinterpret_cast<const char*>(text.get()), "true", 4) == 0 ? 1 : 0;
  if (out) *out = value;
  return text ? 0 : -1;
}

int xpath_bool(xmlXPathContextPtr ctx, const char* expr, uint8_t* out) {
  return xpath_node_bool(nullptr, ctx, expr, out);
}

int xpath_node_double(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, double* out) {
  XmlText text(first_text(node, ctx, expr));
  double value = 0;
  if (text) {
    check_number(ctx, text.get(), true);
    value = std::atof(reinterpret_cast<const char*>(text.get()));
  }
  if (out) *out = value;
  return text ? 0 : -1;
}

int xpath_node_float(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, float* out) {
  double value = 0;
  int rc = xpath_node_double(node, ctx, expr, &value);
  if (out) *out = static_cast<float>(value);
  return rc;
}

int xpath_float(xmlXPathContextPtr ctx, const char* expr, float* out) {
  return xpath_node_float(nullptr, ctx, expr, out);
}

XmlReply::~XmlReply() {
  if (xpath_) {
    xmlXPathRegisteredNsCleanup(xpath_);
    xmlXPathFreeContext(xpath_);
  }
  if (doc_) xmlFreeDoc(doc_);
}

namespace {

// SOAP 1.2 forbids a document type declaration. The parser is stopped at the
// declaration itself, before any entity is declared, so a reply built to
// blow up on expansion costs no more than its own bytes.
void refuse_doctype(void* parser, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(parser));
}

// A failed evaluation is traced by the helpers; the XML library's own report
// would go to standard error.
void ignore_xpath_error(void*, xmlErrorPtr) {}

struct ParserFree {
  void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); }
};

}  // namespace

int XmlReply::parse(const char* data, size_t length) {
  if (doc_ || !data || length == 0 || length > INT32_MAX) return -1;
  std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
  if (!parser || !parser->sax) return -1;
  parser->sax->internalSubset = refuse_doctype;
  parser->sax->externalSubset = nullptr;
  // No blank text nodes, no network access, no entity expansion.
  doc_ = xmlCtxtReadMemory(parser.get(), data, static_cast<int>(length), nullptr, nullptr,
                           XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                               XML_PARSE_NOWARNING);
  // A stopped parse yields no document; the check below covers any other way
  // a declaration could come through.
  if (doc_ && (doc_->intSubset || doc_->extSubset)) {
    xmlFreeDoc(doc_);
    doc_ = nullptr;
  }
  if (!doc_ || !xmlDocGetRootElement(doc_)) return -1;
  xpath_ = xmlXPathNewContext(doc_);
  if (!xpath_) return -1;
  xpath_register_namespaces(xpath_);
  xpath_->userData = &malformed_numbers_;
  xpath_->error = ignore_xpath_error;
  return 0;
}
