// The MP4 and TS recorders end to end: H.264 and AAC made by ffmpeg go through the record
// sinks' intake into files that ffprobe and ffmpeg read back; rotation on an injected clock;
// the intakes' frame rules.
#include "record_fixture.h"

#include "config/parse_config.h"
#include "record/mp4_file.h"
#include "record/mp4_write.h"
#include "record/record_control.h"
#include "record/ts_write.h"
#include "video/krv_video.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

using ::testing::HasSubstr;
typedef std::vector<uint8_t> bytes;

namespace
{

const int64_t kT0 = 1704110400; // 2024-01-01 12:00:00 UTC
// Atomic because the recorder's writer runs beside the test body and can read the time through
// fake_clock while a test moves it.
std::atomic<int64_t> g_now{kT0};

// Stands in for the recorders' clock in the form of gettimeofday, with 0 for success. Microseconds
// stay 0, so a test can set a time exactly on a cut, such as kT0 + 61.
int fake_clock(struct timeval *tv)
{
    tv->tv_sec = (time_t)g_now.load();
    tv->tv_usec = 0;
    return 0;
}

// The low five bits of an H.264 NAL header are its type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS),
// 0x65 gives 5 (IDR slice) and 0x41 gives 1 (other slice).
int nal_type_at(const bytes &b, size_t i) { return b[i] & 0x1f; }

// One NAL unit behind a 4-byte (or 3-byte) start code; units one after the other.
bytes nal(std::initializer_list<uint8_t> b, bool four = true)
{
    bytes out = four ? bytes{0, 0, 0, 1} : bytes{0, 0, 1};
    out.insert(out.end(), b);
    return out;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Positions of the NAL units (first byte after the start code) of an Annex B buffer.
std::vector<size_t> nal_starts(const bytes &b)
{
    std::vector<size_t> at;
    // The search for three bytes also finds 4-byte codes, one position later. The bound i + 3 <
    // size means every position returned has a byte behind it, so a start code that ends the
    // buffer yields no unit.
    for (size_t i = 0; i + 3 < b.size(); i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            at.push_back(i + 3);
            // Together with the loop's own step this lands on the unit's first byte, past the code
            // just matched.
            i += 2;
        }
    return at;
}

// Steps back from a unit's first byte to the start of its code. With 00 00 00 01 at offset 0 the
// unit is at 4 and the result is 0; with a 3-byte code at offset 0 the unit is at 3, the test of
// b[nal - 4] is skipped and the result is again 0.
size_t code_start(const bytes &b, size_t nal) { return nal >= 4 && b[nal - 4] == 0 ? nal - 4 : nal - 3; }

// Access units of an Annex B stream with access unit delimiters, each without its delimiter.
std::vector<bytes> split_frames(const bytes &b, bytes *sps, bytes *pps)
{
    std::vector<size_t> at = nal_starts(b);
    std::vector<bytes> frames;
    for (size_t k = 0; k < at.size(); k++) {
        // A unit ends where the next start code begins, or at the end of the buffer for the last
        // one. Using code_start keeps the leading zero of a 4-byte code out of the unit before it.
        size_t end = k + 1 < at.size() ? code_start(b, at[k + 1]) : b.size();
        int t = nal_type_at(b, at[k]);
        // Type 9 is the access unit delimiter: it opens a new frame and is not copied itself.
        if (t == 9) {
            frames.emplace_back();
            continue;
        }
        // Units ahead of the first delimiter still need a frame to go into.
        if (frames.empty())
            frames.emplace_back();
        bytes &f = frames.back();
        static const uint8_t code[] = {0, 0, 0, 1};
        // Each unit gets a 4-byte start code, whatever length it had in the stream.
        f.insert(f.end(), code, code + 4);
        f.insert(f.end(), b.begin() + (long)at[k], b.begin() + (long)end);
        // Only the first SPS and PPS are kept, without start codes. The caller must pass empty
        // vectors, or the old sets stay.
        if (t == 7 && sps->empty())
            sps->assign(b.begin() + (long)at[k], b.begin() + (long)end);
        if (t == 8 && pps->empty())
            pps->assign(b.begin() + (long)at[k], b.begin() + (long)end);
    }
    return frames;
}

std::vector<bytes> split_adts(const bytes &b)
{
    std::vector<bytes> frames;
    // The length field reaches into the sixth byte, so at least a whole 7-byte header must be left
    // before it is read.
    for (size_t i = 0; i + 7 <= b.size();) {
        // The 13-bit ADTS frame length counts the header too and lies across three bytes: 2 bits,
        // 8 bits and 3 bits. For example 0x80, 0x2e, 0x7f give 0 + 46 * 8 + 3 = 371 bytes.
        size_t len = ((size_t)(b[i + 3] & 3) << 11) | ((size_t)b[i + 4] << 3) | (b[i + 5] >> 5);
        // A length below the header size could stop the loop from advancing, and one past the end
        // means a cut-off frame. Both end the split with the frames found so far.
        if (len < 7 || i + len > b.size())
            break;
        frames.emplace_back(b.begin() + (long)i, b.begin() + (long)(i + len));
        i += len;
    }
    return frames;
}

// A user-data SEI as a timing SEI would stand: before the first slice of every frame.
bytes with_sei(const bytes &frame)
{
    static const uint8_t sei[] = {0, 0, 0, 1, 6, 5, 17, 0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                  0x96, 0x2c, 0xd8, 0x20, 0xd9, 0x23, 0xee, 0xef, 0x11, 0x80};
    std::vector<size_t> at = nal_starts(frame);
    for (size_t k : at) {
        int t = frame[k] & 0x1f;
        // Types 1 and 5 are slices. The return after the first one means that a two-slice frame
        // gets a single SEI, behind any SPS and PPS and ahead of both slices.
        if (t == 1 || t == 5) {
            bytes out(frame.begin(), frame.begin() + (long)code_start(frame, k));
            out.insert(out.end(), sei, sei + sizeof sei);
            out.insert(out.end(), frame.begin() + (long)code_start(frame, k), frame.end());
            return out;
        }
    }
    // A frame without a slice comes back unchanged.
    return frame;
}

// Adds real media and a mounted disk to the recorder fixture. make_media fills video, audio and
// the parameter sets, feed or feed_ts queues them as an encoder would, settle or settle_ts waits
// for the writer, and probe and decode_errors read the finished file back.
class Mp4Test : public RecordTest {
protected:
    void SetUp() override
    {
        RecordTest::SetUp();
        // The tests compare file names that carry the time of day, such as 120000 for kT0, so the
        // zone must not depend on the machine. tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        ffmpeg = find_program("ffmpeg");
        ffprobe = find_program("ffprobe");
        plug("sda1", "vfat", 512);
        mount_now("/dev/sda1");
        media_config_t &c = g_media_config;
        // The frame rate and picture size must agree with the 320x240, 30 fps source that
        // make_media encodes.
        c.gConfig_enType[0] = 96;
        c.gConfig_frameRate[0] = 30;
        c.gConfig_size[0] = 6; // 320x240
        c.gConfig_bitRate[0] = 512;
        c.gConfig_streamrate = 64000;
    }
    void TearDown() override
    {
        mp4_record_set_clock(nullptr);
        RecordTest::TearDown();
    }

    // Encodes a test picture and a tone, then splits them into frames. False means that a tool is
    // missing, an encode failed or nothing came out, and the tests turn that into a skip.
    bool make_media(int rate, double seconds, bool two_slices)
    {
        if (ffmpeg.empty() || ffprobe.empty())
            return false;
        std::string v = root.path("/sim/v.h264"), a = root.path("/sim/a.aac");
        // run_program leaves the status alone when it cannot make its pipe, so starting from -1
        // makes that count as a failed encode.
        int st = -1;
        // The splitting and rotation tests rest on these options: -g 30 puts a keyframe at frames
        // 0, 30 and 60, repeat-headers sets an SPS and PPS before each, no B-frames keeps the
        // coded order equal to the display order, and the inserted delimiters are what
        // split_frames cuts at.
        run_program({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t",
                     std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-bf", "0",
                     "-x264-params", two_slices ? "slices=2:repeat-headers=1" : "repeat-headers=1", "-bsf:v",
                     "h264_metadata=aud=insert", "-f", "h264", v},
                    &st);
        if (st != 0)
            return false;
        run_program({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" +
                     std::to_string(rate), "-t", std::to_string(seconds), "-ac", "2", "-c:a", "aac", "-b:a", "64k",
                     "-f", "adts", a},
                    &st);
        if (st != 0)
            return false;
        std::string vs = krv_read_file(v), as = krv_read_file(a);
        // split_frames fills only empty vectors, and one test calls make_media once per sample
        // rate.
        sps.clear();
        pps.clear();
        video = split_frames(bytes(vs.begin(), vs.end()), &sps, &pps);
        audio = split_adts(bytes(as.begin(), as.end()));
        g_media_config.gConfig_samplerate = rate;
        // The sets are handed over without start codes, as split_frames stored them. The MP4 job
        // makes its file at the start only when it has them.
        save_mp4_sps_pps(sps.data(), pps.data(), (int)sps.size(), (int)pps.size());
        return !video.empty() && !audio.empty();
    }

    // Video frames [from, to) with the audio frames of the same time span, in time order.
    void feed(size_t from, size_t to, bool sei = false)
    {
        int rate = g_media_config.gConfig_samplerate;
        for (size_t i = from; i < to && i < video.size(); i++) {
            double t_end = (double)(i + 1) / 30.0;
            // Audio frame k starts at k * 1024 / rate seconds and is queued before the picture in
            // whose 1/30 s it starts. At 48000 Hz, picture 0 ends at 0.0333 s, so frames 0 (0 s)
            // and 1 (0.0213 s) go first, and frame 2 (0.0427 s) waits for picture 1.
            while (next_audio < audio.size() && (double)next_audio * 1024.0 / rate < t_end) {
                EXPECT_EQ(mp4_queue_audio(audio[next_audio].data(), (int)audio[next_audio].size()), 0);
                next_audio++;
            }
            bytes f = sei ? with_sei(video[i]) : video[i];
            EXPECT_EQ(mp4_queue_video(f.data(), (int)f.size()), 0);
        }
    }

    // Every pass the writer had begun is over and nothing waits.
    void settle()
    {
        // A timeout here fails the test but returns only from this helper, so the caller's next
        // lines still run.
        ASSERT_TRUE(wait_for([] { return mp4_record_queued_video() == 0; }, 20));
        // An empty queue is not enough, since the writer may still be working on the last entry it
        // took. It does so under the job lock, so getting the lock once means that pass is over.
        pthread_mutex_lock(&mp4_worker.job_mutex);
        pthread_mutex_unlock(&mp4_worker.job_mutex);
    }

    // Returns ffprobe's key=value lines for one stream as a map. A stream the file does not have
    // gives an empty map, which the video-only test relies on.
    std::map<std::string, std::string> probe(const std::string &file, const char *stream)
    {
        // The frames are counted as a player reads them (a fragmented file's header lists none).
        std::string out = run_program({ffprobe, "-v", "error", "-count_frames", "-select_streams", stream,
                                       "-show_entries",
                                       "stream=codec_name,width,height,sample_rate,channels,r_frame_rate,duration,"
                                       "nb_read_frames",
                                       "-of", "default=nw=1", file});
        std::map<std::string, std::string> m;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                m[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return m;
    }

    // Decodes the whole file and throws the pictures away. At this log level only errors are
    // printed, so an empty string means ffmpeg reported none.
    std::string decode_errors(const std::string &file)
    {
        return run_program({ffmpeg, "-v", "error", "-i", file, "-f", "null", "-"}, nullptr, true);
    }

    // The same through the TS intake: each picture at 90 kHz / 30 fps, then its audio.
    void feed_ts(size_t from, size_t to)
    {
        int rate = g_media_config.gConfig_samplerate;
        for (size_t i = from; i < to && i < video.size(); i++) {
            // 90000 / 30 is 3000 ticks per picture, so picture 30 stands at 90000, one second. The
            // picture goes in before its audio, because this intake drops audio that comes before
            // any video.
            EXPECT_EQ(ts_queue_video(video[i].data(), (int)video[i].size(), (uint32_t)(i * 3000)), 0);
            double t_end = (double)(i + 1) / 30.0;
            while (next_audio < audio.size() && (double)next_audio * 1024.0 / rate < t_end) {
                // The audio stamp is a running count of AAC frames, not a time; the intake turns
                // its steps into 90 kHz ticks.
                EXPECT_EQ(ts_queue_audio(audio[next_audio].data(), (int)audio[next_audio].size(),
                                         (uint32_t)next_audio),
                          0);
                next_audio++;
            }
        }
    }

    // Static, so that the lambda in settle_ts can call it without capturing the fixture. The
    // length is read under the queue's own mutex because the writer takes entries out at the same
    // time.
    static int ts_waiting()
    {
        ts_frame_queue_t *q = ts_record_queue();
        pthread_mutex_lock(&q->mutex);
        int n = q->queue_length;
        pthread_mutex_unlock(&q->mutex);
        return n;
    }

    void settle_ts()
    {
        ASSERT_TRUE(wait_for([] { return ts_waiting() == 0; }, 20));
        // As in settle, waits out the pass that took the last entry.
        pthread_mutex_lock(&ts_worker.job_mutex);
        pthread_mutex_unlock(&ts_worker.job_mutex);
    }

    // The pictures ffprobe decodes from the file's video stream (the line of its first listing).
    std::string read_frames(const std::string &file)
    {
        std::string out = run_program({ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file});
        // Keeps the text up to and including the first newline. Without a newline, npos + 1 wraps
        // to 0 and the result is empty.
        return out.substr(0, out.find('\n') + 1);
    }

    std::string ffmpeg, ffprobe;
    bytes sps, pps;
    std::vector<bytes> video, audio;
    // Index of the next audio frame to queue. It lives across calls, so feed(0, 30) followed by
    // feed(30, 31) goes on without a gap or a repeat, and it must go back to 0 when new media is
    // made for a second recording.
    size_t next_audio = 0;
};

} // namespace

TEST_F(Mp4Test, FilesHoldBothTracksAtEveryRate)
{
    for (int rate : {48000, 32000, 16000}) {
        SCOPED_TRACE(rate);
        if (!make_media(rate, 2, false))
            GTEST_SKIP() << "ffmpeg with libx264 is needed";
        // Clears the file of the previous rate, so that files()[0] is the one recorded in this
        // round.
        for (const std::string &f : files())
            unlink(root.path("/mnt/usb/" + f).c_str());
        next_audio = 0;
        // The first argument chooses the tracks: 3 records video and audio, while 1 in the next
        // test records video alone.
        ASSERT_EQ(mp4_record_start(3, "cam", 1), 0);
        EXPECT_EQ(get_mp4_record_status(), 1);
        ASSERT_EQ(files().size(), 1u);
        EXPECT_THAT(files()[0], ::testing::MatchesRegex("cam_[0-9]{8}_[0-9]{6}\\.mp4"));
        feed(0, video.size());
        settle();
        ASSERT_EQ(mp4_record_stop(), 0);
        EXPECT_EQ(get_mp4_record_status(), 0);
        std::string file = root.path("/mnt/usb/" + files()[0]);
        auto v = probe(file, "v:0"), a = probe(file, "a:0");
        EXPECT_EQ(v["codec_name"], "h264");
        EXPECT_EQ(v["width"], "320");
        EXPECT_EQ(v["height"], "240");
        EXPECT_EQ(v["r_frame_rate"], "30/1");
        // Two seconds at 30 fps: each picture fed must be in the file.
        EXPECT_EQ(v["nb_read_frames"], "60");
        EXPECT_EQ(a["codec_name"], "aac");
        EXPECT_EQ(a["sample_rate"], std::to_string(rate));
        EXPECT_EQ(a["channels"], "2");
        EXPECT_NEAR(atof(v["duration"].c_str()), 2.0, 0.01);
        // Audio ends on a whole AAC frame, not with the last picture. At 16000 Hz one frame lasts
        // 1024 / 16000 = 0.064 s, which the 0.1 s tolerance covers.
        EXPECT_NEAR(atof(a["duration"].c_str()), atof(v["duration"].c_str()), 0.1);
        EXPECT_EQ(decode_errors(file), "");
    }
}

TEST_F(Mp4Test, SeiLedAndTwoSliceFramesDecodeWhole)
{
    if (!make_media(48000, 2, true))
        GTEST_SKIP() << "ffmpeg with libx264 is needed";
    ASSERT_EQ(mp4_record_start(1, "", 1), 0); // video only, empty prefix
    ASSERT_EQ(files().size(), 1u);
    EXPECT_THAT(files()[0], ::testing::MatchesRegex("_[0-9]{8}_[0-9]{6}\\.mp4"));
    // Each frame now holds an SEI and two slices. Losing the second slice would leave half a
    // picture, which shows up in decode_errors rather than in the frame count.
    feed(0, video.size(), true);
    settle();
    ASSERT_EQ(mp4_record_stop(), 0); // a video-only job stops (no audio sink to remove)
    std::string file = root.path("/mnt/usb/" + files()[0]);
    auto v = probe(file, "v:0");
    EXPECT_EQ(v["nb_read_frames"], "60");
    EXPECT_TRUE(probe(file, "a:0").empty());
    EXPECT_EQ(decode_errors(file), "");
    // Every frame decodes to a whole picture: as many pictures as the source.
    std::string frames = run_program({ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                      "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file});
    EXPECT_EQ(frames, "60\n");
}

TEST_F(Mp4Test, OneMinuteJobCutsAt61Seconds)
{
    if (!make_media(48000, 3, false))
        GTEST_SKIP() << "ffmpeg with libx264 is needed";
    g_now = kT0;
    mp4_record_set_clock(fake_clock);
    ASSERT_EQ(mp4_record_start(3, "cam", 1), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"cam_20240101_120000.mp4"}));
    // 60 s is still inside the file: a one-minute job runs for 61 s, so these 30 frames must not
    // cause a cut.
    g_now = kT0 + 60;
    feed(0, 30);
    settle();
    EXPECT_THAT(syslog(), ::testing::Not(HasSubstr("record time out")));
    g_now = kT0 + 61;
    feed(30, 31); // the first entry after 61 s ends the file; the IDR begins the next one
    // The writer makes the new file in its own time, so the test polls for it before it looks at
    // the log.
    ASSERT_TRUE(wait_for([this] { return files().size() == 2; }));
    EXPECT_THAT(syslog(), HasSubstr("record time out"));
    EXPECT_THAT(syslog(), HasSubstr("rebuild file: pre_name:cam, name:/mnt/usb/cam_20240101_120101.mp4"));
    feed(31, 90);
    settle();
    ASSERT_EQ(mp4_record_stop(), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"cam_20240101_120000.mp4", "cam_20240101_120101.mp4"}));
    auto first = probe(root.path("/mnt/usb/cam_20240101_120000.mp4"), "v:0");
    auto second = probe(root.path("/mnt/usb/cam_20240101_120101.mp4"), "v:0");
    // The cut falls exactly before frame 30: frames 0 to 29 are in the first file and 30 to 89 in
    // the second, 90 in all, so none is lost.
    EXPECT_EQ(first["nb_read_frames"], "30");
    EXPECT_EQ(second["nb_read_frames"], "60");
    EXPECT_EQ(decode_errors(root.path("/mnt/usb/cam_20240101_120000.mp4")), "");
    EXPECT_EQ(decode_errors(root.path("/mnt/usb/cam_20240101_120101.mp4")), "");
}

