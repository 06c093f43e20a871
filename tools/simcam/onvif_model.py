"""The simulated camera's configuration and the SOAP 1.2 replies it gives.

Every reply body is built here from the camera model; the HTTP side
(simcam.py) wraps it into an envelope and sends it.
"""

from xml.sax.saxutils import escape, quoteattr

NS = {
    "env": "http://www.w3.org/2003/05/soap-envelope",
    "xsi": "http://www.w3.org/2001/XMLSchema-instance",
    "xsd": "http://www.w3.org/2001/XMLSchema",
    "tt": "http://www.onvif.org/ver10/schema",
    "tds": "http://www.onvif.org/ver10/device/wsdl",
    "trt": "http://www.onvif.org/ver10/media/wsdl",
    "tptz": "http://www.onvif.org/ver20/ptz/wsdl",
    "tev": "http://www.onvif.org/ver10/events/wsdl",
    "timg": "http://www.onvif.org/ver20/imaging/wsdl",
    "tmd": "http://www.onvif.org/ver10/deviceIO/wsdl",
    "ter": "http://www.onvif.org/ver10/error",
    "wsse": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "wsu": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
}

# Service key -> (namespace prefix, path, version major, minor)
SERVICES = {
    "device": ("tds", "/onvif/device_service", 2, 60),
    "media": ("trt", "/onvif/media_service", 2, 60),
    "ptz": ("tptz", "/onvif/ptz_service", 2, 60),
    "events": ("tev", "/onvif/events_service", 2, 60),
    "imaging": ("timg", "/onvif/imaging_service", 2, 60),
    "deviceio": ("tmd", "/onvif/deviceio_service", 2, 60),
}

STREAM_NAMES = ["main", "sub", "third", "fourth", "fifth", "sixth"]

# (width, height, frame rate, bitrate kbit/s, quality, GOV length)
STREAM_FORMATS = {
    "main": (1920, 1080, 25, 4096, 5.0, 50),
    "sub": (640, 360, 15, 512, 3.0, 30),
}
OTHER_FORMAT = (352, 288, 10, 256, 3.0, 20)

SPACE_URI = {
    "AbsolutePanTiltPositionSpace": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace",
    "AbsoluteZoomPositionSpace": "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace",
    "RelativePanTiltTranslationSpace": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace",
    "RelativeZoomTranslationSpace": "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace",
    "ContinuousPanTiltVelocitySpace": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace",
    "ContinuousZoomVelocitySpace": "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace",
    "PanTiltSpeedSpace": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace",
    "ZoomSpeedSpace": "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace",
}
# Space name -> (x range, y range or None); order is the schema's.
SPACE_RANGES = [
    ("AbsolutePanTiltPositionSpace", (-1, 1), (-1, 1)),
    ("AbsoluteZoomPositionSpace", (0, 1), None),
    ("RelativePanTiltTranslationSpace", (-1, 1), (-1, 1)),
    ("RelativeZoomTranslationSpace", (-1, 1), None),
    ("ContinuousPanTiltVelocitySpace", (-1, 1), (-1, 1)),
    ("ContinuousZoomVelocitySpace", (-1, 1), None),
    ("PanTiltSpeedSpace", (0, 1), None),
    ("ZoomSpeedSpace", (0, 1), None),
]

OPERATIONS = {
    # operation -> (service, needs UsernameToken)
    "GetServices": ("device", False),
    "GetServiceCapabilities": ("device", False),
    "GetCapabilities": ("device", False),
    "GetSystemDateAndTime": ("device", False),
    "GetDeviceInformation": ("device", True),
    "GetScopes": ("device", True),
    "GetVideoSources": ("media", True),
    "GetVideoSourceConfigurations": ("media", True),
    "GetVideoEncoderConfigurations": ("media", True),
    "GetAudioSources": ("media", True),
    "GetAudioEncoderConfigurations": ("media", True),
    "GetProfiles": ("media", True),
    "GetStreamUri": ("media", True),
    "GetNodes": ("ptz", True),
    "GetConfigurations": ("ptz", True),
    "GetConfigurationOptions": ("ptz", True),
    "ContinuousMove": ("ptz", True),
    "Stop": ("ptz", True),
}


class SoapFault(Exception):
    """A SOAP fault reply: HTTP status, env code, ter subcodes and reason."""

    def __init__(self, status, code, subcodes, reason):
        super().__init__(reason)
        self.status = status
        self.code = code
        self.subcodes = list(subcodes)
        self.reason = reason


