#!/usr/bin/python3
"""Checks the "Download with Tamsel" extension as both browsers read its one manifest,
and the host manifests `Quillet --install-browser-hosts` writes for them.

Chromium takes `key` (fixing the extension id) and `background.service_worker`, and
warns about `background.scripts` and `browser_specific_settings`; Firefox takes
`browser_specific_settings.gecko` (its id and its data consent: none collected) and
`background.scripts` (from 121 it ignores `service_worker` beside them). Warnings do
not stop either. Mozilla's addons-linter finds no errors in the folder; it warns that
Firefox ignores the service worker and that Firefox before 140 ignores the data consent.

usage: check_extension.py <extension folder> <chromium id> <gecko id> [<Quillet>]
"""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

PERMISSIONS = {"contextMenus", "nativeMessaging", "activeTab"}
# Keys either browser reads from a Manifest V3 extension like this one.
KNOWN_KEYS = {"manifest_version", "name", "version", "description", "key", "permissions",
              "background", "action", "browser_specific_settings", "icons"}
# What no version of this extension may ask for: page access, script injection, cookies.
FORBIDDEN_KEYS = {"host_permissions", "optional_permissions", "optional_host_permissions",
                  "content_scripts", "web_accessible_resources", "externally_connectable",
                  "content_security_policy"}
GECKO_ID = re.compile(r"^[a-zA-Z0-9-._]*@[a-zA-Z0-9-._]+$")
# Only these browser APIs are used; each needs one of the three permissions or none.
API_CALL = re.compile(r"\bapi\.(\w+)\.(\w+)")
APIS = {"runtime": {"sendNativeMessage", "onInstalled"},
        "contextMenus": {"create", "onClicked"},
        "action": {"setBadgeText", "setBadgeBackgroundColor", "setTitle", "onClicked"}}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def chromium_id(key):
    digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def check_extension(folder, expected_chromium_id, expected_gecko_id):
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    check(manifest.get("manifest_version") == 3, "not Manifest V3")
    keys = set(manifest)
    check(keys <= KNOWN_KEYS, f"keys neither browser knows: {sorted(keys - KNOWN_KEYS)}")
    check(not keys & FORBIDDEN_KEYS, f"asks for more than addresses: {sorted(keys & FORBIDDEN_KEYS)}")
    check(set(manifest.get("permissions", [])) == PERMISSIONS and
          len(manifest["permissions"]) == len(PERMISSIONS),
          f"permissions are not exactly {sorted(PERMISSIONS)}: {manifest.get('permissions')}")
    check(re.fullmatch(r"\d+(\.\d+){0,3}", manifest.get("version", "")) is not None,
          "a version both browsers accept")

    check(chromium_id(manifest.get("key", "")) == expected_chromium_id,
          f"the key gives {chromium_id(manifest.get('key', ''))}, not {expected_chromium_id}")
    gecko = manifest.get("browser_specific_settings", {}).get("gecko", {})
    check(gecko.get("id") == expected_gecko_id, f"gecko id {gecko.get('id')}")
    check(GECKO_ID.match(gecko.get("id", "")) is not None, "gecko id of a form Firefox takes")
    # Addresses go to a program on this machine, never to a server of the extension's.
    check(gecko.get("data_collection_permissions") == {"required": ["none"]},
          "Firefox is told that no data is collected")
    minimum = gecko.get("strict_min_version", "0")
    check(int(minimum.split(".")[0]) >= 121,
          "Firefox before 121 refuses a service_worker beside background scripts")

    background = manifest.get("background", {})
    worker = background.get("service_worker")
    check(worker is not None and background.get("scripts") == [worker],
          "Chromium's service worker and Firefox's background script are one file")
    check(background.get("type", "classic") == "classic", "a classic script for both")
    check("default_popup" not in manifest.get("action", {}),
          "the toolbar button acts itself, it opens nothing")

    sources = [name for name in os.listdir(folder) if name.endswith(".js")]
    check(sources == [worker], f"scripts beside the background one: {sources}")
    with open(os.path.join(folder, worker), encoding="utf-8") as f:
        script = f.read()
    check(not re.search(r"^\s*(import|export)\b", script, re.M), "a classic script has no modules")
    check(not re.search(r"\b(eval|Function|fetch|XMLHttpRequest|importScripts)\s*\(", script),
          "no code loaded or run from strings, no network")
    for family, method in API_CALL.findall(script):
        check(method in APIS.get(family, set()), f"an API outside the three permissions: {family}.{method}")
    contexts = re.search(r"contexts:\s*\[([^\]]*)\]", script)
    check(contexts is not None and
          {c.strip().strip('"') for c in contexts.group(1).split(",")} == {"page", "link", "video"},
          "the menu is on pages, links and videos")


def check_host_manifests(quillet, chromium, gecko):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        written = subprocess.run([quillet, "--install-browser-hosts"], env=env, check=True,
                                 capture_output=True, text=True).stdout.split()
        expected = {os.path.join(home, ".config/chromium/NativeMessagingHosts/tamsel.host.json"),
                    os.path.join(home, ".config/google-chrome/NativeMessagingHosts/tamsel.host.json"),
                    os.path.join(home, ".mozilla/native-messaging-hosts/tamsel.host.json")}
        check(set(written) == expected, f"manifests written: {written}")
        for path in written:
            with open(path, encoding="utf-8") as f:
                host = json.load(f)
            firefox = ".mozilla" in path
            check(host.get("name") == "tamsel.host" and host.get("type") == "stdio", path)
            check(os.path.isabs(host.get("path", "")) and os.access(host["path"], os.X_OK),
                  f"{path}: the host is not an absolute path to a program")
            check(os.path.basename(host.get("path", "")) == "tamsel-native-host", path)
            if firefox:
                check(host.get("allowed_extensions") == [gecko] and "allowed_origins" not in host,
                      f"{path}: allowed_extensions names only ours")
            else:
                check(host.get("allowed_origins") == [f"chrome-extension://{chromium}/"] and
                      "allowed_extensions" not in host, f"{path}: allowed_origins names only ours")


def main():
    folder, chromium, gecko = sys.argv[1:4]
    check_extension(folder, chromium, gecko)
    if len(sys.argv) > 4:
        check_host_manifests(sys.argv[4], chromium, gecko)
    for failure in failures:
        print(f"check_extension: {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