TEST_F(Mp4Test, WaitingFramesNameTheNextFileEarly)
{
    if (!make_media(48000, 3, false))
        GTEST_SKIP() << "ffmpeg with libx264 is needed";
    g_now = kT0;
    mp4_record_set_clock(fake_clock);
    ASSERT_EQ(mp4_record_start(3, "cam", 10), 0);
    // Ten minutes plus one second: 10 * 60 + 1.
    EXPECT_EQ(get_mp4_record_duration(), 601);
    pthread_mutex_lock(&mp4_worker.job_mutex); // the writer waits: 90 video entries queue up
    for (size_t i = 0; i < 90; i++)
        ASSERT_EQ(mp4_queue_video(video[i].data(), (int)video[i].size()), 0);
    EXPECT_EQ(mp4_record_queued_video(), 90);
    char name[73];
    EXPECT_EQ(create_mp4_file_name("cam", name), 0);
    // The 90 waiting pictures are 90 / 30 = 3 s of video that belongs to the new file, so its name
    // goes back from 12:00:00 to 11:59:57.
    EXPECT_STREQ(name, "/mnt/usb/cam_20240101_115957.mp4");
    // The same 3 s come off the running time: 601 - 3 = 598.
    EXPECT_EQ(mp4_worker.duration, 598);
    // A prefix with path parts or with 17 characters is refused here as well as at the start of a
    // job.
    EXPECT_EQ(create_mp4_file_name("cam/../../x", name), -1);
    EXPECT_EQ(create_mp4_file_name("0123456789abcdefg", name), -1);
    // The lock must be given back before the stop, so that the writer can go on.
    pthread_mutex_unlock(&mp4_worker.job_mutex);
    ASSERT_EQ(mp4_record_stop(), 0);
}

