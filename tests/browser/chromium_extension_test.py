#!/usr/bin/python3
"""The extension in a real browser: Debian's chromium, headless, loads browser/ and
finds the host through the manifest `Quillet --install-browser-hosts` writes. Driven
over the DevTools protocol, the extension's menu handler and a plain
sendNativeMessage hand two pages of a loopback site to a running Tamsel (offscreen),
and both videos arrive whole in its folder. Exits 77 (skipped) without chromium or
python3-websocket.

usage: chromium_extension_test.py <build folder> <extension folder> <extension id>
"""
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIP = 77
INSTANCE_MARKER = "{271B7AE0-FEE3-47f0-AD9D-006752E3944D}"


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIP)


def wait_for(what, condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Site:
    """A loopback site: /watch/N pages naming /media/N.flv, served whole."""

    def __init__(self, clips):
        self.clips = clips
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/watch/"):
                    n = self.path.rsplit("/", 1)[1]
                    body = (f"<html><head><title>Browser Clip {n}</title></head><body>"
                            f'<video src="{site.url(f"/media/{n}.flv")}"></video>'
                            "</body></html>").encode()
                    kind = "text/html"
                elif self.path.startswith("/media/") and self.path.endswith(".flv"):
                    n = self.path[len("/media/"):-len(".flv")]
                    if n not in site.clips:
                        self.send_error(404)
                        return
                    body = site.clips[n]
                    kind = "video/x-flv"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def stop(self):
        self.server.shutdown()


class DevTools:
    """One DevTools target over its websocket."""

    def __init__(self, websocket, address):
        self.socket = websocket.create_connection(address, suppress_origin=True, timeout=120)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")


def file_holding(folder, data):
    if not os.path.isdir(folder):
        return None
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.path.getsize(path) == len(data):
            with open(path, "rb") as f:
                if f.read() == data:
                    return name
    return None


def main():
    build, extension, extension_id = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        skip("chromium is not installed (scripts/setup installs it)")
    try:
        import websocket
    except ImportError:
        skip("python3-websocket is not installed (scripts/setup installs it)")

    scratch = tempfile.mkdtemp(prefix="tamsel-browser-")
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    env.pop("XDG_DATA_HOME", None)

    clips = {"1": os.urandom(300000), "2": os.urandom(200000)}
    site = Site(clips)
    processes = []
    try:
        # The per-user manifest, written as a user would; the browser's profile is the
        # folder it went to.
        installed = subprocess.run([os.path.join(build, "Quillet"), "--install-browser-hosts"],
                                   env=env, capture_output=True, text=True, check=True).stdout
        profile = os.path.join(home, ".config", "chromium")
        manifest_path = os.path.join(profile, "NativeMessagingHosts", "tamsel.host.json")
        assert manifest_path in installed.splitlines(), installed
        with open(manifest_path) as f:
            manifest = json.load(f)
        assert manifest["allowed_origins"] == [f"chrome-extension://{extension_id}/"], manifest

        tamsel = subprocess.Popen([os.path.join(build, "Quillet")], env=env)
        processes.append((tamsel, False))
        marker = os.path.join(runtime, INSTANCE_MARKER)

        def instance_answers():
            if tamsel.poll() is not None:
                raise AssertionError(f"Tamsel ended with {tamsel.returncode}")
            probe = socket.socket(socket.AF_UNIX)
            try:
                probe.connect(marker)
                return True
            except OSError:
                return False
            finally:
                probe.close()

        wait_for("Tamsel's instance socket", instance_answers)

        flags = ["--headless=new", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--remote-debugging-port=0", f"--user-data-dir={profile}",
                 f"--load-extension={extension}", f"--disable-extensions-except={extension}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        browser = subprocess.Popen([chromium] + flags + ["about:blank"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        processes.append((browser, True))  # chromium and its helpers
        port_file = os.path.join(profile, "DevToolsActivePort")

        def devtools_port():
            if browser.poll() is not None:
                raise AssertionError(f"chromium ended with {browser.returncode} before it "
                                     "listened (a sandbox this machine cannot give?)")
            return os.path.exists(port_file) and open(port_file).read().split("\n")[0]

        port = wait_for("chromium's DevTools port", devtools_port)

        def worker():
            targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
            for target in targets:
                if target["type"] == "service_worker" and \
                        target["url"].startswith(f"chrome-extension://{extension_id}/"):
                    return target
            return None

        target = wait_for("the extension's service worker", worker)
        extension_worker = DevTools(websocket, target["webSocketDebuggerUrl"])
        # The target shows before the extension's script has run in it.
        wait_for("the extension's script", lambda: extension_worker.evaluate(
            "typeof chrome === 'object' && typeof handleMenuClick === 'function'"))

        # What each kind of menu click sends: the address and where it was found, no more.
        page = site.url("/watch/1")
        link = site.url("/watch/3")
        clip = site.url("/media/1.flv")
        for info, expected in [
                ({"pageUrl": page}, {"page": page}),
                ({"pageUrl": page, "linkUrl": link}, {"page": link, "referrer": page}),
                ({"pageUrl": "file:///tmp/links.html", "linkUrl": link}, {"page": link}),
                ({"pageUrl": page, "mediaType": "video", "srcUrl": clip},
                 {"page": page, "media": clip}),
                ({"pageUrl": page, "mediaType": "video", "srcUrl": "blob:" + page},
                 {"page": page}),
                ({"pageUrl": page, "mediaType": "image", "srcUrl": clip}, {"page": page})]:
            sent = extension_worker.evaluate(f"messageForMenu({json.dumps(info)}, undefined)")
            assert sent == expected, (info, sent)

        # 1. The page of the loopback site open in a tab, its context menu clicked.
        page = site.url("/watch/1")
        tab = json.load(urllib.request.urlopen(
            urllib.request.Request(f"http://127.0.0.1:{port}/json/new?{page}", method="PUT")))
        # The newest tab is the page's (the extension may not read tabs' addresses).
        tab_id = extension_worker.evaluate(
            "chrome.tabs.query({}).then(tabs => Math.max(...tabs.map(t => t.id)))")
        assert tab["type"] == "page", tab
        info = {"menuItemId": "download-with-tamsel", "pageUrl": page, "editable": False}
        answer = extension_worker.evaluate(
            f"handleMenuClick({json.dumps(info)}, {{id: {tab_id}, url: {json.dumps(page)}}})")
        assert answer == {"ok": True}, answer
        badge = extension_worker.evaluate(f"chrome.action.getBadgeText({{tabId: {tab_id}}})")
        assert badge == "\u2713", badge
        # The same page again is a duplicate, answered with the dialog's message.
        again = extension_worker.evaluate(
            f"handleMenuClick({json.dumps(info)}, {{id: {tab_id}, url: {json.dumps(page)}}})")
        assert again == {"ok": False, "reason": "The URL address already exists."}, again
        title = extension_worker.evaluate(f"chrome.action.getTitle({{tabId: {tab_id}}})")
        assert title.endswith("The URL address already exists."), title

        # 2. A plain native message from the extension's worker.
        answer = extension_worker.evaluate(
            f"chrome.runtime.sendNativeMessage('tamsel.host', {{page: "
            f"{json.dumps(site.url('/watch/2'))}}})")
        assert answer == {"ok": True}, answer
        # The toolbar button on the same page: already there, and the button says so.
        answer = extension_worker.evaluate(
            f"handleButtonClick({{id: {tab_id}, url: {json.dumps(site.url('/watch/2'))}}})")
        assert answer == {"ok": False, "reason": "The URL address already exists."}, answer
        badge = extension_worker.evaluate(f"chrome.action.getBadgeText({{tabId: {tab_id}}})")
        assert badge == "!", badge
        # A scheme the host does not take is refused with its reason.
        answer = extension_worker.evaluate(
            "chrome.runtime.sendNativeMessage('tamsel.host', {page: 'file:///etc/passwd'})")
        assert answer == {"ok": False,
                          "reason": "Only http and https addresses can be downloaded."}, answer

        folder = os.path.join(home, "Documents", "Vorrel")
        for n, data in clips.items():
            name = wait_for(f"clip {n} downloaded whole", lambda: file_holding(folder, data), 120)
            print(f"clip {n} arrived whole as {name}")
        assert tamsel.poll() is None, "Tamsel ended"
        print("the extension handed both pages to Tamsel")
    finally:
        for process, group in reversed(processes):
            if process.poll() is None:
                if group:
                    os.killpg(process.pid, signal.SIGKILL)
                else:
                    process.kill()
                process.wait(10)
        site.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
