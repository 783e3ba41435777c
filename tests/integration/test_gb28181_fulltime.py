"""The GB/T 28181 client's retry timing at full time (no KRV_DELAY_SCALE): a platform that
refuses REGISTER with 403 gets the next REGISTER one register interval (60 s) later. Slow:
about 70 s."""
import os

import krvtest
from gb_peer import Platform, netport_conf

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "gb28181_tool")


class FullTimeRefusalTest(krvtest.TestCase):
    def test_refused_register_repeats_after_sixty_seconds(self):
        platform = Platform(self, ["--register", "403"])
        netport_conf(self.root)
        tool = self.start([TOOL], name="gb28181_tool", env={"KRV_DELAY_SCALE": "1"})
        krvtest.wait_log(tool.out_path, r"^started 0", timeout=10)
        regs = platform.wait_received("REGISTER", 2, timeout=90)
        gap = regs[1]["t"] - regs[0]["t"]
        self.assertGreater(gap, 59.0)
        self.assertLess(gap, 64.0)
        self.assertFalse(self.root.exists("/dev/28181_register_flag"))


if __name__ == "__main__":
    krvtest.main()