TEST_F(Mp4Test, StartAndStopRules)
{
    // Small hand-made sets are enough here, since no frame is recorded; the test therefore runs
    // without ffmpeg.
    uint8_t sps_[] = {0x67, 0x42, 0x00, 0x1e, 0x95}, pps_[] = {0x68, 0xce, 0x38, 0x80};
    save_mp4_sps_pps(sps_, pps_, sizeof sps_, sizeof pps_);
    EXPECT_EQ(mp4_record_stop(), -1);
    EXPECT_THAT(syslog(), HasSubstr("NO Running"));
    EXPECT_EQ(mp4_record_start(3, "0123456789abcdefg", 1), -1); // 17 characters
    EXPECT_EQ(mp4_record_start(3, "../etc", 1), -1);
    // A refused start leaves neither a running state nor a file behind.
    EXPECT_EQ(get_mp4_record_status(), 0);
    EXPECT_TRUE(files().empty());
    ASSERT_EQ(mp4_record_start(3, "cam", 1), 0);
    // Only one MP4 job can run at a time; the second start fails and the first goes on until it is
    // stopped below.
    EXPECT_EQ(mp4_record_start(3, "cam", 1), -1);
    EXPECT_THAT(syslog(), HasSubstr("Had start record"));
    // No frame flows: the stop still reaches the writer.
    EXPECT_EQ(mp4_record_stop(), 0);
    EXPECT_EQ(get_mp4_record_status(), 0);
    // A clip job on H.265 is refused with the status text.
    g_media_config.gConfig_enType[0] = 265;
    EXPECT_EQ(video_start_record("/dev/video1.mp4", 10), -1);
    EXPECT_EQ(status(), "only support H264 record\n");
}

