#!/usr/bin/python3
"""Puts the web CGI programs into a device root made by krvroot.py.

    tools/sim/webroot.py ROOT BIN

BIN is the build's program folder (build/bin). The root gets /home/www/cgi-bin/ with webcgi,
aicgi and booth.cgi (the same program as webcgi), the web server's CGI set-up in
/home/lighttpd/config/conf.d/cgi.conf (included from the root's lighttpd.conf): CGI
programs under /cgi-bin/, /snapshot.jpg handed to webcgi as the query "/snapshot.jpg", and
KRV_ROOT passed to the CGI programs, since lighttpd gives a CGI only the CGI variables.
It also makes the device's RSA key pair for the password transport when the root has none
(/data/rsa_private_key.pem, PKCS#1, and /data/rsa_public_key.pem): made per root, never
kept in the source tree.
"""
import argparse
import os
import re
import shutil
import subprocess

CGI_PROGRAMS = (("webcgi", "webcgi"), ("aicgi", "aicgi"), ("webcgi", "booth.cgi"))
MODULES = ("mod_access", "mod_auth", "mod_authn_file", "mod_setenv", "mod_rewrite", "mod_cgi")

CGI_CONF = """# CGI programs of the web interface (tools/sim/webroot.py).
url.rewrite-once = ( "^/snapshot\\.jpg$" => "/cgi-bin/webcgi?/snapshot.jpg" )
setenv.add-environment = ( "KRV_ROOT" => "@ROOT@" )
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


def install(root, bin_dir, key_pair=True):
    root = os.path.abspath(root)
    cgi_bin = os.path.join(root, "home", "www", "cgi-bin")
    os.makedirs(cgi_bin, exist_ok=True)
    for program, name in CGI_PROGRAMS:
        _link(os.path.abspath(os.path.join(bin_dir, program)), os.path.join(cgi_bin, name))
    config = os.path.join(root, "home", "lighttpd", "config")
    os.makedirs(os.path.join(config, "conf.d"), exist_ok=True)
    with open(os.path.join(config, "conf.d", "cgi.conf"), "w") as f:
        f.write(CGI_CONF.replace("@ROOT@", root))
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
