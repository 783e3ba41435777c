// Test signals of the speech processor's unit tests: speech from espeak-ng, resampled and
// reverberated by sox, read back as 48 kHz float samples at 16-bit scale.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// POSIX leaves this variable for the program to declare; run hands it to posix_spawn so that a
// child gets the test's environment.
extern char** environ;

namespace speech_test {

// Looks in /usr/bin alone, matching the absolute paths make_speech gives to run, so a tool
// installed elsewhere counts as missing.
inline bool have_tool(const char* name)
{
    std::string p = std::string("/usr/bin/") + name;
    return access(p.c_str(), X_OK) == 0;
}

// Starts args[0] as a path, with no shell and no PATH search, and waits for it to end. A non-zero
// exit status or death by a signal gives false. args must not be empty.
inline bool run(const std::vector<std::string>& args)
{
    // The pointers borrow the strings of args, which stay alive until the spawn returns. The null
    // entry ends the list, as posix_spawn requires.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return false;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Interleaved 16-bit raw file into one float vector per channel.
inline bool read_raw(const std::string& path, int channels, std::vector<std::vector<float>>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<int16_t> buf;
    int16_t tmp[4096];
    size_t n;
    while ((n = std::fread(tmp, sizeof(int16_t), 4096, f)) > 0)
        buf.insert(buf.end(), tmp, tmp + n);
    std::fclose(f);
    out.assign((size_t)channels, {});
    // A trailing partial frame is dropped: with 2 channels and 5 samples, i takes 0 and 2, then 4
    // + 2 > 5 ends the loop.
    for (size_t i = 0; i + (size_t)channels <= buf.size(); i += (size_t)channels)
        for (int c = 0; c < channels; c++)
            out[(size_t)c].push_back((float)buf[i + (size_t)c]);
    return !out[0].empty();
}

const char* const kText =
    "Good morning. The camera turns toward the speaker. Please say a few words, then stop. "
    "We test the echo and the room. Another sentence follows after a pause. "
    "Thank you for waiting. The quick brown fox jumps over the lazy dog. "
    "Seven, eight, nine, ten. This is the end of the recording.";

// Speech at 48 kHz: `dry` mono, and `wet` two channels through sox's reverb (stereo depth
// makes the channels differ). Returns false when the tools are missing or fail.
inline bool make_speech(std::vector<float>& dry, std::vector<float>* wet0, std::vector<float>* wet1)
{
    if (!have_tool("espeak-ng") || !have_tool("sox"))
        return false;
    char tmpl[] = "/tmp/ssp_speech_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return false;
    std::string dir = tmpl;
    std::string wav = dir + "/s.wav", dryRaw = dir + "/dry.raw", wetRaw = dir + "/wet.raw";
    // The && keeps sox from running when espeak-ng failed. gain -n -6 sets the peak 6 dB under
    // full scale, about 16400, and pad 0 1 appends a second of silence.
    bool ok = run({"/usr/bin/espeak-ng", "-s", "150", "-w", wav, kText}) &&
              run({"/usr/bin/sox", "-G", wav, "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer",
                   "-t", "raw", dryRaw, "gain", "-n", "-6", "pad", "0", "1"});
    std::vector<std::vector<float>> ch;
    ok = ok && read_raw(dryRaw, 1, ch);
    if (ok)
        dry = ch[0];
    // wet1 is filled only when wet0 is given too. If this stage fails the result is false although
    // dry already holds the speech.
    if (ok && wet0 != nullptr) {
        ok = run({"/usr/bin/sox", wav, "-r", "48000", "-b", "16", "-e", "signed-integer", "-t", "raw",
                  "-c", "2", wetRaw, "gain", "-n", "-6", "pad", "0", "1", "remix", "1", "1", "reverb", "90", "30",
                  "100", "100", "0", "0", "gain", "-n", "-6"}) &&
             read_raw(wetRaw, 2, ch);
        if (ok) {
            *wet0 = ch[0];
            if (wet1 != nullptr)
                *wet1 = ch[1];
        }
    }
    // rmdir removes only an empty directory, so the files go first; removing one that was never
    // made just fails.
    std::remove(wav.c_str());
    std::remove(dryRaw.c_str());
    std::remove(wetRaw.c_str());
    rmdir(dir.c_str());
    return ok;
}

} // namespace speech_test