TEST(Mp4Intake, SliceEntryFromAnyFrame)
{
    bytes sps = nal({0x67, 0x42, 0, 0x1e}), pps = nal({0x68, 0xce}), sei = nal({0x06, 0x01, 0x80});
    bytes idr = nal({0x65, 0x88, 0x84}), idr2 = nal({0x65, 0x11, 0x22}, false), p = nal({0x41, 0x9a});
    struct {
        const char *what;
        bytes frame;
        bytes entry;
    } cases[] = {
        {"SPS PPS IDR", cat({sps, pps, idr}), idr},
        {"SPS PPS SEI IDR", cat({sps, pps, sei, idr}), idr},
        {"SPS PPS SEI IDR IDR(3-byte)", cat({sps, pps, sei, idr, idr2}), cat({idr, idr2})},
        {"SEI P", cat({sei, p}), p},
        {"IDR alone", idr, idr},
        {"P", p, p},
        {"SPS PPS only", cat({sps, pps}), {}},
        {"SEI only", sei, {}},
    };
    // The entry starts at the first slice and runs to the end of the frame, so SPS, PPS and SEI
    // ahead of it fall away. Start codes are kept as they came: the 3-byte code of idr2 is still
    // there.
    for (const auto &c : cases) {
        // A frame without a slice must leave an empty entry; with these start values the
        // comparison and the free below then work on a null pointer and length 0.
        uint8_t *e = nullptr;
        int len = 0;
        mp4_video_entry(c.frame.data(), (int)c.frame.size(), &e, &len);
        EXPECT_EQ(bytes(e, e + len), c.entry) << c.what;
        // The entry is allocated for the caller, who has to free it.
        free(e);
    }
    // Every start code of an entry becomes a 4-byte length.
    bytes entry = cat({idr, idr2, nal({0x06, 0x05, 0x80}, false)});
    uint8_t out[64];
    // Three units of 3 bytes give 3 * (4 + 3) = 21 bytes from an entry of 19, because each 3-byte
    // start code grows by one. The output buffer may therefore have to be larger than the entry.
    int n = mp4_entry_to_sample(entry.data(), (int)entry.size(), out, sizeof out);
    EXPECT_EQ(bytes(out, out + n), (bytes{0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 3, 0x65, 0x11, 0x22, 0, 0, 0, 3, 0x06,
                                          0x05, 0x80}));
    // With room for 10 bytes the first unit takes 7 and the second no longer fits, so the whole
    // call fails.
    EXPECT_EQ(mp4_entry_to_sample(entry.data(), (int)entry.size(), out, 10), -1); // never past the buffer
}

