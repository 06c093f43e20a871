/*
 * Builds XML documents for testing how a parser copes with entity declarations. WithEntityAttack
 * writes an XML declaration and a DOCTYPE declaring the attack's entities, then joins `before`,
 * the references and `after`. SoapEnvelopeWithAttack puts the envelope's opening into `before` and
 * its closing into `after`, so the DOCTYPE stays ahead of the root and the references land inside
 * env:Body.
 */
#include "tests/support/hostile_xml.h"

namespace zrtest {

const char* EntityAttackName(EntityAttack attack) {
  switch (attack) {
    case EntityAttack::kQuadratic: return "quadratic";
    case EntityAttack::kBillionLaughs: return "billion_laughs";
    case EntityAttack::kExternal: return "external_entity";
  }
  return "?";
}

std::string WithEntityAttack(EntityAttack attack, const std::string& before,
                             const std::string& after, QuadraticShape shape) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  std::string uses;
  switch (attack) {
    case EntityAttack::kQuadratic:
      // With the default shape, a 102,400-byte entity and 30,000 "&a;" references (90,000 bytes)
      // expand to about 3.07 GB of text.
      doc += "<!DOCTYPE Envelope [<!ENTITY a \"" +
             std::string(static_cast<size_t>(shape.entity_kb) * 1024, 'a') + "\">]>";
      uses.reserve(static_cast<size_t>(shape.refs) * 3);
      for (int i = 0; i < shape.refs; ++i) uses += "&a;";
      break;
    case EntityAttack::kBillionLaughs: {
      doc += "<!DOCTYPE Envelope [<!ENTITY l0 \"lol\">";
      // Each level holds ten references to the level below, so the single &l10; expands to 10^10
      // copies of l0's three characters.
      for (int level = 1; level <= 10; ++level) {
        doc += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(level - 1) + ";";
        doc += "\">";
      }
      doc += "]>";
      uses = "&l10;";
      break;
    }
    case EntityAttack::kExternal:
      doc += "<!DOCTYPE Envelope [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>";
      uses = "&x;";
      break;
  }
  return doc + before + uses + after;
}

namespace {

const char kEnvelopeOpen[] =
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
    "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><env:Body>";
const char kEnvelopeClose[] = "</env:Body></env:Envelope>";

}  // namespace

std::string SoapEnvelope(const std::string& body) {
  // A plain envelope with no DOCTYPE.
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + kEnvelopeOpen + body +
         kEnvelopeClose;
}

std::string SoapEnvelopeWithAttack(EntityAttack attack, const std::string& body_before,
                                   const std::string& body_after, QuadraticShape shape) {
  return WithEntityAttack(attack, kEnvelopeOpen + body_before, body_after + kEnvelopeClose, shape);
}

}  // namespace zrtest
