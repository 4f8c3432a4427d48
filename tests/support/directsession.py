"""HalvaneView started for a session over the direct link to the fake host, as the session
tests start it: the preferences that make it try the link, the launch line it reads on its
standard input, and what its files say when a test fails; and the stream the fake host sends,
with ffmpeg's decode of its first picture to compare the window with.

    stream, reference_rgb = pattern_stream(self.dir, "bars", "smptebars", "640x360", 20, 10)
    allow_direct_link(root)
    view = start_view(VIEW, launch_text(address, "MID-1"), env, stderr, self.procs)
    self.fail(... + tails(self.dir, ("view.err", "host.log", VIEW_LOG)))"""
import json
import os
import plistlib
import subprocess

from children import popen

BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"  # documentation range: only compared, never reached
FOLDER = "Library/Application Support/HLVViewForMac"
# The program's log, relative to the scratch folder whose "root" is its HALVANE_ROOT.
VIEW_LOG = os.path.join("root", FOLDER, "HalvaneView7.log")


def pattern_stream(folder, name, source, size, frames, key_every):
    """A baseline libx264 stream of `frames` frames of ffmpeg's `source` pattern at ten a
    second, a key frame every `key_every`, written to folder/name.h264; its path and
    ffmpeg's decode of its first picture as RGB."""
    ffmpeg = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    stream = os.path.join(folder, name + ".h264")
    subprocess.run(ffmpeg + [
        "-f", "lavfi", "-i", f"{source}=size={size}:rate=10", "-frames:v", str(frames),
        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", str(key_every),
        "-profile:v", "baseline", "-x264-params", "repeat-headers=1", "-f", "h264", stream],
        check=True)
    reference = os.path.join(folder, name + ".rgb")
    subprocess.run(ffmpeg + ["-i", stream, "-frames:v", "1", "-f", "rawvideo",
                             "-pix_fmt", "rgb24", reference], check=True)
    with open(reference, "rb") as f:
        return stream, f.read()


def allow_direct_link(root):
    """The direct link is tried when the LAN option is on and the host's public address is
    this computer's."""
    folder = os.path.join(root, FOLDER)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
        plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)


def launch_text(host_address, machine_id):
    """A launch for a remote-control session with the host at host_address."""
    return json.dumps({
        "host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
        "host_key": "secret", "session_type": "2", "viewer_token": "token",
        "host_os": "2", "host_version": "7.6.25", "host_machineid": machine_id,
        "host_ip": host_address, "host_publicip": PUBLIC_ADDRESS,
    })


def start_view(view, launch, env, stderr, procs):
    """The session program in a process group of its own, added to procs (a
    ProgramsTestCase's, which ends it) before the launch is written to it."""
    p = popen([view, "-"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
              stderr=stderr)
    procs.append(p)
    p.stdin.write(launch.encode() + b"\n")
    p.stdin.close()
    return p


def tails(folder, names, size=3000):
    """The last size characters of each of these files under folder that exists, each under
    its name."""
    out = []
    for name in names:
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                out.append(f"--- {name}\n" + f.read()[-size:])
        except FileNotFoundError:
            pass
    return "\n".join(out)