TEST(Mp4Intake, ParameterSetsBeyondTheCopiesAreRefused)
{
    uint8_t small[10] = {0x67, 1, 2, 3}, big[65] = {0x67};
    uint8_t pps[4] = {0x68, 1, 2, 3};
    EXPECT_EQ(save_mp4_sps_pps(small, pps, 10, 4), 0);
    // 65 bytes is one too many for either set, while 64 is accepted at the end of the test.
    EXPECT_EQ(save_mp4_sps_pps(big, pps, 65, 4), -1);
    EXPECT_EQ(save_mp4_sps_pps(small, big, 10, 65), -1);
    uint8_t s[MP4_PARAM_SET_MAX], p[MP4_PARAM_SET_MAX];
    int sl = 0, pl = 0;
    // The refused calls changed nothing: the lengths are still those of the first save, even
    // though one set of each refused pair was short enough.
    get_mp4_sps_pps(s, &sl, p, &pl);
    EXPECT_EQ(sl, 10);
    EXPECT_EQ(pl, 4);
    EXPECT_EQ(save_mp4_sps_pps(big, pps, 64, 4), 0);
}

TEST(Mp4Intake, AudioConfigFollowsTheRealRate)
{
    struct {
        uint32_t rate;
        uint8_t b0, b1;
    } cases[] = {{44100, 0x12, 0x10}, {48000, 0x11, 0x90}, {16000, 0x14, 0x10}, {32000, 0x12, 0x90},
                 {8000, 0x15, 0x90},  {24000, 0x13, 0x10}};
    // The two bytes hold 5 bits of object type (2 for AAC-LC), 4 bits of rate index and 4 bits of
    // channels. For 48000 Hz, index 3, and 2 channels that is 00010 0011 0010 000, or 0x11 0x90.
    for (const auto &c : cases) {
        uint8_t cfg[2] = {0, 0};
        EXPECT_EQ(mp4_aac_config(c.rate, 2, cfg), 2) << c.rate;
        EXPECT_EQ(cfg[0], c.b0) << c.rate;
        EXPECT_EQ(cfg[1], c.b1) << c.rate;
    }
    uint8_t cfg[2];
    // A rate without an index in the AAC table gives length 0 instead of a config for some other
    // rate.
    EXPECT_EQ(mp4_aac_config(12345, 2, cfg), 0);
}

