#pragma once
// XPath helpers over libxml2, with which every reply is read. Expressions
// that select nothing print "No result\n"; failed evaluations print
// "Error in xmlXPathEvalExpression\n" (standard output). "node" forms
// evaluate relative to a node (null: the document).
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Registers the namespace table's prefixes in order; 0, or -1 when one failed.
int xpath_register_namespaces(xmlXPathContextPtr ctx);

// The node-set result when it holds at least one node (free it with
// xmlXPathFreeObject), else null.
xmlXPathObjectPtr xpath_eval(xmlXPathContextPtr ctx, const char* expr);
xmlXPathObjectPtr xpath_node_eval(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr);
// Nodes in a result (0 for null).
int xpath_node_count(xmlXPathObjectPtr result);
xmlNodePtr xpath_node_at(xmlXPathObjectPtr result, int index);

// Owners of what the XML library hands out: a text and an XPath result.
struct XmlTextFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlTextFree>;
struct XPathResultFree {
  void operator()(xmlXPathObjectPtr result) const { xmlXPathFreeObject(result); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathResultFree>;

// Text content of the first result node (free with xmlFree), or null.
xmlChar* xpath_string(xmlXPathContextPtr ctx, const char* expr);
xmlChar* xpath_node_string(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr);

// 1 when the evaluation returns a result object (also an empty node set), 0
// when it fails.
int xpath_node_exists(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr);
// 1 when the expression selects at least one node, else 0.
int xpath_node_has_nodes(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr);

// 0 and the first node's text (cut to size - 1); -1 and dst zero-filled.
int xpath_copy_string(xmlXPathContextPtr ctx, const char* expr, char* dst, size_t size);
int xpath_node_copy_string(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, char* dst,
                           size_t size);
// 0 and the text as a decimal integer (atoi); -1 and 0. A text that holds no
// number at all still reads as 0 and is counted by the reply it came from.
int xpath_int(xmlXPathContextPtr ctx, const char* expr, int* out);
int xpath_node_int(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, int* out);
// 0 and 1 when the text begins with "true", else 0; -1 and 0.
int xpath_bool(xmlXPathContextPtr ctx, const char* expr, uint8_t* out);
int xpath_node_bool(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, uint8_t* out);
// 0 and the text as a decimal number (atof); -1 and 0.
int xpath_node_double(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, double* out);
int xpath_float(xmlXPathContextPtr ctx, const char* expr, float* out);
int xpath_node_float(xmlNodePtr node, xmlXPathContextPtr ctx, const char* expr, float* out);

// An ISO 8601 duration ("PT10S") in seconds, or -1 without "P" or "T".
int duration_to_seconds(const char* text);
// "PT%dS"; 0, or -1 when it does not fit.
int seconds_to_duration(int seconds, char* buffer, size_t size);

// A parsed reply: the document and an XPath context with the namespace
// table registered. Blank text nodes are not kept.
class XmlReply {
public:
  XmlReply() = default;
  ~XmlReply();
  XmlReply(const XmlReply&) = delete;
  XmlReply& operator=(const XmlReply&) = delete;
  // 0, or -1 (not XML, no root element, a document type declaration (SOAP
  // has none; refused before anything is read), no memory).
  int parse(const char* data, size_t length);
  xmlDocPtr doc() const { return doc_; }
  xmlXPathContextPtr xpath() const { return xpath_; }
  // Numbers read through this reply's context whose text held no number
  // (read as 0 all the same).
  int malformed_numbers() const { return malformed_numbers_; }

private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr xpath_ = nullptr;
  int malformed_numbers_ = 0;
};
