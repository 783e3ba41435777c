// Test clips made with ffmpeg at test time, and ffprobe's view of them.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Output of a fixed command line (no outside input reaches it), or "" when it failed.
inline std::string clip_run(const std::string &cmd, bool *ok = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        if (ok)
            *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (ok)
        *ok = st == 0;
    return out;
}

inline bool clip_tools_present()
{
    bool ok = false;
    clip_run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1", &ok);
    return ok;
}

// A temporary folder removed with the object.
struct clip_dir {
    std::string path;
    clip_dir()
    {
        char tmpl[] = "/tmp/zindrel_clips.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~clip_dir() { std::filesystem::remove_all(path); }
};

// Encodes `frames` pictures of a test source at WxH; `codec_args` picks the encoder.
inline bool clip_make(const std::string &file, int width, int height, int frames, const std::string &codec_args,
                      const std::string &format)
{
    bool ok = false;
    clip_run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                 std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " +
                 codec_args + " -f " + format + " '" + file + "' 2>&1",
             &ok);
    return ok;
}

// One value of ffprobe's stream entry (e.g. "nb_read_frames" with -count_frames).
inline std::string clip_probe(const std::string &file, const std::string &entry, bool count = false,
                              const std::string &format = "")
{
    std::string cmd = "ffprobe -v error " + std::string(count ? "-count_frames " : "") +
                      (format.empty() ? "" : "-f " + format + " ") + "-select_streams v:0 -show_entries stream=" +
                      entry + " -of default=nokey=1:noprint_wrappers=1 '" + file + "' 2>/dev/null";
    std::string out = clip_run(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

inline std::vector<uint8_t> clip_read(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