TEST_F(Mp4Test, JobStartedBeforeTheParameterSetsMakesItsFileWithTheFirstFrame)
{
    if (!make_media(48000, 1, false))
        GTEST_SKIP() << "ffmpeg with libx264 is needed";
    uint8_t none[1] = {0};
    // make_media has already saved the sets, so they are emptied again by lengths of 0.
    ASSERT_EQ(save_mp4_sps_pps(none, none, 0, 0), 0); // the encoder has not started yet
    ASSERT_EQ(mp4_record_start(3, "cam", 1), 0);
    // The start succeeds, but the file has to wait for the parameter sets.
    EXPECT_TRUE(files().empty());
    save_mp4_sps_pps(sps.data(), pps.data(), (int)sps.size(), (int)pps.size());
    feed(0, video.size());
    settle();
    ASSERT_EQ(mp4_record_stop(), 0);
    ASSERT_EQ(files().size(), 1u);
    std::string file = root.path("/mnt/usb/" + files()[0]);
    // One second is 30 pictures, so the frame that caused the file to be made is recorded too.
    EXPECT_EQ(probe(file, "v:0")["nb_read_frames"], "30");
    EXPECT_EQ(probe(file, "a:0")["codec_name"], "aac");
    EXPECT_EQ(decode_errors(file), "");
}

