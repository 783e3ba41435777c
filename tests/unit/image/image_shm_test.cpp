// The image service's shared memory with the auto-gamma process, the auto-gamma thread, the
// AI-metering AE flow and the image-flow hooks. Runs in a private IPC namespace.
#include "image/image_shm.h"
#include "image/image_threads.h"
#include "image_test_util.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include <chrono>
#include <thread>

namespace {
// The outside process's side: attach the segment and hand over a record.
struct Peer {
    krv_shm_segment_t *seg = nullptr;
    Peer()
    {
        int id = shmget(KRV_SHM_KEY, KRV_SHM_SIZE, 0666);
        if (id >= 0)
            seg = static_cast<krv_shm_segment_t *>(shmat(id, nullptr, 0));
    }
    ~Peer()
    {
        if (seg)
            shmdt(seg);
    }
    void put(const std::vector<int32_t> &rec)
    {
        auto *m = reinterpret_cast<pthread_mutex_t *>(seg->mutex);
        pthread_mutex_lock(m);
        memcpy(seg->record, rec.data(), KRV_SHM_RECORD_SIZE);
        seg->new_data = 1;
        pthread_mutex_unlock(m);
    }
};

template <typename F> bool wait_for(F f, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}
} // namespace

TEST_F(ImageTest, SharedMemorySegmentAndExchange)
{
    ASSERT_EQ(krv_sharedMemInit(), 0);
    EXPECT_NE(syslog().find("enter_autogamma"), std::string::npos);
    // ipcs sees the segment with its key and size.
    FILE *p = popen("ipcs -m 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    bool found = false;
    for (size_t at = out.find("0x00001123"); at != std::string::npos; at = out.find("0x00001123", at + 1)) {
        std::string line = out.substr(at, out.find('\n', at) - at);
        found |= line.find(" 1256 ") != std::string::npos;
    }
    EXPECT_TRUE(found) << out;

    std::vector<int32_t> rec(KRV_GAMMA_WORDS, 0), got(KRV_GAMMA_WORDS, 7);
    EXPECT_EQ(krv_shm_read(got.data()), -1); // nothing new
    EXPECT_EQ(got[0], 7);
    rec[288] = -1;
    rec[297] = 55;
    EXPECT_EQ(krv_shm_write(rec.data()), 0);
    Peer peer;
    ASSERT_NE(peer.seg, nullptr);
    EXPECT_EQ(peer.seg->new_data, 1);
    EXPECT_EQ(peer.seg->size, KRV_SHM_RECORD_SIZE);
    EXPECT_EQ(peer.seg->record[297], 55);
    rec[288] = 1;
    peer.put(rec);
    EXPECT_EQ(krv_shm_read(got.data()), 0);
    EXPECT_EQ(got[288], 1);
    EXPECT_EQ(peer.seg->new_data, 0);
    EXPECT_EQ(krv_shm_read(got.data()), -1);

    // A mutex held by the other side: the 3 ms deadline passes and the write fails.
    auto *m = reinterpret_cast<pthread_mutex_t *>(peer.seg->mutex);
    pthread_mutex_lock(m);
    std::thread t([&] { EXPECT_EQ(krv_shm_write(rec.data()), -1); });
    t.join();
    pthread_mutex_unlock(m);
    // Attaching the existing segment keeps its header.
    EXPECT_NE(creat_track_share_map(), nullptr);
    EXPECT_EQ(krv_shm_write(rec.data()), 0);
    krv_shm_detach();
    EXPECT_EQ(krv_shm_write(rec.data()), -1); // no segment attached
    krv_shm_remove();
}

TEST_F(ImageTest, GammaStrengthByExposure)
{
    struct {
        int e, s;
    } cases[] = {{0, 100}, {3599, 100}, {3600, 100}, {3784, 99}, {22000, 0}, {21999, 1}, {22001, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(krv_gamma_strength(c.e), c.s) << c.e;
}

TEST_F(ImageTest, AutoGammaBlendsThePeersCurveIn)
{
    ASSERT_EQ(krv_sharedMemInit(), 0);
    set_af_stat_enable(1);
    krv_set_gamma(6);
    img_aaa_sim_clear_journal();
    ASSERT_EQ(krv_gamma_thread_start(), 0);
    ASSERT_TRUE(wait_for([&] { return syslog().find(" cam_gamma 6") != std::string::npos; }, 5000));
    Peer peer;
    ASSERT_NE(peer.seg, nullptr);
    std::vector<int32_t> rec(KRV_GAMMA_WORDS, 0);
    for (int i = 0; i < 256; i++)
        rec[31 + i] = i * 200 / 255; // target 0..200, x4 = 0..800
    rec[288] = 1;
    rec[289] = 10;
    rec[296] = 1;
    peer.put(rec);
    // Six steady cycles, then six steps; the last one loads 4 x target exactly.
    EXPECT_TRUE(wait_for(
        [&] {
            img_tone_curve tc = img_aaa_sim_tone_curve();
            return tc.red[255] == 800 && tc.red[128] == 4 * (128 * 200 / 255);
        },
        15000));
    image_threads_stop();
    int steps = 0;
    for (const auto &l : img_aaa_sim_journal())
        steps += l.rfind("ik_set_tone_curve", 0) == 0;
    EXPECT_EQ(steps, 6);
    std::string log = syslog();
    size_t n = 0;
    for (size_t at = log.find("isuse gamma"); at != std::string::npos; at = log.find("isuse gamma", at + 1))
        n++;
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(peer.seg->record[287], 1);
    set_af_stat_enable(0);
    krv_shm_remove();
}

TEST_F(ImageTest, AiMeteringFlowAndHooksAreIdleUntilSwitchedOn)
{
    EXPECT_EQ(krv_ai_metering_init(), 0);
    EXPECT_EQ(img_aaa_sim_run_aeflow(nullptr, nullptr), -2); // nothing registered
    EXPECT_EQ(krv_register_img_flow_api(), 0);
    EXPECT_EQ(img_aaa_sim_flow_api().fn[4], nullptr);
    krv_set_img_flow_hook_switch(1);
    krv_register_img_flow_api();
    ASSERT_NE(img_aaa_sim_flow_api().fn[4], nullptr);
    EXPECT_EQ(img_aaa_sim_flow_api().fn[4](), 0);
    krv_set_img_flow_hook_switch(0);

    krv_set_ai_metering_switch(1);
    ASSERT_EQ(krv_ai_metering_init(), 0);
    // An empty queue: number 0 and a zero body.
    EXPECT_EQ(img_aaa_sim_run_aeflow(nullptr, nullptr), 0);
    EXPECT_EQ(img_aaa_sim_metering_number(), 0);
    // A message from the AI process: the low 16 bits of its type and the body.
    int q = msgget(ftok(root.path("/dev/ai_metering").c_str(), 253), 0666);
    ASSERT_GE(q, 0);
    struct {
        long type;
        unsigned char body[1024];
    } msg{};
    msg.type = 0x12345;
    msg.body[0] = 0xAB;
    ASSERT_EQ(msgsnd(q, &msg, sizeof msg.body, 0), 0);
    EXPECT_EQ(img_aaa_sim_run_aeflow(nullptr, nullptr), 0);
    EXPECT_EQ(img_aaa_sim_metering_number(), 0x2345);
    EXPECT_EQ(img_aaa_sim_metering_body().at(0), 0xAB);
    // A too-long message is not taken: the buffer stays zero.
    std::vector<unsigned char> big(sizeof(long) + 2048, 0x11);
    long t = 3;
    memcpy(big.data(), &t, sizeof t);
    ASSERT_EQ(msgsnd(q, big.data(), 2048, 0), 0);
    EXPECT_EQ(img_aaa_sim_run_aeflow(nullptr, nullptr), 0);
    EXPECT_EQ(img_aaa_sim_metering_number(), 0);
    EXPECT_EQ(img_aaa_sim_metering_body().at(0), 0);
    msgctl(q, IPC_RMID, nullptr);
    krv_set_ai_metering_switch(0);
}
