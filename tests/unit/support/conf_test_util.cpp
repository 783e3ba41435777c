/*
 * Puts the configuration tests on a known footing: the process-wide settings are reset around each
 * test, while files are placed in that test's own root. Factory files and fixtures are read from
 * the source checkout and copied to the device paths below the root, so tests change only the
 * copies.
 */
#include "conf_test_util.h"

#include "config/parse_config.h"
#include "video/krv_video.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace
{
// The checkout, given by the build: __FILE__ may be a path relative to the build folder.
fs::path source_root()
{
    return fs::path(KRV_SOURCE_DIR);
}
} // namespace

std::string factory_conf_dir()
{
    return (source_root() / "factory" / "conf_backup").string();
}

std::string fixture_text(const std::string &name)
{
    return krv_read_file((source_root() / "tests" / "fixtures" / name).string());
}

void install_factory_conf(const KrvTestRoot &root)
{
    fs::create_directories(root.path("/home/conf_backup"));
    // Each entry keeps its file name, and a copy already in the root is overwritten, so installing
    // twice restores the factory text.
    for (const fs::directory_entry &e : fs::directory_iterator(factory_conf_dir()))
        fs::copy_file(e.path(), root.path("/home/conf_backup/" + e.path().filename().string()),
                      fs::copy_options::overwrite_existing);
}

void install_dante_scripts(const KrvTestRoot &root)
{
    std::string dir = "/mnt/dante/dep_examples/scripts/";
    for (const char *n : {"start_rtsp_bridge_example.sh", "start_dante_audio.sh"})
        krv_write_file(root.path(dir + n), fixture_text(std::string("dante/") + n));
}

void control_ports_reset()
{
    // These values live outside the fixture, so a test that changes them would otherwise affect
    // the next one.
    set_http_port(80);
    set_tcp_ptzport(5678);
    set_udp_port(1259);
    set_visca_address(1);
    set_pelco_d_address(1);
    set_pelco_p_address(1);
}

void ConfTest::SetUp()
{
    parse_config_reset();
    krv_video_settings_reset();
    control_ports_reset();
}

void ConfTest::TearDown()
{
    // Resets again so that tests not built on this fixture do not start from this one's settings.
    parse_config_reset();
}