TEST_F(Mp4Test, TsJobRecordsH264AndAacThatPlay)
{
    if (!make_media(48000, 2, false))
        GTEST_SKIP() << "ffmpeg with libx264 is needed";
    ASSERT_EQ(ts_record_start(3, "tv", 10), 0);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_THAT(files()[0], ::testing::MatchesRegex("tv_[0-9]{8}_[0-9]{6}\\.ts"));
    feed_ts(0, video.size());
    settle_ts();
    ASSERT_EQ(ts_record_stop(), 0);
    // A stopped job leaves no entries waiting in the queue.
    EXPECT_EQ(ts_waiting(), 0);
    std::string file = root.path("/mnt/usb/" + files()[0]);
    auto v = probe(file, "v:0"), a = probe(file, "a:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_NEAR(atof(v["duration"].c_str()), 2.0, 0.05);
    EXPECT_NEAR(atof(a["duration"].c_str()), 2.0, 0.05);
    EXPECT_EQ(read_frames(file), "60\n");
    EXPECT_EQ(decode_errors(file), "");
    // A transport stream is made of 188-byte packets; a remainder would mean that the last one was
    // cut off.
    EXPECT_EQ(std::filesystem::file_size(file) % 188, 0u);
}

TEST_F(Mp4Test, TsJobRotatesAfterItsDuration)
{
    if (!make_media(48000, 3, false))
        GTEST_SKIP() << "ffmpeg with libx264 is needed";
    g_now = kT0;
    mp4_record_set_clock(fake_clock);
    ASSERT_EQ(ts_record_start(3, "tv", 10), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"tv_20240101_120000.ts"}));
    feed_ts(0, 30);
    settle_ts();
    // One second before the limit. The TS job runs for exactly 10 * 60 = 600 s, without the extra
    // second of the MP4 job.
    g_now = kT0 + 599;
    feed_ts(30, 31);
    settle_ts();
    EXPECT_THAT(syslog(), ::testing::Not(HasSubstr("record time out")));
    g_now = kT0 + 600;
    // The next entry (frame 31) is the file's last; what waits then is dropped, the next video
    // entry opens the new file, and its pictures begin with the next SPS-led frame (frame 60).
    feed_ts(31, 32);
    ASSERT_TRUE(wait_for([this] { return syslog().find("record time out") != std::string::npos; }));
    // The rotation ends under the job lock by dropping what waits: frames fed before it ends
    // would be dropped with them.
    pthread_mutex_lock(&ts_worker.job_mutex);
    pthread_mutex_unlock(&ts_worker.job_mutex);
    // The rotation closes the old file but opens none; that is left to the next video entry.
    EXPECT_EQ(files().size(), 1u);
    feed_ts(32, 90);
    settle_ts();
    EXPECT_THAT(syslog(), HasSubstr("rebuild file: pre_name:tv, name:/mnt/usb/tv_20240101_121000.ts"));
    ASSERT_EQ(ts_record_stop(), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"tv_20240101_120000.ts", "tv_20240101_121000.ts"}));
    std::string first = root.path("/mnt/usb/tv_20240101_120000.ts"), second = root.path("/mnt/usb/tv_20240101_121000.ts");
    // Frames 0 to 31 are in the first file, and 60 to 89 in the second. Frames 32 to 59 are in
    // neither, since they have no SPS-led frame before them in the new file.
    EXPECT_EQ(read_frames(first), "32\n");
    EXPECT_EQ(read_frames(second), "30\n");
    EXPECT_EQ(probe(second, "a:0")["codec_name"], "aac");
    EXPECT_EQ(decode_errors(first), "");
    EXPECT_EQ(decode_errors(second), "");
}

