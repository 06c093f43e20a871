"""What each web-API command must carry: the path it is posted to, its members
in order, and the tail of its signature; and the cloud's data behind it."""

import copy

USER_API = "user"
ACCESS = "access"

# msg -> (path kind, members after "msg", "timestamp", "app_key")
COMMANDS = {
    "c2s.get_access_url": (USER_API, ["user", "key"]),
    "c2s.user_check": (USER_API, ["user", "key"]),
    "c2s.user_regist": (USER_API, ["user", "pass", "key", "sess", "vcode", "nick", "email", "mobile"]),
    "c2s.user_resetpass_email": (USER_API, ["key", "user", "sess", "vcode"]),
    "c2s.user_modify_pass": (ACCESS, ["user", "key", "pass"]),
    "c2s.get_regverify_type": (USER_API, ["key"]),
    "c2s.get_pic_vcode": (USER_API, ["sess", "key"]),
    "c2s.pic_vcode_check": (USER_API, ["sess", "key", "vcode"]),
    "c2s.get_dev_list": (ACCESS, ["user", "key", "pkey_pass"]),
    "c2s.get_cam_list": (ACCESS, ["user", "key", "pkey_pass"]),
    "c2s.get_camlist_sn": (ACCESS, ["user", "key"]),
    "c2s.get_list_sn_sp": (ACCESS, ["user", "use_sess", "key"]),
    "c2s.get_dev_list_sp": (ACCESS, ["user", "use_sess", "key", "pkey_pass"]),
    "c2s.get_cam_list_sp": (ACCESS, ["user", "use_sess", "key", "pkey_pass"]),
    "c2s.set_dev_list_sp": (ACCESS, ["user", "use_sess", "key", "update_sn", "content"]),
    "c2s.set_cam_list_sp": (ACCESS, ["user", "use_sess", "key", "content"]),
    "c2s.get_cam_list_sessionid": (ACCESS, ["user", "key", "pkey_pass"]),
    "c2s.get_dev_account_sessionid": (ACCESS, ["sessionid", "key", "pkey_pass"]),
}

def dev(n, name, user, password):
    """A device as both clients read it: the SDK by "dev_name", the P2P
    library's plug-in by "name" and the members of its list text. The device
    port is the P2P simulator camera's default."""
    return {"dev_id": "DEV-%04d" % n, "dev_name": name, "name": name, "dev_user": user,
            "dev_pass": password, "vendor": "ZR", "model": "SIM-P2P", "status_sp": 1,
            "dev_port": 60323, "dev_http_port": 80, "channels": ["DEV-%04d-01" % n]}


DEFAULT_DEVS = [dev(1, "front door", "admin", "door-pw"), dev(2, "garage", "viewer", "garage-pw")]


def default_cam_tree():
    """Groups three deep, a camera at every level. A camera's "id" is its
    device's id with the channel, as the P2P simulator camera names its own."""
    def cam(n):
        return {"id": "DEV-%04d-01" % n, "devid": "DEV-%04d" % n, "chlid": 1, "name": "cam %d" % n,
                "dev_user": "user%d" % n, "dev_pass": "pass%d" % n, "sn": 100 + n, "shared": False,
                "type": 0, "state": 0, "ptz": 0}
    return {
        "groups": [
            {"name": "site", "cams": [cam(1)], "groups": [
                {"name": "floor", "cams": [cam(2)], "groups": [
                    {"name": "room", "cams": [cam(3)]}]}]},
        ],
        "cams": [cam(4)],
    }


def walk_cams(tree, visit):
    """Groups first (depth first), then the cameras of the level."""
    if not isinstance(tree, dict):
        return
    for group in tree.get("groups", []) if isinstance(tree.get("groups"), list) else []:
        walk_cams(group, visit)
    for camera in tree.get("cams", []) if isinstance(tree.get("cams"), list) else []:
        if isinstance(camera, dict):
            visit(camera)


def protect_list(tree, members, encrypt, devs=False):
    out = copy.deepcopy(tree)

    def visit(item):
        for m in members:
            if m in item:
                item[m] = encrypt(str(item[m]))
    if devs:
        for dev in out.get("devs", []):
            visit(dev)
    else:
        walk_cams(out, visit)
    return out
