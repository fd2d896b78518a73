#!/usr/bin/env python3
"""The ombrel module in the real OBS Studio application.

Starts OBS Studio (Debian's obs-studio) on a private Xvfb display, in a temporary home with a
prepared profile and scene collection (a bright background, the "Ombrel poll" source on it),
recording to a file. Checks that OBS's log lists the module and its companion, that the recorded
frames show the companion's picture and that a vote through the control page changes it, and that
the companion ends after OBS. Everything talks to 127.0.0.1 only; obs-websocket stays off. OBS
Studio itself fetches its service list and news from obsproject.com when it starts, so the whole
test runs in a network namespace of its own with only the loopback up.

usage: obs_studio_test.py <staged module folder> <output folder> [--screenshot PNG] [--keep-frame PNG] [--use-display]
"""
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

WIDTH, HEIGHT = 1280, 720
POLL_X, POLL_Y = 40, 40
POLL_W, POLL_H = 640, 360
BACKGROUND = (235, 238, 245)  # a bright scene: a dark fringe would show on it


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(test, seconds, what):
    """Polls test() until it is true, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def http(port, method, path, token, body=None):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Authorization": "Bearer " + token,
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return answer.status, answer.read()


def raw_rgba(png_bytes_or_file, width, height):
    """Decodes a picture to raw RGBA bytes with ffmpeg (no imaging library needed)."""
    args = ["ffmpeg", "-v", "error", "-i", "-" if isinstance(png_bytes_or_file, bytes) else png_bytes_or_file,
            "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "%dx%d" % (width, height), "-"]
    data = png_bytes_or_file if isinstance(png_bytes_or_file, bytes) else None
    out = subprocess.run(args, input=data, capture_output=True, check=True).stdout
    assert len(out) == width * height * 4, len(out)
    return out


def over_background(rgba):
    """The companion's picture as OBS blends it over the background, in linear light."""
    def dec(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    def enc(l):
        c = l * 12.92 if l <= 0.0031308 else 1.055 * l ** (1 / 2.4) - 0.055
        return max(0, min(255, round(c * 255)))
    table = [dec(i) for i in range(256)]
    out = bytearray(len(rgba) // 4 * 3)
    for i in range(len(rgba) // 4):
        a = rgba[i * 4 + 3] / 255
        for c in range(3):
            out[i * 3 + c] = enc(table[rgba[i * 4 + c]] * a + table[BACKGROUND[c]] * (1 - a))
    return bytes(out)


def region_of(frame_rgba, x0, y0, w, h):
    out = bytearray()
    for y in range(y0, y0 + h):
        row = frame_rgba[(y * WIDTH + x0) * 4:(y * WIDTH + x0 + w) * 4]
        for i in range(w):
            out += row[i * 4:i * 4 + 3]
    return bytes(out)


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def companions_of(identity):
    found = []
    for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(cmdline, "rb") as f:
                text = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if identity in text and "Ombrel" in text:
            found.append(int(cmdline.split("/")[2]))
    return found


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise AssertionError("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def prepare_home(home, module, recordings, port):
    config = os.path.join(home, ".config")
    obs_config = os.path.join(config, "obs-studio")
    shutil.copytree(module, os.path.join(obs_config, "plugins", "ombrel"))
    os.makedirs(os.path.join(obs_config, "basic", "profiles", "Ombrel"))
    os.makedirs(os.path.join(obs_config, "basic", "scenes"))
    with open(os.path.join(obs_config, "global.ini"), "w") as f:
        f.write("[General]\nFirstRun=true\nLastVersion=486539266\nEnableAutoUpdates=false\nConfirmOnExit=false\n"
                "[Basic]\nProfile=Ombrel\nProfileDir=Ombrel\nSceneCollection=Ombrel\nSceneCollectionFile=Ombrel\n"
                "ConfigOnNewProfile=false\n[BasicWindow]\nWarnBeforeStoppingRecord=false\nWarnBeforeStoppingStream=false\n"
                "SysTrayEnabled=false\nShowTransitions=false\n[OBSWebSocket]\nFirstLoad=false\nServerEnabled=false\n")
    with open(os.path.join(obs_config, "basic", "profiles", "Ombrel", "basic.ini"), "w") as f:
        f.write("[General]\nName=Ombrel\n[Video]\nBaseCX=%d\nBaseCY=%d\nOutputCX=%d\nOutputCY=%d\nFPSType=0\n"
                "FPSCommon=30\nColorFormat=NV12\nColorSpace=sRGB\nColorRange=Partial\n"
                "[Output]\nMode=Simple\n[SimpleOutput]\nFilePath=%s\nRecFormat=mkv\nRecQuality=Stream\n"
                "StreamEncoder=x264\nVBitrate=6000\nPreset=veryfast\nFileNameWithoutSpace=true\n"
                "[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n"
                % (WIDTH, HEIGHT, WIDTH, HEIGHT, recordings))
    color = (255 << 24) | (BACKGROUND[2] << 16) | (BACKGROUND[1] << 8) | BACKGROUND[0]
    collection = {
        "name": "Ombrel", "current_scene": "Scene", "current_program_scene": "Scene",
        "scene_order": [{"name": "Scene"}], "transitions": [], "transition_duration": 300,
        "sources": [
            {"id": "scene", "versioned_id": "scene", "name": "Scene", "enabled": True, "flags": 0, "mixers": 0,
             "settings": {"id_counter": 2, "items": [
                 {"name": "Background", "id": 1, "visible": True, "pos": {"x": 0, "y": 0},
                  "scale": {"x": 1, "y": 1}, "align": 5, "bounds_type": 0, "rot": 0},
                 {"name": "Poll", "id": 2, "visible": True, "pos": {"x": POLL_X, "y": POLL_Y},
                  "scale": {"x": 1, "y": 1}, "align": 5, "bounds_type": 0, "rot": 0}]}},
            {"id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Background", "enabled": True,
             "flags": 0, "mixers": 0, "settings": {"color": color, "width": WIDTH, "height": HEIGHT}},
            {"id": "ombrel_poll", "versioned_id": "ombrel_poll", "name": "Poll", "enabled": True, "flags": 0,
             "mixers": 0, "settings": {}},
        ],
    }
    with open(os.path.join(obs_config, "basic", "scenes", "Ombrel.json"), "w") as f:
        json.dump(collection, f)
    polls = os.path.join(obs_config, "plugin_config", "ombrel")
    os.makedirs(polls)
    with open(os.path.join(polls, "poll.json"), "w") as f:
        json.dump({"title": "Which studio?", "options": [{"label": "OBS Studio"}, {"label": "Something else"}],
                   "width": POLL_W, "height": POLL_H, "control": {"port": port}}, f, indent=2)
    return polls


def in_own_network():
    """Runs this script again in a network namespace with only the loopback up
    (tests/support/own-network.sh), and returns its exit status; None when this is already that run."""
    if os.environ.get("OMBREL_OWN_NETWORK") == "1":
        return None
    isolate = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "own-network.sh")]
    if subprocess.call(isolate + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        print("cannot give OBS Studio a network of its own (unshare from util-linux, ip from iproute2): "
              "it is not started, as it would reach obsproject.com", file=sys.stderr)
        return 1
    return subprocess.call(isolate + [sys.executable] + sys.argv, env=dict(os.environ, OMBREL_OWN_NETWORK="1"))


def main():
    status = in_own_network()
    if status is not None:
        return status
    module, output = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
    keep_frame = sys.argv[sys.argv.index("--keep-frame") + 1] if "--keep-frame" in sys.argv else None
    os.makedirs(output, exist_ok=True)
    home = tempfile.mkdtemp(prefix="ombrel-obs-studio-")
    recordings = os.path.join(home, "recordings")
    os.makedirs(recordings)
    port = free_port()
    polls = prepare_home(home, module, recordings, port)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LIBGL_ALWAYS_SOFTWARE="1")
    # The user's own display when asked for and there is one on this machine (the demo; a display
    # over the network cannot be reached from the test's own network), else a private Xvfb.
    local_display = os.environ.get("DISPLAY", "").startswith(":")
    xvfb, display = (None, os.environ["DISPLAY"]) if "--use-display" in sys.argv and local_display \
        else start_xvfb()
    env["DISPLAY"] = display
    obs = None
    identity = None
    try:
        obs = subprocess.Popen(["obs", "--startrecording", "--multi", "--disable-shutdown-check",
                                "--disable-missing-files-check", "--collection", "Ombrel", "--profile", "Ombrel"],
                               env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        token_file = os.path.join(polls, "poll.control-token")
        token = wait_until(lambda: os.path.exists(token_file) and open(token_file).read().strip(), 60,
                           "the companion's control token")

        def page_up():
            try:
                return http(port, "GET", "/api/poll", token)[0] == 200
            except OSError:
                return False
        wait_until(page_up, 30, "the control page")
        http(port, "POST", "/api/poll/open", token, {})
        recording = wait_until(lambda: glob.glob(os.path.join(recordings, "*.mkv")), 30, "the recording")[0]
        wait_until(lambda: os.path.getsize(recording) > 200_000, 30, "recorded frames")
        before = http(port, "GET", "/api/picture.png", token)[1]
        for voter in range(7):
            http(port, "POST", "/api/votes", token, {"voter": "viewer%d" % voter, "option": 2})
        after = wait_until(lambda: (lambda p: p if p != before else None)(http(port, "GET", "/api/picture.png", token)[1]),
                           10, "the picture after the votes")
        grown = os.path.getsize(recording)
        wait_until(lambda: os.path.getsize(recording) > grown + 200_000, 30, "frames after the vote")
        if screenshot:
            # OBS's main window, at the top left of the screen.
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1080x730", "-i", display,
                            "-frames:v", "1", screenshot], check=True)
        # OBS finishes a recording on SIGINT.
        obs.send_signal(signal.SIGINT)
        try:
            obs.wait(timeout=60)
        except subprocess.TimeoutExpired:
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000", "-i", display,
                            "-frames:v", "1", os.path.join(output, "obs-studio-stuck.png")])
            raise
        assert obs.returncode == 0, "OBS ended with %s" % obs.returncode

        logs = sorted(glob.glob(os.path.join(home, ".config", "obs-studio", "logs", "*.txt")))
        log = open(logs[-1], encoding="utf-8", errors="replace").read()
        shutil.copy(logs[-1], os.path.join(output, "obs-studio.log"))
        assert "ombrel" in log and "[ombrel] loaded" in log, "OBS's log does not list the module"
        assert "[ombrel] started the companion for poll poll.json" in log, "no companion in OBS's log"
        ombrel_log = open(os.path.join(polls, "Ombrel.log"), encoding="utf-8", errors="replace").read()
        assert "control page: http://127.0.0.1:%d/#token=%s (poll poll.json)" % (port, token) in ombrel_log, \
            "Ombrel.log does not name the poll's control page"
        identity = log.split("[ombrel] started the companion for poll poll.json")[1].split("identity ")[1].split(")")[0]

        last = os.path.join(output, "obs-studio-last-frame.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-sseof", "-0.3", "-i", recording, "-frames:v", "1", last],
                       check=True)
        if keep_frame:
            shutil.copy(last, keep_frame)
        frame = raw_rgba(last, WIDTH, HEIGHT)
        shown = region_of(frame, POLL_X, POLL_Y, POLL_W, POLL_H)
        want_after = over_background(raw_rgba(after, POLL_W, POLL_H))
        want_before = over_background(raw_rgba(before, POLL_W, POLL_H))
        to_after = mean_difference(shown, want_after)
        to_before = mean_difference(shown, want_before)
        print("recorded poll against the picture after the votes: %.2f, before them: %.2f" % (to_after, to_before))
        # The recording is lossy (x264, 4:2:0): close, not exact; and closer to the voted picture.
        assert to_after < 4.0, "the recorded frame does not show the poll (mean difference %.2f)" % to_after
        assert to_after < to_before, "the vote did not reach the recording"

        # The companion ends after OBS: it was asked to stop, or sees OBS gone.
        wait_until(lambda: not companions_of(identity), 5, "the companion to end after OBS")
        assert not os.path.exists("/dev/shm/PCV" + identity), "the shared block is left behind"
        print("OBS Studio showed the poll, the vote reached the recording, the companion ended after OBS")
        return 0
    finally:
        if obs is not None and obs.poll() is None:
            os.killpg(obs.pid, signal.SIGKILL)
            obs.wait()
        if identity:
            for pid in companions_of(identity):
                os.kill(pid, signal.SIGKILL)
            for leftover in glob.glob("/tmp/OmbrelPollCompanion" + identity + "*.lock"):
                os.remove(leftover)
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