def fault_body(fault):
    sub = ""
    for s in reversed(fault.subcodes):
        sub = "<env:Subcode><env:Value>%s</env:Value>%s</env:Subcode>" % (escape(s), sub)
    return ("<env:Fault><env:Code><env:Value>env:%s</env:Value>%s</env:Code>"
            "<env:Reason><env:Text xml:lang=\"en\">%s</env:Text></env:Reason></env:Fault>"
            % (fault.code, sub, escape(fault.reason)))


def envelope(body):
    decls = " ".join('xmlns:%s="%s"' % (p, u) for p, u in NS.items() if p not in ("wsse", "wsu"))
    return ('<?xml version="1.0" encoding="UTF-8"?>\r\n'
            "<env:Envelope %s><env:Header/><env:Body>%s</env:Body></env:Envelope>\r\n" % (decls, body))


def t(tag, text):
    return "<%s>%s</%s>" % (tag, escape(str(text)), tag)


def b(v):
    return "true" if v else "false"


def num(v):
    """A number as the schema's xs:float text (no trailing .0 for whole values)."""
    f = float(v)
    return str(int(f)) if f == int(f) else repr(f)


class Camera:
    """What the simulated camera has: channels, streams, audio, PTZ."""

    def __init__(self, host, port, advertise_host=None, advertise_port=None, rtsp_host=None,
                 rtsp_port=8554, channels=2, streams=2, audio=True, ptz_channels=1,
                 name="ZR SimCam", hardware="SimCam-2C", serial="ZR0000001"):
        self.host = host
        self.port = port
        self.advertise_host = advertise_host or host
        self.advertise_port = advertise_port or port
        self.rtsp_host = rtsp_host or host
        self.rtsp_port = rtsp_port
        self.channels = max(1, channels)
        self.streams = max(1, min(streams, len(STREAM_NAMES)))
        self.audio = audio
        self.ptz_channels = max(0, min(ptz_channels, self.channels))
        self.name = name
        self.hardware = hardware
        self.serial = serial

    # ---- naming -----------------------------------------------------------
    def xaddr(self, service):
        return "http://%s:%d%s" % (self.advertise_host, self.advertise_port, SERVICES[service][1])

    def services(self):
        s = ["device", "media", "events", "imaging", "deviceio"]
        if self.ptz_channels:
            s.insert(2, "ptz")
        return s

    def profiles(self):
        """[(channel 1-based, stream name, profile token)] in document order."""
        out = []
        for ch in range(1, self.channels + 1):
            for st in STREAM_NAMES[:self.streams]:
                out.append((ch, st, "Profile_%d_%s" % (ch, st)))
        return out

    def find_profile(self, token):
        for p in self.profiles():
            if p[2] == token:
                return p
        return None

    def stream_uri(self, ch, st):
        return "rtsp://%s:%d/ch%d/%s" % (self.rtsp_host, self.rtsp_port, ch, st)

    def describe(self):
        """The model as plain data (for tests and the sample program)."""
        streams = []
        for ch, st, tok in self.profiles():
            w, h, fps, br, _, _ = STREAM_FORMATS.get(st, OTHER_FORMAT)
            streams.append({"channel": ch, "stream": st, "profile": tok, "encoding": "H264",
                            "width": w, "height": h, "fps": fps, "bitrate": br,
                            "uri": self.stream_uri(ch, st),
                            "audio": {"encoding": "G711", "sample_rate": 8000, "channels": 1,
                                      "bitrate": 64} if self.audio else None,
                            "ptz_node": ("PTZNode_%d" % ch) if ch <= self.ptz_channels else None})
        return {"channels": self.channels, "streams": streams,
                "services": {s: self.xaddr(s) for s in self.services()},
                "ptz": {"pan_tilt_velocity": [-1, 1], "zoom_velocity": [-1, 1],
                        "pan_tilt_speed": [0, 1], "zoom_speed": [0, 1]}}

    # ---- device service ---------------------------------------------------
    def device_caps_attrs(self):
        net = ('<tds:Network IPFilter="true" ZeroConfiguration="true" IPVersion6="false" DynDNS="true" '
               'Dot11Configuration="false" Dot1XConfigurations="0" HostnameFromDHCP="true" NTP="2" '
               'DHCPv6="false"/>')
        sec = ('<tds:Security TLS1.0="false" TLS1.1="true" TLS1.2="true" OnboardKeyGeneration="false" '
               'AccessPolicyConfig="true" DefaultAccessPolicy="false" Dot1X="false" '
               'RemoteUserHandling="false" X.509Token="false" SAMLToken="false" KerberosToken="false" '
               'UsernameToken="true" HttpDigest="true" RELToken="false" SupportedEAPMethods="0" '
               'MaxUsers="16" MaxUserNameLength="31" MaxPasswordLength="31"/>')
        sys_ = ('<tds:System DiscoveryResolve="true" DiscoveryBye="true" RemoteDiscovery="false" '
                'SystemBackup="false" SystemLogging="true" FirmwareUpgrade="true" '
                'HttpFirmwareUpgrade="true" HttpSystemBackup="false" HttpSystemLogging="false" '
                'HttpSupportInformation="false" StorageConfiguration="false"/>')
        return net + sec + sys_

    def service_capabilities(self, service):
        if service == "device":
            return "<tds:Capabilities>%s</tds:Capabilities>" % self.device_caps_attrs()
        if service == "media":
            return ('<trt:Capabilities SnapshotUri="false" Rotation="false" VideoSourceMode="false" OSD="false">'
                    '<trt:ProfileCapabilities MaximumNumberOfProfiles="%d"/>'
                    '<trt:StreamingCapabilities RTPMulticast="false" RTP_TCP="true" RTP_RTSP_TCP="true" '
                    'NonAggregateControl="false" NoRTSPStreaming="false"/></trt:Capabilities>'
                    % (self.channels * self.streams))
        if service == "ptz":
            return ('<tptz:Capabilities EFlip="false" Reverse="false" GetCompatibleConfigurations="true" '
                    'MoveStatus="true" StatusPosition="true"/>')
        if service == "events":
            return ('<tev:Capabilities WSSubscriptionPolicySupport="false" WSPullPointSupport="true" '
                    'WSPausableSubscriptionManagerInterfaceSupport="false" MaxNotificationProducers="4" '
                    'MaxPullPoints="4"/>')
        if service == "imaging":
            return '<timg:Capabilities ImageStabilization="false"/>'
        if service == "deviceio":
            return ('<tmd:Capabilities VideoSources="%d" VideoOutputs="0" AudioSources="%d" '
                    'AudioOutputs="0" RelayOutputs="1" DigitalInputs="1" SerialPorts="0"/>'
                    % (self.channels, self.channels if self.audio else 0))
        return ""

    def GetServices(self, req):
        include = (req.get("IncludeCapability", "false").strip().lower() == "true")
        out = []
        for s in self.services():
            prefix, _, major, minor = SERVICES[s]
            caps = ("<tds:Capabilities>%s</tds:Capabilities>" % self.service_capabilities(s)) if include else ""
            out.append("<tds:Service>%s%s%s<tds:Version>%s%s</tds:Version></tds:Service>"
                       % (t("tds:Namespace", NS[prefix]), t("tds:XAddr", self.xaddr(s)), caps,
                          t("tt:Major", major), t("tt:Minor", minor)))
        return "<tds:GetServicesResponse>%s</tds:GetServicesResponse>" % "".join(out)

    def GetServiceCapabilities(self, req, service="device"):
        prefix = SERVICES[service][0]
        caps = self.service_capabilities(service)
        if service == "device":
            caps = "<tds:Capabilities>%s</tds:Capabilities>" % self.device_caps_attrs()
        return "<%s:GetServiceCapabilitiesResponse>%s</%s:GetServiceCapabilitiesResponse>" % (
            prefix, caps, prefix)

    def GetCapabilities(self, req):
        cats = req.get("Category", "All").split() or ["All"]
        want = lambda c: "All" in cats or c in cats
        parts = []
        if want("Device"):
            parts.append(
                "<tt:Device>%s"
                "<tt:Network><tt:IPFilter>true</tt:IPFilter><tt:ZeroConfiguration>true</tt:ZeroConfiguration>"
                "<tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>true</tt:DynDNS>"
                "<tt:Extension><tt:Dot11Configuration>false</tt:Dot11Configuration></tt:Extension></tt:Network>"
                "<tt:System><tt:DiscoveryResolve>true</tt:DiscoveryResolve><tt:DiscoveryBye>true</tt:DiscoveryBye>"
                "<tt:RemoteDiscovery>false</tt:RemoteDiscovery><tt:SystemBackup>false</tt:SystemBackup>"
                "<tt:SystemLogging>true</tt:SystemLogging><tt:FirmwareUpgrade>true</tt:FirmwareUpgrade>"
                "<tt:SupportedVersions><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tt:SupportedVersions>"
                "<tt:Extension><tt:HttpFirmwareUpgrade>true</tt:HttpFirmwareUpgrade>"
                "<tt:HttpSystemBackup>false</tt:HttpSystemBackup><tt:HttpSystemLogging>false</tt:HttpSystemLogging>"
                "<tt:HttpSupportInformation>false</tt:HttpSupportInformation></tt:Extension></tt:System>"
                "<tt:IO><tt:InputConnectors>1</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO>"
                "<tt:Security><tt:TLS1.1>true</tt:TLS1.1><tt:TLS1.2>true</tt:TLS1.2>"
                "<tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration><tt:AccessPolicyConfig>true</tt:AccessPolicyConfig>"
                "<tt:X.509Token>false</tt:X.509Token><tt:SAMLToken>false</tt:SAMLToken>"
                "<tt:KerberosToken>false</tt:KerberosToken><tt:RELToken>false</tt:RELToken>"
                "<tt:Extension><tt:TLS1.0>false</tt:TLS1.0><tt:Extension><tt:Dot1X>false</tt:Dot1X>"
                "<tt:SupportedEAPMethod>0</tt:SupportedEAPMethod><tt:RemoteUserHandling>false</tt:RemoteUserHandling>"
                "</tt:Extension></tt:Extension></tt:Security></tt:Device>" % t("tt:XAddr", self.xaddr("device")))
        if want("Events"):
            parts.append("<tt:Events>%s<tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport>"
                         "<tt:WSPullPointSupport>true</tt:WSPullPointSupport>"
                         "<tt:WSPausableSubscriptionManagerInterfaceSupport>false"
                         "</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>"
                         % t("tt:XAddr", self.xaddr("events")))
        if want("Imaging"):
            parts.append("<tt:Imaging>%s</tt:Imaging>" % t("tt:XAddr", self.xaddr("imaging")))
        if want("Media"):
            parts.append("<tt:Media>%s<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
                         "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
                         "</tt:StreamingCapabilities><tt:Extension><tt:ProfileCapabilities>"
                         "<tt:MaximumNumberOfProfiles>%d</tt:MaximumNumberOfProfiles></tt:ProfileCapabilities>"
                         "</tt:Extension></tt:Media>"
                         % (t("tt:XAddr", self.xaddr("media")), self.channels * self.streams))
        if want("PTZ") and self.ptz_channels:
            parts.append("<tt:PTZ>%s</tt:PTZ>" % t("tt:XAddr", self.xaddr("ptz")))
        if "All" in cats:
            parts.append("<tt:Extension><tt:DeviceIO>%s<tt:VideoSources>%d</tt:VideoSources>"
                         "<tt:VideoOutputs>0</tt:VideoOutputs><tt:AudioSources>%d</tt:AudioSources>"
                         "<tt:AudioOutputs>0</tt:AudioOutputs><tt:RelayOutputs>1</tt:RelayOutputs>"
                         "</tt:DeviceIO></tt:Extension>"
                         % (t("tt:XAddr", self.xaddr("deviceio")), self.channels,
                            self.channels if self.audio else 0))
        if not parts:
            raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:NoSuchService"],
                            "The requested category is not supported")
        return "<tds:GetCapabilitiesResponse><tds:Capabilities>%s</tds:Capabilities></tds:GetCapabilitiesResponse>" % (
            "".join(parts))

    def GetSystemDateAndTime(self, req):
        import time
        now = time.gmtime()
        return ("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                "<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone><tt:UTCDateTime>"
                "<tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second></tt:Time>"
                "<tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
                "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"
                % (now.tm_hour, now.tm_min, now.tm_sec, now.tm_year, now.tm_mon, now.tm_mday))

    def GetDeviceInformation(self, req):
        return ("<tds:GetDeviceInformationResponse>%s%s%s%s%s</tds:GetDeviceInformationResponse>"
                % (t("tds:Manufacturer", "ZR"), t("tds:Model", self.hardware),
                   t("tds:FirmwareVersion", "1.0.0"), t("tds:SerialNumber", self.serial),
                   t("tds:HardwareId", "1.0")))

    def scopes(self):
        from urllib.parse import quote
        s = ["onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/type/audio_encoder",
             "onvif://www.onvif.org/Profile/Streaming",
             "onvif://www.onvif.org/hardware/" + quote(self.hardware, safe=""),
             "onvif://www.onvif.org/name/" + quote(self.name, safe=""),
             "onvif://www.onvif.org/location/country/nowhere"]
        if self.ptz_channels:
            s.insert(1, "onvif://www.onvif.org/type/ptz")
        return s

    def GetScopes(self, req):
        return "<tds:GetScopesResponse>%s</tds:GetScopesResponse>" % "".join(
            "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef>%s</tds:Scopes>" % t("tt:ScopeItem", s)
            for s in self.scopes())

    # ---- media service ----------------------------------------------------
    def vsrc_token(self, ch):
        return "VideoSource_%d" % ch

    def vsc_xml(self, ch, tag):
        return ("<%s token=\"VideoSourceConfig_%d\">%s%s%s"
                "<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/></%s>"
                % (tag, ch, t("tt:Name", "VideoSourceConfig_%d" % ch), t("tt:UseCount", self.streams),
                   t("tt:SourceToken", self.vsrc_token(ch)), tag))

    def venc_xml(self, ch, st, tag):
        w, h, fps, br, q, gov = STREAM_FORMATS.get(st, OTHER_FORMAT)
        tok = "VideoEncoder_%d_%s" % (ch, st)
        return ("<%s token=%s>%s%s<tt:Encoding>H264</tt:Encoding>"
                "<tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution>"
                "<tt:Quality>%s</tt:Quality>"
                "<tt:RateControl><tt:FrameRateLimit>%d</tt:FrameRateLimit>"
                "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>%d</tt:BitrateLimit></tt:RateControl>"
                "<tt:H264><tt:GovLength>%d</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
                "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>"
                "</tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
                "<tt:SessionTimeout>PT60S</tt:SessionTimeout></%s>"
                % (tag, quoteattr(tok), t("tt:Name", tok), t("tt:UseCount", 1), w, h, num(q), fps, br, gov, tag))

    def asrc_xml(self, ch, tag):
        return ("<%s token=\"AudioSourceConfig_%d\">%s%s%s</%s>"
                % (tag, ch, t("tt:Name", "AudioSourceConfig_%d" % ch), t("tt:UseCount", self.streams),
                   t("tt:SourceToken", "AudioSource_%d" % ch), tag))

    def aenc_xml(self, ch, tag):
        tok = "AudioEncoder_%d" % ch
        return ("<%s token=%s>%s%s<tt:Encoding>G711</tt:Encoding><tt:Bitrate>64</tt:Bitrate>"
                "<tt:SampleRate>8</tt:SampleRate>"
                "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>"
                "</tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
                "<tt:SessionTimeout>PT60S</tt:SessionTimeout></%s>"
                % (tag, quoteattr(tok), t("tt:Name", tok), t("tt:UseCount", self.streams), tag))

    def GetVideoSources(self, req):
        return "<trt:GetVideoSourcesResponse>%s</trt:GetVideoSourcesResponse>" % "".join(
            "<trt:VideoSources token=\"%s\"><tt:Framerate>25</tt:Framerate>"
            "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
            "<tt:Imaging><tt:Brightness>50</tt:Brightness><tt:ColorSaturation>50</tt:ColorSaturation>"
            "<tt:Contrast>50</tt:Contrast><tt:Sharpness>50</tt:Sharpness></tt:Imaging></trt:VideoSources>"
            % self.vsrc_token(ch) for ch in range(1, self.channels + 1))

    def GetVideoSourceConfigurations(self, req):
        return ("<trt:GetVideoSourceConfigurationsResponse>%s</trt:GetVideoSourceConfigurationsResponse>"
                % "".join(self.vsc_xml(ch, "trt:Configurations") for ch in range(1, self.channels + 1)))

    def GetVideoEncoderConfigurations(self, req):
        return ("<trt:GetVideoEncoderConfigurationsResponse>%s</trt:GetVideoEncoderConfigurationsResponse>"
                % "".join(self.venc_xml(ch, st, "trt:Configurations") for ch, st, _ in self.profiles()))

    def no_audio(self):
        return SoapFault(500, "Receiver", ["ter:ActionNotSupported", "ter:AudioNotSupported"],
                         "Audio is not supported")

    def GetAudioSources(self, req):
        if not self.audio:
            raise self.no_audio()
        return "<trt:GetAudioSourcesResponse>%s</trt:GetAudioSourcesResponse>" % "".join(
            "<trt:AudioSources token=\"AudioSource_%d\"><tt:Channels>1</tt:Channels></trt:AudioSources>" % ch
            for ch in range(1, self.channels + 1))

    def GetAudioEncoderConfigurations(self, req):
        if not self.audio:
            raise self.no_audio()
        return ("<trt:GetAudioEncoderConfigurationsResponse>%s</trt:GetAudioEncoderConfigurationsResponse>"
                % "".join(self.aenc_xml(ch, "trt:Configurations") for ch in range(1, self.channels + 1)))

    def GetProfiles(self, req):
        out = []
        for ch, st, tok in self.profiles():
            parts = [t("tt:Name", tok), self.vsc_xml(ch, "tt:VideoSourceConfiguration")]
            if self.audio:
                parts.append(self.asrc_xml(ch, "tt:AudioSourceConfiguration"))
            parts.append(self.venc_xml(ch, st, "tt:VideoEncoderConfiguration"))
            if self.audio:
                parts.append(self.aenc_xml(ch, "tt:AudioEncoderConfiguration"))
            if ch <= self.ptz_channels:
                parts.append(self.ptz_config_xml(ch, "tt:PTZConfiguration"))
            out.append("<trt:Profiles token=%s fixed=\"true\">%s</trt:Profiles>" % (quoteattr(tok), "".join(parts)))
        return "<trt:GetProfilesResponse>%s</trt:GetProfilesResponse>" % "".join(out)

    def GetStreamUri(self, req):
        p = self.find_profile(req.get("ProfileToken", ""))
        if p is None:
            raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:NoProfile"], "The profile does not exist")
        if req.get("Protocol", "RTSP") not in ("RTSP", "UDP", "HTTP", "TCP"):
            raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:InvalidStreamSetup"],
                            "The StreamType or Transport of StreamSetup is not supported")
        return ("<trt:GetStreamUriResponse><trt:MediaUri>%s<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
                "</trt:MediaUri></trt:GetStreamUriResponse>" % t("tt:Uri", self.stream_uri(p[0], p[1])))

    # ---- PTZ service ------------------------------------------------------
    def spaces_xml(self):
        out = []
        for name, xr, yr in SPACE_RANGES:
            rng = "<tt:XRange><tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:XRange>" % (num(xr[0]), num(xr[1]))
            if yr:
                rng += "<tt:YRange><tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:YRange>" % (num(yr[0]), num(yr[1]))
            out.append("<tt:%s>%s%s</tt:%s>" % (name, t("tt:URI", SPACE_URI[name]), rng, name))
        return "".join(out)

    def ptz_config_xml(self, ch, tag):
        s = SPACE_URI
        return ("<%s token=\"PTZConfig_%d\">%s%s%s"
                # DefaultAbsolutePantTiltPositionSpace is the schema's own spelling.
                "<tt:DefaultAbsolutePantTiltPositionSpace>%s</tt:DefaultAbsolutePantTiltPositionSpace>"
                "<tt:DefaultAbsoluteZoomPositionSpace>%s</tt:DefaultAbsoluteZoomPositionSpace>"
                "<tt:DefaultRelativePanTiltTranslationSpace>%s</tt:DefaultRelativePanTiltTranslationSpace>"
                "<tt:DefaultRelativeZoomTranslationSpace>%s</tt:DefaultRelativeZoomTranslationSpace>"
                "<tt:DefaultContinuousPanTiltVelocitySpace>%s</tt:DefaultContinuousPanTiltVelocitySpace>"
                "<tt:DefaultContinuousZoomVelocitySpace>%s</tt:DefaultContinuousZoomVelocitySpace>"
                "<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.5\" y=\"0.5\" space=\"%s\"/>"
                "<tt:Zoom x=\"0.5\" space=\"%s\"/></tt:DefaultPTZSpeed>"
                "<tt:DefaultPTZTimeout>PT5S</tt:DefaultPTZTimeout>"
                "<tt:PanTiltLimits><tt:Range><tt:URI>%s</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max>"
                "</tt:XRange><tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange></tt:Range></tt:PanTiltLimits>"
                "<tt:ZoomLimits><tt:Range><tt:URI>%s</tt:URI><tt:XRange><tt:Min>0</tt:Min><tt:Max>1</tt:Max>"
                "</tt:XRange></tt:Range></tt:ZoomLimits></%s>"
                % (tag, ch, t("tt:Name", "PTZConfig_%d" % ch), t("tt:UseCount", self.streams),
                   t("tt:NodeToken", "PTZNode_%d" % ch),
                   s["AbsolutePanTiltPositionSpace"], s["AbsoluteZoomPositionSpace"],
                   s["RelativePanTiltTranslationSpace"], s["RelativeZoomTranslationSpace"],
                   s["ContinuousPanTiltVelocitySpace"], s["ContinuousZoomVelocitySpace"],
                   s["PanTiltSpeedSpace"], s["ZoomSpeedSpace"],
                   s["AbsolutePanTiltPositionSpace"], s["AbsoluteZoomPositionSpace"], tag))

    def no_ptz(self):
        return SoapFault(500, "Receiver", ["ter:ActionNotSupported", "ter:PTZNotSupported"],
                         "PTZ is not supported")

    def GetNodes(self, req):
        if not self.ptz_channels:
            raise self.no_ptz()
        return "<tptz:GetNodesResponse>%s</tptz:GetNodesResponse>" % "".join(
            "<tptz:PTZNode token=\"PTZNode_%d\" FixedHomePosition=\"false\" GeoMove=\"false\">%s"
            "<tt:SupportedPTZSpaces>%s</tt:SupportedPTZSpaces>"
            "<tt:MaximumNumberOfPresets>255</tt:MaximumNumberOfPresets><tt:HomeSupported>true</tt:HomeSupported>"
            "<tt:AuxiliaryCommands>tt:Wiper|On</tt:AuxiliaryCommands>"
            "<tt:Extension><tt:SupportedPresetTour><tt:MaximumNumberOfPresetTours>8</tt:MaximumNumberOfPresetTours>"
            "<tt:PTZPresetTourOperation>Start</tt:PTZPresetTourOperation>"
            "<tt:PTZPresetTourOperation>Stop</tt:PTZPresetTourOperation>"
            "<tt:PTZPresetTourOperation>Pause</tt:PTZPresetTourOperation>"
            "</tt:SupportedPresetTour></tt:Extension></tptz:PTZNode>"
            % (ch, t("tt:Name", "PTZ Node %d" % ch), self.spaces_xml())
            for ch in range(1, self.ptz_channels + 1))

    def GetConfigurations(self, req):
        if not self.ptz_channels:
            raise self.no_ptz()
        return "<tptz:GetConfigurationsResponse>%s</tptz:GetConfigurationsResponse>" % "".join(
            self.ptz_config_xml(ch, "tptz:PTZConfiguration") for ch in range(1, self.ptz_channels + 1))

    def GetConfigurationOptions(self, req):
        if not self.ptz_channels:
            raise self.no_ptz()
        tok = req.get("ConfigurationToken", "")
        if tok not in ["PTZConfig_%d" % ch for ch in range(1, self.ptz_channels + 1)]:
            raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:NoConfig"],
                            "The configuration does not exist")
        return ("<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions PTZRamps=\"\">"
                "<tt:Spaces>%s</tt:Spaces><tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT1M</tt:Max></tt:PTZTimeout>"
                "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>" % self.spaces_xml())

    def ptz_profile(self, req):
        if not self.ptz_channels:
            raise self.no_ptz()
        p = self.find_profile(req.get("ProfileToken", ""))
        if p is None:
            raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:NoProfile"], "The profile does not exist")
        if p[0] > self.ptz_channels:
            raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:NoPTZProfile"],
                            "The profile has no PTZ configuration")
        return p

    def ContinuousMove(self, req):
        self.ptz_profile(req)
        for key in ("pan", "tilt", "zoom"):
            v = req.get(key)
            if v is None:
                continue
            try:
                f = float(v)
            except ValueError:
                raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:InvalidVelocity"],
                                "The velocity is not a number")
            if not (-1.000001 <= f <= 1.000001):
                raise SoapFault(400, "Sender", ["ter:InvalidArgVal", "ter:InvalidVelocity"],
                                "The velocity is outside the velocity space")
        return "<tptz:ContinuousMoveResponse/>"

    def Stop(self, req):
        self.ptz_profile(req)
        return "<tptz:StopResponse/>"
