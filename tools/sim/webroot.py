#!/usr/bin/python3
"""Puts the web CGI programs into a device root made by krvroot.py.

    tools/sim/webroot.py ROOT BIN

BIN is the build's program folder (build/bin). The root gets /home/www/cgi-bin/ with webcgi,
aicgi and booth.cgi (the same program as webcgi), the web server's CGI set-up in
/home/lighttpd/config/conf.d/cgi.conf (included from the root's lighttpd.conf): CGI
programs under /cgi-bin/, /snapshot.jpg handed to webcgi as the query "/snapshot.jpg", and
KRV_ROOT passed to the CGI programs, since lighttpd gives a CGI only the CGI variables (and
with it the sanitizer options of the environment that sets the root up, so that a sanitized
build's webcgi and aicgi write their reports where scripts/sanitize looks for them).
It also makes the device's RSA key pair for the password transport when the root has none
(/data/rsa_private_key.pem, PKCS#1, and /data/rsa_public_key.pem) and the nonce secret of the
web login (/data/web_nonce.key): made per root, never kept in the source tree.
"""
import argparse
import os
import re
import shutil
import subprocess

CGI_PROGRAMS = (("webcgi", "webcgi"), ("aicgi", "aicgi"), ("webcgi", "booth.cgi"))
MODULES = ("mod_access", "mod_magnet", "mod_auth", "mod_authn_file", "mod_setenv", "mod_rewrite", "mod_cgi")

# The sanitizers' options (their log paths among them), passed on to the CGI programs when set.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS", "MSAN_OPTIONS")

CGI_CONF = """# CGI programs of the web interface (tools/sim/webroot.py).
url.rewrite-once = ( "^/snapshot\\.jpg$" => "/cgi-bin/webcgi?/snapshot.jpg" )
setenv.add-environment = ( @ENVIRONMENT@ )
$HTTP["url"] =~ "^/cgi-bin/" {
    cgi.assign = ( "" => "" )
}
"""


def _link(target, link):
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)


def make_key_pair(root):
    """The device's key pair; False when openssl is missing."""
    private = os.path.join(root, "data", "rsa_private_key.pem")
    public = os.path.join(root, "data", "rsa_public_key.pem")
    openssl = shutil.which("openssl")
    if openssl is None:
        return False
    if not os.path.exists(private):
        subprocess.run([openssl, "genrsa", "-traditional", "-out", private, "1024"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(private, 0o600)
    if not os.path.exists(public):
        subprocess.run([openssl, "rsa", "-in", private, "-pubout", "-out", public], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return True


def make_nonce_secret(root):
    """The device's nonce secret of the web login (/data/web_nonce.key, 0600), made per root as
    camcored makes it on a device, kept when the root has one."""
    path = os.path.join(root, "data", "web_nonce.key")
    if not os.path.exists(path):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(os.urandom(32).hex() + "\n")
    return path


def _config_text(text):
    """A text as a string of lighttpd's configuration (which knows only the escaped quote)."""
    return '"%s"' % text.replace('"', '\\"')


def cgi_environment(root, environ=None):
    """The variables the web server adds to every CGI program's environment."""
    environ = os.environ if environ is None else environ
    pairs = [("KRV_ROOT", root)] + [(v, environ[v]) for v in SANITIZER_VARIABLES if environ.get(v)]
    return ", ".join("%s => %s" % (_config_text(k), _config_text(v)) for k, v in pairs)


def install(root, bin_dir, key_pair=True, environ=None):
    root = os.path.abspath(root)
    cgi_bin = os.path.join(root, "home", "www", "cgi-bin")
    os.makedirs(cgi_bin, exist_ok=True)
    for program, name in CGI_PROGRAMS:
        _link(os.path.abspath(os.path.join(bin_dir, program)), os.path.join(cgi_bin, name))
    config = os.path.join(root, "home", "lighttpd", "config")
    os.makedirs(os.path.join(config, "conf.d"), exist_ok=True)
    with open(os.path.join(config, "conf.d", "cgi.conf"), "w") as f:
        f.write(CGI_CONF.replace("@ENVIRONMENT@", cgi_environment(root, environ)))
    main_conf = os.path.join(config, "lighttpd.conf")
    with open(main_conf) as f:
        text = f.read()
    # The modules in the order the CGI set-up needs them (the login first, the environment
    # before the CGI handler).
    text = re.sub(r"^server\.modules\s*=.*$", "server.modules = ( %s )" % ", ".join('"%s"' % m for m in MODULES),
                  text, count=1, flags=re.M)
    if 'include "conf.d/cgi.conf"' not in text:
        text += 'include "conf.d/cgi.conf"\n'
    with open(main_conf, "w") as f:
        f.write(text)
    make_nonce_secret(root)
    if key_pair:
        make_key_pair(root)
    return root


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root")
    ap.add_argument("bin")
    args = ap.parse_args()
    print(install(args.root, args.bin))


if __name__ == "__main__":
    main()
