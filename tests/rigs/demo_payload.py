#!/usr/bin/env python3
"""Prints the arguments of `lumitrove/vpn` `connect` for the first profile of a fake-service
script, as the application builds them from an AmneziaWG configuration (for scripts/demo)."""

import base64
import json
import sys

# Configuration keys that become the device's own settings, in the order the device takes them.
DEVICE_KEYS = ["jc", "jmin", "jmax", "s1", "s2", "h1", "h2", "h3", "h4"]


def hex_key(text):
    return base64.b64decode(text.strip()).hex()


def main():
    script = json.load(open(sys.argv[1], encoding="utf-8"))
    manifest = script["routes"]["GET /api/awg2/manifest"][0]["json"]
    profile = manifest["profiles"][0]
    sections = {}
    section = None
    for line in profile["config"].splitlines():
        line = line.strip()
        if line.startswith("["):
            section = sections.setdefault(line.strip("[]").lower(), {})
        elif "=" in line and section is not None:
            key, value = line.split("=", 1)
            section[key.strip().lower()] = value.strip()
    interface, peer = sections["interface"], sections["peer"]
    settings = [f"private_key={hex_key(interface['privatekey'])}"]
    settings += [f"{k}={interface[k]}" for k in DEVICE_KEYS if k in interface]
    settings += [f"public_key={hex_key(peer['publickey'])}", f"endpoint={peer['endpoint']}",
                 f"persistent_keepalive_interval={peer['persistentkeepalive']}"]
    settings += [f"allowed_ip={ip.strip()}" for ip in peer["allowedips"].split(",")]
    payload = {"settings": "\n".join(settings) + "\n",
               "addresses": [a.strip() for a in interface["address"].split(",")],
               "routes": [], "dnsServers": [interface["dns"]], "mtu": 1280}
    print(json.dumps({"profileId": profile["id"], "profileName": profile["name"],
                      "protocol": "awg", "runtimeConfigPayload": json.dumps(payload),
                      "isProbe": False, "requestId": "demo-connect-1"}, ensure_ascii=False))


main()
