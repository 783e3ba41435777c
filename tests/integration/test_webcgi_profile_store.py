"""Settings profiles kept on the camera: lighttpd (started by camcored) runs webcgi, curl is the
browser. Imported and saved profiles are kept in /data only while the catalogue names them, and
a start of camcored removes what a killed import left (its half-written copy, a profile filed
without its catalogue entry)."""
import os
import re
import shutil
import subprocess
import threading

import krvtest
import webroot
from camera import CameraTest

CURL = shutil.which("curl")
SUCCESS = '{"Response":{"Result":"Success"}}'
UPLOAD = "/tmp/web_upload"
PROFILE = re.compile(r"^profile_([a-z0-9]{15})\.conf$")


class ProfileStoreTest(CameraTest):
    def setUp(self):
        super().setUp()
        if not (os.path.exists("/usr/sbin/lighttpd") and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        # /data on a small file system of its own, as on the camera (and its writes flushed at
        # memory speed).
        self.small_data()
        self.start_camera()
        self.wait_started()
        krvtest.wait_port(80, timeout=30)

    def post(self, action, body):
        r = subprocess.run([CURL, "-s", "--max-time", "30", "--data-binary", body] +
                           krvtest.web_auth("admin", "tulip") + ["http://127.0.0.1/cgi-bin/webcgi?" + action],
                           capture_output=True, text=True, timeout=40)
        return r.stdout

    def stored(self):
        """The identifiers of the profile files in /data, and the temporary files left there."""
        names = os.listdir(self.root.path("/data"))
        return ({m.group(1) for m in map(PROFILE.match, names) if m},
                sorted(n for n in names if n.startswith(".profile_")))

    def catalogued(self):
        text = self.root.read("/data/profiles.conf") if self.root.exists("/data/profiles.conf") else ""
        return set(re.findall(r'^path\.([a-z0-9]{15}) = "/data/profile_\1\.conf"$', text, re.M))

    def test_imports_keep_only_catalogued_profiles(self):
        """200 imports from the upload folder, one in twenty of them a quick profile, four at a time,
        and saves with and without a catalogue entry: /data holds only the catalogued profiles
        (and the one plain save until the next store); after what killed imports leave, a
        restart of camcored leaves exactly the catalogued profiles and no temporary file."""
        os.makedirs(self.root.path(UPLOAD), exist_ok=True)

        def importer(first):
            for i in range(first, 200, 4):
                quick = 'quickSettings = "true"\n' if i % 20 == 0 else ""
                self.root.write("%s/p%d.conf" % (UPLOAD, i),
                                'profileName = "P%d"\n%saudioSettings.audio_switch = "%d"\n' % (i, quick, i % 2))
                self.assertEqual(self.post("parser_profile", "path=%s/p%d.conf" % (UPLOAD, i)), SUCCESS)
                self.assertFalse(self.root.exists("%s/p%d.conf" % (UPLOAD, i)))

        workers = [threading.Thread(target=importer, args=(n,)) for n in range(4)]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        files, temporary = self.stored()
        self.assertEqual(len(self.catalogued()), 10)
        self.assertEqual((files, temporary), (self.catalogued(), []))
        # A save without a catalogue entry is kept (its file is the profile) until the next
        # save or import; one with an entry is kept with it.
        plain = re.search(r'"profileId":"(\w+)"', self.post("save_profile", "profileName=Plain&audioSettings=1"))
        self.assertEqual(self.stored()[0], self.catalogued() | {plain.group(1)})
        self.assertIn("profileId", self.post("save_profile", "profileName=Q&quickSettings=1&audioSettings=1"))
        self.assertEqual(len(self.catalogued()), 11)
        self.assertEqual(self.stored(), (self.catalogued(), []))
        removed = sorted(self.catalogued())[0]
        self.assertEqual(self.post("remove_profile", "profileId=" + removed), SUCCESS)
        self.assertEqual(self.stored(), (self.catalogued(), []))

        # What imports killed mid-way leave: the copy a move across file systems was writing,
        # and a profile filed whose catalogue entry was never written.
        self.root.write("/data/.profile_abcdefghij12345.conf.Xy12Zw", 'profileName = "half')
        self.root.write("/data/profile_killedimport123.conf", 'profileName = "Killed"\n')
        self.root.write("/data/profile_killedimport456.conf", 'profileName = "Killed"\n')
        kept_other = self.root.write("/data/profile_notes.conf", "not a profile of an identifier\n")
        self.assertEqual(len(self.stored()[0]), 12)
        self.camera.stop()
        starts = self.syslog().count("create Listen thread OK! name=listen_lighttpd_main")
        self.start_camera()
        krvtest.wait_until(lambda: self.syslog().count("create Listen thread OK! name=listen_lighttpd_main") > starts,
                           30, "camcored started again")
        self.assertEqual(self.stored(), (self.catalogued(), []))
        self.assertEqual(len(self.stored()[0]), 10)
        self.assertTrue(os.path.exists(kept_other))
        self.assertIn("profile files without a catalogue entry removed from /data", self.syslog())


if __name__ == "__main__":
    krvtest.main()