// The TS intake: an SPS-led frame gives its parameter sets and its picture as two entries,
// other frames their picture; audio waits for video and runs on its own clock from there.
TEST_F(Mp4Test, TsIntakeEntriesAndAudioClock)
{
    bytes sps = nal({0x67, 0x42, 0, 0x1e}), pps = nal({0x68, 0xce}), sei = nal({0x06, 0x01, 0x80});
    bytes idr = nal({0x65, 0x88, 0x84}), p3 = nal({0x41, 0x9a}, false), p = nal({0x41, 0x9a});
    // Filler without an ADTS header will do, because the intake passes the audio bytes on
    // unchanged.
    bytes adts(100, 0xAA);
    g_media_config.gConfig_samplerate = 48000;
    EXPECT_EQ(ts_queue_video(idr.data(), (int)idr.size(), 1), 0); // no job: nothing
    ASSERT_EQ(ts_record_start(3, "tv", 10), 0);
    // With the writer held back, the test can take the entries out of the queue itself and compare
    // them one by one.
    pthread_mutex_lock(&ts_worker.job_mutex); // the writer waits
    EXPECT_EQ(ts_queue_audio(adts.data(), (int)adts.size(), 5), 0); // before any video: dropped
    bytes lead = cat({sps, pps, sei, idr});
    EXPECT_EQ(ts_queue_video(lead.data(), (int)lead.size(), 9000), 0);
    EXPECT_EQ(ts_queue_video(p3.data(), (int)p3.size(), 12000), 0);
    bytes params_only = cat({sps, pps});
    // A frame of parameter sets alone is accepted but adds no entry: nothing in the list below has
    // the time 15000.
    EXPECT_EQ(ts_queue_video(params_only.data(), (int)params_only.size(), 15000), 0);
    EXPECT_EQ(ts_queue_audio(adts.data(), (int)adts.size(), 6), 0);
    EXPECT_EQ(ts_queue_audio(adts.data(), (int)adts.size(), 8), 0);
    // The first audio entry takes the time of the last queued picture, 12000. After that the count
    // alone matters: from 6 to 8 is two AAC frames of 1024 * 90000 / 48000 = 1920 ticks, giving
    // 15840. The entry for p3 comes out with a 4-byte start code.
    struct {
        int type;
        bytes data;
        uint64_t ts;
    } want[] = {{FRAME_TYPE_VIDEO, cat({sps, pps, sei}), 9000}, {FRAME_TYPE_VIDEO, idr, 9000},
                {FRAME_TYPE_VIDEO, p, 12000},                   {FRAME_TYPE_AUDIO, adts, 12000},
                {FRAME_TYPE_AUDIO, adts, 12000 + 2 * 1920}};
    for (const auto &w : want) {
        int32_t len = 0, type = -1;
        uint64_t ts = 0;
        auto *e = (uint8_t *)queue_read3(ts_record_queue(), &len, &type, &ts);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(bytes(e, e + len), w.data);
        EXPECT_EQ(type, w.type);
        EXPECT_EQ(ts, w.ts);
        // queue_read3 hands the entry over to its reader, who frees it.
        free(e);
    }
    EXPECT_EQ(ts_waiting(), 0);
    pthread_mutex_unlock(&ts_worker.job_mutex);
    ASSERT_EQ(ts_record_stop(), 0);
}
