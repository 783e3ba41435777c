#!/usr/bin/python3
"""Makes (or refreshes) a device root for the simulated camera.

    tools/sim/krvroot.py ROOT [--build BUILD]

The root gets the device's top folders, the factory configuration files in
/home/conf_backup, the device's own programs built in BUILD (onvifd as /home/onvifd; BUILD
defaults to $KRV_BUILD, else ./build of the checkout), the stand-in programs of tools/sim for
the rest (ntp_client, autofocus..., and onvifd while it is not built),
links to the host tools the simulation may run ($ROOT/bin), the web server set-up under
/home/lighttpd and the USB device's INI file. Existing files under /data are kept, so a root
can be reused between runs; everything else is refreshed. Run as a command, it also puts the
web CGI programs of BUILD into the root (tools/sim/webroot.py).
"""
import argparse
import math
import os
import shutil
import stat
import struct
import subprocess
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))

DEVICE_DIRS = ("dev", "data", "home", "mnt", "mnt/usb", "sys", "etc", "sim", "bin", "var/tmp", "home/www",
               "home/lighttpd/sbin", "home/lighttpd/config/conf.d", "home/web_bak")

# Host tools the simulated camera may run (everything else is refused and logged).
ALLOWED_HOST_TOOLS = ("cat", "cp", "rm", "touch", "sync", "chmod", "grep", "wc", "sed", "sleep")

# Stand-in programs installed under the root: (source in tools/sim, device path).
STAND_INS = (
    ("onvifd", "/home/onvifd"),
    ("ntp_client", "/home/ntp_client"),
    ("autofocus", "/home/autofocus"),
    ("i2cset", "/bin/i2cset"),
    ("test_vout", "/bin/test_vout"),
    ("modprobe", "/bin/modprobe"),
)

# Storage tools the recorder runs, played by tools/sim/storage_sim.py (and storage_mount.sh).
STORAGE_TOOLS = ("fdisk", "mount", "umount", "mkfs.vfat", "df")


# The factory files that hold passwords or secrets (the accounts; the SRT, SIP and RTMP
# secrets of netport.conf): 0600 in the root from the start, as the camera keeps them.
SECRET_FACTORY_FILES = ("passwd.conf", "netport.conf")


def _copy_tree_files(src, dst, keep_existing):
    if not os.path.isdir(src):
        return
    os.makedirs(dst, exist_ok=True)
    for name in sorted(os.listdir(src)):
        s, d = os.path.join(src, name), os.path.join(dst, name)
        if os.path.isfile(s) and not (keep_existing and os.path.exists(d)):
            shutil.copy2(s, d)
            if name in SECRET_FACTORY_FILES:
                os.chmod(d, 0o600)


def _link(target, link):
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)


