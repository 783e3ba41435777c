"""krvtest.main's exit status as CTest reads it: a file whose test skipped for a missing peer
reports skipped (77), a failure fails, tests that all ran and passed pass."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

CASES = {
    "skipped": ("@unittest.skip('peer not installed')\n    def test_a(self): pass\n", 77),
    "one_skipped_one_passed": ("def test_a(self): pass\n"
                               "    @unittest.skipUnless(False, 'peer not installed')\n"
                               "    def test_b(self): pass\n", 77),
    "passed": ("def test_a(self): pass\n", 0),
    "failed": ("def test_a(self): self.fail('no')\n", 1),
    "failed_and_skipped": ("def test_a(self): self.fail('no')\n"
                           "    @unittest.skip('peer not installed')\n"
                           "    def test_b(self): pass\n", 1),
}


class KrvtestMain(unittest.TestCase):
    def test_exit_status_per_outcome(self):
        for name, (body, status) in CASES.items():
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "t.py")
                with open(path, "w") as f:
                    f.write("import unittest\nimport krvtest\n\n\nclass T(unittest.TestCase):\n    " + body +
                            "\n\nif __name__ == '__main__':\n    krvtest.main()\n")
                env = dict(os.environ, PYTHONPATH=HERE)
                p = subprocess.run([sys.executable, path], env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(p.returncode, status, "%s: %s%s" % (name, p.stdout, p.stderr))


if __name__ == "__main__":
    unittest.main(verbosity=2)
