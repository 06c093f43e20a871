"""WS-Discovery responder: answers Probes for NetworkVideoTransmitter."""

import socket
import struct
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

GROUP = "239.255.255.250"
PORT = 3702
D_NS = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
WSA_NS = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
DN_NS = "http://www.onvif.org/ver10/network/wsdl"
TDS_NS = "http://www.onvif.org/ver10/device/wsdl"
IP_MULTICAST_ALL = getattr(socket, "IP_MULTICAST_ALL", 49)
MAX_DATAGRAM = 65535


def _local(tag):
    return tag.rsplit("}", 1)[-1]


class Responder:
    """Owns the multicast receive socket and a unicast socket for answers."""

    def __init__(self, host, xaddrs, scopes, endpoint_uuid):
        self.host = host
        self.xaddrs = xaddrs
        self.scopes = scopes
        self.endpoint = "urn:uuid:" + endpoint_uuid
        # Bound to the group address: receives the group's datagrams only, and leaves the
        # unicast port 3702 of every local address free for a client on the same host.
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        try:
            rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if hasattr(socket, "SO_REUSEPORT"):
                rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            # Only datagrams of groups joined by this socket on this interface.
            rx.setsockopt(socket.IPPROTO_IP, IP_MULTICAST_ALL, 0)
            rx.bind((GROUP, PORT))
            mreq = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(host))
            rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
            rx.setblocking(False)
        except OSError:
            rx.close()
            raise
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        try:
            tx.bind((host, 0))
        except OSError:
            tx.close()
            rx.close()
            raise
        self.rx = rx
        self.tx = tx

    def close(self):
        try:
            mreq = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(self.host))
            self.rx.setsockopt(socket.IPPROTO_IP, socket.IP_DROP_MEMBERSHIP, mreq)
        except OSError:
            pass
        self.rx.close()
        self.tx.close()

    def fileno(self):
        return self.rx.fileno()

    def receive(self):
        """One datagram: (data, source) or None."""
        try:
            return self.rx.recvfrom(MAX_DATAGRAM)
        except (BlockingIOError, InterruptedError):
            return None

    @staticmethod
    def parse_probe(data):
        """(message id, [type local names], [scopes]) of a Probe, or None for anything else."""
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            return None
        probe = None
        msg_id = ""
        for e in root.iter():
            name = _local(e.tag)
            if name == "Probe" and e.tag.startswith("{%s}" % D_NS):
                probe = e
            elif name == "MessageID":
                msg_id = (e.text or "").strip()
        if probe is None:
            return None
        types, scopes = [], []
        for e in probe:
            if _local(e.tag) == "Types":
                types = [tp.split(":")[-1] for tp in (e.text or "").split()]
            elif _local(e.tag) == "Scopes":
                scopes = (e.text or "").split()
        return msg_id, types, scopes

    def matches(self, types, scopes):
        if types and not any(tp in ("NetworkVideoTransmitter", "Device") for tp in types):
            return False
        for want in scopes:
            if not any(s == want or s.startswith(want.rstrip("/") + "/") for s in self.scopes):
                return False
        return True

    def probe_match(self, relates_to):
        return ('<?xml version="1.0" encoding="UTF-8"?>\r\n'
                '<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" xmlns:wsa="%s" '
                'xmlns:d="%s" xmlns:dn="%s" xmlns:tds="%s"><env:Header>'
                "<wsa:MessageID>uuid:%s</wsa:MessageID><wsa:RelatesTo>%s</wsa:RelatesTo>"
                "<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
                "<wsa:Action>%s/ProbeMatches</wsa:Action>"
                '<d:AppSequence InstanceId="1" MessageNumber="1"/></env:Header><env:Body>'
                "<d:ProbeMatches><d:ProbeMatch><wsa:EndpointReference><wsa:Address>%s</wsa:Address>"
                "</wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"
                "<d:Scopes>%s</d:Scopes><d:XAddrs>%s</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>"
                "</d:ProbeMatch></d:ProbeMatches></env:Body></env:Envelope>\r\n"
                % (WSA_NS, D_NS, DN_NS, TDS_NS, uuid.uuid4(), escape(relates_to), D_NS,
                   escape(self.endpoint), escape(" ".join(self.scopes)), escape(" ".join(self.xaddrs))))

    def answer(self, data, source):
        """Answers a matching Probe; returns a log record, or None for datagrams that are no Probe."""
        probe = self.parse_probe(data)
        if probe is None:
            return None
        msg_id, types, scopes = probe
        matched = self.matches(types, scopes)
        if matched:
            try:
                self.tx.sendto(self.probe_match(msg_id).encode("utf-8"), source)
            except OSError as exc:
                return {"event": "probe", "from": "%s:%d" % source, "matched": True, "error": str(exc)}
        return {"event": "probe", "from": "%s:%d" % source, "types": types, "matched": matched,
                "message_id": msg_id}