def _install(src, dst):
    """Copies a program into the root as a new file renamed over the old one: a copy of the
    old one that still runs (a camera left over from a run that was killed) keeps its own
    file, and never makes the copy fail with "Text file busy"."""
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(dst), prefix="." + os.path.basename(dst) + ".")
    os.close(fd)
    try:
        shutil.copy2(src, tmp)
        os.chmod(tmp, os.stat(tmp).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        os.replace(tmp, dst)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


# Programs of the build installed under the root in place of their stand-ins:
# (program in BUILD/bin, device path).
BUILT_PROGRAMS = (
    ("onvifd", "/home/onvifd"),
)


def _build_dir(build):
    return build or os.environ.get("KRV_BUILD") or os.path.join(SOURCE, "build")


def write_test_wav(path, rate=48000, channels=2, seconds=3.0):
    """A test signal for the simulated microphone: a 440 Hz and 1 kHz mix that swells."""
    n = int(rate * seconds)
    frames = bytearray()
    for i in range(n):
        t = i / rate
        level = 0.25 + 0.2 * math.sin(2 * math.pi * 0.5 * t)
        v = level * (0.6 * math.sin(2 * math.pi * 440 * t) + 0.4 * math.sin(2 * math.pi * 1000 * t))
        frames += struct.pack("<h", int(v * 32767)) * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


SPEECH_TEXT = ("Testing the camera microphone. One, two, three, four, five. "
               "The quick brown fox jumps over the lazy dog.")


def write_speech_wav(path, rate=48000, channels=2):
    """Spoken test audio for the simulated microphone: espeak-ng speaks SPEECH_TEXT and sox
    converts it to 16-bit PCM at `rate`; with two channels the right one carries 0.8 of the
    left. False (nothing written) when espeak-ng or sox is missing."""
    espeak, sox = "/usr/bin/espeak-ng", "/usr/bin/sox"
    if not (os.access(espeak, os.X_OK) and os.access(sox, os.X_OK)):
        return False
    spoken = path + ".espeak.wav"
    subprocess.run([espeak, "-s", "150", "-w", spoken, SPEECH_TEXT], check=True, capture_output=True)
    remix = ["remix", "1", "1v0.8"] if channels == 2 else ["channels", str(channels)]
    subprocess.run([sox, "-D", spoken, "-r", str(rate), "-b", "16", "-e", "signed-integer", path] + remix,
                   check=True, capture_output=True)
    os.unlink(spoken)
    return True


def write_sound_card(root, wav, build=None):
    """The root's ALSA card: capture "default" plays `wav` in a loop at its own pace (any
    rate or channel count through a plug), playback "hw:N,M" writes to sim/audio/echo.raw."""
    plugin = os.path.join(_build_dir(build), "lib", "libasound_module_pcm_krvwav.so")
    os.makedirs(os.path.join(root, "sim", "audio"), exist_ok=True)
    with open(os.path.join(root, "etc", "asound.conf"), "w") as f:
        f.write('pcm_type.krvwav { lib "%s" }\n' % plugin)
        f.write('pcm.krvmic { type krvwav file "%s" }\n' % wav)
        f.write('pcm.!default { type plug slave.pcm "krvmic" }\n')
        f.write('pcm.!hw {\n  @args [ CARD DEV SUBDEV ]\n  @args.CARD { type string default 0 }\n'
                '  @args.DEV { type integer default 0 }\n  @args.SUBDEV { type integer default -1 }\n'
                '  type file\n  slave.pcm "null"\n  file "%s"\n  format "raw"\n}\n'
                % os.path.join(root, "sim", "audio", "echo.raw"))


def make_root(root, build=None):
    root = os.path.abspath(root)
    for d in DEVICE_DIRS:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    _copy_tree_files(os.path.join(SOURCE, "factory", "conf_backup"),
                     os.path.join(root, "home", "conf_backup"), keep_existing=False)
    for tool in ALLOWED_HOST_TOOLS:
        path = shutil.which(tool, path="/usr/bin:/bin")
        if path:
            _link(path, os.path.join(root, "bin", tool))
    # ifconfig of the device is busybox's: its listing has the old "inet addr:" form the
    # network-info page reads.
    if os.path.exists("/usr/bin/busybox"):
        _link("/usr/bin/busybox", os.path.join(root, "bin", "ifconfig"))
        # top of the device is busybox's too: the CPU idle query reads its "CPU:" line.
        _link("/usr/bin/busybox", os.path.join(root, "bin", "top"))
    for name, device_path in STAND_INS:
        src = os.path.join(HERE, name)
        if os.path.exists(src):
            _install(src, root + device_path)
    # The storage tools of the recorder: one stand-in over the disk model (storage_sim.py).
    for tool in STORAGE_TOOLS:
        script = "storage_mount.sh" if tool == "mount" else "storage_sim.py"
        _link(os.path.join(HERE, script), os.path.join(root, "bin", tool))
    for name, device_path in BUILT_PROGRAMS:
        prog = os.path.join(_build_dir(build), "bin", name)
        if os.path.exists(prog):
            _install(prog, root + device_path)
    # The dewarp library the tracking-box drawing loads (our stand-in).
    dewarp = os.path.join(_build_dir(build), "lib", "libdewarp.so.2")
    if os.path.exists(dewarp):
        os.makedirs(root + "/usr/lib", exist_ok=True)
        _install(dewarp, root + "/usr/lib/libdewarp.so.2")
    # The web server is the host's lighttpd, started by camcored as the device does it.
    if os.path.exists("/usr/sbin/lighttpd"):
        _link("/usr/sbin/lighttpd", os.path.join(root, "home/lighttpd/sbin/lighttpd"))
    # Device nodes the stand-ins in platform/ work on: present means "fitted".
    for node in ("/dev/watchdog", "/dev/nfc", "/dev/iav", "/dev/fb0", "/dev/fb1", "/dev/i2c-0", "/dev/spidev2.0", "/dev/krv_gpio", "/dev/krv_mw",
                 "/sys/class/gpio/export", "/sys/class/pwm/pwmchip0/export"):
        os.makedirs(os.path.dirname(root + node), exist_ok=True)
        if not os.path.exists(root + node):
            open(root + node, "w").close()
    # Inputs of the board GPIO and HDMI stand-ins: the reset button released, the pan/tilt
    # busy line idle, no monitor on the HDMI output.
    for device_path, text in (("/sim/gpio/108", "1\n"), ("/sim/gpio/156", "0\n"),
                              ("/sim/hdmi/connected", "0\n"), ("/sim/hdmi/format", "0\n")):
        os.makedirs(os.path.dirname(root + device_path), exist_ok=True)
        with open(root + device_path, "w") as f:
            f.write(text)
    # Version files of the device: the SoC software and the pan-tilt microcontroller firmware.
    # The second one also marks a device whose configuration is restored from its factory
    # copies at start.
    for device_path, text in (("/home/version_file", "SOC 2.0.80\n"),
                              ("/home/arm_version_file", "ARM: [1.0.0]\n")):
        if not os.path.exists(root + device_path):
            with open(root + device_path, "w") as f:
                f.write(text)
    tmpl = os.path.join(HERE, "root")
    with open(os.path.join(tmpl, "lighttpd.conf")) as f:
        conf = f.read().replace("@ROOT@", root)
    with open(os.path.join(root, "home/lighttpd/config/lighttpd.conf"), "w") as f:
        f.write(conf)
    with open(os.path.join(tmpl, "web_login.lua")) as f:
        script = f.read().replace("@ROOT@", root)
    with open(os.path.join(root, "home/lighttpd/config/web_login.lua"), "w") as f:
        f.write(script)
    _copy_tree_files(os.path.join(tmpl, "conf.d"), os.path.join(root, "home/lighttpd/config/conf.d"), False)
    _copy_tree_files(os.path.join(tmpl, "web_bak"), os.path.join(root, "home/web_bak"), False)
    _copy_tree_files(os.path.join(tmpl, "www"), os.path.join(root, "home/www"), True)
    shutil.copy2(os.path.join(tmpl, "ucam_config.ini"), os.path.join(root, "home/ucam_config.ini"))
    shutil.copy2(os.path.join(tmpl, "serial_number.ini"), os.path.join(root, "home/serial_number.ini"))
    # The microphone: a sound card playing a test signal.
    wav = os.path.join(root, "sim", "audio", "mic.wav")
    os.makedirs(os.path.dirname(wav), exist_ok=True)
    if not os.path.exists(wav):
        write_test_wav(wav)
    write_sound_card(root, wav, build)
    return root


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root")
    ap.add_argument("--build", help="the build folder whose programs are installed")
    args = ap.parse_args()
    root = make_root(args.root, args.build)
    cgi_bin = os.path.join(_build_dir(args.build), "bin")
    if os.access(os.path.join(cgi_bin, "webcgi"), os.X_OK):
        import webroot
        webroot.install(root, cgi_bin)
    print(root)


if __name__ == "__main__":
    main()
