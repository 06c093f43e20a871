#pragma once
// Replies of a hostile peer: documents that declare entities built to blow up
// when expanded, and the SOAP answers the configuration sequence cannot use.
#include <string>

namespace zrtest {

enum class EntityAttack {
  kQuadratic,      // one 100 KB internal entity referenced 30,000 times
  kBillionLaughs,  // ten levels of ten references each
  kExternal,       // an entity naming a local file
};
const char* EntityAttackName(EntityAttack attack);

// The shape of the quadratic attack: an entity of `entity_kb` KiB referenced
// `refs` times (100 KiB and 30,000 make a 190 KB reply; 40 and 6,000 fit a
// 58 KB datagram).
struct QuadraticShape {
  int entity_kb = 100;
  int refs = 30000;
};

// `before`, the attack's references, `after`, behind an XML declaration and
// the document type declaration of the attack.
std::string WithEntityAttack(EntityAttack attack, const std::string& before,
                             const std::string& after, QuadraticShape shape = {});

// A SOAP 1.2 envelope with the ONVIF namespaces and `body` as its Body.
std::string SoapEnvelope(const std::string& body);
// The same envelope carrying an attack: `body_before`, the references,
// `body_after`.
std::string SoapEnvelopeWithAttack(EntityAttack attack, const std::string& body_before,
                                   const std::string& body_after, QuadraticShape shape = {});

}  // namespace zrtest
